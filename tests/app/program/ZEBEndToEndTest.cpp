/*
 * Drives the built program from outside, as a user and the desktop would. Each test starts a
 * private bus, a local HTTP server and the program, then works through a probe client that tells
 * which windows and texts are shown and clicks controls by name. The program runs in its own
 * process, so effects are polled for with waitUntil under a deadline. Server routes and defaults
 * are set before start(), so that the launch already finds them. Saved links are looked up in the
 * program's SQLite store, which the test opens directly.
 */
#include "ZEBTestHttpServer.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestProgram.h"
#include "ZEBTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

// The links of the requests in the program's embedded store.
QStringList downloadRecords(const QString &path)
{
    QStringList links;
    sqlite3 *db = nullptr;
    // Read-only without the create flag: a store the program has not made yet fails to open and
    // gives an empty list, and no empty database is left in its place.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return links;
    }
    // The program may be writing at this moment; a locked store is retried for up to two seconds
    // before SQLite reports it busy.
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt *statement = nullptr;
    // An entry is the whole `fields` value of a row, not a bare link, so callers search it for
    // text instead of comparing it.
    if (sqlite3_prepare_v2(db, "SELECT fields FROM records WHERE type = 'Download'", -1, &statement, nullptr)
        == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW)
            links << QString::fromUtf8(static_cast<const char *>(sqlite3_column_blob(statement, 0)),
                                       sqlite3_column_bytes(statement, 0));
    }
    // The statement goes before the connection, as sqlite3_close refuses to close while one is
    // open. After a failed prepare it is null, which finalize accepts.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return links;
}

bool anyContains(const QStringList &records, const QString &text)
{
    for (const QString &record : records)
        if (record.contains(text))
            return true;
    return false;
}

ZEBTestHttpResponse json(const QJsonDocument &document)
{
    ZEBTestHttpResponse response;
    response.body = document.toJson(QJsonDocument::Compact);
    response.contentType = "application/json";
    return response;
}

// A feed of the app's versions: the running 1.0.0, and 1.1.0 when `newer`.
void serveFeed(ZEBTestHttpServer &server, bool newer)
{
    // Two commas part the fields of an entry. The newer version goes in front and is higher in its
    // second and third fields too: 2 against 1, and 800000100.5 against 800000000.5.
    QJsonArray versions{QStringLiteral("1.0.0,,1,,800000000.5,,1")};
    if (newer)
        versions.prepend(QStringLiteral("1.1.0,,2,,800000100.5,,1"));
    server.route("/feed/CRVNMC", json(QJsonDocument(QJsonObject{{QStringLiteral("vers"), versions},
                                                                {QStringLiteral("latestFS"), 5242880}})));
    const QJsonObject note{
        {QStringLiteral("version"), QStringLiteral("1.0.0")},
        {QStringLiteral("build"), QStringLiteral("1")},
        {QStringLiteral("releaseDate"), 800000000.0},
        {QStringLiteral("isPublic"), 1},
        {QStringLiteral("automaticallyShowInApp"), 0},
        {QStringLiteral("internalInfoVersion"), 2},
        {QStringLiteral("headlineStrings"),
         QJsonObject{{QStringLiteral("text"), QJsonObject{{QStringLiteral("en"), QStringLiteral("Welcome")}}}}},
    };
    // The note sits in an array of one, under the path of its own version. Its version and build
    // match the feed's 1.0.0 entry.
    server.route("/feed/CRVNMC/1.0.0/", json(QJsonDocument(QJsonArray{note})));
}

} // namespace

TEST(EndToEnd, LinksFromGioAndASecondLaunchOpenTheAddSheetAndAreSavedAndTheDevicesAndHelpOpen)
{
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    ZEBTestHttpServer server;
    ASSERT_TRUE(server.start());
    server.route("/f.bin", ZEBTestHttpResponse::pattern(4096));

    Program program;
    const ZEBTestProbeClient probe = program.probe();
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.showsWindow(QStringLiteral("ZEBDownloadsWindowController")); },
                                          90000))
        << program.output().toStdString();

    // The desktop opens the app's own link with the app, which is running:
    // the add sheet shows the whole link and says why it cannot save it.
    const QString schemeLink = QStringLiteral("zebcrvnmac://127.0.0.1:%1/g.bin?u=a%20b#c").arg(server.port());
    QString gioOutput;
    EXPECT_EQ(program.run(QStringLiteral("gio"), {QStringLiteral("open"), schemeLink}, &gioOutput), 0)
        << gioOutput.toStdString();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.ask(QStringLiteral("text urlField")) == schemeLink; }, 60000))
        << probe.ask(QStringLiteral("windows")).toStdString() << program.output().toStdString();
    EXPECT_TRUE(probe.ask(QStringLiteral("text schemeMessage")).contains(QStringLiteral("\u201czebcrvnmac:\u201d")));
    // Choosing Save here must leave no record: the store check at the end wants exactly one, that
    // of /f.bin.
    ASSERT_TRUE(probe.click(QStringLiteral("saveButton")));
    // The devices window is in the Window menu.
    ASSERT_TRUE(probe.click(QStringLiteral("showMacsWindowMenuItem")));
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.showsWindow(QStringLiteral("ZEBMacsWindowController")); }, 30000))
        << probe.ask(QStringLiteral("windows")).toStdString();

    // A second launch hands its link over and ends.
    const QString httpLink = server.url(QStringLiteral("/f.bin")).toString();
    QString secondOutput;
    EXPECT_EQ(program.run(QStringLiteral(CORVANE_PROGRAM), {httpLink}, &secondOutput), 0) << secondOutput.toStdString();
    // The probe still asks the first process, so the new link in its field proves the handover;
    // until then the field may hold the earlier link.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.ask(QStringLiteral("text urlField")) == httpLink; }, 60000))
        << probe.ask(QStringLiteral("windows")).toStdString();
    // The sheet's help comes up from its button.
    ASSERT_TRUE(probe.click(QStringLiteral("helpButton")));
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return probe.ask(QStringLiteral("shown ZEBHelpViewController")) == QLatin1String("yes"); }, 30000))
        << probe.ask(QStringLiteral("windows")).toStdString();
    ASSERT_TRUE(probe.click(QStringLiteral("saveButton")));

    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] {
            const QStringList records = downloadRecords(program.sqliteStorePath());
            return records.size() == 1 && anyContains(records, QStringLiteral("/f.bin"));
        },
        60000))
        << downloadRecords(program.sqliteStorePath()).join(QLatin1Char('\n')).toStdString();
    // The second launch has ended by now; the first must have outlived it and still end with 0
    // when told to.
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}

TEST(EndToEnd, TheUpdateNoticeAndWhatsNewAreReachedFromTheRunningApp)
{
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    ZEBTestHttpServer server;
    ASSERT_TRUE(server.start());

    // A newer version in the feed: the launch's check shows the notice.
    {
        serveFeed(server, true);
        Program program;
        // The routes lie under this base: /feed here and /feed/CRVNMC in serveFeed.
        program.setStandardDefault(QStringLiteral("zeb_updateFeedBaseURL"), server.url(QStringLiteral("/feed")).toString());
        const ZEBTestProbeClient probe = program.probe();
        ASSERT_TRUE(program.start());
        EXPECT_TRUE(ZEBTestSupport::waitUntil(
            [&] { return probe.showsWindow(QStringLiteral("UpdateNoticeWindowController")); }, 90000))
            << probe.ask(QStringLiteral("windows")).toStdString() << program.output().toStdString();
        EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
    }

    // The running version is the newest: About offers What's New, which shows it.
    serveFeed(server, false);
    Program program;
    program.setStandardDefault(QStringLiteral("zeb_updateFeedBaseURL"), server.url(QStringLiteral("/feed")).toString());
    const ZEBTestProbeClient probe = program.probe();
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.showsWindow(QStringLiteral("ZEBDownloadsWindowController")); },
                                          90000))
        << program.output().toStdString();
    ASSERT_TRUE(probe.click(QStringLiteral("aboutMenuItem")));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.showsWindow(QStringLiteral("AboutWindowController")); }, 30000))
        << probe.ask(QStringLiteral("windows")).toStdString();
    // The button is clicked only once its text holds "New", which is how the test knows that the
    // feed's answer has arrived.
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return probe.ask(QStringLiteral("text updateButton")).contains(QLatin1String("New")); }, 30000))
        << probe.ask(QStringLiteral("text updateButton")).toStdString();
    ASSERT_TRUE(probe.click(QStringLiteral("updateButton")));
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.showsWindow(QStringLiteral("WhatsNewWindowController")); },
                                          30000))
        << probe.ask(QStringLiteral("windows")).toStdString() << program.output().toStdString();
    // Asked this late on purpose: right after the launch the notice would be absent merely because
    // the feed had not been read yet.
    EXPECT_FALSE(probe.showsWindow(QStringLiteral("UpdateNoticeWindowController")));
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}
