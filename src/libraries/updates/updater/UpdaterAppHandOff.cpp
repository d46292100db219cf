/*
 * Starts the Updater program for a version and then lets the app quit. performUpdate stores the
 * version, and startOnceWritten repeats the write until it succeeds before it opens the Updater.
 * m_retry holds the pending attempt.
 */
#include "libraries/updates/updater/UpdaterAppHandOff.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/updates/updater/Updater.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/workspace/ZEBWorkspace.h"

#include <QApplication>
#include <QFileInfo>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcHandOff, "corvane.updates.handoff")

constexpr double kWriteRetrySeconds = 0.125;
// 40 retries at 0.125 s make 5 s; with the first attempt synchronize() is called up to 41 times.
constexpr int kWriteTries = 40;

} // namespace

UpdaterAppHandOff::UpdaterAppHandOff(std::function<void()> requestTermination)
    : m_requestTermination(std::move(requestTermination))
{
}

QString UpdaterAppHandOff::updaterBundlePath()
{
    const QString path = ZEBBundle::mainBundle().bundlePath() + QStringLiteral("/Contents/MacOS/Updater.app");
    return QFileInfo(path).isDir() ? path : QString();
}

UpdaterAppHandOff::~UpdaterAppHandOff()
{
    // The pending retry captures this object and must not run after it is gone.
    m_retry.cancel();
}

void UpdaterAppHandOff::performUpdate(const QString &version)
{
    // A retry left from an earlier request would run beside this one and could start the Updater
    // twice.
    m_retry.cancel();
    const QString updater = updaterBundlePath();
    ZEBDefaults &group = GroupAppDefaults();
    group.setString(groupdefaults_UpdaterWasStartedByApp, version);
    if (updater.isEmpty()) {
        group.synchronize();
        QApplication::beep();
        return;
    }
    startOnceWritten(updater, kWriteTries);
}

void UpdaterAppHandOff::startOnceWritten(const QString &updater, int triesLeft)
{
    if (!GroupAppDefaults().synchronize()) {
        if (triesLeft > 0) {
            m_retry = ZEBDispatch::after(kWriteRetrySeconds, [this, updater, triesLeft] { startOnceWritten(updater, triesLeft - 1); });
            return;
        }
        // An Updater started now would find no version and end at once,
        // and the app would have quit for nothing.
        qCWarning(lcHandOff) << "update not started: the version could not be written to"
                             << GroupAppDefaults().filePath();
        QApplication::beep();
        return;
    }
    // The app is asked to quit only after the Updater was opened; otherwise it keeps running.
    if (!ZEBWorkspace::openApplication(updater)) {
        QApplication::beep();
        return;
    }
    if (m_requestTermination)
        m_requestTermination();
}
