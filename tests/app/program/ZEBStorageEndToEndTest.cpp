#include "ZEBTestHttpServer.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestProgram.h"
#include "ZEBTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QScopeGuard>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace {

QStringList filesIn(const QString &folder, const QString &pattern)
{
    QStringList paths;
    for (const QString &name : QDir(folder).entryList({pattern}, QDir::Files))
        paths << folder + QLatin1Char('/') + name;
    return paths;
}

bool mountSmallFileSystem(const QString &path, qint64 bytes, bool remount = false)
{
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    return ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs",
                   MS_NOSUID | MS_NODEV | (remount ? MS_REMOUNT : 0), options.constData())
        == 0;
}

} // namespace

// A download that outgrows the file-size limit (ulimit -f), or fills the file
// system its partial file lies on, in the running program: that download
// stops with its reason in the log, the app stays up and quits normally, and
// the next start, with room again, keeps what arrived for Retry.
TEST(EndToEnd, ADownloadThatStorageRefusesStopsAloneAndKeepsWhatArrived)
{
    constexpr qint64 room = 3 * 1024 * 1024;
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    ZEBTestHttpServer server;
    ASSERT_TRUE(server.start());
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(8 * 1024 * 1024);
    file.etag = "big-1";
    server.route("/big.bin", file);

    struct Case
    {
        const char *name;
        bool fullFileSystem; // else a file-size limit on the program
        const char *reason;
    };
    const Case cases[] = {{"file-size limit", false, "File too large"},
                          {"full file system", true, "No space left on device"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Program program;
        // The app's caches (its partial files among them) on a file system
        // of their own, small enough to fill; only root may make one.
        const QString cache = program.home() + QStringLiteral("/cache");
        bool mounted = false;
        auto unmount = qScopeGuard([&] {
            if (mounted)
                ::umount2(QFile::encodeName(cache).constData(), MNT_DETACH);
        });
        if (c.fullFileSystem) {
            QDir().mkpath(cache);
            if (!mountSmallFileSystem(cache, room))
                GTEST_SKIP() << "a small file system to fill needs the right to mount one (mount: " << std::strerror(errno)
                             << ")";
            mounted = true;
        } else {
            program.setFileSizeLimit(room);
        }
        const ZEBTestProbeClient probe = program.probe();
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(ZEBTestSupport::waitUntil(
            [&] { return probe.showsWindow(QStringLiteral("ZEBDownloadsWindowController")); }, 90000))
            << program.output().toStdString();

        // Sent to this computer from the add sheet, as a user sends it.
        const QString link = server.url(QStringLiteral("/big.bin")).toString();
        QString secondOutput;
        EXPECT_EQ(program.run(QStringLiteral(CORVANE_PROGRAM), {link}, &secondOutput), 0) << secondOutput.toStdString();
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.ask(QStringLiteral("text urlField")) == link; }, 60000))
            << probe.ask(QStringLiteral("windows")).toStdString();
        // This computer, the only one offered, ticked.
        ASSERT_TRUE(probe.click(QStringLiteral("macSelectionButton")));
        ASSERT_TRUE(ZEBTestSupport::waitUntil(
            [&] { return probe.ask(QStringLiteral("text saveButton")) == QLatin1String("Download"); }))
            << probe.ask(QStringLiteral("text saveButton")).toStdString();
        ASSERT_TRUE(probe.click(QStringLiteral("saveButton")));

        const QString stopped =
            QStringLiteral("download of 'big.bin' stopped: cannot write the file: ") + QString::fromLatin1(c.reason);
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return program.output().contains(stopped) || !program.running(); },
                                              90000))
            << program.output().toStdString();
        ASSERT_TRUE(program.running()) << "the app ended: " << program.output().toStdString();
        EXPECT_TRUE(program.output().contains(stopped)) << program.output().toStdString();
        const QString partials = cache + QStringLiteral("/Corvane/Transfers");
        const QStringList kept = filesIn(partials, QStringLiteral("*.part"));
        ASSERT_EQ(kept.size(), 1) << QDir(partials).entryList().join(QLatin1Char(' ')).toStdString();
        EXPECT_GT(QFileInfo(kept.first()).size(), 0);
        EXPECT_LE(QFileInfo(kept.first()).size(), room);
        EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();

        // The next start, with room again, keeps the partial file for Retry
        // and does not fetch the failed download by itself.
        if (c.fullFileSystem) {
            ASSERT_TRUE(mountSmallFileSystem(cache, 8 * room, true)) << std::strerror(errno);
        } else {
            program.setFileSizeLimit(0);
        }
        QLocalServer::removeServer(probe.socketPath());
        const int requestsBefore = server.requestCount("/big.bin");
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(ZEBTestSupport::waitUntil(
            [&] { return probe.showsWindow(QStringLiteral("ZEBDownloadsWindowController")); }, 90000))
            << program.output().toStdString();
        EXPECT_EQ(filesIn(partials, QStringLiteral("*.part")), kept);
        EXPECT_EQ(server.requestCount("/big.bin"), requestsBefore);
        EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
    }
}
