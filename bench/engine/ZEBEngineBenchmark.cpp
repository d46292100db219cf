// Downloads one link through ZEBDownloadController (queue, transfer session,
// finishing) and prints the wall time, the size and the process's peak RSS.
// Usage: corvane_bench_engine <url> <download folder>
#include "downloads/ZEBDownloadController.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalDownload.h"
#include "platform/defaults/ZEBDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sys/resource.h>

#include <cstdio>

namespace {

// No desktop notifications from a benchmark run.
class QuietEnvironment : public ZEBDownloadControllerEnvironment
{
public:
    void post(Notification, const std::shared_ptr<ZEBLocalDownload> &, bool) override {}
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <url> <download folder>\n", argv[0]);
        return 2;
    }
    ZEBCorvaneCommons::setDownloadFolderURL(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
    ZEBDefaults::standard().setInteger(ZEBDownloadController::allowedSimultaneousDownloadsKey, 2);

    ZEBTransferSession::Configuration configuration;
    configuration.cookieStorage = &ZEBCorvaneCommons::cookieStorage();
    ZEBDownloadController engine(std::make_shared<QuietEnvironment>(), configuration);

    auto download = std::make_shared<ZEBLocalDownload>();
    download->setRecordID(QStringLiteral("BENCH"));
    download->setUrl(QUrl(QString::fromLocal8Bit(argv[1])));
    download->setDownloadState(ZEBDownloadStateWaitingInQueue);
    // Must be connected before setupDownloads() starts the work. A failure ends the loop as well,
    // otherwise a bad link would leave exec() waiting. The lambda holds the download by reference,
    // which is fine as the local outlives exec().
    QObject::connect(download.get(), &ZEBDownload::downloadStateChanged, &app, [&] {
        if (download->downloadStateIsFinished() || download->downloadStateIsFailed())
            app.quit();
    });

    // Started before the setup, so the wall time covers the queue and the finishing as well as the
    // transfer itself.
    QElapsedTimer timer;
    timer.start();
    engine.setupDownloads(ZEBDownloadController::DownloadList{download});
    app.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;

    rusage usage{};
    // The peak covers the process's whole life, its start-up included, and not just the time of
    // the download.
    getrusage(RUSAGE_SELF, &usage);
    // Taken from the file on disk and not from the transfer's own count; QFileInfo gives 0 when
    // there is no such file.
    const qint64 bytes = QFileInfo(download->localFileURL().toLocalFile()).size();
    std::printf("state=%d seconds=%.3f bytes=%lld maxrss_kb=%ld\n", int(download->downloadState()), seconds,
                static_cast<long long>(bytes), usage.ru_maxrss);
    // The state is also printed as a number above, so a run that ends with 1 still tells in which
    // state the download stopped.
    return download->downloadState() == ZEBDownloadStateFinished ? 0 : 1;
}
