// Many callers at once on the intents service: each round starts a fresh
// service process, sends N calls of one method without waiting, and reports
// how long each took to be answered (median, worst) and how many were not
// answered within the bus's default time-out.
#include "ZEBTestMacs.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestSupport.h"

#include "platform/intents/ZEBIntentsBusService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kBusDefaultTimeoutMs = 25000;

struct Figures
{
    double medianMs = 0;
    double worstMs = 0;
    int unanswered = 0;
};

Figures measure(const QString &method, int calls, const std::function<QVariantList(int)> &arguments)
{
    QProcess service;
    service.start(QStringLiteral(ZEB_INTENTS_PROGRAM), {QStringLiteral("--dbus")});
    EXPECT_TRUE(service.waitForStarted());
    QDBusConnection bus = QDBusConnection::sessionBus();
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return bus.interface()->isServiceRegistered(ZEBIntentsBusService::serviceName).value(); }, 30000));

    std::vector<double> took(size_t(calls), -1);
    int open = calls;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> watchers;
    for (int i = 0; i < calls; ++i) {
        QDBusMessage message = QDBusMessage::createMethodCall(ZEBIntentsBusService::serviceName, ZEBIntentsBusService::objectPath,
                                                              ZEBIntentsBusService::interfaceName, method);
        message.setArguments(arguments(i));
        auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(message, kBusDefaultTimeoutMs));
        QObject::connect(watcher.get(), &QDBusPendingCallWatcher::finished, [&, i](QDBusPendingCallWatcher *w) {
            took[size_t(i)] = w->isError() ? -1 : double(clock.nsecsElapsed()) / 1e6;
            --open;
        });
        watchers.push_back(std::move(watcher));
    }
    ZEBTestSupport::waitUntil([&] { return open == 0; }, kBusDefaultTimeoutMs + 10000);
    service.kill();
    service.waitForFinished();

    Figures figures;
    std::vector<double> answered;
    for (double ms : took) {
        if (ms < 0)
            ++figures.unanswered;
        else
            answered.push_back(ms);
    }
    std::sort(answered.begin(), answered.end());
    if (!answered.empty()) {
        figures.medianMs = answered[answered.size() / 2];
        figures.worstMs = answered.back();
    }
    return figures;
}

} // namespace

TEST(IntentsCallBenchmark, ConcurrentCalls)
{
    ZEBTestPrivateBus::start();
    ZEBTestMacs macs;
    ASSERT_TRUE(macs.registerBoth());
    const QString b = macs.macBID();
    int round = 0;
    for (const int calls : {10, 300}) {
        const Figures status = measure(QStringLiteral("GetMacStatus"), calls, [&](int) { return QVariantList{b}; });
        std::printf("GetMacStatus x%3d: median %8.1f ms, worst %8.1f ms, not answered %d\n", calls, status.medianMs,
                    status.worstMs, status.unanswered);
        ++round;
        const Figures save = measure(QStringLiteral("SaveLink"), calls, [&](int i) {
            return QVariantList{QStringLiteral("https://example.org/bench-%1-%2").arg(round).arg(i)};
        });
        std::printf("SaveLink     x%3d: median %8.1f ms, worst %8.1f ms, not answered %d\n", calls, save.medianMs,
                    save.worstMs, save.unanswered);
        std::fflush(stdout);
        EXPECT_EQ(status.unanswered, 0);
        EXPECT_EQ(save.unanswered, 0);
    }
}
