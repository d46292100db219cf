#include "libraries/updates/relaunch/Relaunch.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBSynchronized.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/workspace/ZEBWorkspace.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <chrono>

const QString groupdefaults_RelaunchReason = QStringLiteral("zeb_relaunchReason");

namespace {

double steadyNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Lets the app's own events (and the helper's answer) through meanwhile.
void turnEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

namespace NSApplication {

std::optional<RelaunchError> relaunch(const RelaunchReason &reason)
{
    if (reason.rawValue.isEmpty())
        return std::nullopt;
    // The helper reads the reason from the file, so it starts only once the
    // reason is there, however long another program holds the settings
    // (within the same 5 s).
    ZEBDefaults &group = GroupAppDefaults();
    group.setString(groupdefaults_RelaunchReason, reason.rawValue);
    const double start = steadyNow();
    bool written = group.synchronize();

    const QString helper = ZEBBundle::mainBundle().bundlePath() + QStringLiteral("/Contents/MacOS/respawnd.app");
    if (!QFileInfo(helper).isDir())
        return RelaunchError::respawndNotFound;
    if (ZEBWorkspace::bundleExecutable(helper).isEmpty())
        return RelaunchError::respawndNotExecutable;

    while (!written) {
        if (steadyNow() - start >= 5)
            return RelaunchError::respawndDidNotLaunch;
        turnEventLoop(125);
        written = group.synchronize();
    }

    Synchronized<bool> launched(false);
    launched.setWrappedValue(ZEBWorkspace::openApplication(helper));

    while (true) {
        group.synchronize();
        if (!group.isStored(groupdefaults_RelaunchReason) && launched.wrappedValue())
            break;
        if (steadyNow() - start >= 5)
            break;
        turnEventLoop(125);
    }
    group.synchronize();
    if (group.isStored(groupdefaults_RelaunchReason))
        return RelaunchError::respawndDidNotLaunch;
    return std::nullopt;
}

} // namespace NSApplication
