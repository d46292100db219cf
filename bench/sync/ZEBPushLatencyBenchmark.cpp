// How fast a link sent from one machine reaches another: machine A saves a new
// request for machine B in the store; measured are (1) the time until B's
// controller has it on its own list from the push, and (2) the time until the
// first request for the link reaches the loopback server (the link check's or
// the transfer's of B's download engine). Also shown, to tell where (1) goes:
// the store's push delivery (save to B's main thread) and B's handling of it.
// Two controllers with their own store connections and device identities in
// one process, each request timed from just before A's save on one steady
// clock, on SQLite and on a throwaway PostgreSQL cluster in one run; median
// and 95th percentile. Runs in a private HOME: nothing of the user's changes.

#include "ZEBBenchBackends.h"
#include "ZEBBenchEventLoop.h"
#include "ZEBTestHttpServer.h"
#include "ZEBTestPostgres.h"
#include "downloads/ZEBDownloadController.h"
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
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace {

// At least 100 by default; a smaller count (second argument) is for trying things out.
int kRequests = 120;

bool spin(const std::function<bool()> &done, int timeoutMs = 60000)
{
    return ZEBBenchSpin(done, timeoutMs);
}

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void report(const char *label, const char *what, std::vector<double> values)
{
    if (values.empty()) {
        std::printf("%-10s %s: no samples\n", label, what);
        return;
    }
    std::sort(values.begin(), values.end());
    const double median = values[values.size() / 2];
    const double p95 = values[std::min(values.size() - 1, size_t(double(values.size()) * 0.95))];
    std::printf("%-10s %-52s median %7.2f ms, p95 %7.2f ms (%zu requests)\n", label, what, median, p95, values.size());
    std::fflush(stdout);
}

ZEBStaticHostIdentity identityFor(const char *name, char last)
{
    ZEBStaticHostIdentity identity;
    identity.serial = QStringLiteral("BENCH-%1").arg(QLatin1String(name));
    identity.address = QByteArray("\x02\x11\x22\x33\x44", 5) + last;
    identity.model = QStringLiteral("MacBookPro18,1");
    identity.hostName = QLatin1String(name);
    identity.loginName = QStringLiteral("bench");
    return identity;
}

// Tells when a request reaches B's list.
class Arrivals : public ZEBCloudObserver
{
public:
    std::function<void()> changed;
    void cloudControllerHasDownloadsForThisMac(ZEBCloudController *, const std::vector<std::shared_ptr<ZEBLocalDownload>> &,
                                               const ZEBDownloadsByMac &, const std::vector<std::shared_ptr<ZEBDownload>> &,
                                               const ZEBError &) override
    {
        if (changed)
            changed();
    }
};

bool measure(const char *label, const ZEBCloudStoreConfiguration &base, const QString &folder)
{
    ZEBTestHttpServer server;
    if (!server.start())
        return false;
    std::mutex mutex;
    std::map<QString, double> firstHit;
    // One path per request: each gets its own file name, as sent links do.
    const auto pathOf = [](int i) { return QStringLiteral("/file-%1.bin").arg(i); };
    for (int i = 0; i < kRequests; ++i) {
        server.route(pathOf(i).toLatin1(), [&](const ZEBTestHttpRequest &request) {
            const double at = nowMs();
            {
                std::lock_guard lock(mutex);
                firstHit.emplace(QString::fromLatin1(request.path), at);
            }
            return ZEBTestHttpResponse::pattern(1024);
        });
    }

    ZEBCloudStoreConfiguration configA = base;
    configA.deviceID = QStringLiteral("bench-A");
    ZEBCloudStoreConfiguration configB = base;
    configB.deviceID = QStringLiteral("bench-B");
    ZEBCloudStore storeA(configA);
    ZEBCloudStore storeB(configB);
    const ZEBStaticHostIdentity identityA = identityFor("A", 'a');
    const ZEBStaticHostIdentity identityB = identityFor("B", 'b');
    ZEBCookieStorage cookies(folder + QStringLiteral("/Cookies-%1.sqlite").arg(QLatin1String(label)));

    const auto configure = [&](ZEBCloudStore &store, const ZEBStaticHostIdentity &identity, const char *name) {
        ZEBCloudController::Configuration configuration;
        configuration.database = &store;
        configuration.defaults = ZEBDefaults::suite(QStringLiteral("corvane.bench.push.%1.%2").arg(QLatin1String(label), QLatin1String(name)));
        configuration.standardDefaults = configuration.defaults;
        configuration.identity = &identity;
        configuration.extensionBuild = false;
        configuration.resetAppAndQuit = [] {};
        configuration.cookieStorage = &cookies;
        return configuration;
    };
    ZEBCloudController a(configure(storeA, identityA, "A"));
    ZEBCloudController b(configure(storeB, identityB, "B"));
    ZEBCloudController::setSharedController(&b);

    ZEBDefaults::standard().setInteger(ZEBDownloadController::allowedSimultaneousDownloadsKey, 8);
    QDir().mkpath(folder + QStringLiteral("/Downloads-") + QLatin1String(label));
    ZEBCorvaneCommons::setDownloadFolderURL(QUrl::fromLocalFile(folder + QStringLiteral("/Downloads-") + QLatin1String(label)));
    ZEBTransferSession::Configuration transfers;
    transfers.cookieStorage = &cookies;
    transfers.partialFolder = folder + QStringLiteral("/partial-") + QLatin1String(label);
    // The list is seen the moment the controller hands it out, before the
    // engine (the next observer) starts on it.
    Arrivals arrivals;
    b.addCloudObserver(&arrivals);
    ZEBDownloadController engine(std::make_shared<ZEBDownloadControllerEnvironment>(), transfers);
    engine.setupDownloads({});
    b.addCloudObserver(&engine);

    for (ZEBCloudController *controller : {&a, &b, &a}) {
        bool done = false;
        controller->syncMacsWithCompletionHandler([&](bool, const ZEBError &) { done = true; });
        if (!spin([&] { return done; }))
            return false;
    }
    b.setupSubscriptions();
    if (!spin([&] { return b.subscriptionID(QStringLiteral("downloadSubscriptionID")) == QStringLiteral("dlPushSub"); }))
        return false;
    std::map<QString, double> pushed;
    QObject::connect(&storeB, &ZEBCloudDatabase::pushReceived, &b, [&](const QVariantMap &userInfo) {
        const QString name = userInfo.value(QStringLiteral("ck")).toMap().value(QStringLiteral("qry")).toMap()
                                 .value(QStringLiteral("rid")).toString();
        pushed.emplace(name, nowMs());
    });
    QObject::connect(&storeB, &ZEBCloudDatabase::pushReceived, &b, &ZEBCloudController::handleRemoteNotification);
    storeB.registerForPushes();
    if (!spin([&] { return storeB.isListening(); }))
        return false;
    // The first chain clears the refresh state a freshly made controller is in.
    b.doFullSync();
    spin([&] { return !b.isRefreshSync() && !b.isSyncing(); });

    const QString aID = a.localDevice()->recordID();
    const QString bID = b.localDevice()->recordID();
    std::map<QString, double> saved;
    std::map<QString, double> arrived;
    arrivals.changed = [&] {
        const double at = nowMs();
        for (const auto &download : b.downloadsOnThisMac())
            if (saved.count(download->recordID()) && !arrived.count(download->recordID()))
                arrived.emplace(download->recordID(), at);
    };

    std::vector<double> toList;
    std::vector<double> toServer;
    std::vector<double> delivery;
    std::vector<double> handling;
    int withoutPush = 0;
    int unfinished = 0;
    for (int i = 0; i < kRequests; ++i) {
        // The record A's controller uploads for a link added for B.
        ZEBDownload download;
        const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QUrl url = server.url(pathOf(i));
        download.setRecordID(name);
        download.setMacRecordID(bID);
        download.setDateAssigned(QDateTime::currentDateTimeUtc());
        download.setUrl(url);
        download.setFilename(ZEBCorvaneCommons::filenameOfDownloadURL(url));
        download.setFilesize(-1);
        download.setDownloadState(ZEBDownloadStateUnsynced);
        download.setFromDeviceID(aID);
        const ZEBCloudRecord record = ZEBCloudController::recordFromDownload(download);
        saved.emplace(name, nowMs());
        bool done = false;
        storeA.modifyRecords({record}, {}, {}, [&](auto &, auto &, const ZEBError &) { done = true; });
        const QString target = pathOf(i);
        if (!spin([&] {
                std::lock_guard lock(mutex);
                return done && arrived.count(name) && firstHit.count(target);
            }))
            break;
        toList.push_back(arrived[name] - saved[name]);
        if (pushed.count(name) && pushed[name] <= arrived[name]) {
            delivery.push_back(pushed[name] - saved[name]);
            handling.push_back(arrived[name] - pushed[name]);
        } else {
            ++withoutPush;
        }
        {
            std::lock_guard lock(mutex);
            toServer.push_back(firstHit[target] - saved[name]);
        }
        // B finishes the request (file, state sent up) before A sends the
        // next, so that every request meets an idle machine as a link sent by
        // hand does, rather than the tail of the one before.
        const auto finished = [&] {
            if (b.isSyncing())
                return false;
            const auto list = b.downloadsOnThisMac();
            return std::any_of(list.begin(), list.end(), [&](const auto &d) {
                return d->recordID() == name && d->downloadStateIsFinished() && d->changesSynced();
            });
        };
        if (!spin(finished, 10000))
            ++unfinished;
        QCoreApplication::processEvents();
    }
    report(label, "(1) save on A to B's list from the push", toList);
    report(label, "(2) save on A to the first request at the server", toServer);
    report(label, "    of (1): save on A to the push on B's main thread", delivery);
    report(label, "    of (1): push on B to B's list", handling);
    if (withoutPush > 0)
        std::printf("%-10s %d requests reached B's list before their push\n", label, withoutPush);
    if (unfinished > 0)
        std::printf("%-10s %d requests were not finished on B within 10 s\n", label, unfinished);
    b.removeCloudObserver(&engine);
    b.removeCloudObserver(&arrivals);
    ZEBCloudController::setSharedController(nullptr);
    return int(toList.size()) == kRequests;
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
        return measure(backend.label, backend.freshStore(), folder.path());
    });
    return ok ? 0 : 1;
}
