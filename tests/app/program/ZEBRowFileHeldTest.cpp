#include "ZEBTestPrivateBus.h"
#include "ZEBTestProgram.h"
#include "ZEBTestSupport.h"

#include "model/ZEBDownload.h"
#include "platform/cloud/ZEBCloudStore.h"
#include "sync/ZEBCloudController.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdio>

#include <sqlite3.h>

namespace {

// How many rows of the request lists' file hold the link.
int rowsWith(const QString &path, const QString &link)
{
    sqlite3 *db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT data FROM requests WHERE data IS NOT NULL", -1, &statement, nullptr) == SQLITE_OK) {
            count = 0;
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const QByteArray data(static_cast<const char *>(sqlite3_column_blob(statement, 0)), sqlite3_column_bytes(statement, 0));
                count += data.contains(link.toUtf8()) ? 1 : 0;
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

QString thisComputer(const Program &program)
{
    QProcess query;
    query.start(QStringLiteral("sqlite3"), {program.sqliteStorePath(), QStringLiteral("SELECT name FROM records WHERE type = 'Mac'")});
    query.waitForFinished(10000);
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
}

} // namespace

// Another program holds the request lists' file from before the app starts,
// as a stopped helper, a backup tool or sqlite3 in a terminal does: its write
// lock (BEGIN IMMEDIATE) or the whole file (locking_mode EXCLUSIVE). The
// window shows, links another computer sends arrive by push while the file is
// held, the window's loop never stalls for more than half a second, and
// SIGTERM ends the app within 3 s. What it could not write is written at the
// next start: every link is then in the file once.
TEST(RowFileHeld, TheWindowNeverWaitsOnTheRowFileAndNoLinkIsLost)
{
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    for (const char *hold : {"hold", "hold-exclusive"}) {
        SCOPED_TRACE(hold);
        Program program;
        const QString group = program.home() + QStringLiteral("/config/" CORVANE_GROUP_FOLDER);
        const QString rows = group + QStringLiteral("/Requests.sqlite");
        QProcess holder;
        holder.start(QStringLiteral(ZEB_REQUESTS_WRITER), {QString::fromLatin1(hold), group});
        ASSERT_TRUE(holder.waitForReadyRead(30000) && holder.readLine().trimmed() == "held") << holder.readAllStandardError().toStdString();

        const ZEBTestProbeClient probe = program.probe();
        QElapsedTimer sinceStart;
        sinceStart.start();
        ASSERT_TRUE(program.start());
        // Generous against a busy machine: the window waits on nothing, but
        // a loaded machine starts a program slowly.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.showsWindow(QStringLiteral("ZEBDownloadsWindowController")); }, 60000))
            << program.output().toStdString();
        const qint64 windowAfter = sinceStart.elapsed();
        QString mac;
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !(mac = thisComputer(program)).isEmpty(); }, 60000)) << program.output().toStdString();
        probe.ask(QStringLiteral("stall"));

        // Another computer sends three links to this one.
        ZEBCloudStoreConfiguration config;
        config.sqlitePath = program.sqliteStorePath();
        config.deviceID = QStringLiteral("another-computer");
        ZEBCloudStore store(config);
        QStringList links;
        for (int i = 0; i < 3; ++i) {
            const QString link = QStringLiteral("http://127.0.0.1:9/held-%1-%2.bin").arg(QLatin1String(hold)).arg(i);
            links << link;
            ZEBDownload download;
            download.setRecordID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
            download.setUrl(QUrl(link));
            download.setMacRecordID(mac);
            download.setDownloadState(ZEBDownloadState(3));
            std::optional<ZEBError> saved;
            store.saveRecord(ZEBCloudController::recordFromDownload(download, ZEBCloudRecord(QStringLiteral("Download"), download.recordID())),
                             [&](const ZEBCloudRecord &, const ZEBError &error) { saved = error; });
            ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return saved.has_value(); }, 15000));
            ASSERT_FALSE(*saved) << saved->description().toStdString();
        }

        // Past the file's own bounded wait, while the links come in.
        qint64 longest = 0;
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < 14000) {
            ZEBTestSupport::waitUntil([] { return false; }, 500);
            longest = std::max(longest, probe.ask(QStringLiteral("stall")).toLongLong());
        }
        EXPECT_LT(longest, 500) << "the window's loop stalled for " << longest << " ms";

        QElapsedTimer sinceTerm;
        sinceTerm.start();
        EXPECT_EQ(program.terminate(30000), 0) << program.output().toStdString();
        EXPECT_LT(sinceTerm.elapsed(), 3000) << program.output().toStdString();
        std::printf("%s: window after %lld ms, longest stall %lld ms, SIGTERM ended after %lld ms\n", hold, qint64(windowAfter),
                    qint64(longest), qint64(sinceTerm.elapsed()));

        holder.closeWriteChannel();
        ASSERT_TRUE(holder.waitForFinished(30000));
        ASSERT_TRUE(program.start());
        for (const QString &link : std::as_const(links)) {
            EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return rowsWith(rows, link) == 1; }, 60000))
                << link.toStdString() << " in " << rowsWith(rows, link) << " rows";
        }
        EXPECT_EQ(program.terminate(30000), 0) << program.output().toStdString();
        for (const QString &link : std::as_const(links))
            EXPECT_EQ(rowsWith(rows, link), 1) << link.toStdString();
    }
}
