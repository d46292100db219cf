/*
 * Drives the onboarding window through its pages and on to the offer to import a rules backup. The
 * fixture keeps the account request's completion in pendingAnswer, so a test decides through
 * answer() when and how it is answered. Slides, the answer's timeout and the backup offer run on a
 * virtual clock and move when a test advances it. The splash, its alert and the preferences window
 * are shared objects, so TearDown() deletes what is left, and the loops over cases clear them
 * between rounds. The backup is first tested against a stub rules pane, then against the real one,
 * up to the stored rules.
 */
#include "app/onboarding/ZEBSplashScreenViewController.h"
#include "app/preferences/ZEBPreferencesWindowController.h"
#include "app/rules/ZEBImportReviewDialog.h"
#include "app/rules/ZEBRulesPane.h"
#include "app/rules/ZEBRulesPanePreferences.h"
#include "app/shell/ZEBLibraryIntegration.h"
#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBMakerLinks.h"
#include "libraries/updates/releasenotes/UpdateManager.h"
#include "model/reset/ZEBAppReset.h"
#include "model/rules/ZEBRule.h"
#include "model/rules/ZEBRuleLists.h"
#include "model/rules/ZEBRulesFile.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBVirtualClock.h"

#include "ZEBOpenedPages.h"
#include "ZEBAppShellHarness.h"
#include "ZEBTestSupport.h"

#include "CorvaneBuildConfig.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Splash = ZEBSplashScreenViewController;
using Prefs = ZEBPreferencesWindowController;

// The members are public because the case tables hold lambdas that take an OnboardingTest &. A
// test body belongs to a derived class, which may not reach protected members through a reference
// to the base.
class OnboardingTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        setUpLikeTheProgram();
        // Installed before any window exists, so that the timers of the splash start on this
        // clock.
        clock.install();
        // The store answers when the test says so.
        Splash::setAccountStatusSource([this](ZEBCloudDatabase::AccountStatusCompletion completion) {
            pendingAnswer = std::move(completion);
        });
    }

    // The windows go first, while the clock and the hooks they may use are still in place. The
    // hooks are then emptied because they capture this fixture or locals of a test that has ended.
    // The guards matter: sharedController() would build a new window just to have it deleted.
    void TearDown() override
    {
        if (Splash::isInstantiated())
            delete Splash::shared();
        if (QMessageBox *alert = Splash::backupAlert())
            delete alert;
        if (Prefs::isInstantiated())
            delete Prefs::sharedController();
        Prefs::installRulesPane({});
        Splash::setAccountStatusSource({});
        QDir(QFileInfo(ZEBAppReset::rulesBackupPath()).absolutePath()).removeRecursively();
        clock.uninstall();
        ZEBLibraryIntegration::resetForTesting();
    }

    // The completion is kept after the call, so it can also be delivered late, after the timeout.
    // A failed assertion here leaves this helper, not the calling test.
    void answer(ZEBCloudAccountStatus status, const ZEBError &error = ZEBError())
    {
        ASSERT_TRUE(pendingAnswer);
        pendingAnswer(status, error);
        ZEBTestSupport::drainMainQueue();
    }

    // Pages forward and lets the slide end.
    void page(Splash *splash, bool forward = true)
    {
        forward ? splash->next() : splash->previous();
        // Advancing by the full duration ends the slide, so a loop of page() calls starts each
        // slide with the one before it finished.
        clock.advance(Splash::pagingDurationSeconds);
        ZEBTestSupport::drainMainQueue();
    }

    static void press(QWidget *widget, int key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        // Delivered directly and at once, so the widget needs neither the focus nor an active
        // window. The event may live on the stack because sendEvent() does not take ownership.
        QApplication::sendEvent(widget, &event);
    }

    // The content is no real archive; it serves tests that look at whether the file exists. A test
    // that imports for real overwrites it. The checks are EXPECT because ASSERT cannot be used in
    // a function that returns a value.
    QString writeBackup()
    {
        const QString file = ZEBAppReset::rulesBackupPath();
        EXPECT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("rules");
        return file;
    }

    ZEBVirtualClock clock;
    ZEBCloudDatabase::AccountStatusCompletion pendingAnswer;
};

} // namespace

// Whichever comes first, the answer or the timeout, fixes the sequence for good. Both kinds of
// answer give seven pages and silence gives six.
TEST_F(OnboardingTest, TheAccountAnswerOrItsAbsenceDecidesThePagesOnce)
{
    struct Case {
        const char *name;
        std::function<void(OnboardingTest &)> act;
        Splash::Sequence expected;
        int pages;
    };
    const std::vector<Case> cases = {
        {"available", [](OnboardingTest &t) { t.answer(ZEBCloudAccountStatus::Available); }, Splash::Sequence::Available, 7},
        {"no account", [](OnboardingTest &t) { t.answer(ZEBCloudAccountStatus::NoAccount); },
         Splash::Sequence::Unavailable, 7},
        {"error", [](OnboardingTest &t) {
             t.answer(ZEBCloudAccountStatus::CouldNotDetermine, ZEBError(QStringLiteral("d"), 4, QStringLiteral("down")));
         },
         Splash::Sequence::Unavailable, 7},
        {"silence, then a late answer", [](OnboardingTest &t) {
             // The timeout passes first, so the Available answer after it must leave the sequence
             // at NoAnswer with its six pages.
             t.clock.advance(Splash::accountStatusTimeoutSeconds);
             t.answer(ZEBCloudAccountStatus::Available);
         },
         Splash::Sequence::NoAnswer, 6},
        {"an answer, then the timeout", [](OnboardingTest &t) {
             t.answer(ZEBCloudAccountStatus::NoAccount);
             t.clock.advance(5);
         },
         Splash::Sequence::Unavailable, 7},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Emptied so that answer() fails unless this round's splash has asked for itself; a
        // leftover completion would belong to the splash deleted in the round before.
        pendingAnswer = nullptr;
        ASSERT_TRUE(Splash::showSplash());
        Splash *splash = Splash::shared();
        EXPECT_EQ(splash->sequence(), Splash::Sequence::Pending);
        // Before the answer only the first page is there.
        EXPECT_FALSE(splash->nextBtn()->isVisible());
        test.act(*this);
        EXPECT_EQ(splash->sequence(), test.expected);
        EXPECT_EQ(splash->pageIdentifiers().size(), test.pages);
        EXPECT_EQ(splash->pageIdentifiers(), Splash::pagesForSequence(test.expected));
        EXPECT_EQ(splash->selectedIndex(), 0);
        // Makes the next showSplash() start from a new splash in the Pending state.
        delete splash;
    }
    EXPECT_TRUE(Splash::pagesForSequence(Splash::Sequence::Available).contains(QStringLiteral("splash3iCloudUsage")));
    EXPECT_FALSE(Splash::pagesForSequence(Splash::Sequence::NoAnswer).contains(QStringLiteral("splash6")));
}

TEST_F(OnboardingTest, PageHeightFollowsTheScreen)
{
    // The expected heights are the visible height less 210, capped at 600: 809 gives 599, 810 just
    // reaches 600, 700 gives 490, and 1200 would give 990 but stays at 600.
    const std::vector<std::pair<int, int>> cases = {{809, 599}, {810, 600}, {700, 490}, {1200, 600}};
    for (const auto &[visible, expected] : cases)
        EXPECT_EQ(Splash::pageHeightForVisibleHeight(visible), expected) << visible;
}

TEST_F(OnboardingTest, ButtonsAndKeysPageAndReturnOrEscapeContinues)
{
    Splash::showSplash();
    Splash *splash = Splash::shared();
    answer(ZEBCloudAccountStatus::Available);
    EXPECT_TRUE(splash->prevBtn()->isHidden());
    EXPECT_FALSE(splash->nextBtn()->isHidden());
    EXPECT_EQ(splash->selectedPage()->titleField()->text(), QStringLiteral("Your downloads, on this computer"));
    const QImage shot = splash->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // The picture is left beside the test program for a person to look at; whether saving worked
    // is not checked.
    shot.save(QCoreApplication::applicationDirPath() + QStringLiteral("/onboarding-first-page.png"));

    press(splash, Qt::Key_Right);
    // While the slide runs, neither button pages again.
    EXPECT_FALSE(splash->nextBtn()->isEnabled());
    clock.advance(Splash::pagingDurationSeconds);
    EXPECT_EQ(splash->selectedIndex(), 1);
    EXPECT_EQ(splash->selectedPage()->sbIdentifier(), QStringLiteral("splash2"));
    press(splash, Qt::Key_Left);
    clock.advance(Splash::pagingDurationSeconds);
    EXPECT_EQ(splash->selectedIndex(), 0);
    EXPECT_TRUE(splash->prevBtn()->isHidden());

    // Six steps lead from index 0 to index 6, the last of the seven pages of the Available
    // sequence.
    for (int i = 0; i < 6; ++i)
        page(splash);
    EXPECT_EQ(splash->selectedPage()->sbIdentifier(), QStringLiteral("splashEnd"));
    EXPECT_TRUE(splash->nextBtn()->isHidden());
    EXPECT_FALSE(splash->prevBtn()->isHidden());
    // Past the end nothing moves.
    press(splash, Qt::Key_Right);
    // Gives a slide that should not have started the time to finish, so that the index would show
    // it.
    clock.advance(1);
    EXPECT_EQ(splash->selectedIndex(), 6);

    // The end page arrives in two steps: texts, then links.
    auto *end = qobject_cast<ZEBSplashEndContentViewController *>(splash->selectedPage());
    ASSERT_NE(end, nullptr);
    // Starts the fade from zero. One second in, the texts are fully shown and the links still
    // hidden; 1.25 seconds later, at 2.25, the links are there too.
    end->startAnimation();
    EXPECT_EQ(end->textOpacity(), 0.0);
    clock.advance(1.0);
    EXPECT_EQ(end->textOpacity(), 1.0);
    EXPECT_EQ(end->buttonsOpacity(), 0.0);
    clock.advance(1.25);
    EXPECT_EQ(end->buttonsOpacity(), 1.0);

    // Return is pressed on the end page, and Escape on a fresh splash still waiting for its
    // account answer. The splash shown after the last key is left for TearDown().
    for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
        press(Splash::shared(), key);
        EXPECT_FALSE(Splash::isInstantiated()) << key;
        Splash::showSplash();
    }
}

TEST_F(OnboardingTest, ClosingKeepsTheWindowAndOffersNoBackup)
{
    // A backup has to exist, or the missing alert would prove nothing: the offer belongs to the
    // continue button, not to closing.
    writeBackup();
    Splash::showSplash();
    Splash *splash = Splash::shared();
    answer(ZEBCloudAccountStatus::NoAccount);
    page(splash);
    splash->close();
    clock.advance(5);
    EXPECT_EQ(Splash::backupAlert(), nullptr);
    EXPECT_TRUE(Splash::isInstantiated());
    Splash::showSplash();
    // The same object comes back with its seven pages, so the account answer is kept, but it
    // starts again at the first page.
    EXPECT_EQ(Splash::shared(), splash);
    EXPECT_EQ(splash->selectedIndex(), 0);
    EXPECT_EQ(splash->pageIdentifiers().size(), 7);
}

TEST_F(OnboardingTest, TheSyncSettingsButtonOpensThatPaneOfThePreferences)
{
    Splash::showSplash();
    Splash *splash = Splash::shared();
    // Without an account the second page is the one about the sync error, which carries the
    // settings button.
    answer(ZEBCloudAccountStatus::NoAccount);
    page(splash);
    ASSERT_EQ(splash->selectedPage()->sbIdentifier(), QStringLiteral("splash2iCloudError"));
    auto *settings = splash->selectedPage()->findChild<QPushButton *>(QStringLiteral("iCloudSettingsButton"));
    ASSERT_NE(settings, nullptr);
    settings->click();
    ASSERT_TRUE(Prefs::isInstantiated());
    Prefs *prefs = Prefs::sharedController();
    EXPECT_TRUE(prefs->isVisible());
    EXPECT_EQ(prefs->currentView(), prefs->paneAt(Prefs::ICloud));
}

TEST_F(OnboardingTest, TheSendingPageOffersTheCompanionAppsAndTheRulesPageItsTips)
{
    ZEBOpenedPages opened;
    Splash::showSplash();
    Splash *splash = Splash::shared();
    answer(ZEBCloudAccountStatus::Available);
    const struct
    {
        const char *page;
        const char *button;
    } rows[] = {{"splash2", "appStoreButton"}, {"splash4", "rulesTipsButton"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.page);
        // Pages on from where the row before stopped, so the rows must stand in page order. The
        // index limit ends the loop on the last page, and a missing page then fails the assertion
        // below instead of looping forever.
        while (splash->selectedPage()->sbIdentifier() != QLatin1String(row.page)
               && splash->selectedIndex() < int(splash->pageIdentifiers().size()) - 1)
            page(splash);
        ASSERT_EQ(splash->selectedPage()->sbIdentifier(), QLatin1String(row.page));
        auto *button = splash->selectedPage()->findChild<QPushButton *>(QLatin1String(row.button));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        const qsizetype before = opened.pages.size();
        button->click();
        ASSERT_EQ(opened.pages.size(), before + 1);
        EXPECT_EQ(opened.pages.last().scheme(), QStringLiteral("https"));
    }
    EXPECT_NE(opened.pages.value(0), opened.pages.value(1));
    // The same page as the app menu's entry for the companion apps.
    EXPECT_EQ(opened.pages.value(0), halvornCompanionAppsPageURL());
}

TEST_F(OnboardingTest, TheBackupGoesOnlyWhenDiscardedOrOnceItsRulesWereStored)
{
    QTemporaryDir outside;
    QFile keep(outside.filePath(QStringLiteral("keep.txt")));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();

    QList<QUrl> imported;
    struct Case {
        const char *name;
        bool rulesPane;
        // With no value the stub keeps silent, as an import that is never finished would; true or
        // false is passed on to the caller.
        std::optional<bool> stored; // what the import reports, if it ever does
        const char *button;
        bool backupRemains;
    };
    const std::vector<Case> cases = {
        {"discard", false, std::nullopt, "discardButton", false},
        {"import without a rules pane", false, std::nullopt, "importButton", true},
        {"import that stored the rules", true, true, "importButton", false},
        {"import cancelled or failed", true, false, "importButton", true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        imported.clear();
        Prefs::installRulesPane({});
        // The stub has a pane maker, no hook for showing, and an importer that notes the file. The
        // importer copies this round's result, while the list of files is shared and cleared for
        // each round.
        if (test.rulesPane)
            Prefs::installRulesPane({[](QWidget *) { return new QLabel; }, nullptr,
                                     [&, stored = test.stored](QWidget *, const QUrl &file, std::function<void(bool)> done) {
                                         imported << file;
                                         if (stored)
                                             done(*stored);
                                     }});
        // A preferences window from the round before would still hold that round's rules pane.
        if (Prefs::isInstantiated())
            delete Prefs::sharedController();
        const QString file = writeBackup();
        const QString folder = QFileInfo(file).absolutePath();
        // A link the user put inside the backup folder: it is neither followed nor removed.
        ASSERT_TRUE(QFile::link(outside.path(), folder + QStringLiteral("/link")));

        Splash::showSplash();
        Splash::shared()->continueButton()->click();
        EXPECT_FALSE(Splash::isInstantiated());
        // The offer is due half a second after continuing: nothing shows at 0.4 seconds, and the
        // alert is there at 0.5.
        clock.advance(0.4);
        EXPECT_EQ(Splash::backupAlert(), nullptr);
        clock.advance(0.1);
        QMessageBox *alert = Splash::backupAlert();
        ASSERT_NE(alert, nullptr);
        auto *button = alert->findChild<QPushButton *>(QString::fromLatin1(test.button));
        ASSERT_NE(button, nullptr);
        button->click();
        ZEBTestSupport::drainMainQueue();
        if (test.rulesPane)
            EXPECT_EQ(imported, QList<QUrl>{QUrl::fromLocalFile(file)});
        // The file goes after discarding or after an import that reported true. With no rules
        // pane, or with a report of false, it stays for another try.
        EXPECT_EQ(QFileInfo::exists(file), test.backupRemains);
        EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/link")).isSymLink());
        EXPECT_TRUE(QFileInfo::exists(keep.fileName()));
        // Takes away the link as well, which the next round creates under the same name;
        // QFile::link() fails when the name is taken. The link's target is left alone.
        QDir(folder).removeRecursively();
    }
}

TEST_F(OnboardingTest, NoBackupNoAlert)
{
    Splash::showSplash();
    Splash::shared()->continueButton()->click();
    // Twice the half second after which an existing backup would have been offered.
    clock.advance(1);
    EXPECT_EQ(Splash::backupAlert(), nullptr);
}

// The backup as a reset leaves it, imported through the real rules pane of the
// preferences: the folder goes once every rule in it is stored (by this import,
// or already before it), and only then.
TEST_F(OnboardingTest, ABackupImportedThroughTheRulesPaneIsRemovedOnceAllItsRulesAreStored)
{
    ZEBRulesPanePreferences::install();
    int sounds = 0;
    ZEBRulesPane::setImportSoundHandlerForTesting([&sounds] { ++sounds; });
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString viewer = dataHome + QStringLiteral("/applications/backup-viewer.desktop");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(viewer).absolutePath()));
    {
        QFile entry(viewer);
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Backup Viewer\nExec=/bin/true %u\n");
    }
    const QString linksKey = ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseTypeLinks);
    // Reads the rules back in their stored order, so the comparisons below check the order too:
    // magnet before ed2k, as in the archive.
    auto storedLinks = [&] {
        QStringList attributes;
        for (const ZEBRulePtr &rule : ZEBRule::rulesForBaseType(ZEBRuleBaseTypeLinks))
            attributes << rule->ruleAttribute();
        return attributes;
    };
    auto rule = [&](const char *scheme) {
        return ZEBRule::ruleWithType(ZEBRuleTypeURLScheme, QString::fromLatin1(scheme), QUrl::fromLocalFile(viewer));
    };
    const QStringList both{QStringLiteral("magnet"), QStringLiteral("ed2k")};
    // Looks among the window's children first, then among the top-level windows, and reports a
    // dialog only while it is visible. A closed review that is not yet deleted thus counts as
    // none.
    auto shownReview = [](Prefs *prefs) -> ZEBImportReviewDialog * {
        auto *review = prefs->findChild<ZEBImportReviewDialog *>(QStringLiteral("importReview"));
        if (!review)
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (widget->objectName() == QLatin1String("importReview"))
                    review = qobject_cast<ZEBImportReviewDialog *>(widget);
        return review && review->isVisible() ? review : nullptr;
    };

    struct Case {
        const char *name;
        QStringList storedBefore;
        std::optional<bool> agree; // the review's answer; none when no review shows
        QStringList storedAfter;
        bool folderRemains;
    };
    const std::vector<Case> cases = {
        {"refused", {}, false, {}, true},
        {"agreed", {}, true, both, false},
        {"every rule stored already", both, std::nullopt, both, false},
        {"one rule stored already, the other refused", {QStringLiteral("magnet")}, false, {QStringLiteral("magnet")},
         true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Each round starts with no stored link rules, whatever the one before has added.
        ZEBDefaults::standard().removeObject(linksKey);
        std::vector<ZEBRulePtr> before;
        for (const QString &scheme : test.storedBefore)
            before.push_back(rule(qPrintable(scheme)));
        if (!before.empty())
            ZEBRuleLists::appendRules(ZEBRuleBaseTypeLinks, before);
        ASSERT_EQ(storedLinks(), test.storedBefore);
        const QString file = writeBackup();
        const QString folder = QFileInfo(file).absolutePath();
        ZEBRulesFile::Contents contents;
        contents.linkRules = {rule("magnet"), rule("ed2k")};
        {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Replaces the placeholder text with a real archive of both rules, because the real
            // pane reads the file.
            out.write(ZEBRulesFile::archivedData(contents));
        }

        Splash::showSplash();
        Splash::shared()->continueButton()->click();
        clock.advance(Splash::backupOfferDelaySeconds);
        ASSERT_NE(Splash::backupAlert(), nullptr);
        Splash::backupAlert()->findChild<QPushButton *>(QStringLiteral("importButton"))->click();
        // Runs the work already due without moving the clock, then lets Qt handle its own events;
        // the import may need both.
        clock.runDue();
        QApplication::processEvents();
        ASSERT_TRUE(Prefs::isInstantiated());
        Prefs *prefs = Prefs::sharedController();
        EXPECT_EQ(prefs->currentView(), prefs->paneAt(Prefs::Rules));

        if (test.agree) {
            // The rules pane shows the file's new rules before anything is stored.
            ZEBImportReviewDialog *review = nullptr;
            // Waiting turns the event loop, but not the virtual clock, so the condition has to run
            // the due work itself.
            ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
                clock.runDue();
                review = shownReview(prefs);
                return review != nullptr;
            }));
            EXPECT_TRUE(QFileInfo::exists(folder));
            (*test.agree ? review->addButton() : review->cancelButton())->click();
        }
        clock.runDue();
        QApplication::processEvents();
        clock.runDue();
        EXPECT_EQ(shownReview(prefs), nullptr);
        // In the last case magnet was stored before and ed2k is refused: magnet alone remains, and
        // the folder stays because one of its rules is still stored nowhere else.
        EXPECT_EQ(storedLinks(), test.storedAfter);
        EXPECT_EQ(QFileInfo::exists(folder), test.folderRemains);
        delete prefs;
        QDir(folder).removeRecursively();
    }
    // One sound over four rounds: the agreed import is the one that adds rules.
    EXPECT_EQ(sounds, 1);
    // The handler holds a reference to the local counter, so it must be gone before this function
    // returns.
    ZEBRulesPane::setImportSoundHandlerForTesting(nullptr);
    ZEBDefaults::standard().removeObject(linksKey);
}
