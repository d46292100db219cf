#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBDeliveredNotifications.h"
#include "model/ZEBLocalDownload.h"
#include "model/rules/ZEBUserNotificationPoster.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/notifications/ZEBDockBadge.h"
#include "platform/notifications/ZEBNotificationCenter.h"
#include "ZEBTestCloudController.h"
#include "ZEBTestNotificationServer.h"
#include "ZEBTestSupport.h"

#include "CorvaneBuildConfig.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using ZEBTestSupport::waitUntil;

namespace {

class PosterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.isRegistered());
        m_cloud.setAutoComplete(true);
        ZEBUserNotificationPoster::setApplicationHooks([this] { return m_active; }, [this] { ++m_attention; });
        setGates(true, true);
    }
    void TearDown() override
    {
        ZEBUserNotificationPoster::setApplicationHooks({}, {});
        // Let this test's server answer before the next test brings its own.
        waitUntil([] { return ZEBNotificationCenter::current().pendingRequestCount() == 0; }, 3000);
        ZEBNotificationCenter::current().removeAllDeliveredNotifications();
        ZEBDockBadge::setBadgeLabel({});
    }

    static void setGates(bool finished, bool failed)
    {
        ZEBDefaults::standard().setBool(ZEBUserNotificationPoster::showFinishedNotificationKey, finished);
        ZEBDefaults::standard().setBool(ZEBUserNotificationPoster::showFailedNotificationKey, failed);
    }

    static std::shared_ptr<ZEBDownload> download(const QString &id, const QString &app = {})
    {
        auto d = std::make_shared<ZEBDownload>();
        d->setRecordID(id);
        d->setFilename(QStringLiteral("report.pdf"));
        d->setFilesize(2048);
        d->setExternalAppUsedToDownload(app);
        return d;
    }

    std::vector<int> remoteTypes() const
    {
        std::vector<int> types;
        for (const auto &call : m_cloud.calls)
            types.push_back(call.type);
        return types;
    }

    // Lets the bus deliver what was sent; the poster never waits for answers.
    void settle() { waitUntil([] { return false; }, 150); }

    ZEBTestNotificationServer m_server;
    ZEBTestCloudController m_cloud;
    bool m_active = false;
    int m_attention = 0;
};

} // namespace

TEST_F(PosterTest, InTheForegroundOnlyTheCloudHearsAndTheBadgeStays)
{
    m_active = true;
    ZEBUserNotificationPoster::postDownloadFinishedNotificationForDownload(download("A"), true);
    settle();
    EXPECT_EQ(remoteTypes(), std::vector<int>{1});
    EXPECT_EQ(m_attention, 1);
    EXPECT_EQ(m_server.notifyCount(), 0);
    EXPECT_TRUE(ZEBDockBadge::badgeLabel().isEmpty());
    EXPECT_EQ(m_server.badgeUpdateCount(), 0);
}

TEST_F(PosterTest, SwitchedOffFinishedNotificationsLeaveOnlyTheCloudRecord)
{
    setGates(false, true);
    ZEBUserNotificationPoster::postDownloadFinishedAndOpenedInAppNotificationForDownload(download("A", "Viewer"), true);
    ZEBUserNotificationPoster::postDownloadFinishedInBrowserNotificationForDownload(download("B"), true);
    ZEBUserNotificationPoster::postDownloadFinishedInOwningAppNotificationForDownload(download("C"), true);
    settle();
    EXPECT_EQ(remoteTypes(), (std::vector<int>{5, 2, 4}));
    EXPECT_EQ(m_attention, 0);
    EXPECT_EQ(m_server.notifyCount(), 0);
    EXPECT_TRUE(ZEBDockBadge::badgeLabel().isEmpty());

    // The failed switch is separate.
    ZEBUserNotificationPoster::postDownloadFailedNotificationForDownload(download("D"), false);
    ASSERT_TRUE(waitUntil([&] { return m_server.notifyCount() == 1; }));
    EXPECT_EQ(m_attention, 1);
}

TEST_F(PosterTest, BackgroundOutcomesCountOnTheBadgeOnlyWhenAsked)
{
    for (const char *id : {"A", "B", "C"})
        ZEBUserNotificationPoster::postDownloadFinishedNotificationForDownload(download(id), true);
    ZEBUserNotificationPoster::postDownloadFailedOpeningInExternalAppNotificationForDownload(download("D"), false);
    ASSERT_TRUE(waitUntil([&] { return m_server.shown().size() == 4 && m_server.badgeUpdateCount() == 3; }));
    EXPECT_EQ(ZEBDockBadge::badgeLabel(), "3");
    EXPECT_EQ(m_server.lastBadgeUpdate().value("count").toLongLong(), 3);
    EXPECT_TRUE(m_server.lastBadgeUpdate().value("count-visible").toBool());
    EXPECT_EQ(remoteTypes(), (std::vector<int>{1, 1, 1, 6}));

    ZEBUserNotificationPoster::clearBadge();
    ASSERT_TRUE(waitUntil([&] { return m_server.badgeUpdateCount() == 4; }));
    EXPECT_TRUE(ZEBDockBadge::badgeLabel().isEmpty());
    EXPECT_FALSE(m_server.lastBadgeUpdate().value("count-visible").toBool());

    ZEBUserNotificationPoster::increaseBadge();
    ZEBUserNotificationPoster::increaseBadge();
    ZEBUserNotificationPoster::decreaseBadge();
    EXPECT_EQ(ZEBDockBadge::badgeLabel(), "1");
    ZEBUserNotificationPoster::decreaseBadge();
    EXPECT_TRUE(ZEBDockBadge::badgeLabel().isEmpty()) << "1 is cleared, never shown as 0";
}

TEST_F(PosterTest, NotificationsCarryIdentityCategoryAndUnknownAppText)
{
    ZEBUserNotificationPoster::postDownloadFailedOpeningInExternalAppNotificationForDownload(download("REC-7"), false);
    ASSERT_TRUE(waitUntil([&] { return m_server.shown().size() == 1; }));
    const auto &shown = m_server.shown().begin()->second;
    EXPECT_EQ(shown.body, "report.pdf (Unknown App)");
    EXPECT_EQ(shown.actions, (QStringList{"default", "", CORVANE_IDENTIFIER_PREFIX ".RetryDownload", "Retry"}));
    const auto delivered = ZEBNotificationCenter::current().deliveredNotifications();
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered.first().identifier, "REC-7");
    EXPECT_EQ(delivered.first().categoryIdentifier, CORVANE_IDENTIFIER_PREFIX ".DownloadFailedCategory");
    EXPECT_EQ(delivered.first().userInfo.value("notificationType").toInt(), 2);
    EXPECT_EQ(delivered.first().userInfo.value("referenceID").toString(), "REC-7");

    // A second notification for the same request replaces the first.
    ZEBUserNotificationPoster::postDownloadFailedNotificationForDownload(download("REC-7"), false);
    ASSERT_TRUE(waitUntil([&] { return m_server.notifyCount() == 2; }));
    EXPECT_EQ(m_server.shown().size(), 1u);
    EXPECT_EQ(m_server.shown().begin()->second.summary, "Download failed");

    // The record classes take it back by the request's identifier.
    ASSERT_NE(ZEBDeliveredNotifications::installed(), nullptr);
    std::vector<ZEBDeliveredNotifications::Notification> listed;
    ZEBDeliveredNotifications::installed()->getDeliveredNotifications([&](const auto &n) { listed = n; });
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].identifier, "REC-7");
    ZEBDeliveredNotifications::installed()->removeNotifications({"REC-7"});
    EXPECT_TRUE(waitUntil([&] { return m_server.shown().empty(); }));
}

TEST_F(PosterTest, AFailedDownloadTellsItsSizeAndWhatArrivedOnlyWhenItsSizeWasNeverKnown)
{
    struct Case {
        const char *name;
        bool local;
        qint64 filesize;
        quint64 arrived;
        const char *body;
    };
    const Case cases[] = {
        {"size never known", true, -1, 750000, "report.pdf (750 KB)"},
        {"cut short of its size", true, 2000000, 750000, "report.pdf (2.0 MB)"},
        {"size recorded as none", true, 0, 750000, "report.pdf (750 KB)"},
        {"nothing arrived", true, 2048, 0, "report.pdf (2 KB)"},
        {"of another computer", false, 2048, 0, "report.pdf (2 KB)"},
    };
    int n = 0;
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        std::shared_ptr<ZEBDownload> failed;
        if (test.local) {
            auto local = std::make_shared<ZEBLocalDownload>();
            local->setBytesLoaded(test.arrived);
            failed = local;
        } else {
            failed = std::make_shared<ZEBDownload>();
        }
        failed->setRecordID(QStringLiteral("size-%1").arg(++n));
        failed->setFilename(QStringLiteral("report.pdf"));
        failed->setFilesize(test.filesize);
        ZEBUserNotificationPoster::postDownloadFailedNotificationForDownload(failed, false);
        ASSERT_TRUE(waitUntil([&] { return m_server.notifyCount() == n; }));
        QString body;
        for (const auto &[id, shown] : m_server.shown())
            if (shown.body.startsWith(QStringLiteral("report.pdf")))
                body = shown.body;
        EXPECT_EQ(body, QString::fromUtf8(test.body));
        ZEBNotificationCenter::current().removeAllDeliveredNotifications();
        ASSERT_TRUE(waitUntil([&] { return m_server.shown().empty(); }));
    }
}

// A request of a link with a password is named in its notification as its
// row names it, by the user and host alone.
TEST_F(PosterTest, ANotificationNeverShowsThePasswordOfTheLink)
{
    const QStringList links = {QStringLiteral("http://user:secret@example.org/"),
                               QStringLiteral("https://user:secret@example.org:8443/")};
    int n = 0;
    for (const QString &text : links) {
        SCOPED_TRACE(text.toStdString());
        for (const bool named : {true, false}) {
            auto d = std::make_shared<ZEBLocalDownload>();
            d->setRecordID(QStringLiteral("pw-%1").arg(++n));
            d->setUrl(QUrl(text));
            // Named as a new request is, or not at all (a record another computer wrote).
            d->setFilename(named ? ZEBCorvaneCommons::filenameOfDownloadURL(d->url()) : QString());
            d->setFilesize(2048);
            if (n % 2)
                ZEBUserNotificationPoster::postDownloadFinishedNotificationForDownload(d, false);
            else
                ZEBUserNotificationPoster::postDownloadFailedNotificationForDownload(d, false);
            ASSERT_TRUE(waitUntil([&] { return m_server.notifyCount() == n; }));
            ASSERT_EQ(m_server.shown().size(), 1u);
            const auto &shown = m_server.shown().begin()->second;
            EXPECT_TRUE(shown.body.contains(QLatin1String("example.org"))) << shown.body.toStdString();
            EXPECT_FALSE(shown.body.contains(QLatin1String("secret")) || shown.summary.contains(QLatin1String("secret")))
                << shown.body.toStdString();
            ZEBNotificationCenter::current().removeAllDeliveredNotifications();
            ASSERT_TRUE(waitUntil([&] { return m_server.shown().empty(); }));
        }
    }
}

TEST_F(PosterTest, LocalDownloadsShowAPictureThatGoesWithTheNotification)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.png");
    QImage photo(400, 200, QImage::Format_RGB32);
    photo.fill(Qt::darkGreen);
    ASSERT_TRUE(photo.save(path));
    auto local = std::make_shared<ZEBLocalDownload>();
    local->setRecordID("REC-9");
    local->setFilename("photo.png");
    local->setLocalFileURL(QUrl::fromLocalFile(path));

    ZEBUserNotificationPoster::postDownloadFinishedNotificationForDownload(local, true);
    ASSERT_TRUE(waitUntil([&] { return m_server.shown().size() == 1; }));
    const auto &shown = m_server.shown().begin()->second;
    EXPECT_EQ(shown.actions.mid(2), (QStringList{CORVANE_IDENTIFIER_PREFIX ".ShowInFinder", "Show in Folder"}));
    const QString image = QUrl(shown.hints.value("image-path").toString()).toLocalFile();
    ASSERT_FALSE(image.isEmpty());
    EXPECT_NE(image, path);
    EXPECT_EQ(QImage(image).size(), QSize(128, 64)) << "a thumbnail of at most 128 pixels";
    EXPECT_EQ(QFile::permissions(image) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    m_server.dismiss(shown.id);
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(image); }));
    EXPECT_TRUE(QFile::exists(path));
}
