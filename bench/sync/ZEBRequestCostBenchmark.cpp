// What one request that arrives costs the receiving machine, by how many
// requests it already holds: 0, 500, 1,000, 5,000 and 20,000 (finished ones,
// as years of use leave them). Machine B takes the held requests in with a
// full sync; then another device saves new requests for B one at a time, and
// each is measured as the CPU time of the whole process (every thread) from
// just before the save until B has it on its list and has been idle for a
// moment, so that the work the request starts (the lists written, the rows
// saved) is counted too; and the push's latency, from just before the save
// until B has the request on its list. Median and 95th percentile per size.
// Target: both figures at 20,000 held are at most 1.5 times those at 500 (a
// request taken in costs what changed, not what is held). SQLite and a throwaway
// PostgreSQL cluster; a private HOME, so nothing of the user's changes.

#include "ZEBBenchBackends.h"
#include "ZEBBenchEventLoop.h"
#include "ZEBTestPostgres.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/cloud/ZEBCloudStore.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/identity/ZEBHostIdentity.h"
#include "sync/ZEBCloudController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

const int kHeld[] = {0, 500, 1000, 5000, 20000};
// Per size; a smaller count (second argument) is for trying things out.
int kRequests = 20;

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

bool spin(const std::function<bool()> &done, int timeoutMs = 600000)
{
    return ZEBBenchSpin(done, timeoutMs, 5);
}

// The event loop for a while with nothing to wait for: it sleeps, so only
// the work that arrives meanwhile costs CPU.
void idle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    spin([&] { return timer.elapsed() >= ms; });
}

ZEBCloudRecord requestRecord(const QString &name, const QString &forMac, ZEBDownloadState state, int index)
{
    ZEBDownload download;
    download.setRecordID(name);
    download.setMacRecordID(forMac);
    download.setDateAssigned(QDateTime::currentDateTimeUtc());
    // Not an http link, so that no placeholder file or transfer is made.
    download.setUrl(QUrl(QStringLiteral("ftp://downloads.example.org/releases/file-%1.zip").arg(index)));
    download.setFilename(QStringLiteral("file-%1.zip").arg(index));
    download.setFilesize(1000000 + index);
    download.setDownloadState(state);
    download.setFromDeviceID(QStringLiteral("bench-sender"));
    return ZEBCloudController::recordFromDownload(download);
}

bool seed(ZEBCloudStore &store, const QString &forMac, int count)
{
    for (int stored = 0; stored < count;) {
        QList<ZEBCloudRecord> slice;
        for (int i = 0; i < 400 && stored + i < count; ++i)
            slice.append(requestRecord(QStringLiteral("5A1C0B9E-7D3F-4E21-9C8B-%1").arg(stored + i, 12, 10, QLatin1Char('0')), forMac,
                                       (stored + i) % 2 ? ZEBDownloadStateFinished : ZEBDownloadStateFailed, stored + i));
        bool done = false;
        bool ok = false;
        store.modifyRecords(slice, {}, {}, [&](auto &, auto &, const ZEBError &error) {
            ok = !error;
            done = true;
        });
        if (!spin([&] { return done; }) || !ok)
            return false;
        stored += int(slice.size());
    }
    return true;
}

void reportLatency(const char *label, int held, std::vector<double> values)
{
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    std::printf("%-10s %6d held: push latency: median %7.2f ms, p95 %7.2f ms\n", label, held, values[values.size() / 2],
                values[std::min(values.size() - 1, values.size() * 95 / 100)]);
}

void report(const char *label, int held, std::vector<double> values)
{
    if (values.empty()) {
        std::printf("%-10s %6d held: no samples\n", label, held);
        return;
    }
    std::sort(values.begin(), values.end());
    const double median = values[values.size() / 2];
    const double p95 = values[std::min(values.size() - 1, size_t(double(values.size()) * 0.95))];
    std::printf("%-10s %6d held: CPU per request taken in: median %7.2f ms, p95 %7.2f ms (%zu requests)\n", label, held, median,
                p95, values.size());
    std::fflush(stdout);
}

// Told by B when its lists change: a new request comes at the front of this
// computer's list, so the watch looks at the front only, and the bench's own
// looking costs the same whatever B holds.
class ArrivalWatch final : public ZEBCloudObserver
{
public:
    QString awaited;
    bool arrived = false;
    void cloudControllerHasDownloadsForThisMac(ZEBCloudController *, const std::vector<std::shared_ptr<ZEBLocalDownload>> &thisMac,
                                               const ZEBDownloadsByMac &, const std::vector<std::shared_ptr<ZEBDownload>> &,
                                               const ZEBError &) override
    {
        for (size_t i = 0; i < std::min<size_t>(thisMac.size(), 8) && !arrived; ++i)
            arrived = thisMac[i]->recordID() == awaited;
    }
};

bool measure(const ZEBBenchBackend &backend, const QString &folder, std::map<int, double> &medians,
             std::map<int, double> &latencies)
{
    const char *label = backend.label;
    for (const int held : kHeld) {
        const ZEBCloudStoreConfiguration base = backend.freshStore();
        ZEBCloudStoreConfiguration configSender = base;
        configSender.deviceID = QStringLiteral("bench-sender");
        ZEBCloudStoreConfiguration configB = base;
        configB.deviceID = QStringLiteral("bench-B");
        ZEBCloudStore sender(configSender);
        ZEBCloudStore storeB(configB);
        ZEBStaticHostIdentity identity;
        identity.serial = QStringLiteral("BENCH-COST-B");
        identity.address = QByteArray("\x02\x11\x22\x33\x44\x62", 6);
        identity.model = QStringLiteral("MacBookPro18,1");
        identity.hostName = QStringLiteral("B");
        identity.loginName = QStringLiteral("bench");
        ZEBCookieStorage cookies(folder + QStringLiteral("/Cookies-%1-%2.sqlite").arg(QLatin1String(label)).arg(held));
        ZEBCloudController::Configuration configuration;
        configuration.database = &storeB;
        configuration.defaults = ZEBDefaults::suite(QStringLiteral("corvane.bench.cost.%1.%2").arg(QLatin1String(label)).arg(held));
        configuration.standardDefaults = configuration.defaults;
        configuration.identity = &identity;
        configuration.extensionBuild = false;
        configuration.resetAppAndQuit = [] {};
        configuration.cookieStorage = &cookies;
        ZEBCloudController b(configuration);

        bool macs = false;
        b.syncMacsWithCompletionHandler([&](bool, const ZEBError &) { macs = true; });
        if (!spin([&] { return macs; }))
            return false;
        const QString bID = b.localDevice()->recordID();
        if (!seed(sender, bID, held))
            return false;
        b.setupSubscriptions();
        if (!spin([&] { return b.subscriptionID(QStringLiteral("downloadSubscriptionID")) == QStringLiteral("dlPushSub"); }))
            return false;
        QObject::connect(&storeB, &ZEBCloudDatabase::pushReceived, &b, &ZEBCloudController::handleRemoteNotification);
        storeB.registerForPushes();
        if (!spin([&] { return storeB.isListening(); }))
            return false;
        // The first chain takes the held requests in and ends the refresh state.
        b.doFullSync();
        if (!spin([&] { return !b.isRefreshSync() && !b.isSyncing() && int(b.downloadsOnThisMac().size()) >= held; }))
            return false;
        idle(500);

        ArrivalWatch watch;
        b.addCloudObserver(&watch);
        std::vector<double> costs;
        std::vector<double> waits;
        for (int i = 0; i < kRequests; ++i) {
            const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            const ZEBCloudRecord record = requestRecord(name, bID, ZEBDownloadStateUnsynced, held + i);
            watch.awaited = name;
            watch.arrived = false;
            const double before = processCpuMs();
            QElapsedTimer sent;
            sent.start();
            bool saved = false;
            sender.modifyRecords({record}, {}, {}, [&](auto &, auto &, const ZEBError &) { saved = true; });
            double arrivedAfter = 0;
            const bool arrived = spin([&] {
                if (watch.arrived && arrivedAfter == 0)
                    arrivedAfter = double(sent.nsecsElapsed()) / 1e6;
                return saved && watch.arrived;
            }, 60000);
            if (!arrived) {
                std::printf("%-10s %6d held: request %d did not arrive\n", label, held, i);
                break;
            }
            waits.push_back(arrivedAfter);
            idle(150);
            costs.push_back(processCpuMs() - before);
        }
        b.removeCloudObserver(&watch);
        report(label, held, costs);
        reportLatency(label, held, waits);
        if (!costs.empty()) {
            std::sort(costs.begin(), costs.end());
            medians[held] = costs[costs.size() / 2];
            std::sort(waits.begin(), waits.end());
            latencies[held] = waits[waits.size() / 2];
        }
        storeB.unregisterForPushes();
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    const QByteArray home = folder.path().toUtf8() + "/home";
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/config");
    qputenv("XDG_DATA_HOME", home + "/data");
    qputenv("XDG_CACHE_HOME", home + "/cache");
    qputenv("XDG_STATE_HOME", home + "/state");
    QCoreApplication app(argc, argv);
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (argc > 2)
        kRequests = std::max(1, QByteArray(argv[2]).toInt());
    const bool ok = ZEBBenchRunBackends(only, folder.path(), [&](const ZEBBenchBackend &backend) {
        std::map<int, double> medians;
        std::map<int, double> latencies;
        if (!measure(backend, folder.path(), medians, latencies))
            return false;
        if (medians.count(500) && medians.count(20000) && medians[500] > 0)
            std::printf("%-10s CPU per request, 20,000 held / 500 held: %.2f (target at most 1.5)\n", backend.label,
                        medians[20000] / medians[500]);
        if (latencies.count(500) && latencies.count(20000) && latencies[500] > 0)
            std::printf("%-10s push latency, 20,000 held / 500 held: %.2f (target at most 1.5)\n", backend.label,
                        latencies[20000] / latencies[500]);
        return true;
    });
    return ok ? 0 : 1;
}
