/*
 * Drives the shortcuts client interface against a fake service that runs as a separate process and
 * logs its start and the requests it gets. A test makes a call, spins waitUntil until the callback
 * has stored its answer in a std::optional, then compares both the answer and the log. The fixture
 * points the service at a log before the first call, and its teardown ends the service so the next
 * test starts a new one.
 */
#include "platform/dispatch/ZEBVirtualClock.h"
#include "platform/ipc/ZEBIPCClient.h"
#include "platform/ipc/ZEBIPCEndpoint.h"
#include "ZEBTestSupport.h"
#include "platform/shortcuts/ZEBShortcutsAppInterface.h"
#include "platform/shortcuts/ZEBShortcutsServiceProtocol.h"

#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

using ZEBTestSupport::waitUntil;

namespace {

class ShortcutsClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One log per test, so a run of the whole program in one process reads only its own.
        m_log = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/fake-service-") +
                QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                QStringLiteral(".log");
        // Must be set before a call starts the service, since a child process gets its environment
        // when it is launched.
        qputenv("ZEB_FAKE_SHORTCUTS_LOG", m_log.toUtf8());
        ZEBShortcutsAppInterface::setServiceCommandForTesting({QStringLiteral(ZEB_FAKE_SHORTCUTS_SERVICE)});
    }

    void TearDown() override
    {
        // Waiting for the socket file to go keeps the next test from connecting to a service that
        // is still ending and writes to the previous log. The wait is bounded, and running out of
        // time does not fail the test.
        const QString socket = ZEBIPCEndpoint::socketPathForService(ZEBShortcutsServiceProtocol::serviceName());
        ZEBShortcutsAppInterface::cleanupXPC();
        waitUntil([&] { return !QFile::exists(socket); }, 3000);
    }

    // A log that does not exist yet reads as no lines, so the counts are zero until a service has
    // started.
    QStringList logLines() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList startedLines() const { return logLines().filter(QStringLiteral("started ")); }
    // Whatever is not a start line counts as a request, kept in log order, so an index here is the
    // order of arrival.
    QStringList requestLines() const
    {
        QStringList lines = logLines();
        lines.removeIf([](const QString &l) { return l.startsWith(QLatin1String("started ")); });
        return lines;
    }

    // Turns the asynchronous load into a blocking one. When no answer comes, the test is marked
    // failed but goes on with an empty list, so callers check the size before they index.
    ZEBShortcutsAppInterface::ShortcutList list()
    {
        std::optional<ZEBShortcutsAppInterface::ShortcutList> result;
        ZEBShortcutsAppInterface::loadShortcutsWithNamesOnlyWithCompletionHandler(
            [&](const ZEBShortcutsAppInterface::ShortcutList &shortcuts) { result = shortcuts; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(ZEBShortcutsAppInterface::ShortcutList{});
    }

    QString m_log;
};

QStringList names(const ZEBShortcutsAppInterface::ShortcutList &shortcuts)
{
    QStringList out;
    for (const auto &s : shortcuts)
        out << s->name();
    return out;
}

// Gone, or a zombie: either way every file it held is closed.
bool hasEnded(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The process name sits in parentheses and may itself hold spaces or a closing parenthesis, so
    // the search runs from the end. In "42 (a) b) Z 1" the last one is at index 8, and index 10 is
    // the state, Z. An empty read gives -1 and counts as ended.
    const qsizetype afterName = line.lastIndexOf(')');
    return afterName < 0 || line.mid(afterName + 2, 1) == "Z";
}

} // namespace

TEST_F(ShortcutsClientTest, ListStartsTheServiceAndSkipsElementsThatAreNotDescriptors)
{
    const auto shortcuts = list();
    EXPECT_EQ(names(shortcuts), (QStringList{"Alpha", "Beta", "Gamma"}));
    ASSERT_EQ(shortcuts.size(), 3u);
    EXPECT_TRUE(shortcuts[0]->acceptsInput());
    EXPECT_FALSE(shortcuts[1]->acceptsInput());
    EXPECT_EQ(startedLines().size(), 1);
    // Loading names only sends the same request as loading with icons, with both flags off.
    EXPECT_EQ(requestLines(), QStringList{ZEBShortcutsServiceProtocol::shortcutsWithIcons + " [false, false]"});
}

TEST_F(ShortcutsClientTest, UpdateKeepsNullsInPlace)
{
    ZEBShortcutsAppInterface::ShortcutList shortcuts{std::make_shared<ZEBShortcutObject>("Alpha"),
                                                     std::make_shared<ZEBShortcutObject>("Stale"),
                                                     std::make_shared<ZEBShortcutObject>("Beta")};
    struct Answer {
        ZEBShortcutsAppInterface::IconURLs urls;
        ZEBShortcutsAppInterface::InputStatuses statuses;
    };
    auto update = [&](QList<bool> icons, QList<bool> inputs) {
        std::optional<Answer> answer;
        ZEBShortcutsAppInterface::updateShortcuts(shortcuts, icons, inputs, [&](const auto &urls, const auto &statuses) {
            answer = Answer{urls, statuses};
        });
        EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(Answer{});
    };

    // Answers line up with the list by index. Inputs {true, false, true} give true for Alpha,
    // nullopt for the entry not asked about, and false for Beta, so nullopt and a real false stay
    // distinct.
    const Answer both = update({true, true, false}, {true, false, true});
    ASSERT_EQ(both.urls.size(), 3);
    EXPECT_TRUE(both.urls[0].isLocalFile());
    EXPECT_TRUE(QFile::exists(both.urls[0].toLocalFile()));
    EXPECT_TRUE(both.urls[1].isEmpty()) << "bytes that no longer resolve become a null";
    EXPECT_TRUE(both.urls[2].isEmpty()) << "not asked";
    EXPECT_EQ(both.statuses, (ZEBShortcutsAppInterface::InputStatuses{true, std::nullopt, false}));

    // With no icon asked for, the URL list is empty as a whole instead of holding three empty
    // URLs, so it can't be indexed by shortcut; the statuses still have three entries.
    const Answer statusOnly = update({false, false, false}, {true, false, false});
    EXPECT_TRUE(statusOnly.urls.isEmpty());
    EXPECT_EQ(statusOnly.statuses, (ZEBShortcutsAppInterface::InputStatuses{true, std::nullopt, std::nullopt}));
}

TEST_F(ShortcutsClientTest, LoadsOneIconOrNothing)
{
    for (const auto &[name, expectImage] : {std::pair{QStringLiteral("Alpha"), true}, {QStringLiteral("Beta"), false}}) {
        // The optional tells "not called back yet" from "called back with a null image", which is
        // the answer expected for Beta.
        std::optional<QImage> image;
        ZEBShortcutsAppInterface::loadIconOfShortcutWithName(name, [&](const QImage &i) { image = i; });
        ASSERT_TRUE(waitUntil([&] { return image.has_value(); }));
        EXPECT_EQ(!image->isNull(), expectImage) << name.toStdString();
        if (expectImage) {
            EXPECT_EQ(image->size(), QSize(8, 6));
        }
    }
}

TEST_F(ShortcutsClientTest, RepliesReachTheirCallersInAnyOrderAndCallbacksNeverRunInline)
{
    QStringList events;
    ZEBShortcutsAppInterface::runShortcutWithName("deferred", "https://example.org/a", [&](bool ok) {
        events << QStringLiteral("run %1").arg(ok);
    });
    ZEBShortcutsAppInterface::runShortcutWithName("", "x", [&](bool ok) { events << QStringLiteral("empty %1").arg(ok); });
    ZEBShortcutsAppInterface::loadShortcutsWithNamesOnlyWithCompletionHandler(
        [&](const auto &shortcuts) { events << QStringLiteral("list %1").arg(shortcuts.size()); });
    EXPECT_TRUE(events.isEmpty()) << "even an empty name is answered in a later turn";
    ASSERT_TRUE(waitUntil([&] { return events.size() == 3; }));
    EXPECT_TRUE(events.contains("run 1"));
    EXPECT_TRUE(events.contains("empty 0"));
    EXPECT_TRUE(events.contains("list 3"));
    // Replies may come in any order, hence the contains checks above, but requests are logged in
    // call order. The empty name is sent to the service as well, which makes three.
    const QStringList requests = requestLines();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0], ZEBShortcutsServiceProtocol::runShortcutWithName + R"( ["deferred", "https://example.org/a"])");
    EXPECT_TRUE(requests[1].startsWith(ZEBShortcutsServiceProtocol::runShortcutWithName + R"( ["", )"));
    EXPECT_TRUE(requests[2].startsWith(ZEBShortcutsServiceProtocol::shortcutsWithIcons));
}

TEST_F(ShortcutsClientTest, ReconnectsAfterTheServiceIsKilledAndAnswersLostCallsWithNo)
{
    ASSERT_EQ(list().size(), 3u);
    const QStringList started = startedLines();
    ASSERT_EQ(started.size(), 1);
    // Takes the text after the first space, so "started 42" gives 42. Nothing may follow the
    // number: toInt would then return 0, and kill treats 0 as the caller's own process group.
    const pid_t pid = started.first().section(QLatin1Char(' '), 1).toInt();

    std::optional<bool> hung;
    ZEBShortcutsAppInterface::runShortcutWithName("hang", "", [&](bool ok) { hung = ok; });
    // The list was the first request, so a second line means the hanging call has reached the
    // service. Killing it earlier would not test a call lost halfway.
    ASSERT_TRUE(waitUntil([&] { return requestLines().size() == 2; }));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return hung.has_value(); }));
    EXPECT_FALSE(*hung);
    // Our end of the connection can close before the dying service's listening
    // socket does; a call in between reaches a service that is going. The next
    // call is for the service once it is gone (all its files closed).
    ASSERT_TRUE(waitUntil([&] { return hasEnded(pid); }));

    EXPECT_EQ(names(list()), (QStringList{"Alpha", "Beta", "Gamma"}));
    // The second start line shows that the list came from a new process.
    EXPECT_EQ(startedLines().size(), 2);
}

TEST_F(ShortcutsClientTest, CallsTimeOutOnTheVirtualClock)
{
    ZEBVirtualClock clock;
    clock.install();
    std::optional<QImage> icon;
    std::optional<bool> ran;
    ZEBShortcutsAppInterface::loadIconOfShortcutWithName("hang", [&](const QImage &i) { icon = i; });
    ZEBShortcutsAppInterface::runShortcutWithName("hang", "text", [&](bool ok) { ran = ok; });
    ASSERT_TRUE(waitUntil([&] { return requestLines().size() == 2; }));

    // 29.9 and then 0.2 step across 30 seconds, so the icon call must still be open at 29.9 and
    // ended by 30.1.
    clock.advance(29.9);
    // Runs callbacks already queued; without this, a timeout that fired too early could go
    // unnoticed.
    ZEBTestSupport::drainMainQueue();
    EXPECT_FALSE(icon.has_value());
    clock.advance(0.2);
    ASSERT_TRUE(waitUntil([&] { return icon.has_value(); }));
    EXPECT_TRUE(icon->isNull());

    // The clock now stands at the run limit plus 30.1, so the run timeout has to exceed the limit
    // by more than that. The last advance brings it to the timeout plus 30.1.
    clock.advance(ZEBShortcutsServiceProtocol::runLimitSeconds);
    ZEBTestSupport::drainMainQueue();
    EXPECT_FALSE(ran.has_value()) << "the service's own run limit must be allowed to end first";
    clock.advance(ZEBShortcutsServiceProtocol::runTimeoutSeconds - ZEBShortcutsServiceProtocol::runLimitSeconds);
    ASSERT_TRUE(waitUntil([&] { return ran.has_value(); }));
    EXPECT_FALSE(*ran);
    // Calls that timed out must also leave the pending table, not just be answered.
    EXPECT_EQ(ZEBShortcutsAppInterface::_setupXPC().pendingCallCount(), 0);
}

TEST_F(ShortcutsClientTest, UnreachableServiceAnswersEmptyAndTheGateIsClosed)
{
    ZEBShortcutsAppInterface::setServiceCommandForTesting({QStringLiteral("/nonexistent/CorvaneShortcutsService")});
    EXPECT_FALSE(ZEBShortcutsAppInterface::isServiceAvailable());
    std::optional<bool> ran;
    ZEBShortcutsAppInterface::runShortcutWithName("Alpha", "", [&](bool ok) { ran = ok; });
    ASSERT_TRUE(waitUntil([&] { return ran.has_value(); }));
    EXPECT_FALSE(*ran);
    // Availability changes back as soon as the command does, with no call to the service in
    // between.
    ZEBShortcutsAppInterface::setServiceCommandForTesting({QStringLiteral(ZEB_FAKE_SHORTCUTS_SERVICE)});
    EXPECT_TRUE(ZEBShortcutsAppInterface::isServiceAvailable());
}

TEST_F(ShortcutsClientTest, CleanupEndsTheService)
{
    ASSERT_EQ(list().size(), 3u);
    const pid_t pid = startedLines().first().section(QLatin1Char(' '), 1).toInt();
    ZEBShortcutsAppInterface::cleanupXPC();
    // Signal 0 only asks whether the process exists. A zombie still answers, so the logged
    // terminate request is accepted as the other sign. TearDown runs the cleanup again, so a
    // second call must do no harm.
    EXPECT_TRUE(waitUntil([&] { return ::kill(pid, 0) != 0 || requestLines().contains(ZEBShortcutsServiceProtocol::terminateWithNoReply + " []"); }));
}
