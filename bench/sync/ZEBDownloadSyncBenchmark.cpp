// Measures the cloud controller's download sync step the way the app runs it:
// fetch every Download record, merge it into the three lists, write them into
// the app-group defaults file and hand them to the download engine, at 1,000 to 10,000
// records: the first merge (every record new) and a second one (every record
// known), with the growth of resident memory. Runs SQLite on a temporary file
// and PostgreSQL on a throwaway cluster, both with the same records, and with
// a private configuration folder, so that every run starts from empty lists.

#include "ZEBBenchProcessStatus.h"
#include "ZEBBenchBackends.h"
#include "ZEBTestPostgres.h"
#include "downloads/ZEBDownloadController.h"
#include "model/ZEBDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/cloud/ZEBCloudStore.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/identity/ZEBHostIdentity.h"
#include "sync/ZEBCloudController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const int kSizes[] = {1000, 2500, 5000, 10000};

bool spin(const std::function<bool()> &done, int timeoutMs = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// A third each for this Mac (no placeholder file: not an http link), another
// Mac and nobody. This Mac's are done, as most of a long list is, so that the
// engine takes them over without starting anything.
ZEBCloudRecord record(int index, const QString &thisMac)
{
    ZEBDownload download;
    download.setRecordID(QStringLiteral("5A1C0B9E-7D3F-4E21-9C8B-%1").arg(index, 12, 10, QLatin1Char('0')));
    const int kind = index % 3;
    download.setMacRecordID(kind == 0 ? thisMac : kind == 1 ? QStringLiteral("0therMac") : QString());
    download.setUrl(QUrl(QStringLiteral("ftp://downloads.example.org/releases/file-%1.zip").arg(index)));
    download.setFilename(QStringLiteral("file-%1.zip").arg(index));
    download.setFilesize(1000000 + index);
    download.setDownloadState(kind == 0 ? (index % 2 ? ZEBDownloadStateFinished : ZEBDownloadStateFailed)
                                        : ZEBDownloadStateWaitingInQueue);
    return ZEBCloudController::recordFromDownload(download);
}

void measure(const char *label, const ZEBCloudStoreConfiguration &base)
{
    ZEBCloudStoreConfiguration config = base;
    config.deviceID = QStringLiteral("bench-sync");
    ZEBCloudStore store(config);
    ZEBStaticHostIdentity identity;
    identity.serial = QStringLiteral("BENCH-SERIAL");
    identity.address = QByteArray("\x02\x11\x22\x33\x44\x55", 6);
    identity.model = QStringLiteral("MacBookPro18,1");
    identity.hostName = QStringLiteral("bench");
    identity.loginName = QStringLiteral("bench");
    int stored = 0;
    for (const int size : kSizes) {
        ZEBCloudController::Configuration configuration;
        configuration.database = &store;
        configuration.defaults = ZEBDefaults::suite(QStringLiteral("corvane.bench.sync.%1.%2").arg(QLatin1String(label)).arg(size));
        configuration.identity = &identity;
        configuration.extensionBuild = false;
        configuration.resetAppAndQuit = [] {};
        ZEBDownloadController engine({}, ZEBTransferSession::Configuration{});
        ZEBCloudController controller(configuration);
        engine.setupDownloads(controller.downloadsOnThisMac());
        controller.addCloudObserver(&engine);
        controller.setDownloadEngine(&engine);
        bool macs = false;
        controller.syncMacsWithCompletionHandler([&](bool, const ZEBError &) { macs = true; });
        spin([&] { return macs; });
        const QString thisMac = controller.localDevice()->recordID();
        while (stored < size) {
            QList<ZEBCloudRecord> slice;
            for (int i = 0; i < 400 && stored + i < size; ++i)
                slice.append(record(stored + i, thisMac));
            bool done = false;
            store.modifyRecords(slice, {}, {}, [&](auto &, auto &, const ZEBError &) { done = true; });
            spin([&] { return done; });
            stored += int(slice.size());
        }
        for (const char *round : {"first", "again"}) {
            const qint64 before = ZEBBenchStatusKiB("VmRSS:");
            QElapsedTimer timer;
            timer.start();
            bool done = false;
            bool ok = false;
            controller.updateDownloadsFromCloudWithCompletionHandler([&](bool success, const ZEBError &) {
                ok = success;
                done = true;
            });
            spin([&] { return done; });
            // Until the lists are in the settings file, which the suite
            // writes on a later turn of the event loop.
            configuration.defaults->synchronize();
            const double ms = timer.nsecsElapsed() / 1e6;
            std::size_t total = controller.downloadsOnThisMac().size() + controller.unassignedDownloads().size();
            for (const auto &[mac, list] : controller.downloadsOnOtherMacs())
                total += list.size();
            std::printf("%-10s %6d records, %s merge: %8.1f ms, RSS +%lld KiB, %zu requests%s\n", label, size, round, ms,
                        static_cast<long long>(ZEBBenchStatusKiB("VmRSS:") - before), total, ok ? "" : " (FAILED)");
            std::fflush(stdout);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    // The lists a run keeps must not be the next run's starting point.
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        qputenv(variable, (folder.path() + QLatin1Char('/') + QLatin1String(variable)).toUtf8());
    QCoreApplication app(argc, argv);
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool ok = ZEBBenchRunBackends(only, folder.path(), [](const ZEBBenchBackend &backend) {
        measure(backend.label, backend.freshStore());
        return true;
    });
    return ok ? 0 : 1;
}
