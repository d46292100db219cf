#pragma once

#include "platform/workspace/ZEBWorkspace.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The relaunch helper's whole job: take the reason (its removal tells the app
// the helper runs), put it back for the app's next start, ask every instance
// of the app at mainAppURL to quit, open the app again and wait until it runs.
class Relauncher : public QObject
{
public:
    Relauncher(QString bundleID, QString urlScheme, QString appName);

    // The app's bundle: three components above the helper's own bundle when
    // its name holds "<appName>.app"; else the app registered under the
    // bundle identifier; else the handler of the app's link scheme. Found on
    // first read and kept.
    std::optional<QString> mainAppURL();
    void setMainAppURL(std::optional<QString> url);

    // Never returns: ends the process, 0 after the app runs again, 1 when the
    // app cannot be found, will not quit or does not start (each phase ends
    // after phaseTimeLimit seconds).
    void runRelaunch();

    void setPhaseTimeLimit(double seconds) { m_phaseTimeLimit = seconds; }
    void setTerminateProcess(std::function<void(int)> terminate) { m_terminate = std::move(terminate); }

    // Instances whose bundle is exactly `bundlePath`; with `includeLaunching`
    // off, only those that finished launching.
    static QList<ZEBRunningApplication> matchingApplications(const QString &bundlePath, bool includeLaunching);

private:
    void end(int status);

    QString m_bundleID;
    QString m_urlScheme;
    QString m_appName;
    std::optional<std::optional<QString>> m_mainAppURL;
    double m_phaseTimeLimit = 60;
    std::function<void(int)> m_terminate;
};
