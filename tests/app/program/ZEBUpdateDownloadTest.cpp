/*
 * Runs the built program against a loopback server and follows an update from the notice window to
 * the separate Updater process, which must refuse an archive that carries no signature. The
 * program's temporary home ties the steps together: it holds the feed settings, it tells this
 * run's Updater from others, and the Updater's working folder lies in it. Settings and probe have
 * to be in place before the program starts.
 */
#include "platform/workspace/ZEBWorkspace.h"

#include "ZEBTestHttpServer.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestProgram.h"
#include "ZEBTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The Updater of the program's bundle running in the given home, or 0.
qint64 updaterRunningIn(const QString &home)
{
    const QString updater = QFileInfo(QStringLiteral(CORVANE_PROGRAM)).canonicalPath() + QStringLiteral("/Updater.app");
    for (const ZEBRunningApplication &app : ZEBWorkspace::runningApplications()) {
        if (app.bundlePath != updater)
            continue;
        // The bundle path alone would also match an Updater that another run started from the same
        // build. The entries of environ are separated by NUL and compared whole, so a home of
        // /tmp/a does not match HOME=/tmp/ab.
        QFile environ(QStringLiteral("/proc/%1/environ").arg(app.processIdentifier));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains("HOME=" + home.toUtf8()))
            return app.processIdentifier;
    }
    return 0;
}

} // namespace

TEST(EndToEnd, TheNoticesDownloadHandsOverToTheBundledUpdaterWhichRefusesAnUnsignedArchive)
{
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    ZEBTestHttpServer server;
    ASSERT_TRUE(server.start());
    ZEBTestHttpResponse feed;
    feed.contentType = "application/json";
    feed.body = QJsonDocument(QJsonObject{{QStringLiteral("vers"), QJsonArray{QStringLiteral("9.0.0,,9,,800000100.5,,1"),
                                                                               QStringLiteral("1.0.0,,1,,800000000.5,,1")}},
                                          {QStringLiteral("latestFS"), 4096}})
                    .toJson();
    server.route("/feed/CRVNMC", feed);
    server.route("/download/CRVNMC", ZEBTestHttpResponse::withStatus(200, QByteArray(4096, 'z'))); // no signature

    Program program;
    program.setStandardDefault(QStringLiteral("zeb_updateFeedBaseURL"), server.url(QStringLiteral("/feed")).toString());
    program.setStandardDefault(QStringLiteral("zeb_updateDownloadBaseURL"),
                               server.url(QStringLiteral("/download/")).toString());
    // probe() sets the flag that start() reads to preload the probe, so it has to come first.
    const ZEBTestProbeClient probe = program.probe();
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return probe.showsWindow(QStringLiteral("UpdateNoticeWindowController")); }, 90000))
        << probe.ask(QStringLiteral("windows")).toStdString() << program.output().toStdString();
    ASSERT_TRUE(probe.click(QStringLiteral("downloadButton")));

    // The app quits the ordinary way; the Updater it started fetches the archive.
    EXPECT_EQ(program.waitForExit(), 0) << program.output().toStdString();
    qint64 updater = 0;
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return (updater = updaterRunningIn(program.home())) != 0; }, 30000));
    const QString working = program.home() + QStringLiteral("/data/" CORVANE_GROUP_FOLDER "/Documents/zeb_update");
    // Refused at once: the failure display removed the working folder and waits for the user.
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return server.requestCount("/download/CRVNMC") == 1 && !QFileInfo::exists(working); }, 30000));
    EXPECT_TRUE(QFileInfo::exists(program.home() + QStringLiteral("/data/" CORVANE_GROUP_FOLDER "/Documents")));
    // The same process id shows that the Updater is still there. It is killed here because
    // Program's destructor ends just the program itself.
    EXPECT_EQ(updaterRunningIn(program.home()), updater);
    ::kill(pid_t(updater), SIGKILL);
}
