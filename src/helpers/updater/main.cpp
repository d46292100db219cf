#include "helpers/shared/ZEBHelperAppInfo.h"
#include "libraries/updates/updater/Updater.h"
#include "platform/program/ZEBProgram.h"

namespace updater_app {

// Sets up the libraries before the event loop runs and hands over to the
// updater library once it does; the library ends the process.
class AppDelegate
{
public:
    void applicationWillFinishLaunching() { configureLibraryAppInfo(); }
    void configureLibraryAppInfo() { ZEBHelperAppInfo::configureLibraryAppInfo(); }
    UpdaterEnvironment environment() const
    {
        return Updater::shippedEnvironment(QString::fromLatin1(ZEBHelperAppInfo::kMainAppName),
                                           QStringLiteral(CORVANE_IDENTIFIER_PREFIX));
    }
};

} // namespace updater_app

int main(int argc, char **argv)
{
    ZEBProgram::ignoreFileSizeLimitSignal();
    updater_app::AppDelegate delegate;
    return Updater::runProgram(argc, argv, [&delegate] { delegate.applicationWillFinishLaunching(); },
                               [&delegate] { return delegate.environment(); });
}
