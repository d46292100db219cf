/*
 * Posts notifications and launcher badges over D-Bus to a test server and compares what the server
 * received with what the center reports. A request goes out through addNotificationRequest, its
 * handler tells success or failure, and the server's actions and dismissals come back as signals
 * carrying the request's identifier. The tests also follow each picture file, which the center
 * deletes once its notification is replaced, closed, withdrawn or refused, or the center itself is
 * destroyed. The server, or a bare private bus, has to exist before the center is made on the
 * session bus.
 */
#include "platform/notifications/ZEBDockBadge.h"
#include "platform/notifications/ZEBNotificationCenter.h"
#include "ZEBTestNotificationServer.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestSupport.h"

#include "CorvaneBuildConfig.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using ZEBTestSupport::waitUntil;

namespace {

// The subtitle holds both tags and an ampersand, so the body the server receives shows whether it
// was escaped. The identifier is repeated in userInfo, where a test can recognise it when an
// action comes back.
ZEBNotificationRequest finishedRequest(const QString &id, const QString &imagePath = {})
{
    ZEBNotificationRequest request;
    request.identifier = id;
    request.title = QStringLiteral("Download finished");
    request.subtitle = QStringLiteral("<b>a&b</b>.zip (2 MB)");
    request.categoryIdentifier = QStringLiteral("finished");
    request.userInfo = {{QStringLiteral("notificationType"), 1}, {QStringLiteral("referenceID"), id}};
    request.imagePath = imagePath;
    return request;
}

// The content is no real picture; the tests look at whether the file exists and which path is
// sent.
QString makeImage(const QTemporaryDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("png");
    return path;
}

// Waits for the completion handler. A null ZEBError means success, and an empty optional means
// that no answer came in time, so comparing the result with ZEBError() fails on an error and on a
// timeout alike.
std::optional<ZEBError> post(ZEBNotificationCenter &center, const ZEBNotificationRequest &request)
{
    std::optional<ZEBError> result;
    center.addNotificationRequest(request, [&](const ZEBError &error) { result = error; });
    waitUntil([&] { return result.has_value(); });
    return result;
}

} // namespace

TEST(NotificationCenter, ShowsReplacesAndTracesActionsBackToTheRequest)
{
    ZEBTestNotificationServer server({"actions", "body", "body-markup"});
    ASSERT_TRUE(server.isRegistered());
    ZEBNotificationCenter center(QDBusConnection::sessionBus());
    // Two categories are registered, and the request names "finished"; the Retry button of the
    // other must not appear among its actions.
    center.setNotificationCategories({{"finished", {{"show", "Show"}}}, {"failed", {{"retry", "Retry"}}}});
    QTemporaryDir dir;
    const QString first = makeImage(dir, "first.png"), second = makeImage(dir, "second.png");

    ASSERT_EQ(post(center, finishedRequest("REC-1", first)), ZEBError());
    ASSERT_EQ(server.shown().size(), 1u);
    const auto &shown = server.shown().begin()->second;
    EXPECT_EQ(shown.summary, "Download finished");
    EXPECT_EQ(shown.body, "&lt;b&gt;a&amp;b&lt;/b&gt;.zip (2 MB)") << "outside names are text, never markup";
    // Actions travel as a flat list of key and label pairs: "default" with an empty label, then
    // "show" with "Show".
    EXPECT_EQ(shown.actions, (QStringList{"default", "", "show", "Show"}));
    EXPECT_EQ(shown.hints.value("image-path").toString(), QUrl::fromLocalFile(first).toString());
    EXPECT_EQ(shown.appIcon, CORVANE_IDENTIFIER_PREFIX) << "the installed icon's name until the app gives a file";
    // Copied now, because the entry is compared again after the second post, and the later steps
    // need the number.
    const uint id = shown.id;

    center.setApplicationIcon(QStringLiteral("/opt/Corvane.app/Contents/Resources/icons/hicolor/128x128/apps/at.halvorn.Corvane.png"));
    ASSERT_EQ(post(center, finishedRequest("REC-1", second)), ZEBError());
    // The server was called twice yet shows one notification under the old number, so the second
    // call was a replacement and not a close followed by a new one.
    EXPECT_EQ(server.notifyCount(), 2);
    EXPECT_EQ(server.shown().begin()->second.appIcon,
              "file:///opt/Corvane.app/Contents/Resources/icons/hicolor/128x128/apps/at.halvorn.Corvane.png");
    EXPECT_EQ(server.shown().size(), 1u) << "a newer notification for the same request replaces the older";
    EXPECT_EQ(server.shown().begin()->first, id);
    // The first picture goes as soon as the second request has taken its place.
    EXPECT_FALSE(QFile::exists(first));
    ASSERT_EQ(center.deliveredNotifications().size(), 1);

    QStringList actions;
    QObject::connect(&center, &ZEBNotificationCenter::actionInvoked,
                     [&](const QString &identifier, const QString &action, const QVariantMap &userInfo) {
                         // The third value is read from userInfo, which shows that the whole
                         // request is found again from the server's number.
                         actions << identifier << action << userInfo.value("referenceID").toString();
                     });
    server.invokeAction(id, "show");
    ASSERT_TRUE(waitUntil([&] { return !actions.isEmpty(); }));
    EXPECT_EQ(actions, (QStringList{"REC-1", "show", "REC-1"}));

    QStringList closed;
    QObject::connect(&center, &ZEBNotificationCenter::notificationClosed, [&](const QString &i) { closed << i; });
    // A dismissal on the server's side must reach the center, which then drops its record and the
    // picture.
    server.dismiss(id);
    ASSERT_TRUE(waitUntil([&] { return !closed.isEmpty(); }));
    EXPECT_EQ(closed, QStringList{"REC-1"});
    EXPECT_TRUE(center.deliveredNotifications().isEmpty());
    EXPECT_FALSE(QFile::exists(second)) << "the image goes with its notification";
}

TEST(NotificationCenter, RemovingByIdentifierClosesOnTheServer)
{
    // Made without a list of capabilities; the unescaped body expected below shows that it does
    // not announce markup.
    ZEBTestNotificationServer server;
    ZEBNotificationCenter center(QDBusConnection::sessionBus());
    QTemporaryDir dir;
    const QString image = makeImage(dir, "a.png");
    ASSERT_EQ(post(center, finishedRequest("A", image)), ZEBError());
    ASSERT_EQ(post(center, finishedRequest("B")), ZEBError());
    EXPECT_EQ(server.shown().begin()->second.body, "<b>a&b</b>.zip (2 MB)") << "a plain-text server gets the text as is";
    // An identifier that was never posted is passed along and must not disturb the removal of A.
    center.removeDeliveredNotificationsWithIdentifiers({"A", "unknown"});
    ASSERT_TRUE(waitUntil([&] { return server.shown().size() == 1; }));
    EXPECT_FALSE(QFile::exists(image));
    ASSERT_EQ(center.deliveredNotifications().size(), 1);
    EXPECT_EQ(center.deliveredNotifications().first().identifier, "B");

    // A replacement sent before the server numbered the first still replaces it.
    center.addNotificationRequest(finishedRequest("D"));
    // The first D was not waited for, so this one is sent while its number is still unknown. B and
    // one D remain on screen, after four calls in all: A, B, D and D.
    ASSERT_EQ(post(center, finishedRequest("D")), ZEBError());
    EXPECT_EQ(server.shown().size(), 2u);
    EXPECT_EQ(server.notifyCount(), 4);
    center.removeDeliveredNotificationsWithIdentifiers({"D"});
    ASSERT_TRUE(waitUntil([&] { return server.shown().size() == 1; }));

    // Withdrawn before the server answered: closed as soon as its number is known.
    center.addNotificationRequest(finishedRequest("C"));
    center.removeAllDeliveredNotifications();
    EXPECT_TRUE(center.deliveredNotifications().isEmpty());
    // The call count is part of the condition because the screen could be empty before C arrives.
    // C has to be the fifth call and then be closed, along with B, which was still showing.
    EXPECT_TRUE(waitUntil([&] { return server.shown().empty() && server.notifyCount() == 5; }));
}

TEST(NotificationCenter, WithdrawnBeforeTheServerWasAskedAnythingNeverShows)
{
    ZEBTestNotificationServer server;
    ZEBNotificationCenter center(QDBusConnection::sessionBus());
    QTemporaryDir dir;
    const QString image = makeImage(dir, "early.png");
    // The first request of a process waits for the server's capabilities.
    std::optional<ZEBError> result;
    // The handler is given here without waiting, so the request is still held back when it is
    // withdrawn on the next line.
    center.addNotificationRequest(finishedRequest("EARLY", image), [&](const ZEBError &error) { result = error; });
    center.removeDeliveredNotificationsWithIdentifiers({"EARLY"});
    ASSERT_TRUE(result.has_value()) << "the withdrawn request is answered at once";
    // The withdrawn request is answered with an error, not with success.
    EXPECT_TRUE(*result);
    ASSERT_EQ(post(center, finishedRequest("LATER")), ZEBError());
    // The one call is LATER's; EARLY never reached the server, even after the capabilities were
    // known.
    EXPECT_EQ(server.notifyCount(), 1);
    EXPECT_EQ(server.shown().size(), 1u);
    EXPECT_FALSE(QFile::exists(image));
}

TEST(NotificationCenter, WithoutAServerTheRequestFailsAndLeavesNothingBehind)
{
    // Starts a bus without putting a notification server on it, so the request has nobody to go
    // to.
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    ZEBNotificationCenter center(QDBusConnection::sessionBus());
    QTemporaryDir dir;
    const QString image = makeImage(dir, "a.png");
    const auto error = post(center, finishedRequest("A", image));
    // An error has to arrive; a handler that is never called would leave the optional empty.
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isNull());
    EXPECT_TRUE(center.deliveredNotifications().isEmpty());
    EXPECT_FALSE(QFile::exists(image));
}

TEST(NotificationCenter, TextIsEscapedWhileTheServersMarkupSupportIsUnknown)
{
    // One server setup and the body expected from it. When capabilitiesFail is set the server
    // refuses to tell its capabilities, and the text must be escaped whatever it really supports.
    struct Case {
        QStringList capabilities;
        bool capabilitiesFail;
        QString body;
    };
    const Case cases[] = {
        {{"actions", "body", "body-markup"}, true, "&lt;b&gt;a&amp;b&lt;/b&gt;.zip (2 MB)"},
        {{"actions", "body"}, true, "&lt;b&gt;a&amp;b&lt;/b&gt;.zip (2 MB)"},
        {{"actions", "body"}, false, "<b>a&b</b>.zip (2 MB)"}, // known not to read markup
    };
    for (const Case &c : cases) {
        ZEBTestNotificationServer server(c.capabilities);
        ASSERT_TRUE(server.isRegistered());
        server.setCapabilitiesFail(c.capabilitiesFail);
        ZEBNotificationCenter center(QDBusConnection::sessionBus());
        ASSERT_EQ(post(center, finishedRequest("A")), ZEBError());
        // A second request, sent after the capabilities were asked for, has to be treated like the
        // first.
        ASSERT_EQ(post(center, finishedRequest("B")), ZEBError());
        ASSERT_EQ(server.shown().size(), 2u);
        for (const auto &[id, shown] : server.shown())
            EXPECT_EQ(shown.body, c.body) << c.capabilitiesFail;
    }
}

TEST(NotificationCenter, PicturesStillOnScreenGoWithTheCenter)
{
    ZEBTestNotificationServer server;
    // Held by pointer so that the test can destroy the center while the server is still there.
    auto center = std::make_unique<ZEBNotificationCenter>(QDBusConnection::sessionBus());
    QTemporaryDir dir;
    const QString shown = makeImage(dir, "shown.png"), waiting = makeImage(dir, "waiting.png");
    ASSERT_EQ(post(*center, finishedRequest("SHOWN", shown)), ZEBError());
    // Not waited for, so the center is destroyed with one notification shown and one still under
    // way.
    center->addNotificationRequest(finishedRequest("WAITING", waiting));
    ASSERT_TRUE(QFile::exists(shown));
    ASSERT_TRUE(QFile::exists(waiting));
    center.reset();
    EXPECT_FALSE(QFile::exists(shown));
    EXPECT_FALSE(QFile::exists(waiting));
}

TEST(DockBadge, AnnouncesTheCountToTheLauncher)
{
    ZEBTestNotificationServer dock;
    ZEBDockBadge::setBadgeLabel("3");
    ASSERT_TRUE(waitUntil([&] { return dock.badgeUpdateCount() == 1; }));
    EXPECT_EQ(dock.lastBadgeAppURI(), ZEBDockBadge::appURI());
    // The label is text, but the launcher is sent a number: "3" arrives as the count 3.
    EXPECT_EQ(dock.lastBadgeUpdate().value("count").toLongLong(), 3);
    EXPECT_TRUE(dock.lastBadgeUpdate().value("count-visible").toBool());
    EXPECT_EQ(ZEBDockBadge::badgeLabel(), "3");

    // An empty label takes the badge away by announcing it as not visible, which is a second
    // update and not silence.
    ZEBDockBadge::setBadgeLabel({});
    ASSERT_TRUE(waitUntil([&] { return dock.badgeUpdateCount() == 2; }));
    EXPECT_FALSE(dock.lastBadgeUpdate().value("count-visible").toBool());
}
