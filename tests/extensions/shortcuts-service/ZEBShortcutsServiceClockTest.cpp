#include "ZEBShortcutsFixture.h"
#include "ZEBTestSupport.h"

#include "extensions/shortcuts-service/ZEBShortcutsService.h"
#include "platform/bookmark/ZEBBookmark.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "platform/shortcuts/ZEBShortcutsServiceProtocol.h"

#include <QCborArray>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using ZEBTestSupport::waitUntil;
namespace P = ZEBShortcutsServiceProtocol;
namespace F = ZEBShortcutsFixture;

namespace {

// The service in this process, so that its delays run on a virtual clock.
class ShortcutsServiceClockTest : public ::testing::Test
{
protected:
    void SetUp() override { m_clock.install(); }
    void TearDown() override { F::removeAll(); }

    std::shared_ptr<std::optional<QCborArray>> send(const QString &op, const QCborArray &args)
    {
        auto answer = std::make_shared<std::optional<QCborArray>>();
        ZEBIPCRequest request;
        request.operation = op;
        request.arguments = args;
        request.wantsReply = true;
        request.reply = [answer](const QCborArray &values) { *answer = values; };
        m_service.handle(request);
        return answer;
    }

    QCborArray ask(const QString &op, const QCborArray &args)
    {
        auto answer = send(op, args);
        EXPECT_TRUE(waitUntil([&] { return answer->has_value(); }));
        return answer->value_or(QCborArray());
    }

    QColor cachedIconColour(const QString &name)
    {
        const QCborArray reply = ask(P::updateShortcutsWithNames, {QCborArray{name}, QCborArray{true}, QCborValue()});
        const QString path = ZEBBookmark::resolve(reply.at(0).toArray().at(0).toByteArray()).path;
        return QImage(path).pixelColor(36, 36);
    }

    ZEBVirtualClock m_clock;
    ZEBShortcutsService m_service{ZEBShortcutsBackend(), ZEBShortcutIconCache()};
};

QImage filled(QColor colour)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

} // namespace

TEST_F(ShortcutsServiceClockTest, CachedIconsServeFor14400SecondsAndTheSingleIconIsAlwaysFresh)
{
    const QString folder = F::make("Pic", false, filled(Qt::red));
    m_service.setClientCount(1);
    EXPECT_EQ(cachedIconColour("Pic"), QColor(Qt::red));
    filled(Qt::blue).save(folder + "/icon.png", "PNG");

    m_clock.advance(14399);
    EXPECT_EQ(cachedIconColour("Pic"), QColor(Qt::red)) << "14399 s old: still fresh";
    m_clock.advance(2);
    EXPECT_EQ(cachedIconColour("Pic"), QColor(Qt::blue)) << "14401 s old: drawn again";

    filled(Qt::green).save(folder + "/icon.png", "PNG");
    const QCborArray single = ask(P::singleIconOfShortcutWithName, {"Pic"});
    EXPECT_EQ(QImage(ZEBBookmark::resolve(single.at(0).toByteArray()).path).pixelColor(36, 36), QColor(Qt::green));
}

TEST_F(ShortcutsServiceClockTest, RunsThatOutliveTheirTimeAreEndedAndFail)
{
    F::makeWithScript("Sleeper", QStringLiteral("touch \"$HOME/began-$$\"\nexec sleep 100000"), true);
    m_service.setClientCount(1);
    const auto started = [] { return !QDir::home().entryList({"began-*"}, QDir::Files).isEmpty(); };

    auto noInput = send(P::runShortcutWithName, {"Sleeper", ""});
    ASSERT_TRUE(waitUntil(started, 30000));
    auto queued = send(P::shortcutExistsWithName, {"Sleeper"});
    m_clock.advance(ZEBShortcutsService::noInputRunLimitSeconds - 1);
    ZEBTestSupport::drainMainQueue();
    EXPECT_FALSE(noInput->has_value());
    m_clock.advance(2);
    ASSERT_TRUE(waitUntil([&] { return noInput->has_value() && queued->has_value(); }));
    EXPECT_EQ(**noInput, QCborArray{false});
    EXPECT_EQ(**queued, QCborArray{true});

    for (const QString &began : QDir::home().entryList({"began-*"}, QDir::Files))
        QFile::remove(QDir::home().filePath(began));
    auto withText = send(P::runShortcutWithName, {"Sleeper", "text"});
    ASSERT_TRUE(waitUntil(started, 30000));
    m_clock.advance(P::runLimitSeconds - 1);
    ZEBTestSupport::drainMainQueue();
    EXPECT_FALSE(withText->has_value()) << "text runs get six hours";
    m_clock.advance(2);
    ASSERT_TRUE(waitUntil([&] { return withText->has_value(); }));
    EXPECT_EQ(**withText, QCborArray{false});
}

TEST_F(ShortcutsServiceClockTest, EndsAfterAMinuteWithoutClientsOrWork)
{
    int exits = 0;
    QObject::connect(&m_service, &ZEBShortcutsService::exitRequested, [&](int status) {
        EXPECT_EQ(status, 0);
        ++exits;
    });
    m_service.setClientCount(1);
    m_clock.advance(600);
    EXPECT_EQ(exits, 0) << "a connected client keeps the service";
    m_service.setClientCount(0);
    m_clock.advance(59);
    EXPECT_EQ(exits, 0);
    m_service.setClientCount(1);
    m_service.setClientCount(0);
    m_clock.advance(59);
    EXPECT_EQ(exits, 0) << "the minute starts again when the last client leaves";
    m_clock.advance(2);
    EXPECT_EQ(exits, 1);

    send(P::terminateWithNoReply, {});
    ASSERT_TRUE(waitUntil([&] { return exits == 2; }));
}
