// Measures the this-Mac download list offscreen with 10,000 downloads in
// mixed states: the time to the first paint, scrolling page by page with a
// repaint at each step (median, 95th percentile and longest frame), one live
// update that changes a state and inserts a download, and the growth of the
// resident memory. Aims on two cores: first paint <= 150 ms, p95 frame
// <= 8 ms, update <= 16 ms, RSS growth <= 40 MB. `run` pins the process to
// two processors.
// The first update is the one the aim is about; more of them follow, by date
// (the default order: the new download lands on top, every visible row slides
// down one) and by state (a running download that finishes sinks past every
// running and waiting row), so that one lucky or unlucky update tells little.
// Each frame's and update's main-thread CPU time is printed too: on a loaded
// machine the wall time mostly tells how often the scheduler preempted the
// work, the CPU time what the work itself cost.

#include "ZEBBenchProcessStatus.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalDownload.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatchQueue.h"
#include "windows/lists/ZEBLocalDownloadsViewController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sched.h>
#include <vector>

namespace {

constexpr int kDownloads = 10000;
constexpr int kMoreUpdates = 20;

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The processors this process may run on, as the kernel sees them.
QString allowedProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return QStringLiteral("unknown");
    QStringList cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            cpus << QString::number(cpu);
    }
    return QStringLiteral("%1 (%2)").arg(cpus.size()).arg(cpus.join(QLatin1Char(',')));
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

std::shared_ptr<ZEBLocalDownload> makeDownload(int i)
{
    static const ZEBDownloadState states[] = {ZEBDownloadStateWaitingInQueue, ZEBDownloadStateDownloading,
                                              ZEBDownloadStateFinished, ZEBDownloadStateFailed,
                                              ZEBDownloadStateCancelled, ZEBDownloadStateSynced};
    static const char *extensions[] = {"zip", "pdf", "dmg", "mp4", "txt", "iso"};
    auto d = std::make_shared<ZEBLocalDownload>();
    d->setRecordID(QStringLiteral("BENCH-%1").arg(i));
    d->setMacRecordID(QStringLiteral("THIS"));
    d->setFilename(QStringLiteral("file-%1.%2").arg(i).arg(QLatin1String(extensions[i % 6])));
    d->setUrl(QUrl(QStringLiteral("https://example.org/") + d->filename()));
    d->setDownloadState(states[i % 6]);
    d->setDateAssigned(QDateTime::fromSecsSinceEpoch(1'700'000'000 + i, Qt::UTC));
    d->setTotalBytes(1000);
    d->setBytesLoaded(quint64(i % 1000));
    return d;
}

void settle()
{
    ZEBCorvaneCommons::utilitySerialQueue().waitForIdle();
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);

    std::vector<std::shared_ptr<ZEBLocalDownload>> downloads;
    downloads.reserve(kDownloads);
    for (int i = 0; i < kDownloads; ++i)
        downloads.push_back(makeDownload(i));
    settle();
    const qint64 rssBefore = ZEBBenchStatusKiB("VmRSS:");

    QElapsedTimer timer;
    timer.start();
    auto *list = new ZEBLocalDownloadsViewController(downloads);
    list->resize(700, 600);
    list->show();
    list->repaint();
    const double firstPaint = double(timer.nsecsElapsed()) / 1e6;
    settle();

    QScrollBar *bar = list->tableView()->verticalScrollBar();
    std::vector<double> frames;
    std::vector<double> frameCpu;
    const int page = list->tableView()->viewport()->height();
    for (int value = page; value <= bar->maximum(); value += page) {
        const double cpuStart = threadCpuMs();
        timer.restart();
        bar->setValue(value);
        list->tableView()->viewport()->repaint();
        frames.push_back(double(timer.nsecsElapsed()) / 1e6);
        frameCpu.push_back(threadCpuMs() - cpuStart);
        // Icons of the new page come back between frames, as they would.
        QCoreApplication::processEvents();
    }
    settle();
    bar->setValue(0);
    settle();

    // A visible row changes its state and a new download arrives, timed
    // from the change to the repainted list.
    int serial = kDownloads;
    auto timedUpdate = [&](int row, ZEBDownloadState state, std::vector<double> &wall, std::vector<double> &cpu) {
        auto inserted = makeDownload(serial);
        inserted->setDateAssigned(QDateTime::fromSecsSinceEpoch(1'800'000'000 + serial, Qt::UTC));
        ++serial;
        downloads.push_back(inserted);
        const double cpuStart = threadCpuMs();
        timer.restart();
        list->downloads()[size_t(row)].download->setDownloadState(state);
        list->updateDownloads(downloads);
        QCoreApplication::processEvents();
        list->tableView()->viewport()->repaint();
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - cpuStart);
        settle();
    };
    std::vector<double> firstUpdate, firstUpdateCpu, byDate, byDateCpu, byState, byStateCpu;
    timedUpdate(3, ZEBDownloadStateFinished, firstUpdate, firstUpdateCpu);
    for (int i = 0; i < kMoreUpdates; ++i)
        timedUpdate(3, i % 2 ? ZEBDownloadStateFinished : ZEBDownloadStateDownloading, byDate, byDateCpu);

    // The sort menu switches to the order by state: every row moves.
    ZEBCorvaneCommons::userDefaults().setInteger(ZEBLocalDownloadsViewController::sortingKey, 1);
    timer.restart();
    list->updateDownloads(downloads);
    QCoreApplication::processEvents();
    list->tableView()->viewport()->repaint();
    const double resort = double(timer.nsecsElapsed()) / 1e6;
    settle();
    for (int i = 0; i < kMoreUpdates; ++i)
        timedUpdate(3, ZEBDownloadStateFinished, byState, byStateCpu);
    const qint64 rssAfter = ZEBBenchStatusKiB("VmRSS:");

    std::printf("download list, %d downloads, 700x600 offscreen, processors %s\n", kDownloads,
                qPrintable(allowedProcessors()));
    std::printf("  first paint      %8.2f ms   (aim <= 150)\n", firstPaint);
    std::printf("  scroll frames    %zu pages: median %.2f ms, p95 %.2f ms (aim <= 8), max %.2f ms\n", frames.size(),
                percentile(frames, 0.5), percentile(frames, 0.95), percentile(frames, 1.0));
    std::printf("  frame CPU time   median %.2f ms, p95 %.2f ms (main thread)\n", percentile(frameCpu, 0.5),
                percentile(frameCpu, 0.95));
    std::printf("  update           %8.2f ms   (state change + insert, aim <= 16; CPU %.2f ms)\n", firstUpdate[0],
                firstUpdateCpu[0]);
    std::printf("  %d more, by date median %.2f ms, max %.2f ms (CPU median %.2f ms)\n", kMoreUpdates,
                percentile(byDate, 0.5), percentile(byDate, 1.0), percentile(byDateCpu, 0.5));
    std::printf("  %d more, by state median %.2f ms, max %.2f ms (CPU median %.2f ms); switching to it %.2f ms\n",
                kMoreUpdates, percentile(byState, 0.5), percentile(byState, 1.0), percentile(byStateCpu, 0.5), resort);
    std::printf("  RSS growth       %8.1f MB   (aim <= 40); row widgets made: %d\n",
                double(rssAfter - rssBefore) / 1024.0,
                list->tableView()->realisedViewCount() + list->tableView()->pooledViewCount());
    delete list;
    settle();
    return 0;
}
