#include "app/preferences/ZEBPreferencesWindowController.h"
#include "platform/cloud/ZEBCloudError.h"

#include "ZEBAppShellHarness.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenuBar>
#include <QMessageBox>

namespace {

// Deleting all data with the deletion itself, the alerts and the reset in the
// test's hands.
class AppDeleteAllTest : public AppShellTest
{
protected:
    void SetUp() override
    {
        setUpLikeTheProgram();
        clock.install();
        auto hooks = harness.hooks();
        hooks.deleteAllData = [this](std::function<void(bool, const ZEBError &)> done) {
            harness.steps << QStringLiteral("deleteAllData");
            pending = std::move(done);
        };
        hooks.presentAlert = [this](QMessageBox *alert, std::function<void(int)> done) {
            alerts << alert->objectName() + QLatin1Char('|') + alert->informativeText();
            done(alerts.size() == 1 ? firstAnswer : 0);
        };
        hooks.resetAppAndQuit = [this] { ++resets; };
        delegate = std::make_unique<ZEBAppDelegate>(hooks);
        delegate->applicationWillFinishLaunching();
        delegate->finishDidLaunch(false);
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
        harness.steps.clear();
    }

    QDialog *loadingSheet() const
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("deleteAllDataLoadingSheet") && widget->isVisible())
                return qobject_cast<QDialog *>(widget);
        return nullptr;
    }

    int firstAnswer = 0;
    QStringList alerts;
    std::function<void(bool, const ZEBError &)> pending;
    int resets = 0;
};

} // namespace

TEST_F(AppDeleteAllTest, CancellingTheQuestionChangesNothing)
{
    firstAnswer = 1;
    delegate->deleteAlliCloudData();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(QLatin1String("deleteAllDataAlert|")));
    EXPECT_TRUE(harness.steps.isEmpty());
    EXPECT_FALSE(pending);
    EXPECT_FALSE(ZEBAppUIProxy::sharedProxy()->isQuittingOrDeleting());
    EXPECT_TRUE(delegate->quitMenuItem()->isEnabled());
    EXPECT_TRUE(downloadsWindowShown());
}

TEST_F(AppDeleteAllTest, OutcomesOfTheDeletion)
{
    struct Row
    {
        const char *name;
        bool success;
        ZEBError error;
        QString shownReason; // empty: no error alert
        int resets;
    };
    const std::vector<Row> rows = {
        {"error with a message", false, ZEBError(ZEBCloudErrorDomain, 7, QStringLiteral("the server said no")),
         QStringLiteral("the server said no (7)"), 0},
        {"error without a message", true, ZEBError(ZEBCloudErrorDomain, 4), QStringLiteral("Unknown error (4)"), 0},
        {"neither deleted nor an error", false, ZEBError(), QString(), 0},
        {"deleted", true, ZEBError(), QString(), 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        alerts.clear();
        harness.steps.clear();
        resets = 0;
        delegate->deleteAlliCloudData();
        // The interface goes, Quit waits, the synced settings are wiped before the deletion starts.
        EXPECT_EQ(harness.steps, (QStringList{QStringLiteral("hideForTotalDeletion"), QStringLiteral("wipeKeyValueStore"),
                                              QStringLiteral("deleteAllData")}));
        ZEBAppUIProxy *proxy = ZEBAppUIProxy::sharedProxy();
        EXPECT_TRUE(proxy->isQuittingOrDeleting());
        EXPECT_FALSE(downloadsWindowShown());
        EXPECT_FALSE(delegate->quitMenuItem()->isEnabled());
        EXPECT_NE(loadingSheet(), nullptr);
        // A quit asked for meanwhile waits for the outcome.
        EXPECT_EQ(delegate->applicationShouldTerminate(), ZEBAppDelegate::TerminateLater);
        ASSERT_TRUE(pending);

        auto done = std::move(pending);
        pending = nullptr;
        done(row.success, row.error);
        EXPECT_EQ(loadingSheet(), nullptr);
        EXPECT_EQ(resets, row.resets);
        if (row.resets) {
            EXPECT_EQ(alerts.size(), 1);
            EXPECT_TRUE(proxy->isQuittingOrDeleting());
            break;
        }
        // Failed or undecided: the interface is back and the waiting quit is cancelled.
        EXPECT_FALSE(proxy->isQuittingOrDeleting());
        EXPECT_TRUE(delegate->quitMenuItem()->isEnabled());
        EXPECT_FALSE(delegate->isTerminationPending());
        EXPECT_TRUE(harness.exits.empty());
        if (row.shownReason.isEmpty()) {
            EXPECT_EQ(alerts.size(), 1);
        } else {
            ASSERT_EQ(alerts.size(), 2);
            EXPECT_TRUE(alerts.at(1).startsWith(QLatin1String("deleteAllDataFailedAlert|")));
            EXPECT_TRUE(alerts.at(1).endsWith(row.shownReason)) << alerts.at(1).toStdString();
        }
        // Windows closed for the deletion stay closed.
        EXPECT_FALSE(downloadsWindowShown());
        ZEBAppUIProxy::sharedProxy()->showDownloadsWindowOrPopover();
    }
}

TEST_F(AppDeleteAllTest, ThePreferencesAndTheHelpMenuOfferIt)
{
    firstAnswer = 1;
    QMenuBar *bar = ZEBDownloadsWindowController::sharedController()->menuBar();
    auto *item = bar->findChild<QAction *>(QStringLiteral("deleteAllDataMenuItem"));
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_TRUE(ZEBPreferencesWindowController::isInstantiated());
}
