// Measures the record store the way the cloud sync uses it:
//  - push latency: client A saves a Download record, client B (another
//    device, listening) receives the push; median and 95th percentile;
//  - a full query of all Download records (cursor walk with the store's page
//    size) at 1,000 to 10,000 records: time and peak resident memory.
// Runs SQLite on a temporary file and PostgreSQL on a throwaway cluster.

#include "ZEBBenchProcessStatus.h"
#include "ZEBBenchBackends.h"
#include "ZEBTestPostgres.h"
#include "platform/cloud/ZEBCloudStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int kPushRounds = 300;
const int kQuerySizes[] = {1000, 2500, 5000, 10000};

// Runs the event loop until done() or the time-out; false on time-out.
bool spin(const std::function<bool()> &done, int timeoutMs = 30000)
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

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

ZEBCloudRecord downloadRecord(int index)
{
    ZEBCloudRecord record(QStringLiteral("Download"),
                          QStringLiteral("5A1C0B9E-7D3F-4E21-9C8B-%1").arg(index, 12, 10, QLatin1Char('0')));
    record.setObject(QStringLiteral("url"), QStringLiteral("https://downloads.example.org/releases/2026/file-%1.zip?token=abc").arg(index));
    record.setObject(QStringLiteral("fN"), QStringLiteral("file-%1.zip").arg(index));
    record.setObject(QStringLiteral("mID"), QStringLiteral("3f1e0c2b9a8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f"));
    record.setObject(QStringLiteral("aD"), QStringLiteral("{\n  \"fs\" : %1,\n  \"fID\" : \"A1B2C3\",\n  \"st\" : \"s2\",\n"
                                                          "  \"ea\" : \"\",\n  \"da\" : 787654321.5,\n  \"ir\" : false\n}")
                                               .arg(1000000 + index));
    return record;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

void measurePushes(const char *label, const ZEBCloudStoreConfiguration &base)
{
    ZEBCloudStoreConfiguration configA = base;
    configA.deviceID = QStringLiteral("bench-A");
    ZEBCloudStoreConfiguration configB = base;
    configB.deviceID = QStringLiteral("bench-B");
    ZEBCloudStore storeA(configA);
    ZEBCloudStore storeB(configB);

    ZEBCloudSubscription subscription(QStringLiteral("dlPushSub"), QStringLiteral("Download"), QStringLiteral("TRUEPREDICATE"), 7);
    ZEBCloudNotificationInfo info;
    info.shouldSendContentAvailable = true;
    info.desiredKeys = {QStringLiteral("fN"), QStringLiteral("mID"), QStringLiteral("url"), QStringLiteral("aD")};
    subscription.setNotificationInfo(info);
    bool subscribed = false;
    storeA.modifySubscriptions({subscription}, {}, [&](auto &, auto &, const ZEBError &error) {
        if (error)
            std::fprintf(stderr, "%s: subscription failed: %s\n", label, qPrintable(error.description()));
        subscribed = true;
    });
    spin([&] { return subscribed; });

    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> pushAt;
    QString waitingFor;
    QObject::connect(&storeB, &ZEBCloudDatabase::pushReceived, &storeB, [&](const QVariantMap &userInfo) {
        const QVariantMap query = userInfo.value(QStringLiteral("ck")).toMap().value(QStringLiteral("qry")).toMap();
        if (query.value(QStringLiteral("rid")).toString() == waitingFor)
            pushAt = clock.nsecsElapsed();
    });
    storeB.registerForPushes();
    spin([&] { return storeB.isListening(); });

    std::vector<double> issued;    // save called -> push at B
    std::vector<double> committed; // save completed at A -> push at B
    int lost = 0;
    for (int round = 0; round < kPushRounds; ++round) {
        const ZEBCloudRecord record = downloadRecord(900000 + round);
        waitingFor = record.recordName();
        pushAt.reset();
        std::optional<qint64> savedAt;
        const qint64 start = clock.nsecsElapsed();
        storeA.saveRecord(record, [&](const ZEBCloudRecord &, const ZEBError &) { savedAt = clock.nsecsElapsed(); });
        if (!spin([&] { return pushAt.has_value() && savedAt.has_value(); }, 5000)) {
            ++lost;
            continue;
        }
        issued.push_back(double(*pushAt - start) / 1e6);
        committed.push_back(std::max(0.0, double(*pushAt - *savedAt) / 1e6));
    }
    std::printf("%-10s push A->B over %d saves: median %.2f ms, p95 %.2f ms (from save call); "
                "median %.2f ms, p95 %.2f ms (from save completion); lost %d\n",
                label, kPushRounds, percentile(issued, 0.5), percentile(issued, 0.95), percentile(committed, 0.5),
                percentile(committed, 0.95), lost);
    std::fflush(stdout);
}

// A full fetch as the sync does it: records collected, cursors followed.
void fullQuery(const char *label, ZEBCloudStore &store, int pageSize)
{
    const qint64 rssBefore = ZEBBenchStatusKiB("VmRSS:");
    resetPeakMemory();
    QElapsedTimer timer;
    timer.start();
    auto records = std::make_unique<QList<ZEBCloudRecord>>();
    bool done = false;
    ZEBError failure;
    ZEBCloudDatabase::QueryRecordBlock onRecord = [&](const ZEBCloudRecord &record) { records->append(record); };
    ZEBCloudDatabase::QueryCompletion onBatch;
    onBatch = [&](const ZEBCloudQueryCursor &cursor, const ZEBError &error) {
        if (error || cursor.isNull()) {
            failure = error;
            done = true;
            return;
        }
        store.continueQuery(cursor, onRecord, onBatch);
    };
    store.performQuery(QStringLiteral("Download"), 0, onRecord, onBatch);
    spin([&] { return done; }, 120000);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const qint64 peak = ZEBBenchStatusKiB("VmHWM:");
    std::printf("%-10s full query of %5lld records (page %d): %8.1f ms, peak RSS %lld KiB (+%lld KiB over %lld)%s\n",
                label, qlonglong(records->size()), pageSize, ms, qlonglong(peak), qlonglong(peak - rssBefore),
                qlonglong(rssBefore), failure ? qPrintable(QStringLiteral(" ERROR ") + failure.description()) : "");
    std::fflush(stdout);
}

// analyze: run after filling, before measuring: the planner statistics that
// autovacuum gathers on a table in use (a table filled a moment ago has none).
void measureQueries(const char *label, const ZEBCloudStoreConfiguration &base, const std::function<void()> &analyze = {})
{
    ZEBCloudStoreConfiguration config = base;
    config.deviceID = QStringLiteral("bench-Q");
    ZEBCloudStore store(config);
    int stored = 0;
    for (const int size : kQuerySizes) {
        // Fill up to the size in slices the store accepts.
        while (stored < size) {
            QList<ZEBCloudRecord> slice;
            for (int i = 0; i < 400 && stored + i < size; ++i)
                slice.append(downloadRecord(stored + i));
            bool done = false;
            store.modifyRecords(slice, {}, {}, [&](auto &, auto &, const ZEBError &error) {
                if (error)
                    std::fprintf(stderr, "%s: fill failed: %s\n", label, qPrintable(error.description()));
                done = true;
            });
            spin([&] { return done; }, 120000);
            stored += int(slice.size());
        }

        if (analyze)
            analyze();
        fullQuery(label, store, config.queryPageSize);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // One backend per process, so that the memory figures of one do not
    // carry the other's heap. No argument: both, one after the other.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;

    const bool ok = ZEBBenchRunBackends(only, folder.path(), [](const ZEBBenchBackend &backend) {
        measurePushes(backend.label, backend.freshStore());
        const ZEBCloudStoreConfiguration queries = backend.freshStore();
        std::function<void()> analyze;
        if (backend.isPostgres) {
            const QString database =
                queries.connectionString.section(QStringLiteral("dbname="), 1).section(QLatin1Char(' '), 0, 0);
            analyze = [database] { ZEBTestPostgres::shared()->execute(database, QStringLiteral("ANALYZE records")); };
        }
        measureQueries(backend.label, queries, analyze);
        return true;
    });
    return ok ? 0 : 1;
}
