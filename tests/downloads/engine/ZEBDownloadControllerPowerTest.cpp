#include "ZEBEngineTestFixture.h"

#include "platform/power/ZEBIdleInhibitor.h"
#include "platform/power/ZEBPowerEvents.h"
#include "platform/system/ZEBSleepPreventer.h"

// Sleep pauses running transfers (4 → 9, local) keeping resume data, holds the
// system's sleep until that data is written, and lets waiting downloads take
// the freed slots; wake restarts the paused ones even beyond the limit.
TEST_F(EngineTest, SleepPausesAndWakeResumesBeyondTheLimit)
{
    const qint64 total = 80000;
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(total);
    file.etag = "s1";
    file.pauseOffsets = {30000, 30000};
    server.route("/s", file);
    setLimit(2);
    auto first = makeDownload(server.url("/s"), "S1");
    auto second = makeDownload(server.url("/s"), "S2");
    ZEBTestHttpResponse waiting = ZEBTestHttpResponse::pattern(100);
    waiting.pauseOffsets = {10, 10};
    server.route("/w", waiting);
    auto third = makeDownload(server.url("/w"), "S3");
    auto fourth = makeDownload(server.url("/w"), "S4");
    const ZEBDownloadController::DownloadList list{first, second, third, fourth};
    engine->setupDownloads(list);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        return server.pausedConnections() == 2 && first->bytesLoaded() == 30000 && second->bytesLoaded() == 30000;
    }));
    EXPECT_EQ(third->downloadState(), ZEBDownloadStateWaitingInQueue);

    ZEBFakePowerEvents power;
    QObject::connect(&power, &ZEBPowerEvents::systemWillSleep,
                     [&](const ZEBSleepDelayHold &delay) { engine->cancelDownloadsDueToSystemSleep(delay); });
    QObject::connect(&power, &ZEBPowerEvents::systemDidWake, [&] { engine->restartDownloadsCancelledDueToSystemSleep(); });
    const auto uploadsBefore = cloud.operations().count("updateDownloads");
    power.simulateSleep();
    EXPECT_EQ(first->downloadState(), ZEBDownloadStatePausedForSystemSleep);
    EXPECT_EQ(second->downloadState(), ZEBDownloadStatePausedForSystemSleep);
    EXPECT_TRUE(power.isDelayHeld());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !power.isDelayHeld(); }));
    EXPECT_TRUE(QFileInfo::exists(resumeFile(first)));
    EXPECT_TRUE(QFileInfo::exists(resumeFile(second)));

    // The paused transfers reported back; the queue gave their slots away.
    // The server still holds the two cancelled connections at their pause, so
    // nothing is released before the new ones are held too (releasing earlier
    // raced with the new requests reaching their pause).
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.requestCount("/w") == 2 && server.pausedConnections() == 4; }))
        << third->downloadState() << fourth->downloadState() << server.requestCount("/w") << server.pausedConnections();
    EXPECT_EQ(third->downloadState(), ZEBDownloadStateDownloading);
    EXPECT_EQ(fourth->downloadState(), ZEBDownloadStateDownloading);
    EXPECT_EQ(first->downloadState(), ZEBDownloadStatePausedForSystemSleep);
    EXPECT_EQ(cloud.operations().count("updateDownloads") - uploadsBefore, 2); // only the two new starts
    EXPECT_TRUE(environment->posts.empty());

    power.simulateWake();
    EXPECT_EQ(first->downloadState(), ZEBDownloadStateDownloading);
    EXPECT_EQ(second->downloadState(), ZEBDownloadStateDownloading);
    EXPECT_EQ(engine->downloadTasks()->size(), 4); // beyond the limit of 2
    server.releasePause();
    ASSERT_TRUE(waitForState(first, ZEBDownloadStateFinished));
    ASSERT_TRUE(waitForState(second, ZEBDownloadStateFinished));
    EXPECT_TRUE(contents(first->localFileURL().toLocalFile()) == ZEBTestHttpServer::patternBytes(0, total));
    const QList<ZEBTestHttpRequest> requests = server.requests("/s");
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[2].header("range"), "bytes=30000-");
    EXPECT_EQ(requests[3].header("range"), "bytes=30000-");
    server.releasePause();
    ASSERT_TRUE(waitForState(fourth, ZEBDownloadStateFinished));
}

TEST_F(EngineTest, QuitWithoutDownloadsGoesOfflineAndRepliesOnce)
{
    engine->setupDownloads(ZEBDownloadController::DownloadList{
        makeDownload(server.url("/x"), "D1", ZEBDownloadStateFinished)});
    EXPECT_EQ(*askToQuit(), 2);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(environment->dialogues, 0);
    EXPECT_EQ(cloud.operations(), (QStringList{"setThisMacOffline", "postRemoteNotification"}));
    EXPECT_EQ(cloud.calls[1].type, 100);
    EXPECT_EQ(cloud.calls[1].object, std::static_pointer_cast<ZEBBaseSyncObject>(cloud.local));
    EXPECT_EQ(environment->replies, 1);
    clock.advance(20);
    EXPECT_EQ(environment->replies, 1);

    // Without a cloud controller the reply still comes after the "later"
    // answer, never inside the request, and only once.
    ZEBCloudController::setSharedController(nullptr);
    EXPECT_EQ(*askToQuit(), 2);
    EXPECT_EQ(environment->replies, 1);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(environment->replies, 2);
    clock.advance(20);
    EXPECT_EQ(environment->replies, 2);
    ZEBCloudController::setSharedController(&cloud);
}

TEST_F(EngineTest, QuitFallsBackAfterSixteenSecondsWhenTheCloudIsSilent)
{
    cloud.setManualCompletion();
    EXPECT_EQ(*askToQuit(), 2);
    ZEBTestSupport::drainMainQueue();
    clock.advance(15.9);
    EXPECT_EQ(environment->replies, 0);
    clock.advance(0.2);
    EXPECT_EQ(environment->replies, 1);
    cloud.complete(0, true); // a late answer replies no more
    ZEBTestSupport::drainMainQueue();
    for (size_t i = 1; i < cloud.calls.size(); ++i)
        cloud.complete(i, true);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(environment->replies, 1);
}

// A quit asked anew while an earlier one still waits for the cloud: the
// earlier one's fallback does not answer the new one before its own time.
TEST_F(EngineTest, AQuitsDelaysNeverAnswerALaterQuit)
{
    cloud.setManualCompletion();
    EXPECT_EQ(*askToQuit(), 2);
    ZEBTestSupport::drainMainQueue();
    clock.advance(10);
    EXPECT_EQ(*askToQuit(), 2);
    ZEBTestSupport::drainMainQueue();
    clock.advance(6.1);
    EXPECT_EQ(environment->replies, 0);
    clock.advance(10);
    EXPECT_EQ(environment->replies, 1);
    for (size_t i = 0; i < cloud.calls.size(); ++i)
        cloud.complete(i, true);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(environment->replies, 1);
}

TEST_F(EngineTest, QuitWithWaitingDownloadsAsksFirst)
{
    auto waiting = makeDownload(QUrl("http://127.0.0.1:1/never"), "W1");
    engine->setDownloads({waiting}); // in the list, not started

    // Nothing is decided until the user answers; "Don't Quit" is the default.
    auto answer = askToQuit();
    ASSERT_NE(ZEBTestSupport::openQuestion(), nullptr);
    EXPECT_EQ(ZEBTestSupport::openQuestion()->defaultButton()->text(), stayText());
    EXPECT_FALSE(answer->has_value());
    ASSERT_TRUE(answerQuitQuestion(stayText()));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, 0);
    clock.advance(20);
    EXPECT_EQ(environment->dialogues, 1);
    EXPECT_EQ(waiting->downloadState(), ZEBDownloadStateWaitingInQueue);
    EXPECT_TRUE(cloud.calls.empty());
    EXPECT_EQ(environment->replies, 0);

    answer = askToQuit();
    ASSERT_TRUE(answerQuitQuestion(quitAnywayText()));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, 2);
    EXPECT_EQ(waiting->downloadState(), ZEBDownloadStateWaitingInQueue); // cancelled 0.5 s later
    clock.advance(0.5);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(waiting->downloadState(), ZEBDownloadStateCancelled);
    EXPECT_TRUE(cloud.operations().contains("setThisMacOffline"));
    EXPECT_EQ(environment->replies, 1);
    clock.advance(20);
    EXPECT_EQ(environment->replies, 1);
}

// Quitting anyway cancels what still runs or waits, keeping resume data; a
// download that finished while the warning was up keeps its file and state.
TEST_F(EngineTest, QuitAnywayCancelsRunningDownloadsButSparesFinishedOnes)
{
    ZEBTestHttpResponse slow = ZEBTestHttpResponse::pattern(60000);
    slow.etag = "q1";
    slow.pauseOffsets = {20000, 40000};
    server.route("/slow", slow);
    ZEBTestHttpResponse quick = ZEBTestHttpResponse::pattern(500);
    quick.pauseOffsets = {100};
    server.route("/quick", quick);
    auto running = makeDownload(server.url("/slow"), "QA1");
    auto finishing = makeDownload(server.url("/quick"), "QA2");
    engine->setupDownloads(ZEBDownloadController::DownloadList{running, finishing});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        return server.pausedConnections() == 2 && running->bytesLoaded() == 20000 && finishing->bytesLoaded() == 100;
    }));

    auto answer = askToQuit();
    // While the user reads the warning the quick one ends; the slow one
    // stops at its next pause.
    server.releasePause();
    ASSERT_TRUE(waitForState(finishing, ZEBDownloadStateFinished));
    ASSERT_TRUE(answerQuitQuestion(quitAnywayText()));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, 2);
    const QString finishedFile = finishing->localFileURL().toLocalFile();
    ASSERT_TRUE(QFileInfo::exists(finishedFile));
    clock.advance(0.5);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return environment->replies == 1; }));
    EXPECT_EQ(running->downloadState(), ZEBDownloadStateCancelled);
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return QFileInfo::exists(resumeFile(running)); }));
    EXPECT_EQ(finishing->downloadState(), ZEBDownloadStateFinished);
    EXPECT_TRUE(QFileInfo::exists(finishedFile));
    EXPECT_TRUE(cloud.operations().contains("setThisMacOffline"));
    clock.advance(20);
    EXPECT_EQ(environment->replies, 1);
}

// The session or the system ends the app (SIGTERM) while the quit warning is
// up: the warning closes unanswered, nothing is cancelled, the running
// transfer keeps its resume data, nothing new starts, this Mac goes offline
// and the app ends without waiting for the quit fallback.
TEST_F(EngineTest, SystemTerminationClosesTheQuestionAndKeepsResumeData)
{
    setLimit(1);
    ZEBTestHttpResponse slow = ZEBTestHttpResponse::pattern(60000);
    slow.etag = "st1";
    slow.pauseOffsets = {20000};
    server.route("/slow", slow);
    server.route("/next", ZEBTestHttpResponse::pattern(100));
    auto running = makeDownload(server.url("/slow"), "ST1");
    auto waiting = makeDownload(server.url("/next"), "ST2");
    engine->setupDownloads(ZEBDownloadController::DownloadList{running, waiting});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.pausedConnections() == 1 && running->bytesLoaded() == 20000; }));

    int ended = 0;
    auto answer = askToQuit();
    ASSERT_NE(ZEBTestSupport::openQuestion(), nullptr);
    engine->terminateForSystem([&] { ++ended; });
    engine->terminateForSystem([&] { ended += 100; });
    EXPECT_EQ(environment->dismissals, 1);
    EXPECT_EQ(ZEBTestSupport::openQuestion(), nullptr);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, 0);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return ended == 1; }));
    EXPECT_TRUE(QFileInfo::exists(resumeFile(running)));
    EXPECT_EQ(running->downloadState(), ZEBDownloadStateDownloading);
    EXPECT_EQ(waiting->downloadState(), ZEBDownloadStateWaitingInQueue);
    EXPECT_EQ(server.requestCount("/next"), 0);
    EXPECT_TRUE(cloud.operations().contains("setThisMacOffline"));
    EXPECT_EQ(environment->replies, 0);
    clock.advance(20);
    EXPECT_EQ(ended, 1);
    server.releasePause();
}

// The temporary idle hold is taken on progress when the setting is on, and
// given back half a second after the last transfer ended.
TEST_F(EngineTest, TemporaryIdleHoldFollowsTransfers)
{
    ZEBFakeIdleInhibitor inhibitor;
    ZEBIdleInhibitor::setShared(&inhibitor);
    ZEBDefaults::standard().setBool(ZEBDownloadController::preventIdleSleepWhileDownloadingKey, true);
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(5000);
    file.pauseOffsets = {1000};
    server.route("/idle", file);
    auto download = makeDownload(server.url("/idle"), "I1");
    engine->setupDownloads(ZEBDownloadController::DownloadList{download});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return inhibitor.heldCount() == 1; }));
    server.releasePause();
    ASSERT_TRUE(waitForState(download, ZEBDownloadStateFinished));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return engine->downloadTasks()->isEmpty(); }));
    EXPECT_EQ(inhibitor.heldCount(), 1);
    clock.advance(0.5);
    EXPECT_EQ(inhibitor.heldCount(), 0);
    ZEBDefaults::standard().setBool(ZEBDownloadController::preventIdleSleepWhileDownloadingKey, false);
    ZEBIdleInhibitor::setShared(nullptr);
}
