// Downloads every link of a list through ZEBDownloadController (queue,
// transfer session, placeholders, finishing) with a given number at once, and
// prints the wall time, how many finished, the main thread's CPU time in all
// and per file, and the process's peak RSS.
// Usage: corvane_bench_batch <file of links, one a line> <download folder> <at once>
#include "downloads/ZEBDownloadController.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalDownload.h"
#include "platform/defaults/ZEBDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <sys/resource.h>
#include <time.h>

#include <cstdio>

namespace {

// No desktop notifications from a benchmark run.
class QuietEnvironment : public ZEBDownloadControllerEnvironment
{
public:
    void post(Notification, const std::shared_ptr<ZEBLocalDownload> &, bool) override {}
};

// CPU time of the calling thread alone: time it spends asleep in the event loop and work done on
// other threads stay out. A figure comes from the difference of two calls made on the same thread.
double threadCPUSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <file of links> <download folder> <at once>\n", argv[0]);
        return 2;
    }
    QFile list(QString::fromLocal8Bit(argv[1]));
    if (!list.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    ZEBCorvaneCommons::setDownloadFolderURL(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])));
    ZEBDefaults::standard().setInteger(ZEBDownloadController::allowedSimultaneousDownloadsKey,
                                       QByteArray(argv[3]).toLongLong());

    ZEBTransferSession::Configuration configuration;
    configuration.cookieStorage = &ZEBCorvaneCommons::cookieStorage();
    ZEBDownloadController engine(std::make_shared<QuietEnvironment>(), configuration);

    ZEBDownloadController::DownloadList downloads;
    for (const QByteArray &line : list.readAll().split('\n')) {
        // Skips blank lines, including the empty piece that split() yields after a final newline.
        // The ID below is numbered from the list's size, so blank lines leave no gaps: the first
        // link gets BENCH-0.
        if (line.trimmed().isEmpty())
            continue;
        auto download = std::make_shared<ZEBLocalDownload>();
        download->setRecordID(QStringLiteral("BENCH-%1").arg(downloads.size()));
        download->setUrl(QUrl(QString::fromUtf8(line.trimmed())));
        download->setDownloadState(ZEBDownloadStateWaitingInQueue);
        downloads.push_back(download);
    }
    // Downloads already counted, by address. The addresses stay valid because the list holds the
    // shared pointers until main returns.
    QSet<const ZEBLocalDownload *> ended;
    qsizetype finished = 0;
    for (const auto &download : downloads) {
        // Connected before setupDownloads(), so that a state change made during the setup is seen.
        // raw is captured by value because the loop's reference is gone after its pass; the other
        // captures are locals of main.
        QObject::connect(download.get(), &ZEBDownload::downloadStateChanged, &app, [&, raw = download.get()] {
            if ((!raw->downloadStateIsFinished() && !raw->downloadStateIsFailed()) || ended.contains(raw))
                return;
            // A download may change state again after its end; the set keeps it from being counted
            // twice. Failed downloads go in too, so one bad link does not keep the loop running.
            ended.insert(raw);
            finished += raw->downloadStateIsFinished() ? 1 : 0;
            if (ended.size() == qsizetype(downloads.size()))
                app.quit();
        });
    }

    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = threadCPUSeconds();
    engine.setupDownloads(downloads);
    // With an empty list no download would ever call quit(), and exec() would not return.
    if (!downloads.empty())
        app.exec();
    const double mainCPU = threadCPUSeconds() - cpuBefore;
    const double seconds = timer.nsecsElapsed() / 1e9;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // CPU seconds are turned into milliseconds per listed link, failed ones included: 0.5 s over
    // 100 links prints 5.000.
    std::printf("files=%zu finished=%lld seconds=%.3f main_cpu=%.3f main_cpu_per_file_ms=%.3f maxrss_kb=%ld\n",
                downloads.size(), static_cast<long long>(finished), seconds, mainCPU,
                downloads.empty() ? 0.0 : mainCPU * 1000.0 / double(downloads.size()), usage.ru_maxrss);
    // Exit status 1 when at least one download failed; 2 is kept for bad arguments and an
    // unreadable list.
    return finished == qsizetype(downloads.size()) ? 0 : 1;
}
