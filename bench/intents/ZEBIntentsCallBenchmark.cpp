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
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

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

// One round in a process of its own, so that the replies are read as they
// come: the app's controller in the parent takes in every announcement and
// would otherwise hold the caller's event loop.
TEST(IntentsCallBenchmarkChild, DISABLED_Round)
{
    const QString method = qEnvironmentVariable("ZEB_BENCH_METHOD");
    const int calls = qEnvironmentVariableIntValue("ZEB_BENCH_CALLS");
    const QString mac = qEnvironmentVariable("ZEB_BENCH_MAC");
    const QString round = qEnvironmentVariable("ZEB_BENCH_ROUND");
    if (method.isEmpty())
        GTEST_SKIP() << "only run by the benchmark itself";
    const Figures figures = measure(method, calls, [&](int i) {
        if (method == QLatin1String("SaveLink"))
            return QVariantList{QStringLiteral("https://example.org/bench-%1-%2").arg(round).arg(i)};
        return QVariantList{mac};
    });
    std::printf("%-12s x%3d: median %8.1f ms, worst %8.1f ms, not answered %d\n", qPrintable(method), calls,
                figures.medianMs, figures.worstMs, figures.unanswered);
    std::fflush(stdout);
}

TEST(IntentsCallBenchmark, ConcurrentCalls)
{
    ZEBTestPrivateBus::start();
    ZEBTestMacs macs;
    ASSERT_TRUE(macs.registerBoth());
    int round = 0;
    for (const int calls : {10, 300}) {
        for (const char *method : {"GetMacStatus", "SaveLink"}) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("ZEB_BENCH_METHOD"), QString::fromLatin1(method));
            environment.insert(QStringLiteral("ZEB_BENCH_CALLS"), QString::number(calls));
            environment.insert(QStringLiteral("ZEB_BENCH_MAC"), macs.macBID());
            environment.insert(QStringLiteral("ZEB_BENCH_ROUND"), QString::number(++round));
            environment.insert(QStringLiteral("ZEB_TEST_KEEP_HOME"), QStringLiteral("1"));
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=IntentsCallBenchmarkChild.DISABLED_Round"),
                         QStringLiteral("--gtest_also_run_disabled_tests")});
            ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 120000));
            for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
                if (line.contains(" x"))
                    std::printf("%s\n", line.constData());
            }
            std::fflush(stdout);
        }
    }
}
