// What a file link costs on the wire: the link check that decides "file or
// page", then the transfer that downloads it, against the loopback test
// server, for files of 100 KB, 5 MB and 1 GB, each served once as a download
// (application/octet-stream) and once as a type a browser shows by itself
// (video/mp4). The server generates its bytes, so nothing is stored; it counts
// what actually left on the wire per connection, not what sat in its buffers.
// Aims: the check at most 64 KB, check and transfer together at most the
// file's size plus 64 KB.
// Usage: corvane_bench_linkcheck_bytes [largest size in MB, default 1024]

#include "ZEBBenchEventLoop.h"
#include "ZEBTestHttpServer.h"
#include "downloads/linkcheck/ZEBURLDownloadability.h"
#include "platform/transfer/ZEBTransferSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

constexpr qint64 kCheckAim = 64 * 1024;

bool spin(const std::function<bool()> &done, int timeoutMs)
{
    return ZEBBenchSpin(done, timeoutMs, 5);
}

class Completion : public ZEBTransferSessionDelegate
{
public:
    bool done = false;
    ZEBError error;
    void didFinishDownloadingToFile(const std::shared_ptr<ZEBTransferTask> &, const QString &path) override
    {
        QFile::remove(path);
    }
    void didComplete(const std::shared_ptr<ZEBTransferTask> &, const ZEBError &completionError) override
    {
        error = completionError;
        done = true;
    }
};

QString kilobytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu --disable-background-networking "
                                              "--disable-component-update --disable-sync --no-first-run");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    const qint64 largestMB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;

    ZEBTestHttpServer server;
    if (!server.start()) {
        std::fprintf(stderr, "no loopback server\n");
        return 1;
    }
    QTemporaryDir partials;
    ZEBTransferSession::Configuration configuration;
    configuration.partialFolder = partials.path();
    ZEBTransferSession session(configuration);
    Completion completion;
    session.setDelegate(&completion);

    struct Size {
        const char *label;
        qint64 bytes;
    };
    const Size sizes[] = {{"100 KB", 100 * 1024}, {"5 MB", 5 * 1024 * 1024}, {"1 GB", largestMB * 1024 * 1024}};
    const char *types[] = {"application/octet-stream", "video/mp4"};

    std::printf("%-7s %-26s %12s %14s %14s %16s\n", "file", "served as", "check reads", "transfer reads",
                "total", "total - size");
    bool metAims = true;
    int index = 0;
    for (const Size &size : sizes) {
        for (const char *type : types) {
            const QByteArray path = "/file-" + QByteArray::number(index++) + ".bin";
            ZEBTestHttpResponse response = ZEBTestHttpResponse::pattern(size.bytes);
            response.contentType = type;
            server.route(path, response);
            const QUrl url = server.url(QString::fromLatin1(path));

            bool answered = false;
            QUrl fileURL;
            ZEBURLDownloadability::checkURLForDownloadability(
                url, [&](const QUrl &updated, const QString &, bool downloadable, const QString &) {
                    answered = true;
                    fileURL = downloadable ? updated : QUrl();
                });
            if (!spin([&] { return answered; }, 120000) || fileURL.isEmpty()) {
                std::fprintf(stderr, "%s %s: the check gave no file answer\n", size.label, type);
                return 1;
            }
            // Every connection of the check closed: its bytes are counted.
            spin([&] { return server.openConnections() == 0; }, 30000);
            const qint64 checkBytes = server.bytesOnWire(path);

            completion = Completion();
            session.downloadTaskWithURL(fileURL)->resume();
            if (!spin([&] { return completion.done; }, 600000) || !completion.error.isNull()) {
                std::fprintf(stderr, "%s %s: the transfer failed\n", size.label, type);
                return 1;
            }
            spin([&] { return server.openConnections() == 0; }, 30000);
            const qint64 transferBytes = server.bytesOnWire(path) - checkBytes;
            const qint64 total = checkBytes + transferBytes;
            const bool met = checkBytes <= kCheckAim && total <= size.bytes + kCheckAim;
            metAims = metAims && met;
            std::printf("%-7s %-26s %12s %14s %14s %16s%s\n", size.label, type, qPrintable(kilobytes(checkBytes)),
                        qPrintable(kilobytes(transferBytes)), qPrintable(kilobytes(total)),
                        qPrintable(kilobytes(total - size.bytes)), met ? "" : "  (over the aim)");
            std::fflush(stdout);
            server.removeRoute(path);
        }
    }
    std::printf("aim: the check <= 64 KB, check + transfer <= size + 64 KB: %s\n", metAims ? "met" : "not met");
    server.stop();
    return 0;
}
