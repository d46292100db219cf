/*
 * Exercises delayed blocks under a virtual clock, hops to the main thread, serial and concurrent
 * queues, and work held back while nested event loops run. The clock cases install their clock
 * before they read the time or schedule anything, and then move time by advance() alone. The other
 * cases use real threads and loops and let ZEBTestSupport turn the main queue. Blocks capture
 * locals by reference, so a case has to see them run or dropped before it returns.
 */
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/dispatch/ZEBDispatchQueue.h"
#include "platform/dispatch/ZEBNestedLoop.h"
#include "platform/dispatch/ZEBVirtualClock.h"

#include "ZEBTestSupport.h"

#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

TEST(ZEBVirtualClock, FiresADayLongDelayWithoutWaiting)
{
    ZEBVirtualClock clock;
    clock.install();
    const QDateTime start = ZEBDispatch::now();
    bool fired = false;
    ZEBDispatch::after(24 * 3600, [&] { fired = true; });
    // Stops at 86399 of 86400 seconds; the next single second reaches the due time exactly, which
    // is enough to fire.
    clock.advance(24 * 3600 - 1);
    EXPECT_FALSE(fired);
    clock.advance(1);
    EXPECT_TRUE(fired);
    EXPECT_EQ(start.secsTo(ZEBDispatch::now()), 24 * 3600);
}

TEST(ZEBVirtualClock, FiresInDueOrderAndSeesItsOwnTime)
{
    ZEBVirtualClock clock;
    clock.install();
    const QDateTime start = ZEBDispatch::now();
    std::vector<int> order;
    std::vector<qint64> seenAt;
    // Scheduled first but due last, so firing in order of scheduling would show up.
    ZEBDispatch::after(5, [&] { order.push_back(5); seenAt.push_back(start.msecsTo(ZEBDispatch::now())); });
    ZEBDispatch::after(2, [&] {
        order.push_back(2);
        seenAt.push_back(start.msecsTo(ZEBDispatch::now()));
        // A delay scheduled by a fired block that still falls in the window fires too.
        ZEBDispatch::after(1, [&] { order.push_back(3); });
    });
    // Due at the same moment as the block before it; the tie goes to the one scheduled first.
    ZEBDispatch::after(2, [&] { order.push_back(22); });
    clock.advance(10);
    // Due times are 2, 2, 2+1=3 and 5 seconds, all inside the one advance of 10.
    EXPECT_EQ(order, (std::vector<int>{2, 22, 3, 5}));
    // Each block sees its own due time in milliseconds, not the 10000 at which the advance ends.
    EXPECT_EQ(seenAt, (std::vector<qint64>{2000, 5000}));
}

TEST(ZEBVirtualClock, DelayDiesWithItsContextOrToken)
{
    ZEBVirtualClock clock;
    clock.install();
    int fired = 0;
    auto *context = new QObject;
    ZEBDispatch::after(1, context, [&] { ++fired; });
    auto token = ZEBDispatch::after(1, [&] { ++fired; });
    // Adds 10 where the others add 1, so the sum tells which fired: 10 means this one alone, 11 or
    // 12 that a dead delay ran.
    ZEBDispatch::after(1, [&] { fired += 10; });
    EXPECT_EQ(clock.pendingCount(), 3);
    delete context;
    token.cancel();
    // Both delays leave the count at once, not when they would have come due.
    EXPECT_EQ(clock.pendingCount(), 1);
    clock.advance(2);
    EXPECT_EQ(fired, 10);
}

TEST(ZEBDispatch, MainHopRunsOnMainThreadInALaterTurn)
{
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> done{false};
    ZEBDispatch::serialUtilityQueue().async([&] {
        EXPECT_FALSE(ZEBDispatch::isMainThread());
        ZEBDispatch::main([&] {
            // Stored before done, so that whoever sees done set also sees this result.
            ranOnMain = ZEBDispatch::isMainThread();
            done = true;
        });
    });
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return done.load(); }));
    EXPECT_TRUE(ranOnMain);

    bool later = false;
    ZEBDispatch::main([&] { later = true; });
    // Even when called from the main thread the block is queued and not run inside the call.
    EXPECT_FALSE(later);
    ZEBTestSupport::drainMainQueue();
    EXPECT_TRUE(later);
}

TEST(ZEBDispatchQueue, SerialQueueKeepsOrderConcurrentRunsInParallel)
{
    ZEBDispatchQueue serial(QStringLiteral("test.serial"), ZEBDispatchQueue::Kind::Serial);
    std::vector<int> order;
    // The vector needs no lock: the queue runs one block at a time, and it is read here only after
    // waitForIdle().
    for (int i = 0; i < 50; ++i)
        serial.async([&order, i] { order.push_back(i); });
    serial.waitForIdle();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[size_t(i)], i);

    // Two blocks that each wait for the other can only finish in parallel.
    ZEBDispatchQueue concurrent(QStringLiteral("test.concurrent"), ZEBDispatchQueue::Kind::Concurrent, 4);
    std::atomic<int> arrived{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 2; ++i) {
        concurrent.async([&] {
            ++arrived;
            // Gives up after 5000 sleeps of 200 microseconds, at least a second. Run one after the
            // other, the first block would give up with arrived at 1 and only the second would see
            // 2, so finished would end at 1 instead of hanging the test.
            for (int spin = 0; spin < 5000 && arrived.load() < 2; ++spin)
                QThread::usleep(200);
            if (arrived.load() == 2)
                ++finished;
        });
    }
    concurrent.waitForIdle();
    EXPECT_EQ(finished.load(), 2);
}

// Work asked for while a loop runs inside a turn of the main loop (a drag)
// waits until the outermost such loop has returned and its owner has left
// that turn; work whose context went meanwhile is dropped.
TEST(ZEBNestedLoop, WorkWaitsForTheLastLoopAndItsOwnerAndTheSystemCanEndTheLoops)
{
    QStringList order;
    // With no loop running the block is run inside the call, and a null context is accepted.
    ZEBNestedLoop::whenNoneRuns(nullptr, [&] { order << QStringLiteral("at once"); });
    EXPECT_EQ(order, QStringList{QStringLiteral("at once")});
    order.clear();

    QObject context;
    auto *dying = new QObject;
    QEventLoop outer;
    QEventLoop inner;
    // Queued now, but it first runs inside outer.exec() below, so its own loop is nested in the
    // outer one.
    ZEBDispatch::main([&] {
        ZEBNestedLoop innerGuard([&] { inner.quit(); });
        ZEBDispatch::main([&] {
            // Asked for while both guards are alive; neither block may run when the inner loop
            // ends.
            ZEBNestedLoop::whenNoneRuns(&context, [&] { order << QStringLiteral("work"); });
            ZEBNestedLoop::whenNoneRuns(dying, [&] { order << QStringLiteral("dropped"); });
            // The context goes after the request was made, so its block must never appear in the
            // order.
            delete dying;
            inner.quit();
        });
        inner.exec();
        order << QStringLiteral("inner returned");
        // Runs in a later turn of the outer loop, when innerGuard is gone. That "work" has not
        // come before this entry shows that one remaining guard is enough to hold it.
        ZEBDispatch::main([&] {
            order << QStringLiteral("outer still runs");
            // Calls the block given to the outer guard, which notes "ended" and quits the loop.
            ZEBNestedLoop::endAll();
        });
    });
    {
        // The braces end the guard's life before "owner left" is noted, as an owner leaving its
        // turn would.
        ZEBNestedLoop guard([&] {
            order << QStringLiteral("ended");
            outer.quit();
        });
        EXPECT_TRUE(ZEBNestedLoop::isRunning());
        outer.exec();
        order << QStringLiteral("outer returned");
    }
    order << QStringLiteral("owner left");
    EXPECT_FALSE(ZEBNestedLoop::isRunning());
    // The guard's end released the work only to a later turn; this drain is what lets it run,
    // after "owner left".
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(order, (QStringList{QStringLiteral("inner returned"), QStringLiteral("outer still runs"),
                                  QStringLiteral("ended"), QStringLiteral("outer returned"),
                                  QStringLiteral("owner left"), QStringLiteral("work")}));
}
