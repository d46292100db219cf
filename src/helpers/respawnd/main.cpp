/*
 * Sets up the shared library information, then has a Relauncher, built from the identifier prefix,
 * URL scheme and main app name, do the work. The setup has to come first, before the event loop
 * starts.
 */
#include "helpers/shared/ZEBHelperAppInfo.h"
#include "libraries/updates/relaunch/Relauncher.h"
#include "platform/program/ZEBProgram.h"

#include <QCoreApplication>
#include <QTimer>

namespace respawnd {

// No window: the whole relaunch runs once the event loop is up, and ends the
// process.
class AppDelegate
{
public:
    void applicationWillFinishLaunching() { configureLibraryAppInfo(); }
    void configureLibraryAppInfo() { ZEBHelperAppInfo::configureLibraryAppInfo(); }
    void applicationDidFinishLaunching()
    {
        Relauncher relauncher(QStringLiteral(CORVANE_IDENTIFIER_PREFIX), QString::fromLatin1(ZEBHelperAppInfo::kURLScheme),
                              QString::fromLatin1(ZEBHelperAppInfo::kMainAppName));
        relauncher.runRelaunch();
    }
};

} // namespace respawnd

int main(int argc, char **argv)
{
    ZEBProgram::ignoreFileSizeLimitSignal();
    QCoreApplication app(argc, argv);
    respawnd::AppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    // A zero timer fires once exec() is running, not here. The delegate lives on main's stack and
    // outlasts the loop, so capturing it by reference holds.
    QTimer::singleShot(0, &app, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return app.exec();
}
