/*
 * Carries out the helper's side of a relaunch: it takes the reason from the shared settings, puts
 * it back for the next start, asks the running app to quit and opens it again. runRelaunch sets
 * that order, mainAppURL finds the app, and matchingApplications is polled in both waits. Each
 * wait has its own time limit on the steady clock, and end reports the outcome as status 0 or 1.
 */
#include "libraries/updates/relaunch/Relauncher.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/updates/relaunch/Relaunch.h"
#include "platform/defaults/ZEBDefaults.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Longer than anyone's read or write of the settings takes, far shorter
// than the 5 s the app waits for the reason to be taken.
constexpr int kHandOverWaitMs = 2000;

double steadyNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sleeps first and then turns the event loop for the same time, so 333 makes a pause of about 666
// ms.
void sleepAndTurn(int milliseconds)
{
    QThread::msleep(ulong(milliseconds));
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

QString canonical(const QString &path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist; the cleaned path then stands in.
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

} // namespace

Relauncher::Relauncher(QString bundleID, QString urlScheme, QString appName)
    : m_bundleID(std::move(bundleID))
    , m_urlScheme(std::move(urlScheme))
    , m_appName(std::move(appName))
{
}

// Tries the enclosing bundle, then the bundle identifier, then the URL scheme. A hit is
// remembered, while a failed search runs again on the next call. A path given to setMainAppURL
// comes before all three.
std::optional<QString> Relauncher::mainAppURL()
{
    if (m_mainAppURL)
        return *m_mainAppURL;
    std::optional<QString> found;
    // Three levels up from X.app/Contents/MacOS/respawnd.app is X.app.
    const QString above = QDir::cleanPath(ZEBBundle::mainBundle().bundlePath() + QStringLiteral("/../../.."));
    if (QFileInfo(above).fileName().contains(m_appName + QStringLiteral(".app")))
        found = above;
    if (!found)
        found = ZEBWorkspace::urlForApplicationWithBundleIdentifier(m_bundleID);
    if (!found && !m_urlScheme.isEmpty()) {
        const QUrl link(m_urlScheme + QStringLiteral("://relaunch"), QUrl::StrictMode);
        if (link.isValid())
            found = ZEBWorkspace::urlForApplicationToOpenURL(link);
    }
    m_mainAppURL = found;
    return found;
}

void Relauncher::setMainAppURL(std::optional<QString> url)
{
    m_mainAppURL = std::move(url);
}

QList<ZEBRunningApplication> Relauncher::matchingApplications(const QString &bundlePath, bool includeLaunching)
{
    const QString wanted = canonical(bundlePath);
    QList<ZEBRunningApplication> matches;
    for (const ZEBRunningApplication &app : ZEBWorkspace::runningApplications()) {
        if (app.bundleIdentifier.isEmpty() || app.bundlePath != wanted)
            continue;
        // The quit phase leaves out instances that are still launching; the start phase accepts
        // them as proof that the app came up.
        if (!includeLaunching && !app.finishedLaunching)
            continue;
        matches.append(app);
    }
    return matches;
}

// With m_terminate set this returns to the caller, so callers must return right after it.
void Relauncher::end(int status)
{
    if (m_terminate) {
        m_terminate(status);
        return;
    }
    std::fflush(stderr);
    std::exit(status);
}

void Relauncher::runRelaunch()
{
    // The app learns that the reason was taken only from the file: the read
    // and the removal must reach it even while the app (or anyone) is
    // reading it, so this helper, which has no window, waits for the lock.
    ZEBDefaults &group = GroupAppDefaults();
    group.synchronizeWithin(kHandOverWaitMs);
    const QVariant reason = group.isStored(groupdefaults_RelaunchReason) ? group.object(groupdefaults_RelaunchReason)
                                                                         : QVariant();
    group.removeObject(groupdefaults_RelaunchReason);
    group.synchronizeWithin(kHandOverWaitMs);

    // The app looks for the missing key about every 125 ms, so the gap must span several of its
    // checks before the reason is put back.
    QThread::msleep(750);
    if (reason.isValid()) {
        group.setObject(groupdefaults_RelaunchReason, reason);
        group.synchronizeWithin(kHandOverWaitMs);
    }

    const std::optional<QString> app = mainAppURL();
    if (!app) {
        std::fprintf(stderr, "main bundle app url not found\n");
        end(1);
        return;
    }

    double start = steadyNow();
    while (true) {
        const QList<ZEBRunningApplication> running = matchingApplications(*app, false);
        if (running.isEmpty())
            break;
        if (steadyNow() - start >= m_phaseTimeLimit) {
            std::fprintf(stderr, "respawnd: %s did not quit within %g s\n", qPrintable(*app), m_phaseTimeLimit);
            end(1);
            return;
        }
        // The request is repeated in every round until no instance is left or the limit is
        // reached.
        for (const ZEBRunningApplication &instance : running)
            ZEBWorkspace::terminate(instance);
        sleepAndTurn(333);
    }

    sleepAndTurn(250);
    ZEBWorkspace::openApplication(*app);

    // The clock restarts, so a slow quit does not shorten the time allowed for starting.
    start = steadyNow();
    while (matchingApplications(*app, true).isEmpty()) {
        if (steadyNow() - start >= m_phaseTimeLimit) {
            std::fprintf(stderr, "respawnd: %s did not start within %g s\n", qPrintable(*app), m_phaseTimeLimit);
            end(1);
            return;
        }
        sleepAndTurn(333);
    }
    end(0);
}
