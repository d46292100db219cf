// The main road on two machines: this process is machine A (a controller that
// sends links), a second process is machine B (a controller with the real
// download engine). Both share one record store and talk only through it.
#include "ZEBTestHttpServer.h"
#include "ZEBTestNotificationServer.h"
#include "ZEBTestPostgres.h"
#include "ZEBTestSupport.h"

#include "downloads/ZEBDownloadController.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/cloud/ZEBCloudStore.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/identity/ZEBHostIdentity.h"
#include "platform/notifications/ZEBNotificationCenter.h"
#include "platform/power/ZEBIdleTime.h"
#include "platform/power/ZEBPowerEvents.h"
#include "platform/system/ZEBReachability.h"
#include "sync/ZEBCloudController.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// The limit for one step, in milliseconds. Two waits take a multiple: machine B's start gets
// 120000 and its command loop 600000.
constexpr int kStepMs = 60000;

// Names of the environment variables through which MachineB::start() passes the store and the
// folder to the child process, which reads them at the top of its test.
const char *kBackendVariable = "CORVANE_MAINROAD_BACKEND";
const char *kStoreVariable = "CORVANE_MAINROAD_STORE";
const char *kFolderVariable = "CORVANE_MAINROAD_FOLDER";

// Both machines pass the same backend and store but different device IDs, which is what makes them
// two devices on one store. The store text is a connection string for "postgres" and a file path
// for anything else.
ZEBCloudStoreConfiguration storeConfiguration(const QString &backend, const QString &store, const QString &device)
{
    ZEBCloudStoreConfiguration config;
    config.deviceID = device;
    if (backend == QStringLiteral("postgres")) {
        config.backend = ZEBCloudStoreConfiguration::Backend::PostgreSQL;
        config.connectionString = store;
    } else {
        config.sqlitePath = store;
    }
    return config;
}

// One of the two machines: its own serial, address and name, one user.
ZEBStaticHostIdentity machineIdentity(char letter)
{
    ZEBStaticHostIdentity identity;
    identity.serial = QStringLiteral("SERIAL-%1").arg(QLatin1Char(letter));
    // Five fixed bytes plus the letter give six. The last is 0x41 for A and 0x42 for B, so the two
    // addresses differ.
    identity.address = QByteArray("\x02\x11\x22\x33\x44", 5) + char(letter);
    identity.model = QStringLiteral("MacBookPro18,1");
    identity.hostName = QStringLiteral("Machine %1").arg(QLatin1Char(letter));
    identity.loginName = QStringLiteral("tester");
    return identity;
}

void say(const char *line)
{
    // In the child, standard output is a pipe and would be buffered. Without the flush the other
    // side could wait for an answer that has been written but not sent.
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

// Machine B. Started by the tests below with the store in the environment;
// takes "sleep", "wake", "cut", "restore" and "quit" on its standard input and
// answers each with the same word once done.
TEST(MainRoadChild, DISABLED_MachineB)
{
    const QString backend = qEnvironmentVariable(kBackendVariable);
    const QString folder = qEnvironmentVariable(kFolderVariable);
    // The folder comes from the parent process. If this test is run by itself without it, it ends
    // here, before any file is made.
    ASSERT_FALSE(folder.isEmpty());
    ZEBCloudStore store(storeConfiguration(backend, qEnvironmentVariable(kStoreVariable), QStringLiteral("B")));

    // Everything the controller points to is a local declared before it, and the engine comes
    // after it. Locals are destroyed in reverse, so the engine goes first and the store last; keep
    // that order when adding parts.
    const ZEBStaticHostIdentity identity = machineIdentity('B');
    ZEBFakePowerEvents power;
    ZEBFakeIdleTime idle;
    idle.seconds = 0; // the user is at the keyboard
    ZEBFakeNetworkFlagsProvider network;
    network.available = true;
    network.setFlags(ZEBNetworkFlag::Reachable);
    ZEBReachability::setFlagsProviderForTesting(&network);
    ZEBCookieStorage cookies(folder + QStringLiteral("/Cookies.sqlite"));

    ZEBCloudController::Configuration configuration;
    configuration.database = &store;
    configuration.defaults = ZEBDefaults::suite(QStringLiteral("corvane.mainroad.b"));
    configuration.identity = &identity;
    configuration.extensionBuild = false;
    // Leaves a line in the output instead of resetting anything. No wait looks for this word, but
    // it would show among B's output if an answer failed to come.
    configuration.resetAppAndQuit = [] { say("reset"); };
    configuration.cookieStorage = &cookies;
    configuration.powerEvents = &power;
    configuration.idleTime = &idle;
    configuration.reachability = ZEBReachability::sharedReachability();
    ZEBCloudController controller(configuration);
    ZEBCloudController::setSharedController(&controller);

    ZEBDefaults::standard().setInteger(ZEBDownloadController::allowedSimultaneousDownloadsKey, 2);
    QDir().mkpath(folder + QStringLiteral("/Downloads"));
    ZEBCorvaneCommons::setDownloadFolderURL(QUrl::fromLocalFile(folder + QStringLiteral("/Downloads")));
    ZEBTransferSession::Configuration transfers;
    transfers.cookieStorage = &cookies;
    transfers.partialFolder = folder + QStringLiteral("/partial");
    ZEBDownloadController engine(std::make_shared<ZEBDownloadControllerEnvironment>(), transfers);
    // The engine gets the existing list and is hooked up before the first sync starts, so that
    // links which that sync brings in reach it.
    engine.setupDownloads(controller.downloadsOnThisMac());
    controller.addCloudObserver(&engine);
    controller.setDownloadEngine(&engine);

    // The connection is made before pushes are asked for, so that the first one already has a
    // receiver.
    QObject::connect(&store, &ZEBCloudDatabase::pushReceived, &controller, &ZEBCloudController::handleRemoteNotification);
    store.registerForPushes();
    controller.startInitialSync();
    // "ready" promises the other process that B can be sent links: it is listening, its own device
    // record is synced, its download subscription is in place and no sync is running.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        return store.isListening() && controller.localDevice()->dateSynced().isValid()
            && controller.subscriptionID(QStringLiteral("downloadSubscriptionID")) == QStringLiteral("dlPushSub")
            && !controller.isSyncing();
    }, kStepMs)) << "listening " << store.isListening() << ", synced " << controller.localDevice()->dateSynced().isValid()
                  << ", syncing " << controller.isSyncing();
    say("ready");

    bool quit = false;
    // The notifier fires from the event loop, which runs during the wait at the end of this test.
    // Commands are therefore handled in the same thread as the controller and the engine.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray buffer;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // Zero means that the other end of the pipe is closed, for instance because the parent is
        // gone. B then ends instead of lingering.
        if (n <= 0) {
            quit = true;
            return;
        }
        buffer.append(chunk, n);
        qsizetype end;
        // A read may bring part of a command or several at once. With "wake\ncu" in the buffer,
        // end is 4, "wake" is carried out and five bytes are removed; "cu" stays until the rest
        // arrives.
        while ((end = buffer.indexOf('\n')) >= 0) {
            const QByteArray command = buffer.left(end).trimmed();
            buffer.remove(0, end + 1);
            if (command == "sleep") {
                power.simulateSleep();
                // Sleep is answered after the wait for the delay to be let go, so that the work
                // done before sleeping comes first. This wait is nested inside the handler; it
                // works because tell() sends one command and waits for its answer before the next.
                ZEBTestSupport::waitUntil([&] { return !power.isDelayHeld(); }, kStepMs);
            } else if (command == "wake") {
                power.simulateWake();
            } else if (command == "cut") {
                // The network goes: no pushes, and the store is out of reach.
                store.unregisterForPushes();
                store.dropConnection();
                // No flags at all stands for an unreachable network, the opposite of the Reachable
                // flag set at the start.
                network.setFlags(0);
            } else if (command == "restore") {
                // Pushes are asked for again before the network is reported as reachable, so the
                // controller reacts to its return with the push channel already requested.
                store.registerForPushes();
                network.setFlags(ZEBNetworkFlag::Reachable);
            } else if (command == "quit") {
                quit = true;
            }
            // The echo comes last, so the word tells the parent that the command has been dealt
            // with, not merely received.
            say(command.constData());
        }
    });
    // This wait spans the whole life of B while the other process works through its steps, hence
    // ten times the usual limit.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return quit; }, 10 * kStepMs));
    // The engine and the controller are about to go out of scope, so the pointers to them, and the
    // one to the fake network, are withdrawn first.
    controller.removeCloudObserver(&engine);
    ZEBCloudController::setSharedController(nullptr);
    ZEBReachability::setFlagsProviderForTesting(nullptr);
}

namespace {

enum class Backend { SQLite, PostgreSQL };

// Machine B as a process, spoken to line by line.
class MachineB
{
public:
    bool start(const QString &backend, const QString &store, const QString &home)
    {
        QDir().mkpath(home);
        // Starts from a copy of this process's environment, so that settings such as the search
        // path stay, and replaces just the entries below. Home and the XDG folders move under B's
        // own folder to keep its files apart from A's.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        // B's own desktop notifications must not reach A's notification server.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
        environment.insert(QString::fromLatin1(kBackendVariable), backend);
        environment.insert(QString::fromLatin1(kStoreVariable), store);
        environment.insert(QString::fromLatin1(kFolderVariable), home);
        QDir().mkpath(home + QStringLiteral("/run"));
        // A runtime folder must be accessible to its owner alone, which is what the XDG rules ask
        // for and Qt checks.
        QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_log = home + QStringLiteral("/machine-b.log");
        // Standard error goes to a file, leaving the pipe for B's answers and gtest's own lines.
        // The file is read back when an answer fails to come.
        m_process.setStandardErrorFile(m_log);
        // B is this same test program, started again with a filter for one test. The DISABLED_
        // prefix keeps that test out of ordinary runs, so the second flag is needed to run it
        // here.
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=MainRoadChild.DISABLED_MachineB"),
                         QStringLiteral("--gtest_also_run_disabled_tests")});
        // B's own wait for its first sync ends first, so that its failure is what we show.
        return m_process.waitForStarted(10000) && answered("ready", 2 * kStepMs);
    }

    // Sends a command and waits for B to confirm it.
    bool tell(const char *command)
    {
        m_process.write(QByteArray(command) + '\n');
        // B echoes a command after carrying it out, so true means that the effect on B has taken
        // place and the caller may build on it.
        return answered(command);
    }

    bool quit()
    {
        // A process that is already gone ended without being asked, which counts as a failure.
        if (m_process.state() == QProcess::NotRunning)
            return false;
        tell("quit");
        const bool ended = ZEBTestSupport::waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, kStepMs);
        // The exit code carries B's own result: gtest reports failed assertions with a code other
        // than zero, so they fail the test in this process as well.
        return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    ~MachineB()
    {
        // Reached with B still running when an assertion leaves the test early. B is stopped here,
        // before the fixture removes the folder it works in.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    bool answered(const QByteArray &word, int timeoutMs = kStepMs)
    {
        // Output is collected across polls, because an answer may arrive in pieces or behind
        // gtest's own lines.
        const bool seen = ZEBTestSupport::waitUntil([&] {
            m_output.append(m_process.readAllStandardOutput());
            const qsizetype at = m_output.indexOf(word + '\n');
            if (at < 0)
                return false;
            // Removes everything up to and including the answer, so the same word can't be counted
            // twice. For "wake" in "x\nwake\n", at is 2 and 2 + 4 + 1 = 7 bytes go.
            m_output.remove(0, at + word.size() + 1);
            return true;
        }, timeoutMs);
        if (!seen) {
            // The temporary folder goes with the test: show what B said before it does.
            QFile log(m_log);
            // The last 20000 bytes of each are shown, since the end is where the trouble usually
            // stands.
            if (log.open(QIODevice::ReadOnly))
                std::fprintf(stderr, "no \"%s\" from machine B; it said:\n%s\nits log:\n%s\n", word.constData(),
                             m_output.right(20000).constData(), log.readAll().right(20000).constData());
        }
        return seen;
    }

    QProcess m_process;
    QByteArray m_output;
    QString m_log;
};

// Runs the same test once per backend. SetUp turns the parameter into the two strings that both
// processes use to open the same store.
class MainRoad : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        if (GetParam() == Backend::PostgreSQL) {
            // The cluster is shared between tests, but each gets a database of its own, so no
            // records carry over. Without a cluster the test fails and gives the reason.
            ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
            ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
            m_backend = QStringLiteral("postgres");
            m_store = cluster->createDatabase();
            ASSERT_FALSE(m_store.isEmpty());
        } else {
            m_backend = QStringLiteral("sqlite");
            m_store = m_folder.path() + QStringLiteral("/CloudStore.sqlite");
        }
    }

    // The request A holds for B with that link, or null.
    std::shared_ptr<ZEBDownload> requestOnA(ZEBCloudController &a, const QString &bID, const QUrl &url) const
    {
        // The list is kept in a local so that the iterator stays valid during the search. Null
        // covers two cases: A has no list for B yet, or B's list lacks this link.
        const ZEBDownloadsByMac others = a.downloadsOnOtherMacs();
        const auto list = others.find(bID);
        if (list == others.end())
            return nullptr;
        for (const auto &download : list->second)
            if (download->url() == url)
                return download;
        return nullptr;
    }

    QTemporaryDir m_folder;
    QString m_backend;
    QString m_store;
};

} // namespace

TEST_P(MainRoad, ALinkSentToAnotherMachineIsDownloadedThereAndReportedBackThroughSleepAndANetworkLoss)
{
    ZEBTestNotificationServer notifications;
    ASSERT_TRUE(notifications.isRegistered());
    ZEBNotificationCenter center(QDBusConnection::sessionBus());
    ZEBTestHttpServer server;
    ASSERT_TRUE(server.start());
    constexpr qint64 kFirstSize = 300000;
    constexpr qint64 kSecondSize = 3000000;
    constexpr qint64 kThirdSize = 70000;
    server.route("/first.bin", ZEBTestHttpResponse::pattern(kFirstSize));
    ZEBTestHttpResponse second = ZEBTestHttpResponse::pattern(kSecondSize);
    // An ETag names the version of the file, which lets a client that resumes make sure it
    // continues the same content.
    second.etag = "second-v1";
    // The response halts after one of its three million bytes, which holds the transfer in the
    // middle for as long as step 2 needs.
    second.pauseOffsets = {1000000};
    server.route("/second.bin", second);
    server.route("/third.bin", ZEBTestHttpResponse::pattern(kThirdSize));

    // Machine A.
    ZEBCloudStore store(storeConfiguration(m_backend, m_store, QStringLiteral("A")));
    const ZEBStaticHostIdentity identity = machineIdentity('A');
    QTemporaryDir aHome;
    ZEBCookieStorage cookies(aHome.path() + QStringLiteral("/Cookies.sqlite"));
    ZEBCloudController::Configuration configuration;
    configuration.database = &store;
    // The parameter's number is part of the name, 0 for SQLite and 1 for PostgreSQL, so that the
    // two runs don't read each other's settings.
    configuration.defaults = ZEBDefaults::suite(QStringLiteral("corvane.mainroad.a.%1").arg(int(GetParam())));
    configuration.standardDefaults = ZEBDefaults::suite(QStringLiteral("corvane.mainroad.a.standard.%1").arg(int(GetParam())));
    configuration.identity = &identity;
    configuration.extensionBuild = false;
    configuration.cookieStorage = &cookies;
    configuration.notificationCenter = &center;
    // A gets no download engine. A file that turns up in B's folder can thus only have been
    // fetched by B.
    ZEBCloudController a(configuration);
    QObject::connect(&store, &ZEBCloudDatabase::pushReceived, &a, &ZEBCloudController::handleRemoteNotification);
    store.registerForPushes();
    a.startInitialSync();
    // A must be listening, with its subscription in place, before B starts; B's arrival and its
    // later reports reach A through the store.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        return store.isListening() && a.localDevice()->dateSynced().isValid() && !a.isSyncing()
            && a.subscriptionID(QStringLiteral("remoteDLFinishedSubID")) == QStringLiteral("dlfinshub");
    }, kStepMs));

    // Machine B comes up and A learns of it.
    MachineB machineB;
    ASSERT_TRUE(machineB.start(m_backend, m_store, m_folder.path() + QStringLiteral("/homeB")));
    std::shared_ptr<ZEBRegisteredDevice> b;
    // B is found by the name that machineIdentity() gives it. The object is kept, as its status is
    // read again during step 2.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        for (const auto &device : a.registeredDevices())
            if (device->name() == QStringLiteral("Machine B"))
                b = device;
        return b != nullptr;
    }, kStepMs));
    const QString bID = b->recordID();
    const auto sendToB = [&](const QString &path) {
        // The completion handler does nothing, because success is judged by the records and files
        // that follow.
        a.addDownloadAtURL(server.url(path), {b}, QUrl(), QString(), [](bool, const ZEBError &) {});
    };
    // Looks at A's own copy of the request. A did not fetch the file, so the finished state and
    // the size must have come back from B through the store.
    const auto finishedOnA = [&](const QString &path, qint64 size) {
        return ZEBTestSupport::waitUntil([&] {
            const auto request = requestOnA(a, bID, server.url(path));
            return request && request->downloadState() == ZEBDownloadStateFinished && request->filesize() == size;
        }, kStepMs);
    };
    const QString downloads = m_folder.path() + QStringLiteral("/homeB/Downloads/");

    // 1. A link for B is downloaded there; A sees it finished and is told.
    sendToB(QStringLiteral("/first.bin"));
    ASSERT_TRUE(finishedOnA(QStringLiteral("/first.bin"), kFirstSize));
    // Both machines run on one computer, so the test can also look at B's file directly and not
    // just at what B reports.
    EXPECT_EQ(QFileInfo(downloads + QStringLiteral("first.bin")).size(), kFirstSize);
    // The message must name the file and the machine, and it may come later than the record, hence
    // a wait of its own.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        for (const auto &[id, shown] : notifications.shown())
            if (shown.body.contains(QStringLiteral("first.bin")) && shown.body.contains(QStringLiteral("Machine B")))
                return true;
        return false;
    }, kStepMs));

    // 2. B sleeps in the middle of a transfer: it waits, and goes on after the wake.
    sendToB(QStringLiteral("/second.bin"));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.pausedConnections() == 1; }, kStepMs));
    // The server has sent the first part, but on a busy machine it may still
    // lie unread in the socket: B sleeps once it holds some of it, so that
    // the wake has something to resume.
    const QDir partials(m_folder.path() + QStringLiteral("/homeB/partial"));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        const QFileInfoList parts = partials.entryInfoList({QStringLiteral("*.part")}, QDir::Files);
        return std::any_of(parts.begin(), parts.end(), [](const QFileInfo &part) { return part.size() > 0; });
    }, kStepMs));
    ASSERT_TRUE(machineB.tell("sleep"));
    // A has to notice that B is asleep before the test goes on, which shows that the sleep was
    // reported through the store.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return b->status() == ZEBDeviceStatusUnknown; }, kStepMs));
    // The server would now send the rest. That the download is still unfinished on A shows that B
    // isn't taking it while asleep.
    server.releasePause();
    const auto secondOnA = requestOnA(a, bID, server.url(QStringLiteral("/second.bin")));
    ASSERT_TRUE(secondOnA);
    EXPECT_NE(secondOnA->downloadState(), ZEBDownloadStateFinished);
    ASSERT_TRUE(machineB.tell("wake"));
    ASSERT_TRUE(finishedOnA(QStringLiteral("/second.bin"), kSecondSize));
    EXPECT_EQ(b->status(), ZEBDeviceStatusAvailable);
    const QList<ZEBTestHttpRequest> secondRequests = server.requests("/second.bin");
    // The first request was interrupted by the sleep, so there must be another, and its Range
    // header shows that B asked for the remainder instead of starting over.
    ASSERT_GE(secondRequests.size(), 2);
    EXPECT_TRUE(secondRequests.last().hasHeader("Range"));
    QFile secondFile(downloads + QStringLiteral("second.bin"));
    ASSERT_TRUE(secondFile.open(QIODevice::ReadOnly));
    // The file was joined from more than one response; comparing all three million bytes would
    // reveal a gap or a repeated stretch at the seam.
    EXPECT_EQ(secondFile.readAll(), ZEBTestHttpServer::patternBytes(0, kSecondSize));

    // 3. B's network goes away while A sends a link; nothing is lost once it is back.
    ASSERT_TRUE(machineB.tell("cut"));
    sendToB(QStringLiteral("/third.bin"));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        const auto request = requestOnA(a, bID, server.url(QStringLiteral("/third.bin")));
        // A valid sync date means that the record is in the store while B is cut off. The zero
        // request count below confirms that B hasn't acted on it.
        return request && request->dateSynced().isValid();
    }, kStepMs));
    EXPECT_EQ(server.requestCount("/third.bin"), 0);
    ASSERT_TRUE(machineB.tell("restore"));
    // The push for this link was sent while B wasn't registered, so B has to find the record by
    // itself after the network returns.
    ASSERT_TRUE(finishedOnA(QStringLiteral("/third.bin"), kThirdSize));
    EXPECT_EQ(QFileInfo(downloads + QStringLiteral("third.bin")).size(), kThirdSize);

    // Ends B in an orderly way and passes on its result; a failed check inside B shows up here.
    EXPECT_TRUE(machineB.quit());
}

INSTANTIATE_TEST_SUITE_P(Backends, MainRoad, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         [](const ::testing::TestParamInfo<Backend> &info) {
                             // The returned word becomes the end of the test's name, as in
                             // "/SQLite". gtest accepts only letters, digits and underscores
                             // there, and the names must differ.
                             return std::string(info.param == Backend::SQLite ? "SQLite" : "PostgreSQL");
                         });
