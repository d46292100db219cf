/*
 * Runs the share tool end to end: each case starts this same test binary again as a child process,
 * then checks what the child printed, its exit code, and what it left in the settings and the
 * request store. The case reaches the child through environment variables, and the child's answers
 * come back on standard output. ShareToolChild is the child's side, where a timer plays the user;
 * ShareProgramTest is the parent's side and clears the home after each case. Macs that the window
 * should list must be registered before share() is called.
 */
#include "ZEBTestMacs.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestSupport.h"

#include "extensions/share/ZEBCorvaneURLShareViewController.h"
#include "extensions/share/ZEBShareTool.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBRegisteredDevice.h"
#include "model/ZEBURLDownloadabilityChecking.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "windows/addsheet/ZEBAddDownloadWindowController.h"
#include "windows/addsheet/ZEBMacPicker.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using ZEBTestSupport::waitUntil;

namespace {

// Answers every link check as a file, in a later turn.
class AnsweringChecker final : public ZEBURLDownloadabilityChecking
{
public:
    void checkURLForDownloadability(const QUrl &url, Completion completion) override
    {
        // The link is captured by copy, since the caller's reference may be gone when the queued
        // block runs.
        ZEBDispatch::main([url, completion] { completion(url, {}, true, {}); });
    }
    QString cachedTitleForURL(const QUrl &) const override { return {}; }
};

// run() builds the window itself and hands out no pointer, so the child looks for it among the
// top-level widgets; null means it isn't on screen yet.
ZEBCorvaneURLShareViewController *shownWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<ZEBCorvaneURLShareViewController *>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

} // namespace

// The share tool's own run() in a process of its own, started by the tests
// below; it plays the user: waits for the Macs, then saves, ticks or cancels.
TEST(ShareToolChild, DISABLED_Runs)
{
    // Set only by share(). Without this skip, an ordinary run that includes disabled tests would
    // open the window and end the whole test process at the _Exit below.
    const QString action = qEnvironmentVariable("ZEB_SHARE_ACTION");
    if (action.isEmpty())
        GTEST_SKIP() << "only run by the share tool's program tests";
    ZEBCorvaneCommons::setRunsInExtension(true);
    AnsweringChecker checker;
    ZEBURLDownloadabilityChecking::setShared(&checker);
    QTimer user;
    bool acted = false;
    // Ticks only once run() spins an event loop. Until the window is ready a tick just returns,
    // and the next one looks again.
    QObject::connect(&user, &QTimer::timeout, [&] {
        ZEBCorvaneURLShareViewController *window = shownWindow();
        if (!window || acted)
            return;
        // Must come before the wait below: in this state the save button is expected to be
        // disabled, so that wait would never end.
        if (!window->_corvaneIsSetup()) {
            acted = true;
            std::printf("empty=%d save=%d cancel=%d\n", window->emptyView()->isVisibleTo(window),
                        window->saveButton()->isEnabled(), window->cancelButton()->isEnabled());
            window->close();
            return;
        }
        // Cancelling waits here too, so that the list of Macs it prints is already filled.
        if (window->refreshProgInd()->isVisibleTo(window) || !window->saveButton()->isEnabled())
            return;
        // Set before the click, so that a tick arriving while the click is handled can't act a
        // second time.
        acted = true;
        QStringList macs;
        for (const auto &mac : window->picker()->availableMacs()) {
            macs << mac->name();
            // Sets each tick explicitly, on for "save-all" and off for "save" and "cancel", so a
            // selection remembered from earlier doesn't decide the outcome.
            mac->setSelectedInUI(action == QLatin1String("save-all"));
        }
        std::printf("field=%s\nmacs=%s\n", qPrintable(window->urlField()->text()), qPrintable(macs.join(',')));
        if (action == QLatin1String("cancel"))
            window->cancelButton()->click();
        else
            window->saveButton()->click();
    });
    user.start(20);
    // Undoes the join in share(): "a\nb" becomes two items, and empty ones are dropped.
    const int status = ZEBShareTool::run(qEnvironmentVariable("ZEB_SHARE_ITEMS").split('\n', Qt::SkipEmptyParts));
    ZEBURLDownloadabilityChecking::setShared(nullptr);
    std::printf("status=%d\n", status);
    std::fflush(stdout);
    // Leaves at once with run()'s status as the exit code, without gtest's own verdict or any
    // destructors. _Exit need not flush stdio, hence the fflush before it.
    std::_Exit(status);
}

namespace {

class ShareProgramTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ZEBTestPrivateBus::start(); }

    // Each case starts in a home the app never ran in: the settings and
    // store of the case before are gone.
    void TearDown() override { forgetTheAppsHome(); }

    ZEBTestProgramRun share(const QString &action, const QStringList &items)
    {
        qputenv("ZEB_SHARE_ACTION", action.toUtf8());
        qputenv("ZEB_SHARE_ITEMS", items.join('\n').toUtf8());
        qputenv("ZEB_TEST_KEEP_HOME", "1");
        // A host name apart from the registered one: the share tool must
        // show this computer as the app named it and never rename it.
        qputenv("CORVANE_HOST_NAME", "Host Renamed Meanwhile");
        // The filter picks the child's test alone; the second flag is needed because gtest
        // otherwise passes over names starting with DISABLED_.
        const ZEBTestProgramRun run = runProgram(QCoreApplication::applicationFilePath(),
                                                 {"--gtest_filter=ShareToolChild.DISABLED_Runs",
                                                  "--gtest_also_run_disabled_tests"});
        qunsetenv("ZEB_SHARE_ACTION");
        qunsetenv("ZEB_TEST_KEEP_HOME");
        qunsetenv("CORVANE_HOST_NAME");
        return run;
    }

    // The child wrote the selection from another process, so the settings are synchronized before
    // they are read.
    QStringList storedSelection()
    {
        ZEBDefaults &shared = ZEBCorvaneCommons::userDefaults();
        shared.synchronize();
        return shared.stringArray(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey);
    }
};

// Writes a property list with the link under its URL key. The name is fixed, so a second call
// replaces the first file; the local QFile closes on return, so the content is complete before the
// child starts.
QString weblocFile(const QString &link)
{
    const QString path = QDir::homePath() + "/Shared Link.webloc";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>URL</key><string>" +
               link.toUtf8() + "</string></dict></plist>");
    return path;
}

} // namespace

TEST_F(ShareProgramTest, SavingOnBothMacsStoresTwoRequestsAndTheAppListsThem)
{
    ZEBTestMacs macs;
    ASSERT_TRUE(macs.registerBoth());
    const QString link = "https://example.org/shared.zip";
    const ZEBTestProgramRun run = share("save-all", {weblocFile(link)});
    ASSERT_TRUE(run.finished) << run.standardError.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_TRUE(run.standardOutput.contains("field=" + link.toUtf8())) << run.standardOutput.toStdString();
    EXPECT_TRUE(run.standardOutput.contains("macs=This Mac,Mac B")) << "this Mac first: " << run.standardOutput.toStdString();
    // One request is stored per ticked Mac, so two Macs give the same link twice.
    EXPECT_EQ(macs.storedRequestLinks(), (QStringList{link, link}));
    EXPECT_EQ(storedSelection(), (QStringList{macs.thisMac().localDevice()->recordID(), macs.macBID()}));
    // The child has already exited, but the app's side in this process takes up the new request
    // asynchronously.
    ASSERT_TRUE(waitUntil([&] { return macs.linksFor(macs.macBID()).contains(link); }, 30000))
        << "the app lists the request after the announcement";
    EXPECT_GE(macs.announcements(), 1);
    // Cancelled, so this second run adds no request; only the names it prints matter.
    const ZEBTestProgramRun again = share("cancel", {"https://example.org/again"});
    EXPECT_TRUE(again.standardOutput.contains("macs=This Mac,Mac B")) << "a second share shows the same names: "
                                                                     << again.standardOutput.toStdString();
    bool synced = false;
    QStringList namesSeenByMacB;
    // Mac B syncs afresh to see the name held in the record after two runs under a different host
    // name.
    macs.macB().syncMacsWithCompletionHandler([&](bool, const ZEBError &) {
        for (const auto &device : macs.macB().registeredDevices())
            namesSeenByMacB << device->name();
        synced = true;
    });
    // The handler writes to locals by reference, so the list may be read only after it has
    // finished.
    ASSERT_TRUE(waitUntil([&] { return synced; }, 30000));
    EXPECT_EQ(namesSeenByMacB, QStringList{"This Mac"}) << "the share tool left the record's name alone";
}

// With every tick cleared, saving stores a single request that belongs to no Mac, instead of one
// per Mac.
TEST_F(ShareProgramTest, SavingWithNoMacChosenStoresOneUnassignedRequest)
{
    ZEBTestMacs macs;
    ASSERT_TRUE(macs.registerBoth());
    const ZEBTestProgramRun run = share("save", {"https://example.org/later"});
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_EQ(macs.storedRequestLinks(), QStringList{"https://example.org/later"});
    EXPECT_EQ(storedSelection(), QStringList{});
    ASSERT_TRUE(waitUntil([&] { return macs.unassignedLinks().contains("https://example.org/later"); }, 30000));
}

TEST_F(ShareProgramTest, CancelStoresNothingButTheChoice)
{
    ZEBTestMacs macs;
    ASSERT_TRUE(macs.registerBoth());
    // Mac B is remembered beforehand so that the empty selection at the end proves the cancelled
    // window wrote its own; it is synchronized first so the child can read it.
    ZEBCorvaneCommons::userDefaults().setObject(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey,
                                                QStringList{macs.macBID()});
    ZEBCorvaneCommons::userDefaults().synchronizeWithin(5000);
    const ZEBTestProgramRun run = share("cancel", {"https://example.org/cancelled"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(macs.storedRequestLinks().isEmpty());
    EXPECT_EQ(storedSelection(), QStringList{}) << "the user's ticks (none) are what is remembered";
}

// No Macs are registered, so the child takes its not-set-up branch and the "save" action is never
// carried out.
TEST_F(ShareProgramTest, BeforeTheAppRanTheWindowOnlyOffersToOpenIt)
{
    const ZEBTestProgramRun run = share("save", {"https://example.org/early"});
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_TRUE(run.standardOutput.contains("empty=1 save=0 cancel=0")) << run.standardOutput.toStdString();
    // Asks whether the key exists at all, which an empty stored list would not show.
    EXPECT_FALSE(ZEBCorvaneCommons::userDefaults().isStored(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey));
    // Created only after the child has finished, so the window met a home without any Macs.
    ZEBTestMacs macs;
    EXPECT_TRUE(macs.storedRequestLinks().isEmpty());
}
