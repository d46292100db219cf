// An engine process killed mid-file (a crash, kill -9, a power cut of the
// process) and the next one taking the download up.
#include "ZEBEngineTestFixture.h"

#include "platform/dispatch/ZEBDispatch.h"

#include <QProcess>

namespace {

QString partialFileIn(const QString &folder)
{
    const QStringList parts = QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files);
    return parts.size() == 1 ? folder + QLatin1Char('/') + parts.first() : QString();
}

} // namespace

// With a strong validator the next run asks for the rest of the same entity
// (Range from the bytes on disk, If-Range with the validator) and the file
// keeps the placeholder's name; without one it loads the file afresh.
TEST_F(EngineTest, AKilledEngineGoesOnFromTheBytesOnDisk)
{
    constexpr qint64 total = 300000;
    constexpr qint64 cut = 120000;
    struct Case {
        const char *name;
        QByteArray etag;
        bool resumes;
    };
    const Case cases[] = {{"strong validator", "k-1", true}, {"no validator", QByteArray(), false}};
    // The link check is not under test; its own requests would muddle the count.
    environment->checker = [](const QUrl &url, ZEBURLDownloadabilityChecking::Completion completion) {
        ZEBDispatch::main([url, completion] { completion(url, QString(), true, QStringLiteral("application/octet-stream")); });
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray path = "/big" + QByteArray::number(++run) + ".bin";
        const QString name = QString::fromLatin1(path.mid(1));
        ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(total);
        file.etag = c.etag;
        file.pauseOffsets = {cut};
        server.route(path, file);
        const QString partialFolder = dir.path() + QStringLiteral("/partial");
        const QString recordID = QStringLiteral("CRASH%1").arg(run);

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(ZEB_ENGINE_CHILD),
                    {partialFolder, downloadFolder, server.url(QString::fromLatin1(path)).toString(), recordID, name});
        ASSERT_TRUE(child.waitForStarted());
        // Held at the cut with every byte before it on disk.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
            const QString partial = partialFileIn(partialFolder);
            return server.pausedConnections() == 1 && !partial.isEmpty() && QFileInfo(partial).size() == cut;
        }, 30000));
        const QString resumeRecord = ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(recordID).toLocalFile();
        if (c.resumes) {
            ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return QFileInfo::exists(resumeRecord); }));
        }
        child.kill();
        ASSERT_TRUE(child.waitForFinished());
        server.releasePause();
        ASSERT_TRUE(QFileInfo::exists(downloadFolder + QLatin1Char('/') + name)) << "the placeholder";

        // The next run: a new engine, and the store still says "downloading".
        ZEBTransferSession::Configuration configuration;
        configuration.cookieStorage = cookies.get();
        configuration.partialFolder = partialFolder;
        engine = std::make_unique<ZEBDownloadController>(environment, configuration);
        auto download = makeDownload(server.url(QString::fromLatin1(path)), recordID, ZEBDownloadStateDownloading);
        download->setFilename(name);
        download->createProgressAndFakeFileForDownload();
        engine->setupDownloads(ZEBDownloadController::DownloadList{download});
        ASSERT_TRUE(waitForState(download, ZEBDownloadStateFinished, 30000));

        const QList<ZEBTestHttpRequest> requests = server.requests(path);
        ASSERT_EQ(requests.size(), 2);
        if (c.resumes) {
            EXPECT_EQ(requests[1].header("range"), "bytes=" + QByteArray::number(cut) + "-");
            EXPECT_EQ(requests[1].header("if-range"), "\"" + c.etag + "\"");
        } else {
            EXPECT_FALSE(requests[1].hasHeader("range"));
        }
        EXPECT_EQ(download->localFileURL(), QUrl::fromLocalFile(downloadFolder + QLatin1Char('/') + name));
        EXPECT_TRUE(contents(downloadFolder + QLatin1Char('/') + name) == ZEBTestHttpServer::patternBytes(0, total));
        EXPECT_EQ(QDir(downloadFolder).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        EXPECT_TRUE(QDir(partialFolder).entryList(QDir::Files).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(recordID).toLocalFile()));
        QFile::remove(downloadFolder + QLatin1Char('/') + name);
        engine->setupDownloads(ZEBDownloadController::DownloadList{});
    }
}
