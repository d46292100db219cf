// Undoing the deletion of a download on this computer, with the real cloud
// controller on a real store and the real engine fetching from a real server:
// a finished download comes back finished with its file and is not fetched
// again; one that had not finished is asked for again and goes on.
#include "ZEBTestHttpServer.h"
#include "ZEBTestSupport.h"

#include "downloads/ZEBDownloadController.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/cloud/ZEBCloudStore.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/identity/ZEBHostIdentity.h"
#include "platform/power/ZEBIdleTime.h"
#include "platform/power/ZEBPowerEvents.h"
#include "platform/system/ZEBReachability.h"
#include "platform/undo/ZEBUndoManager.h"
#include "sync/ZEBCloudController.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// One minute, as the upper limit for a single wait on the store, the engine or the server. It
// bounds a wait that goes wrong, so raising it doesn't change what the tests prove.
constexpr int kStepMs = 60000;

// Each test gets its own store, server, controller and engine, wired together by raw pointers to
// fixture members. SetUp builds whatever is pointed to before whatever points to it, and TearDown
// unhooks in the opposite direction.
class DeleteUndo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        ASSERT_TRUE(m_server.start());
        ZEBCloudStoreConfiguration store;
        store.deviceID = QStringLiteral("U");
        store.sqlitePath = m_home.filePath(QStringLiteral("CloudStore.sqlite"));
        m_store = std::make_unique<ZEBCloudStore>(store);

        m_identity.serial = QStringLiteral("SERIAL-UNDO");
        // The length is given because these are raw bytes, not text: six of them, without the
        // literal's closing zero.
        m_identity.address = QByteArray("\x02\x11\x22\x33\x44\x55", 6);
        m_identity.model = QStringLiteral("MacBookPro18,1");
        m_identity.hostName = QStringLiteral("Undo Machine");
        m_identity.loginName = QStringLiteral("tester");
        m_idle.seconds = 0;
        m_network.available = true;
        m_network.setFlags(ZEBNetworkFlag::Reachable);
        // Installed before sharedReachability() is handed to the controller below. The provider is
        // a member of this fixture but registered for the whole process, so TearDown has to take
        // it back.
        ZEBReachability::setFlagsProviderForTesting(&m_network);
        m_cookies = std::make_unique<ZEBCookieStorage>(m_home.filePath(QStringLiteral("Cookies.sqlite")));

        ZEBCloudController::Configuration configuration;
        // From here on the configuration lends out plain pointers. The store, identity, cookies
        // and fakes must outlive the controller.
        configuration.database = m_store.get();
        configuration.defaults = ZEBDefaults::suite(QStringLiteral("corvane.deleteundo.group"));
        configuration.standardDefaults = ZEBDefaults::suite(QStringLiteral("corvane.deleteundo.standard"));
        configuration.identity = &m_identity;
        configuration.extensionBuild = false;
        configuration.cookieStorage = m_cookies.get();
        configuration.powerEvents = &m_power;
        configuration.idleTime = &m_idle;
        configuration.reachability = ZEBReachability::sharedReachability();
        m_controller = std::make_unique<ZEBCloudController>(configuration);
        ZEBCloudController::setSharedController(m_controller.get());

        // With a single slot, downloads take turns. The first test relies on this: when a later
        // download has finished, the queue has moved on since the undo.
        ZEBDefaults::standard().setInteger(ZEBDownloadController::allowedSimultaneousDownloadsKey, 1);
        m_downloads = m_home.filePath(QStringLiteral("Downloads"));
        QDir().mkpath(m_downloads);
        ZEBCorvaneCommons::setDownloadFolderURL(QUrl::fromLocalFile(m_downloads));
        ZEBTransferSession::Configuration transfers;
        transfers.cookieStorage = m_cookies.get();
        transfers.partialFolder = m_home.filePath(QStringLiteral("partial"));
        m_engine = std::make_unique<ZEBDownloadController>(std::make_shared<ZEBDownloadControllerEnvironment>(), transfers);
        // The engine first receives the list as it stands, then observes changes to it, and then
        // becomes the controller's engine. All three steps come before startInitialSync(), so that
        // what the first sync brings in already meets a connected engine.
        m_engine->setupDownloads(m_controller->downloadsOnThisMac());
        m_controller->addCloudObserver(m_engine.get());
        m_controller->setDownloadEngine(m_engine.get());

        m_controller->startInitialSync();
        // localDevice() is tested for null first, as there may be no device yet. The tests add
        // downloads to that device, so they begin once it has a sync date and no sync is running.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
            return m_controller->localDevice() && m_controller->localDevice()->dateSynced().isValid()
                && !m_controller->isSyncing();
        }, kStepMs));
        // The undo manager is shared by the process, so steps left from setting up, or from an
        // earlier test, are dropped here.
        ZEBCorvaneCommons::mainWindowUndoManager()->removeAllActions();
    }

    void TearDown() override
    {
        // Emptied while the controller still exists, since the undo manager outlives it and would
        // otherwise keep steps that belong to this test.
        ZEBCorvaneCommons::mainWindowUndoManager()->removeAllActions();
        // The test with the paused response never releases it itself, so a held connection is let
        // go before the server stops.
        m_server.releasePause();
        // A fatal assertion in SetUp skips the test body, but TearDown still runs, so either of
        // these may be null.
        if (m_controller && m_engine) {
            m_controller->removeCloudObserver(m_engine.get());
            m_controller->setDownloadEngine(nullptr);
        }
        m_engine.reset();
        ZEBCloudController::setSharedController(nullptr);
        m_controller.reset();
        m_server.stop();
        ZEBReachability::setFlagsProviderForTesting(nullptr);
    }

    // Reads the controller's present list every time and gives null for a link that isn't in it.
    // An undo puts a new object in the list, so a pointer kept from before would show the deleted
    // entry.
    std::shared_ptr<ZEBLocalDownload> onThisComputer(const QByteArray &path) const
    {
        for (const auto &download : m_controller->downloadsOnThisMac())
            if (download->url() == m_server.url(QString::fromLatin1(path)))
                return download;
        return nullptr;
    }

    // Looks the entry up right after adding it, without waiting; a caller that gets null knows it
    // wasn't listed at once.
    std::shared_ptr<ZEBLocalDownload> add(const QByteArray &path)
    {
        m_controller->addDownloadAtURL(m_server.url(QString::fromLatin1(path)), {m_controller->localDevice()}, QUrl(),
                                       QString(), {});
        return onThisComputer(path);
    }

    bool finishes(const QByteArray &path)
    {
        // Finished state and file address are both required, because the callers go on to open the
        // file.
        const bool done = ZEBTestSupport::waitUntil([&] {
            const auto download = onThisComputer(path);
            return download && download->downloadState() == ZEBDownloadStateFinished && !download->localFileURL().isEmpty();
        }, kStepMs);
        if (!done) {
            const auto download = onThisComputer(path);
            // The caller only learns false, so the reason is printed here. The temporaries behind
            // qPrintable live until the whole call ends, which keeps the pointers valid.
            std::fprintf(stderr, "%s: %s, status %s\n", path.constData(),
                         download ? qPrintable(download->description()) : "not listed",
                         download ? qPrintable(download->statusString()) : "");
        }
        return done;
    }

    // Deletes the download as the list's Delete does, then undoes it as Ctrl+Z does.
    bool deleteAndUndo(const QByteArray &path)
    {
        // Holding the old object keeps its address in use, so the comparison with the restored
        // entry below can't be fooled by a new object at the same address.
        const auto download = onThisComputer(path);
        if (!download)
            return false;
        download->deleteWithCompletionHandler({});
        if (!ZEBTestSupport::waitUntil([&] { return !onThisComputer(path); }, kStepMs))
            return false;
        ZEBCorvaneCommons::mainWindowUndoManager()->undo();
        // Back means three things: listed again, as a different object, and with a valid sync
        // date.
        return ZEBTestSupport::waitUntil([&] {
            const auto back = onThisComputer(path);
            return back && back != download && back->dateSynced().isValid();
        }, kStepMs);
    }

    QStringList filesInDownloads() const
    {
        // Hidden files are included so that leftovers show up too, and sorting by name gives the
        // result a fixed order to compare with.
        return QDir(m_downloads).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // Declared first and so destroyed last: the store and the cookies keep their files in this
    // folder.
    QTemporaryDir m_home;
    QString m_downloads;
    ZEBTestHttpServer m_server;
    std::unique_ptr<ZEBCloudStore> m_store;
    ZEBStaticHostIdentity m_identity;
    ZEBFakePowerEvents m_power;
    ZEBFakeIdleTime m_idle;
    ZEBFakeNetworkFlagsProvider m_network;
    std::unique_ptr<ZEBCookieStorage> m_cookies;
    std::unique_ptr<ZEBCloudController> m_controller;
    std::unique_ptr<ZEBDownloadController> m_engine;
};

} // namespace

TEST_F(DeleteUndo, AFinishedDownloadComesBackWithItsFileAndIsNotFetchedAgain)
{
    constexpr qint64 kSize = 40000;
    m_server.route("/f8.bin", ZEBTestHttpResponse::pattern(kSize));
    m_server.route("/after.bin", ZEBTestHttpResponse::pattern(100));
    ASSERT_NE(add("/f8.bin"), nullptr);
    ASSERT_TRUE(finishes("/f8.bin"));
    // File and request count are noted before the deletion, as the values the restored entry is
    // measured against.
    const QUrl file = onThisComputer("/f8.bin")->localFileURL();
    const int fetches = m_server.requestCount("/f8.bin");
    EXPECT_GE(fetches, 1);

    ASSERT_TRUE(deleteAndUndo("/f8.bin"));
    // Redo deletes the restored entry and leaves its file alone; undo brings it back again.
    ZEBUndoManager *undo = ZEBCorvaneCommons::mainWindowUndoManager();
    ASSERT_TRUE(undo->canRedo());
    undo->redo();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !onThisComputer("/f8.bin"); }, kStepMs));
    EXPECT_TRUE(QFile::exists(file.toLocalFile()));
    undo->undo();
    // No wait here: the entry must be listed as soon as undo() returns. Its sync date is awaited
    // further down.
    ASSERT_NE(onThisComputer("/f8.bin"), nullptr);

    // The engine has run its queue since: a download added after the undo is done.
    ASSERT_NE(add("/after.bin"), nullptr);
    ASSERT_TRUE(finishes("/after.bin"));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return onThisComputer("/f8.bin")->dateSynced().isValid(); }, kStepMs));

    const auto back = onThisComputer("/f8.bin");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->downloadState(), ZEBDownloadStateFinished);
    EXPECT_EQ(back->localFileURL(), file);
    EXPECT_EQ(back->filesize(), kSize);
    // An unchanged count shows that the restored entry caused no new request.
    EXPECT_EQ(m_server.requestCount("/f8.bin"), fetches);
    // The exact list also rules out a second copy of f8.bin under another name.
    EXPECT_EQ(filesInDownloads(), (QStringList{QStringLiteral("after.bin"), QStringLiteral("f8.bin")}));
    QFile kept(file.toLocalFile());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), ZEBTestHttpServer::patternBytes(0, kSize));
}

TEST_F(DeleteUndo, ADownloadThatHadNotFinishedGoesOn)
{
    constexpr qint64 kSize = 40000;
    ZEBTestHttpResponse slow = ZEBTestHttpResponse::pattern(kSize);
    // The server stops after 10000 of 40000 bytes, so the deletion meets a transfer that has begun
    // and can't have finished.
    slow.pauseOffsets = {10000};
    m_server.route("/slow.bin", slow);
    ASSERT_NE(add("/slow.bin"), nullptr);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return m_server.pausedConnections() == 1; }, kStepMs));
    // Taken while the connection is held, so that a higher count at the end must come from a
    // request made afterwards.
    const int fetches = m_server.requestCount("/slow.bin");

    ASSERT_TRUE(deleteAndUndo("/slow.bin"));
    ASSERT_TRUE(finishes("/slow.bin"));
    EXPECT_GT(m_server.requestCount("/slow.bin"), fetches);
    QFile done(onThisComputer("/slow.bin")->localFileURL().toLocalFile());
    ASSERT_TRUE(done.open(QIODevice::ReadOnly));
    // Comparing every byte catches a gap or an overlap, should the file be put together from more
    // than one request.
    EXPECT_EQ(done.readAll(), ZEBTestHttpServer::patternBytes(0, kSize));
}
