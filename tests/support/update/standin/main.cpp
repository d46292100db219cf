// A stand-in for the main app in update and relaunch tests. Run from inside a
// bundle, it appends lines to the file named by ZEB_STANDIN_REPORT:
//   started <pid> <short version> <bundle path> reason=<relaunch reason>
//   relaunch ok|<error>          (after calling relaunch, when asked to)
//   terminated <pid>             (on SIGTERM, unless the bundle ignores it)
//   quit <pid>                   (asked to quit on the app's channel; it ends)
//   refused quit <pid>           (asked to quit, and the bundle says no)
// Contents/Resources/ignore-sigterm in its bundle makes it ignore SIGTERM,
// refuse-quit makes it refuse quit requests, no-channel keeps it off the
// app's channel (a quit request cannot reach it); a file "relaunch-request"
// beside the report makes it call relaunch once.
// It ends by itself after two minutes so that no test leaves it behind.
#include "helpers/shared/ZEBHelperAppInfo.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/updates/relaunch/Relaunch.h"
#include "platform/ipc/ZEBIPCServer.h"
#include "platform/workspace/ZEBWorkspace.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_report = -1;
char g_terminatedLine[64];

void report(const QByteArray &line)
{
    if (g_report >= 0)
        (void)!::write(g_report, line.constData(), size_t(line.size()));
}

void onTerminate(int)
{
    if (g_report >= 0)
        (void)!::write(g_report, g_terminatedLine, std::strlen(g_terminatedLine));
    ::_exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray reportPath = qgetenv("ZEB_STANDIN_REPORT");
    if (!reportPath.isEmpty())
        g_report = ::open(reportPath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    std::snprintf(g_terminatedLine, sizeof g_terminatedLine, "terminated %d\n", int(::getpid()));

    const ZEBBundle bundle = ZEBBundle::mainBundle();
    if (QFileInfo::exists(bundle.resourcePath() + QStringLiteral("/ignore-sigterm")))
        std::signal(SIGTERM, SIG_IGN);
    else
        std::signal(SIGTERM, onTerminate);

    // Taken before "started" is reported, so a test that writes the request
    // after seeing that line reaches the next instance only.
    const QString request = QFileInfo(QString::fromLocal8Bit(reportPath)).absolutePath() + QStringLiteral("/relaunch-request");
    const bool relaunchRequested = !reportPath.isEmpty() && QFile::exists(request) && QFile::remove(request);

    ZEBHelperAppInfo::configureLibraryAppInfo();
    ZEBDefaults &group = GroupAppDefaults();
    group.synchronize();
    const QString reason = group.string(groupdefaults_RelaunchReason);
    report("started " + QByteArray::number(::getpid()) + ' '
           + bundle.infoDictionary().value(QStringLiteral("CFBundleShortVersionString")).toString().toUtf8() + ' '
           + bundle.bundlePath().toUtf8() + " reason=" + reason.toUtf8() + '\n');
    ZEBWorkspace::markFinishedLaunching();

    // The app's channel, answering quit requests as the app does.
    if (!QFileInfo::exists(bundle.resourcePath() + QStringLiteral("/no-channel"))) {
        const bool refuses = QFileInfo::exists(bundle.resourcePath() + QStringLiteral("/refuse-quit"));
        auto *channel = new ZEBIPCServer(&app);
        channel->setHandler([refuses](const ZEBIPCRequest &request) {
            if (request.operation != QLatin1String("quit")) {
                request.reply({false});
                return;
            }
            request.reply({!refuses});
            const QByteArray pid = QByteArray::number(::getpid());
            report((refuses ? "refused quit " : "quit ") + pid + '\n');
            if (!refuses)
                QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        });
        channel->listen(ZEBWorkspace::applicationServiceName);
    }

    QTimer::singleShot(0, &app, [relaunchRequested] {
        if (!relaunchRequested)
            return;
        const auto error = NSApplication::relaunch(NSApplication::RelaunchReason::relaunch());
        if (!error)
            report("relaunch ok\n");
        else
            report("relaunch error " + QByteArray::number(int(*error)) + '\n');
    });
    QTimer::singleShot(120000, &app, [] { ::_exit(3); });
    return app.exec();
}
