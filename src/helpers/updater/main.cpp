#include "helpers/shared/ZEBHelperAppInfo.h"
#include "libraries/base/interface/ZEBWindowPlacement.h"
#include "libraries/updates/updater/Updater.h"

#include <QApplication>
#include <QTimer>

#include <csignal>

namespace updater_app {

// Sets up the libraries before the event loop runs and hands over to the
// updater library once it does; the library ends the process.
class AppDelegate
{
public:
    void applicationWillFinishLaunching() { configureLibraryAppInfo(); }
    void configureLibraryAppInfo() { ZEBHelperAppInfo::configureLibraryAppInfo(); }
    void applicationDidFinishLaunching()
    {
        Updater::runUpdater(QString::fromLatin1(ZEBHelperAppInfo::kMainAppName), QStringLiteral(CORVANE_IDENTIFIER_PREFIX),
                            true);
    }
};

} // namespace updater_app

int main(int argc, char **argv)
{
    // The app that started us may be gone with the pipe it gave us; a
    // diagnostic line must not end the update.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    ZEBWindowPlacement::install();
    updater_app::AppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    QTimer::singleShot(0, &app, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return app.exec();
}
