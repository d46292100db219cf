/*
 * Drives the update notice window, the updates settings pane and the answers given to the host,
 * with feeds and notes coming from the fixture's test server and timers from its clock. A case
 * usually prepares the server, calls a controller, and then waits for the reply before it looks at
 * widgets. The notice is one shared window reached through UpdateNoticeWindowController::shared(),
 * so a case that leaves it open relies on TearDown to close it. The pane's cases run on the same
 * fixture under a second name.
 */
#include "ZEBUpdatesTestFixture.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryHostProtocols.h"
#include "libraries/base/interface/ZEBViewAnimationOverlay.h"
#include "libraries/updates/releasenotes/gui/WhatsNewWindowController.h"
#include "libraries/updates/updatecheck/ReleaseNotesHostAnswers.h"
#include "libraries/updates/updatecheck/SettingsContentUpdatesViewController.h"
#include "libraries/updates/updatecheck/UpdateCheck.h"
#include "libraries/updates/updatecheck/UpdateCheckResources.h"
#include "libraries/updates/updatecheck/UpdateNoticeWindowController.h"
#include "platform/defaults/ZEBDefaults.h"

#include "ZEBTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTemporaryDir>

namespace {

class Notice : public ZEBUpdatesTest
{
protected:
    void SetUp() override
    {
        ZEBUpdatesTest::SetUp();
        // The lambda reads the member at the moment it is called, so a test changes the held keys
        // by plain assignment. It captures this fixture, which is why TearDown takes it out again.
        UpdateCheckModifiers::setSourceForTesting([this] { return modifiers; });
    }
    void TearDown() override
    {
        // The notice is closed first and the queue drained after it, because a closed window is
        // destroyed by queued work. Both happen before the modifier source and the base fixture
        // go, so nothing of this window reaches the next test.
        if (auto *notice = UpdateNoticeWindowController::shared())
            notice->close();
        ZEBTestSupport::drainMainQueue();
        UpdateCheckModifiers::setSourceForTesting({});
        ZEBUpdatesTest::TearDown();
    }
    static AvailableVersions versions(const QStringList &list)
    {
        // Lists are written newest first. The build is the version with a 0 added, so "4.2" gets
        // build "4.20", which is what the version line shows later.
        AvailableVersions out;
        for (const QString &v : list)
            out.append({v, v + QStringLiteral("0"), 802008000, true});
        return out;
    }
    UpdateNoticeContentViewController *showNotice(const QStringList &list, quint64 size = 0)
    {
        UpdateNoticeWindowController::show(versions(list), size);
        // Null when show() opened no window; callers assert the result before using it. The
        // pointer is of use just as long as the notice stays open.
        auto *notice = UpdateNoticeWindowController::shared();
        return notice ? notice->contentViewController() : nullptr;
    }
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

} // namespace

// An installed copy is left alone by the Updater; the notice says so before
// the user downloads.
TEST_F(Notice, AnInstalledCopySaysTheUpdateIsNotReplacedInPlace)
{
    // This is the version the subheadline names as the one the user has.
    NSApplication::setAppVersionMain("4.0");
    QTemporaryDir folder;
    const QString bundle = folder.path() + QStringLiteral("/Corvane.app");
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents")));
    // The libraries' texts stay where the test's own bundle has them.
    ASSERT_TRUE(QFile::link(ZEBBundle::mainBundle().resourcePath(), bundle + QStringLiteral("/Contents/Resources")));
    // The marker is an empty file, so its presence alone has to mark the copy as installed; there
    // is no content to read.
    QFile marker(bundle + QStringLiteral("/Contents/ManagedInstallation"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    // The bundle is swapped just around the show, so the notice must work out its text while
    // opening. The swap is undone before the first assertion on the result, since a failed ASSERT
    // leaves the test at once and would carry the temporary bundle into later tests.
    ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(bundle));
    auto *content = showNotice({"4.2"});
    ZEBBundle::setMainBundleForTesting(std::nullopt);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->subheadlineField()->text(),
              "Corvane 4.2 is available. You have version 4.0.\n\nThis copy of Corvane was installed for this computer "
              "(by a package or for all users), so it is not replaced in place: Download saves the new version in a folder "
              "for you to install, or update it the way it was installed.");
}

TEST_F(Notice, NamesTheAppAndBothVersionsAndBoundsTheVersionsMenu)
{
    NSApplication::setAppVersionMain("4.0");
    // Served before the notice opens, because opening it starts the request for the newest
    // version's notes.
    serveNotes("4.2", QJsonArray{noteJSON("4.2", "420")});
    auto *content = showNotice({"4.2", "4.1.1", "4.1"}, 5242880);
    ASSERT_TRUE(content);
    auto *window = UpdateNoticeWindowController::shared();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Corvane");
    // Qt puts its default title bar buttons on a window unless CustomizeWindowHint is set, so the
    // two missing hints mean something only together with the third check.
    EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_EQ(window->property("collectionBehavior").toInt(), 261);
    EXPECT_EQ(content->subheadlineField()->text(), "Corvane 4.2 is available. You have version 4.0.");
    // Plain text keeps Qt from reading markup into a version string.
    EXPECT_EQ(content->subheadlineField()->textFormat(), Qt::PlainText);
    // Sizes are decimal: 5242880 / 1000000 is 5.24, shown as 5.2. Counting in 1024s would give
    // 5.0.
    EXPECT_EQ(content->downloadButton()->toolTip(), "Download size: 5.2 MB");
    // The lower bound of the versions menu is the last entry of the list passed in.
    EXPECT_EQ(content->lowestVersionToAllowForSelection(), QString("4.1"));
    EXPECT_TRUE(content->versionButton()->isVisible());
    // Build 4.20 is the one made by versions(), not the 420 of the served note, so the line is
    // filled from the list without waiting for the notes.
    EXPECT_EQ(content->versionField()->text(), "Version 4.2 (4.20)");
    EXPECT_TRUE(content->isBeforeUpdate());
    // The notice stays in its before-update state even when told otherwise.
    content->setIsBeforeUpdate(false);
    EXPECT_TRUE(content->isBeforeUpdate());

    // The spinner turns until the newest notes arrive.
    EXPECT_FALSE(content->tableView()->isVisibleTo(content));
    ASSERT_TRUE(waitFor([&] { return content->tableView()->isVisibleTo(content); }));
    EXPECT_FALSE(content->loadingIndicator()->isVisibleTo(content));
    // The served note has a headline and no change lists, which leaves the header row alone.
    EXPECT_EQ(content->tblLayout(), QStringList{"HDL"});

    content->downloadUpdate();
    EXPECT_EQ(handOff.versions, QStringList{"4.2"});
    EXPECT_TRUE(window->isVisible()) << "Download leaves the notice open";
}

TEST_F(Notice, OneVersionHidesTheVersionsButtonAndAZeroSizeKeepsTheTooltip)
{
    // No notes are served in this test, so the table has nothing to show. A size of 0 counts as
    // unknown and sets no tooltip.
    auto *content = showNotice({"3.0"}, 0);
    ASSERT_TRUE(content);
    EXPECT_FALSE(content->versionButton()->isVisibleTo(content));
    EXPECT_FALSE(content->versionButton()->isEnabled());
    EXPECT_EQ(content->lowestVersionToAllowForSelection(), QString("3.0"));
    EXPECT_TRUE(content->downloadButton()->toolTip().isEmpty());
    // Notes that never load leave the spinner turning.
    EXPECT_TRUE(content->loadingIndicator()->isVisibleTo(content));
}

TEST_F(Notice, OnlyOptionAloneIgnoresTheVersion)
{
    // The keypad flag is tolerated beside Option, while Shift or Control beside it turns the
    // ignoring off.
    const struct {
        Qt::KeyboardModifiers held;
        bool ignores;
    } cases[] = {
        {Qt::AltModifier, true},
        {Qt::AltModifier | Qt::KeypadModifier, true},
        {Qt::AltModifier | Qt::ShiftModifier, false},
        {Qt::AltModifier | Qt::ControlModifier, false},
        {Qt::NoModifier, false},
    };
    for (const auto &c : cases) {
        // Clears what an earlier case stored; otherwise a case that must not ignore would find the
        // old "3.1".
        AppDefaults().removeObject(defaults_UpdaterLastIgnoredVersion);
        auto *content = showNotice({"3.1", "3.0"});
        ASSERT_TRUE(content);
        EXPECT_EQ(content->askLaterButton()->text(), "Ask Later");
        // The fixture's source and the event carry the same keys, so the case holds whichever of
        // the two the window asks.
        modifiers = c.held;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, c.held);
        // sendEvent delivers before it returns, so the button's new title can be read on the next
        // line.
        QApplication::sendEvent(UpdateNoticeWindowController::shared(), &press);
        EXPECT_EQ(content->askLaterButton()->text(), c.ignores ? "Ignore This Version" : "Ask Later") << int(c.held);
        // shared() turns null as soon as the notice closes, but the object lives until the queue
        // is drained. The QPointer is what shows the second step.
        QPointer<UpdateNoticeWindowController> window = UpdateNoticeWindowController::shared();
        content->askLater();
        // The ignored version is the first of the list, 3.1, not the 3.0 behind it.
        EXPECT_EQ(AppDefaults().string(defaults_UpdaterLastIgnoredVersion), c.ignores ? "3.1" : "") << int(c.held);
        EXPECT_EQ(UpdateNoticeWindowController::shared(), nullptr) << "closed either way";
        ZEBTestSupport::drainMainQueue();
        EXPECT_TRUE(window.isNull()) << "and gone";
        modifiers = Qt::NoModifier;
    }
}

TEST_F(Notice, AShowWhileOpenReplacesTheListInTheSameWindow)
{
    // A second show reuses both the window and its content controller, so pointers taken from the
    // first stay good.
    auto *first = showNotice({"3.0"});
    auto *window = UpdateNoticeWindowController::shared();
    auto *second = showNotice({"3.2", "3.1"});
    EXPECT_EQ(first, second);
    EXPECT_EQ(UpdateNoticeWindowController::shared(), window);
    // 2.1 is the running version the fixture supplies when a test sets none.
    EXPECT_EQ(second->subheadlineField()->text(), "Corvane 3.2 is available. You have version 2.1.");
    EXPECT_TRUE(second->versionButton()->isEnabled());
    UpdateNoticeWindowController::show({}, 0);
    EXPECT_EQ(second->availableVersions().size(), 2) << "an empty list changes nothing";
    // Doubling the argument from 600 to 1200 adds just 10 to the height.
    EXPECT_EQ(UpdateNoticeWindowController::windowHeight(600), 400);
    EXPECT_EQ(UpdateNoticeWindowController::windowHeight(1200), 410);
}

using UpdatesPane = Notice;

TEST_F(UpdatesPane, CheckNowOpensTheNoticeForNewerVersionsWhateverWasIgnored)
{
    // The ignored version is the very one the feed offers, so the notice can open only if a check
    // by hand disregards it.
    AppDefaults().setString(defaults_UpdaterLastIgnoredVersion, "3.0");
    serveFeed({vers("3.0", "300")});
    std::unique_ptr<SettingsContentUpdatesViewController> pane(SettingsContentUpdatesViewController::newUpdateSettingsViewController());
    pane->show();
    EXPECT_EQ(pane->explainField()->text(), "Corvane looks for a new version once a day and tells you when one is available.");
    EXPECT_EQ(pane->checkNowButton()->text(), "Check Now");
    pane->checkNow();
    // The button is disabled and retitled inside checkNow() itself, before any reply, which blocks
    // a second click during the check.
    EXPECT_FALSE(pane->checkNowButton()->isEnabled());
    EXPECT_EQ(pane->checkNowButton()->text(), "Checking…");
    ASSERT_TRUE(waitFor([] { return UpdateNoticeWindowController::shared() != nullptr; }));
    EXPECT_TRUE(pane->checkNowButton()->isEnabled());
    EXPECT_EQ(pane->checkNowButton()->text(), "Check Now");
}

TEST_F(UpdatesPane, NoUpdateSaysSoOnTheButtonShakesAndRestoresAfterOneAndAHalfSeconds)
{
    serveFeed({});
    std::unique_ptr<SettingsContentUpdatesViewController> pane(SettingsContentUpdatesViewController::newUpdateSettingsViewController());
    pane->show();
    pane->checkNow();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return pane->checkNowButton()->text() == "You're up to date"; }));
    EXPECT_FALSE(pane->checkNowButton()->isEnabled());
    EXPECT_TRUE(ZEBViewAnimationOverlay::running(pane->checkNowButton(), "shake"));
    EXPECT_EQ(UpdateNoticeWindowController::shared(), nullptr);
    // The clock stands at 1.4 seconds here and at 1.51 after the next step, one on each side of
    // the 1.5 second restore.
    clock.advance(1.4);
    EXPECT_FALSE(pane->checkNowButton()->isEnabled());
    clock.advance(0.11);
    EXPECT_TRUE(pane->checkNowButton()->isEnabled());
    EXPECT_EQ(pane->checkNowButton()->text(), "Check Now");
}

TEST_F(UpdatesPane, NothingHappensOnceThePaneIsGone)
{
    // The gate holds the server's answer back, so the pane can be deleted while its check is still
    // under way.
    ZEBRequestGate gate;
    gate.close();
    server.route(feedPath(), [&gate](const ZEBTestHttpRequest &) {
        gate.waitWhileClosed();
        ZEBTestHttpResponse r;
        r.body = feedJSON({});
        return r;
    });
    auto *pane = SettingsContentUpdatesViewController::newUpdateSettingsViewController();
    pane->show();
    pane->checkNow();
    // Waits until the request sits in the handler; deleting the pane earlier could miss the case
    // of a reply arriving late.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return gate.waiting() == 1; }));
    delete pane;
    gate.open();
    // The fetch outlives the pane and runs to its end. Waiting for that also keeps the gate,
    // captured by reference, alive as long as the handler uses it.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([] { return !UpdateManager::isFetchingFeed(); }));
    EXPECT_EQ(clock.pendingCount(), 0) << "no restore timer for a pane that is gone";
    EXPECT_EQ(UpdateNoticeWindowController::shared(), nullptr);
}

namespace {
class WidthHost : public QObject, public UIHelper_ViewControllerWidth
{
public:
    double desiredWidth() override { return 640; }
};
} // namespace

TEST_F(UpdatesPane, TakesTheHostsWidthWhenItGivesOne)
{
    std::unique_ptr<SettingsContentUpdatesViewController> plain(ZEBLibraryUpdateCheck::updateSettingsViewController());
    plain->show();
    // 520 is the pane's own width, used while no host supplies one.
    EXPECT_EQ(plain->width(), 520);
    WidthHost host;
    ZEBLibrary::setHostApplication(&host);
    std::unique_ptr<SettingsContentUpdatesViewController> sized(SettingsContentUpdatesViewController::newUpdateSettingsViewController());
    sized->show();
    EXPECT_EQ(sized->width(), 640);
    // The host is a local object, so the library must let go of it before the test returns.
    ZEBLibrary::setHostApplication(nullptr);
}

TEST_F(Notice, RendersTheNewestVersionsNotes)
{
    QJsonObject fixture = noteJSON("3.0", "300");
    fixture.insert("featureStrings", QJsonArray{changeJSON("Send links to several computers at once")});
    fixture.insert("bugfixStrings", QJsonArray{changeJSON("The badge no longer sticks at 1")});
    serveNotes("3.0", QJsonArray{fixture});
    auto *content = showNotice({"3.0"}, 1200000);
    ASSERT_TRUE(content);
    ASSERT_TRUE(waitFor([&] { return content->tableView()->isVisibleTo(content); }));
    auto *window = UpdateNoticeWindowController::shared();
    QStringList texts;
    // findChildren also returns hidden labels; the filter keeps those that show whenever the
    // window does.
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (label->isVisibleTo(window))
            texts.append(label->text());
    }
    for (const char *expected : {"A new version is available", "Headline 3.0", "New Features", "Bug Fixes",
                                 "Send links to several computers at once", "The badge no longer sticks at 1"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
    QDir().mkpath(CORVANE_TEST_ARTIFACTS_DIR);
    EXPECT_TRUE(window->grab().save(QStringLiteral(CORVANE_TEST_ARTIFACTS_DIR "/update-notice.png")));
}

TEST_F(Notice, TheHostsAnswersReachTheFeedTheNoticeAndWhatsNew)
{
    std::optional<bool> newer;
    ReleaseNotesHostAnswers::performUpdate(); // nothing known yet: a beep, no notice
    EXPECT_EQ(UpdateNoticeWindowController::shared(), nullptr);
    serveFeed({});
    // The empty optional means "no answer yet", which a plain bool could not tell from "nothing
    // newer".
    ReleaseNotesHostAnswers::checkForUpdates([&](bool found) { newer = found; });
    ASSERT_TRUE(waitFor([&] { return newer.has_value(); }));
    EXPECT_FALSE(*newer);
    // Without the reset the next wait would end at once on the old answer.
    newer.reset();
    serveFeed({vers("3.0", "300")});
    ReleaseNotesHostAnswers::checkForUpdates([&](bool found) { newer = found; });
    ASSERT_TRUE(waitFor([&] { return newer.has_value(); }));
    EXPECT_TRUE(*newer);
    // Opens the notice with what the last check found, which is why the same call did nothing at
    // the start.
    ReleaseNotesHostAnswers::performUpdate();
    ASSERT_TRUE(UpdateNoticeWindowController::shared());
    EXPECT_EQ(UpdateNoticeWindowController::shared()->contentViewController()->availableVersions().first().version, "3.0");
    EXPECT_EQ(UpdateNoticeWindowController::shared()->contentViewController()->fileSize(), 5242880u);

    std::optional<bool> shown;
    serveNotes("2.1", QJsonArray{noteJSON("2.1", "210")});
    ReleaseNotesHostAnswers::showReleaseNotes([&](bool s) { shown = s; });
    ASSERT_TRUE(waitFor([&] { return shown.has_value(); }));
    EXPECT_TRUE(*shown);
    // The fixture's TearDown closes the notice but not this second window.
    WhatsNewWindowController::resetForTesting();
}
