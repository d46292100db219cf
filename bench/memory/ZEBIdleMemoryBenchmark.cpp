// What the running app holds once it has downloaded a lot and then sat idle:
// the real program is started in a private home on its embedded store, this
// process plays another computer of the same user on that store and sends it
// links to files on the loopback test server (some of them pages whose
// refresh leads to the file, which the link check loads in a web page), and
// the program's memory is
// read from /proc: its RSS and its child processes (the web engine's among
// them) when it is up and idle, right after the last download finished, and
// after an idle spell. Aims: after the idle spell at most the start figure
// plus 20 MB, and no web-engine process left.
// Usage: corvane_bench_idle_memory <program> [downloads, default 200] [idle seconds, default 120]
//        [every how many links one is a page, default 4; 0 for none]

#include "ZEBBenchEventLoop.h"
#include "ZEBTestHttpServer.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/cloud/ZEBCloudStore.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/identity/ZEBHostIdentity.h"
#include "sync/ZEBCloudController.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <functional>

namespace {

bool spin(const std::function<bool()> &done, int timeoutMs)
{
    return ZEBBenchSpin(done, timeoutMs, 50);
}

void idle(int seconds)
{
    spin([] { return false; }, seconds * 1000);
}

QByteArray procFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 rssKilobytes(qint64 pid)
{
    for (const QByteArray &line : procFile(pid, "status").split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Every process below pid, found through the parent links in /proc.
QList<qint64> descendants(qint64 pid)
{
    QMap<qint64, qint64> parents;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number)
            continue;
        const QByteArray stat = procFile(child, "stat");
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        parents.insert(child, stat.mid(close + 2).split(' ').value(1).toLongLong());
    }
    QList<qint64> found;
    QList<qint64> frontier{pid};
    while (!frontier.isEmpty()) {
        const qint64 parent = frontier.takeFirst();
        for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
            if (it.value() == parent) {
                found.append(it.key());
                frontier.append(it.key());
            }
        }
    }
    return found;
}

void report(const char *when, qint64 pid)
{
    const QList<qint64> children = descendants(pid);
    qint64 childRss = 0;
    int webEngine = 0;
    for (qint64 child : children) {
        childRss += rssKilobytes(child);
        if (procFile(child, "cmdline").contains("QtWebEngineProcess"))
            ++webEngine;
    }
    std::printf("%-34s app RSS %7.1f MB, %d child processes (%d web engine) with %7.1f MB RSS\n", when,
                double(rssKilobytes(pid)) / 1024.0, int(children.size()), webEngine, double(childRss) / 1024.0);
    std::fflush(stdout);
}

ZEBStaticHostIdentity senderIdentity()
{
    ZEBStaticHostIdentity identity;
    identity.serial = QStringLiteral("BENCH-SENDER");
    identity.address = QByteArray("\x02\x11\x22\x33\x44\x5a", 6);
    identity.model = QStringLiteral("MacBookPro18,1");
    identity.hostName = QStringLiteral("sender");
    identity.loginName = QStringLiteral("bench");
    return identity;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program> [downloads] [idle seconds]\n", argv[0]);
        return 2;
    }
    const QString program = QString::fromLocal8Bit(argv[1]);
    const int downloads = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 200;
    const int idleSeconds = argc > 3 ? qMax(0, QByteArray(argv[3]).toInt()) : 120;
    const int pageEvery = argc > 4 ? qMax(0, QByteArray(argv[4]).toInt()) : 4;
    const auto isPageLink = [pageEvery](int i) { return pageEvery > 0 && i % pageEvery == 0; };
    const qint64 fileSize = 256 * 1024;
    // The app's own folder inside the user's Downloads unless told otherwise.
    const QString downloadFolder = QDir::homePath() + QStringLiteral("/Downloads/Corvane");

    ZEBTestHttpServer server;
    if (!server.start())
        return 1;
    for (int i = 0; i < downloads; ++i) {
        server.route(QStringLiteral("/file-%1.bin").arg(i).toLatin1(), ZEBTestHttpResponse::pattern(fileSize));
        // A download page as many sites have: it sends the browser on to the file.
        server.route(QStringLiteral("/get-%1").arg(i).toLatin1(),
                     ZEBTestHttpResponse::html(QStringLiteral("<html><head><title>Your download starts</title>"
                                                              "<meta http-equiv=\"refresh\" content=\"0; url=/file-%1.bin\">"
                                                              "</head><body></body></html>")
                                                   .arg(i)
                                                   .toUtf8()));
    }

    QProcess app_;
    app_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app_.setStandardOutputFile(QProcess::nullDevice());
    app_.start(program, {});
    if (!app_.waitForStarted(30000)) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    const qint64 pid = app_.processId();

    // This process is another computer on the program's store.
    ZEBCloudStoreConfiguration storeConfiguration;
    storeConfiguration.sqlitePath = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/" CORVANE_GROUP_FOLDER "/CloudStore.sqlite");
    storeConfiguration.deviceID = QStringLiteral("bench-sender");
    const ZEBStaticHostIdentity identity = senderIdentity();
    ZEBCookieStorage cookies(QDir::homePath() + QStringLiteral("/SenderCookies.sqlite"));
    QString programDevice;
    std::unique_ptr<ZEBCloudStore> store;
    std::unique_ptr<ZEBCloudController> sender;
    const bool registered = spin(
        [&] {
            if (!QFileInfo::exists(storeConfiguration.sqlitePath))
                return false;
            if (!store) {
                store = std::make_unique<ZEBCloudStore>(storeConfiguration);
                ZEBCloudController::Configuration configuration;
                configuration.database = store.get();
                configuration.defaults = ZEBDefaults::suite(QStringLiteral("corvane.bench.sender"));
                configuration.standardDefaults = configuration.defaults;
                configuration.identity = &identity;
                configuration.extensionBuild = false;
                configuration.resetAppAndQuit = [] {};
                configuration.cookieStorage = &cookies;
                sender = std::make_unique<ZEBCloudController>(configuration);
            }
            bool done = false;
            sender->syncMacsWithCompletionHandler([&](bool, const ZEBError &) { done = true; });
            spin([&] { return done; }, 30000);
            for (const auto &device : sender->registeredDevices()) {
                if (sender->localDevice() && device->recordID() != sender->localDevice()->recordID())
                    programDevice = device->recordID();
            }
            return !programDevice.isEmpty();
        },
        120000);
    if (!registered || app_.state() != QProcess::Running) {
        std::fprintf(stderr, "the program did not register on its store\n");
        return 1;
    }
    // Up and settled, before any download.
    idle(10);
    const qint64 startRss = rssKilobytes(pid);
    report("at start (registered, 10 s idle)", pid);

    QList<ZEBCloudRecord> records;
    for (int i = 0; i < downloads; ++i) {
        ZEBDownload download;
        const QUrl url = server.url(isPageLink(i) ? QStringLiteral("/get-%1").arg(i) : QStringLiteral("/file-%1.bin").arg(i));
        download.setRecordID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        download.setMacRecordID(programDevice);
        download.setDateAssigned(QDateTime::currentDateTimeUtc());
        download.setUrl(url);
        download.setFilename(ZEBCorvaneCommons::filenameOfDownloadURL(url));
        download.setFilesize(-1);
        download.setDownloadState(ZEBDownloadStateUnsynced);
        download.setFromDeviceID(sender->localDevice()->recordID());
        records.push_back(ZEBCloudController::recordFromDownload(download));
    }
    // Sent in batches, as a user sends links one after another.
    for (qsizetype first = 0; first < records.size(); first += 20) {
        const QList<ZEBCloudRecord> batch = records.mid(first, 20);
        bool saved = false;
        store->modifyRecords(batch, {}, {}, [&](auto &, auto &, const ZEBError &) { saved = true; });
        if (!spin([&] { return saved; }, 60000)) {
            std::fprintf(stderr, "the store did not take the requests\n");
            return 1;
        }
        idle(1);
    }
    const auto finishedFiles = [&] {
        int complete = 0;
        for (const QFileInfo &info : QDir(downloadFolder).entryInfoList(QDir::Files))
            // A page link's file may be named after the page or after the file.
            complete += info.size() == fileSize && !info.fileName().startsWith(QLatin1Char('.')) ? 1 : 0;
        return complete;
    };
    if (!spin([&] { return finishedFiles() >= downloads; }, 600000)) {
        std::fprintf(stderr, "only %d of %d downloads finished\n", finishedFiles(), downloads);
        return 1;
    }
    // The state of the last ones synced back.
    idle(5);
    report(qPrintable(QStringLiteral("after %1 finished downloads").arg(downloads)), pid);
    if (pageEvery > 0)
        std::printf("(every %d. link was a page leading to its file)\n", pageEvery);
    idle(idleSeconds);
    const qint64 idleRss = rssKilobytes(pid);
    report(qPrintable(QStringLiteral("after %1 s idle").arg(idleSeconds)), pid);
    int webEngine = 0;
    for (qint64 child : descendants(pid))
        webEngine += procFile(child, "cmdline").contains("QtWebEngineProcess") ? 1 : 0;
    const bool met = idleRss <= startRss + 20 * 1024 && webEngine == 0;
    std::printf("aim: idle RSS <= start + 20 MB (%+.1f MB) and no web-engine process (%d): %s\n",
                double(idleRss - startRss) / 1024.0, webEngine, met ? "met" : "not met");

    app_.terminate();
    if (!app_.waitForFinished(60000))
        app_.kill();
    server.stop();
    return 0;
}
