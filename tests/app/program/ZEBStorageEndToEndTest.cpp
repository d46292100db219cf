#include "ZEBTestHttpServer.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestProgram.h"
#include "ZEBTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>

#include <gtest/gtest.h>

namespace {

QStringList filesIn(const QString &folder, const QString &pattern)
{
    QStringList paths;
    for (const QString &name : QDir(folder).entryList({pattern}, QDir::Files))
        paths << folder + QLatin1Char('/') + name;
    return paths;
}

} // namespace

// A download that outgrows the file-size limit (ulimit -f) in the running
// program: that download stops with its reason in the log, the app stays up
// and quits normally, and the next start keeps what arrived for Retry.
TEST(EndToEnd, ADownloadPastTheFileSizeLimitStopsAloneAndKeepsWhatArrived)
{
    constexpr qint64 limit = 3 * 1024 * 1024;
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    ZEBTestHttpServer server;
    ASSERT_TRUE(server.start());
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(8 * 1024 * 1024);
    file.etag = "big-1";
    server.route("/big.bin", file);

    Program program;
    program.setFileSizeLimit(limit);
    const ZEBTestProbeClient probe = program.probe();
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.showsWindow(QStringLiteral("ZEBDownloadsWindowController")); },
                                          90000))
        << program.output().toStdString();

    // Sent to this computer from the add sheet, as a user sends it.
    const QString link = server.url(QStringLiteral("/big.bin")).toString();
    QString secondOutput;
    EXPECT_EQ(program.run(QStringLiteral(CORVANE_PROGRAM), {link}, &secondOutput), 0) << secondOutput.toStdString();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.ask(QStringLiteral("text urlField")) == link; }, 60000))
        << probe.ask(QStringLiteral("windows")).toStdString();
    // This computer, the only one offered, ticked.
    ASSERT_TRUE(probe.click(QStringLiteral("macSelectionButton")));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.ask(QStringLiteral("text saveButton")) == QLatin1String("Download"); }))
        << probe.ask(QStringLiteral("text saveButton")).toStdString();
    ASSERT_TRUE(probe.click(QStringLiteral("saveButton")));

    const QString stopped = QStringLiteral("download of 'big.bin' stopped: cannot write the file: File too large");
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return program.output().contains(stopped) || !program.running(); }, 90000))
        << program.output().toStdString();
    ASSERT_TRUE(program.running()) << "the limit ended the app: " << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(stopped)) << program.output().toStdString();
    const QString partials = program.home() + QStringLiteral("/cache/Corvane/Transfers");
    const QStringList kept = filesIn(partials, QStringLiteral("*.part"));
    ASSERT_EQ(kept.size(), 1) << QDir(partials).entryList().join(QLatin1Char(' ')).toStdString();
    EXPECT_GT(QFileInfo(kept.first()).size(), 0);
    EXPECT_LE(QFileInfo(kept.first()).size(), limit);
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();

    // The next start, with room again, keeps the partial file and its record
    // for Retry and does not fetch the failed download by itself.
    program.setFileSizeLimit(0);
    QLocalServer::removeServer(probe.socketPath());
    const int requestsBefore = server.requestCount("/big.bin");
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.showsWindow(QStringLiteral("ZEBDownloadsWindowController")); },
                                          90000))
        << program.output().toStdString();
    EXPECT_EQ(filesIn(partials, QStringLiteral("*.part")), kept);
    EXPECT_EQ(server.requestCount("/big.bin"), requestsBefore);
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}
