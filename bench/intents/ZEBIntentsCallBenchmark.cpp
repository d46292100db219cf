// Many callers at once on the intents service: each round starts a fresh
// service process, sends N calls of one method without waiting, and reports
// how long each took to be answered (median, worst) and how many were not
// answered within the bus's default time-out.
//
// And the cost of a call by the number of requests the user has saved: the
// `corvane-intents` command timed as a whole process (SaveLink and
// DownloadLink one after another, 50 SaveLink at once), and the CPU the
// running app spends taking in a link another program saved.
#include "ZEBTestMacs.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestSupport.h"

#include "model/ZEBDownload.h"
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
#include <ctime>
#include <QUuid>

namespace {

// In milliseconds. Handed to each call explicitly, and the wait in measure() is derived from it.
constexpr int kBusDefaultTimeoutMs = 25000;

// The result of one round. Median and worst cover the answered calls alone and stay 0 when there
// were none, so read them together with unanswered.
struct Figures
{
    double medianMs = 0;
    double worstMs = 0;
    int unanswered = 0;
};

// Starts the service, sends all calls in one go and lets the event loop collect the replies.
// `arguments` is called with the call's index, so that each call can carry its own values.
Figures measure(const QString &method, int calls, const std::function<QVariantList(int)> &arguments)
{
    QProcess service;
    service.start(QStringLiteral(ZEB_INTENTS_PROGRAM), {QStringLiteral("--dbus")});
    EXPECT_TRUE(service.waitForStarted());
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Waits until the service owns its name on the bus, so that its start-up is not part of the
    // answer times.
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return bus.interface()->isServiceRegistered(ZEBIntentsBusService::serviceName).value(); }, 30000));

    // One slot per call, -1 meaning not answered. Replies may come in another order than the
    // calls, so each is stored by its index.
    std::vector<double> took(size_t(calls), -1);
    int open = calls;
    // One clock for the whole round, started before the first message: a call's figure also holds
    // the time spent sending the calls before it and waiting behind them.
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QDBusPendingCallWatcher>> watchers;
    for (int i = 0; i < calls; ++i) {
        QDBusMessage message = QDBusMessage::createMethodCall(ZEBIntentsBusService::serviceName, ZEBIntentsBusService::objectPath,
                                                              ZEBIntentsBusService::interfaceName, method);
        message.setArguments(arguments(i));
        auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(message, kBusDefaultTimeoutMs));
        // i is captured by value since it changes with each pass. A time-out arrives here as an
        // error too, so it also lowers `open` and leaves -1 in the slot.
        QObject::connect(watcher.get(), &QDBusPendingCallWatcher::finished, [&, i](QDBusPendingCallWatcher *w) {
            took[size_t(i)] = w->isError() ? -1 : double(clock.nsecsElapsed()) / 1e6;
            --open;
        });
        // The watchers must live until the wait below is over: a watcher destroyed earlier would
        // not report its reply.
        watchers.push_back(std::move(watcher));
    }
    // Ten seconds longer than a call's own time-out (35 s in all), so that calls which time out
    // are still reported as errors before the wait gives up.
    ZEBTestSupport::waitUntil([&] { return open == 0; }, kBusDefaultTimeoutMs + 10000);
    // The next round needs a fresh process. Waiting for the end also keeps the QProcess from being
    // destroyed while its program runs.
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
        // For an even count this is the upper of the two middle values: with 10 answers, index 5,
        // the sixth fastest.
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
    // The parameters come through the environment, set by ConcurrentCalls below. Without a method
    // the test skips itself, for a run that includes disabled tests.
    const QString method = qEnvironmentVariable("ZEB_BENCH_METHOD");
    const int calls = qEnvironmentVariableIntValue("ZEB_BENCH_CALLS");
    const QString mac = qEnvironmentVariable("ZEB_BENCH_MAC");
    const QString round = qEnvironmentVariable("ZEB_BENCH_ROUND");
    if (method.isEmpty())
        GTEST_SKIP() << "only run by the benchmark itself";
    // Each SaveLink gets a link of its own, made from round and index (bench-2-0, bench-2-1 and so
    // on); other methods get the Mac's ID.
    const Figures figures = measure(method, calls, [&](int i) {
        if (method == QLatin1String("SaveLink"))
            return QVariantList{QStringLiteral("https://example.org/bench-%1-%2").arg(round).arg(i)};
        return QVariantList{mac};
    });
    // ConcurrentCalls finds this line in the child's output by the " x" before the number of
    // calls; a change of format here needs one there too.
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
            // Counts from 1 to 4 over the two sizes and two methods, which keeps the links of the
            // 300-call SaveLink round apart from those of the 10-call one.
            environment.insert(QStringLiteral("ZEB_BENCH_ROUND"), QString::number(++round));
            environment.insert(QStringLiteral("ZEB_TEST_KEEP_HOME"), QStringLiteral("1"));
            child.setProcessEnvironment(environment);
            // Errors go straight to the terminal, while standard output is captured for the filter
            // below.
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Runs this same test program with the child test alone; the second option is needed
            // because its name starts with DISABLED_.
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=IntentsCallBenchmarkChild.DISABLED_Round"),
                         QStringLiteral("--gtest_also_run_disabled_tests")});
            ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 120000));
            // Drops the test framework's own lines and passes on the line of figures.
            for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
                if (line.contains(" x"))
                    std::printf("%s\n", line.constData());
            }
            std::fflush(stdout);
        }
    }
}

namespace {

const QString kProgram = QStringLiteral(ZEB_INTENTS_PROGRAM);

// Takes a copy, so that sorting leaves the caller's order alone.
double medianOf(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// CPU time of all threads of this process; programs it starts are not included.
double processCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Starts the commands together and gives each one's wall time in ms (-1: failed).
std::vector<double> runTogether(const std::vector<QStringList> &commands)
{
    std::vector<std::unique_ptr<QProcess>> running;
    // One clock per program, started right before it, so the time to launch the process counts.
    std::vector<QElapsedTimer> clocks(commands.size());
    std::vector<double> took(commands.size(), -1);
    for (size_t i = 0; i < commands.size(); ++i) {
        auto process = std::make_unique<QProcess>();
        clocks[i].start();
        process->start(kProgram, commands[i]);
        running.push_back(std::move(process));
    }
    // A program's time is taken at the first check that finds it ended, so it is only as fine as
    // the interval between checks.
    ZEBTestSupport::waitUntil([&] {
        bool all = true;
        for (size_t i = 0; i < running.size(); ++i) {
            if (running[i]->state() == QProcess::NotRunning) {
                // took[i] < 0 keeps the first time: later checks, made while others still run,
                // would overwrite it with a larger one. A crash or a non-zero exit code leaves -1.
                if (took[i] < 0 && running[i]->exitStatus() == QProcess::NormalExit && running[i]->exitCode() == 0)
                    took[i] = double(clocks[i].nsecsElapsed()) / 1e6;
            } else {
                all = false;
            }
        }
        return all;
    }, 600000);
    return took;
}

} // namespace

TEST(IntentsCallBenchmark, CallsBySavedRequests)
{
    ZEBTestPrivateBus::start();
    ZEBTestMacs macs;
    ASSERT_TRUE(macs.registerBoth());
    ZEBCloudController &app = macs.thisMac();
    std::printf("%8s | %14s | %14s | %22s | %16s\n", "requests", "SaveLink", "DownloadLink", "50 SaveLink at once",
                "app CPU per link");
    std::printf("%8s | %14s | %14s | %22s | %16s\n", "", "median (worst)", "median (worst)", "median (worst) per call",
                "median");
    int round = 0;
    // The sizes must rise: the fill below only adds requests and does not take any away.
    for (const int size : {0, 500, 1000, 5000, 20000}) {
        // The saved requests, as the app keeps them after they were uploaded.
        ZEBCloudController::DownloadList saved = app.unassignedDownloads();
        // Starts at the number already listed, so links left by the previous size's measurements
        // count toward this one, and only the difference is added.
        for (int i = int(saved.size()); i < size; ++i) {
            auto download = std::make_shared<ZEBDownload>();
            download->setRecordID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
            download->setUrl(QUrl(QStringLiteral("https://example.org/saved-%1").arg(i)));
            download->setFilename(QStringLiteral("saved-%1").arg(i));
            download->setDownloadState(ZEBDownloadStateSynced);
            download->setChangesSynced(true);
            saved.push_back(download);
        }
        app.setUnassignedDownloads(saved);
        ASSERT_TRUE(app._updateUserDefaults());
        // Lets work queued by the fill run now, before the first timing, so that it does not weigh
        // on the figures.
        ZEBTestSupport::drainMainQueue();

        // Each call is a batch of one, so the next program starts after the previous one has
        // ended. round rises with every call, which keeps links distinct across commands and
        // sizes.
        const auto oneAfterAnother = [&](const QString &command, int calls) {
            std::vector<double> took;
            for (int i = 0; i < calls; ++i) {
                const QString link = QStringLiteral("https://example.org/%1-%2-%3").arg(command).arg(++round).arg(i);
                took.push_back(runTogether({command == QLatin1String("save-link") ? QStringList{command, link}
                                                                              : QStringList{command, link, macs.macBID()}})
                                   .front());
            }
            return took;
        };
        const std::vector<double> save = oneAfterAnother(QStringLiteral("save-link"), 5);
        const std::vector<double> download = oneAfterAnother(QStringLiteral("download-link"), 5);
        std::vector<QStringList> together;
        ++round;
        for (int i = 0; i < 50; ++i)
            together.push_back({QStringLiteral("save-link"), QStringLiteral("https://example.org/together-%1-%2").arg(round).arg(i)});
        // Fifty processes at once; each figure is the wall time of one of them while it competes
        // with the others.
        const std::vector<double> burst = runTogether(together);

        // The app's CPU from a program's start until the app lists its link.
        std::vector<double> cpu;
        for (int i = 0; i < 5; ++i) {
            const QString link = QStringLiteral("https://example.org/watched-%1-%2").arg(round).arg(i);
            // Read before the program starts, so that an announcement which arrives early is still
            // seen as new.
            const int announced = macs.announcements();
            // The difference also includes what this process spends on launching the program and
            // on waiting, but not the program's own CPU time.
            const double before = processCpuMs();
            QProcess program;
            program.start(kProgram, {QStringLiteral("save-link"), link});
            // The app takes the link in while the announcement is delivered.
            ZEBTestSupport::waitUntil([&] { return program.state() == QProcess::NotRunning && macs.announcements() > announced; },
                                      600000);
            cpu.push_back(processCpuMs() - before);
            // Checks that the link really was taken in; otherwise the CPU figure would not cover
            // the work it is meant to show.
            EXPECT_TRUE(macs.unassignedLinks().contains(link)) << link.toStdString();
        }
        const auto worst = [](const std::vector<double> &v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); };
        // Comparing with exactly -1.0 works because failed slots keep the value they were filled
        // with; it is not the result of a calculation.
        const auto failed = [](const std::vector<double> &v) { return std::count(v.begin(), v.end(), -1.0); };
        std::printf("%8d | %6.0f (%5.0f) | %6.0f (%5.0f) | %8.0f (%6.0f) %s | %12.1f ms\n", size, medianOf(save), worst(save),
                    medianOf(download), worst(download), medianOf(burst), worst(burst),
                    failed(burst) + failed(save) + failed(download) ? "FAILED CALLS" : "", medianOf(cpu));
        std::fflush(stdout);
    }
}
