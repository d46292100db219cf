/*
 * Works the preferences window as a user would, through its toolbar, switches, dialogs and close
 * button, against a virtual clock, a test cloud controller and a fake host. sharedController()
 * builds the window when none exists; click() then starts a pane switch and settle() lets it end.
 * What the window is built from, such as the rules pane, the tips and the desktop's programs, is
 * read at that moment, so tests delete it and ask again after a change. Delayed work is checked by
 * moving the clock to either side of its limit. Deferred deletion and started programs do not
 * follow that clock and are awaited with waitUntil().
 */
#include "app/preferences/ZEBPreferencesWindowController.h"
#include "app/shell/ZEBLibraryIntegration.h"
#include "libraries/about/checkout/ZEBTipEndpoints.h"
#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryHostProtocols.h"
#include "libraries/base/ZEBMakerLinks.h"
#include "libraries/updates/releasenotes/UpdateManager.h"
#include "libraries/updates/updatecheck/SettingsContentUpdatesViewController.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBRegisteredDevice.h"
#include "model/gui/ZEBSiteLoginOpener.h"
#include "platform/cloud/ZEBCloudError.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "platform/strings/ZEBStrings.h"
#include "windows/help/ZEBHelpPopup.h"

#include "ZEBTestCloudController.h"
#include "ZEBAlertDriver.h"
#include "ZEBAppShellHarness.h"
#include "ZEBFileDialogDriver.h"
#include "ZEBOpenedPages.h"
#include "ZEBTestSupport.h"

#include "CorvaneBuildConfig.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkCookie>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using Prefs = ZEBPreferencesWindowController;

// Stands in for the host application. The tips flag decides whether the toolbar gets its tip item,
// and a change counts for the next window built, not for one that is open.
class FakeHost : public QObject, public UIHelper_TippingAvailability
{
public:
    bool tips = true;
    int opened = 0;
    bool canGiveTips() override { return tips; }
    void openGiveTipUI() override { ++opened; }
};

class PreferencesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setUpLikeTheProgram();
        // The tip pane asks its provider when shown: a port of this machine that refuses.
        QTcpServer closed;
        // Listening without a port number makes the system pick a free one. Closing the socket
        // again leaves an address where connections are refused at once, so the tip pane gets a
        // quick failure and no request leaves this machine.
        closed.listen(QHostAddress::LocalHost);
        const quint16 port = closed.serverPort();
        closed.close();
        // Both addresses must be set before a window is built and its tip pane shown.
        AppDefaults().setString(ZEBTipEndpoints::defaults_tipProviderBaseURL,
                                QStringLiteral("http://127.0.0.1:%1/tips").arg(port));
        AppDefaults().setString(ZEBTipEndpoints::defaults_tipCheckoutBaseURL,
                                QStringLiteral("http://127.0.0.1:%1/checkout").arg(port));
        ZEBLibrary::setHostApplication(&host);
        clock.install();
        controller = std::make_unique<ZEBTestCloudController>();
        controller->local = std::make_shared<ZEBRegisteredDevice>();
    }

    // The window goes first, while the controller, the clock and the host it works with still
    // exist. The hooks are emptied because they may capture locals of the finished test, and the
    // host pointer is taken back before the fixture, which owns the host, is destroyed.
    void TearDown() override
    {
        if (Prefs::isInstantiated())
            delete Prefs::sharedController();
        Prefs::installRulesPane({});
        ZEBSiteLoginOpener::install({});
        ZEBCorvaneCommons::setModifierSourceForTesting({});
        controller.reset();
        clock.uninstall();
        ZEBLibrary::setHostApplication(nullptr);
        ZEBLibraryIntegration::resetForTesting();
    }

    // Clicks a toolbar item the way the user does.
    static void click(Prefs *prefs, int tag)
    {
        QAction *item = prefs->itemWithTag(tag);
        // On failure this leaves the helper but not the test that called it.
        ASSERT_NE(item, nullptr);
        item->trigger();
    }

    // Lets a running pane switch end.
    void settle() { clock.advance(1); }

    int subscriptionUpdates() const
    {
        // Counts the requests the test controller has recorded since its list was last cleared.
        return int(controller->operations().count(QStringLiteral("updateSubscriptions")));
    }

    FakeHost host;
    ZEBVirtualClock clock;
    std::unique_ptr<ZEBTestCloudController> controller;
};

// The tag of a toolbar item is kept in its data, so this gives the tags in the order the items
// stand.
QList<int> tagsOf(const QList<QAction *> &items)
{
    QList<int> tags;
    for (QAction *item : items)
        tags << item->data().toInt();
    return tags;
}

} // namespace

TEST_F(PreferencesTest, ToolbarHoldsTheEightPanesInOrderAndTheTipPaneOnlyWhenTipsCanBeGiven)
{
    Prefs *prefs = Prefs::sharedController();
    EXPECT_EQ(prefs->toolbar()->objectName(), QStringLiteral("zebcrvl_settings_tb"));
    // Tags name panes and are not positions: the pane with tag 4 stands fourth, and the one with
    // tag 3 comes sixth.
    EXPECT_EQ(tagsOf(prefs->toolbarItems()), (QList<int>{0, 1, 2, 4, 5, 3, 6, 7}));
    EXPECT_EQ(prefs->itemWithIdentifier(QStringLiteral("zebcrvnmc_tbii_update"))->data().toInt(), 6);
    EXPECT_EQ(prefs->itemWithIdentifier(QStringLiteral("zebcrvnmc_tbii_demtip"))->data().toInt(), 7);
    EXPECT_EQ(prefs->itemWithIdentifier(QStringLiteral("Rules"))->data().toInt(), 4);
    EXPECT_EQ(prefs->toolbar()->actions().size(), 8);
    // The library panes sit behind tags 6 and 7, as wide as the pane area.
    EXPECT_EQ(prefs->paneAt(Prefs::Updates), prefs->updatesController());
    EXPECT_EQ(prefs->paneAt(Prefs::Tipping), prefs->tippingController());
    // Without a rules pane there is no Rules item to click.
    EXPECT_FALSE(prefs->itemWithTag(Prefs::Rules)->isVisible());
    EXPECT_EQ(prefs->currentView(), prefs->paneAt(Prefs::General));
    EXPECT_EQ(prefs->selectedItem(), prefs->itemWithTag(Prefs::General));
    EXPECT_TRUE(prefs->previousSelectedIdentifier().isEmpty());

    click(prefs, Prefs::Updates);
    settle();
    EXPECT_EQ(prefs->currentView(), prefs->updatesController());
    // A library pane brings its own height, which the container takes over, while the width is the
    // same fixed one.
    EXPECT_EQ(prefs->updatesController()->width(), Prefs::contentWidth);
    EXPECT_EQ(prefs->containerView()->width(), Prefs::contentWidth);
    EXPECT_EQ(prefs->containerView()->height(), prefs->updatesController()->height());
    delete prefs;

    // The first window was deleted above because the toolbar asks about tips while it is built.
    // The new one has seven items, and looking up the tip item gives null.
    host.tips = false;
    prefs = Prefs::sharedController();
    EXPECT_EQ(tagsOf(prefs->toolbarItems()), (QList<int>{0, 1, 2, 4, 5, 3, 6}));
    EXPECT_EQ(prefs->itemWithIdentifier(QStringLiteral("zebcrvnmc_tbii_demtip")), nullptr);
}

TEST_F(PreferencesTest, ASecondClickDuringASwitchSnapsTheToolbarBackAndShiftSlowsTheSwitch)
{
    Prefs *prefs = Prefs::sharedController();
    click(prefs, Prefs::Downloads);
    // The new pane counts as the current one from the start of the switch; what still runs is the
    // animation.
    EXPECT_TRUE(Prefs::isChangingPane());
    EXPECT_EQ(prefs->currentView(), prefs->paneAt(Prefs::Downloads));

    // Triggering the action has already moved the toolbar's selection, so the window has to put it
    // back on Downloads. The refused click must not count as having shown the notifications pane
    // either, since that would let later choices reach the cloud.
    click(prefs, Prefs::Notifications);
    EXPECT_EQ(prefs->selectedItem(), prefs->itemWithTag(Prefs::Downloads));
    EXPECT_EQ(prefs->currentView(), prefs->paneAt(Prefs::Downloads));
    EXPECT_FALSE(prefs->hasOpenedNotificationsTabOnce());

    // Enough for a switch at normal speed. With Shift held, the one below still runs at 0.7
    // seconds and has ended at 0.75.
    clock.advance(0.3);
    EXPECT_FALSE(Prefs::isChangingPane());
    EXPECT_EQ(prefs->containerView()->height(), prefs->paneAt(Prefs::Downloads)->height());

    // The pane already shown: nothing happens, no switch starts.
    click(prefs, Prefs::Downloads);
    // Checked without advancing the clock, so a switch that had started would still be seen
    // running.
    EXPECT_FALSE(Prefs::isChangingPane());

    ZEBCorvaneCommons::setModifierSourceForTesting([] { return Qt::KeyboardModifiers(Qt::ShiftModifier); });
    click(prefs, Prefs::Cookies);
    clock.advance(0.7);
    EXPECT_TRUE(Prefs::isChangingPane());
    clock.advance(0.05);
    EXPECT_FALSE(Prefs::isChangingPane());
    EXPECT_EQ(prefs->currentView(), prefs->paneAt(Prefs::Cookies));
}

TEST_F(PreferencesTest, NotificationChoicesReachTheCloudOnlyAfterThePaneWasShown)
{
    ZEBDefaults &defaults = ZEBDefaults::standard();
    // The act gets the window and the clock, and expected is the number of subscription updates
    // recorded when it returns.
    struct Case {
        const char *name;
        bool showPane;
        std::function<void(Prefs *, ZEBVirtualClock &)> act;
        int expected;
    };
    const std::vector<Case> cases = {
        {"pane never shown, window left and closed", false,
         [](Prefs *p, ZEBVirtualClock &c) {
             // Losing the front starts a delay of ten seconds: at 9.9 seconds nothing has been
             // sent, and at 10.1 one update has. This first case goes well past the delay and
             // closes the window too, yet sends nothing because the pane was not shown.
             p->windowDidResignKey();
             c.advance(20);
             p->close();
         },
         0},
        {"left for 10 s", true,
         [](Prefs *p, ZEBVirtualClock &c) {
             p->windowDidResignKey();
             c.advance(9.9);
         },
         0},
        {"left for 10 s, then the delay ends", true,
         [](Prefs *p, ZEBVirtualClock &c) {
             p->windowDidResignKey();
             c.advance(10.1);
         },
         1},
        {"back in front before the delay ends", true,
         [](Prefs *p, ZEBVirtualClock &c) {
             // Coming back after five seconds cancels the pending update, so the twenty seconds
             // that follow bring none.
             p->windowDidResignKey();
             c.advance(5);
             p->windowDidBecomeKey();
             c.advance(20);
         },
         0},
        {"left twice: one update", true,
         [](Prefs *p, ZEBVirtualClock &c) {
             // The second loss of focus comes while the first delay still runs. The two must share
             // one update, not send one each.
             p->windowDidResignKey();
             c.advance(5);
             p->windowDidResignKey();
             c.advance(20);
         },
         1},
        {"closed: at once", true, [](Prefs *p, ZEBVirtualClock &) { p->close(); }, 1},
        {"left, then closed: once", true,
         [](Prefs *p, ZEBVirtualClock &c) {
             // The close sends the update at once, so the delay started just before must not send
             // a second one within the twenty seconds.
             p->windowDidResignKey();
             p->close();
             c.advance(20);
         },
         1},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // The controller lives through the whole loop, so its list is emptied to count this round
        // alone.
        controller->calls.clear();
        // Never shown: the desktop's own activation changes stay out of the count.
        Prefs *prefs = Prefs::sharedController();
        if (test.showPane) {
            click(prefs, Prefs::Notifications);
            settle();
            EXPECT_TRUE(prefs->hasOpenedNotificationsTabOnce());
        }
        // The two keys start out different, so a copy from one to the other can be seen. When an
        // update is sent, the browser key has become false like the first; when none is sent, it
        // stays true.
        defaults.setBool(QStringLiteral("wantsFinishedDLRemoteNotifications"), false);
        defaults.setBool(QStringLiteral("wantsFinishedDLInBrowserRemoteNotifications"), true);
        test.act(prefs, clock);
        EXPECT_EQ(subscriptionUpdates(), test.expected);
        // The one switch for finished downloads also speaks for those opened in the browser.
        EXPECT_EQ(defaults.boolValue(QStringLiteral("wantsFinishedDLInBrowserRemoteNotifications")), test.expected == 0);
        // Lets a window closed by the act be dropped. One that was merely left is still held and
        // is deleted here; the guard keeps sharedController() from building a new one.
        clock.advance(1);
        if (Prefs::isInstantiated())
            delete Prefs::sharedController();
    }
}

TEST_F(PreferencesTest, AClosedWindowIsDroppedAndTheNextOpeningBuildsItAnew)
{
    Prefs *first = Prefs::sharedController();
    first->show();
    click(first, Prefs::Notifications);
    settle();
    first->close();
    // The closed window is still held at first; it is let go after a delay that 0.3 seconds
    // covers.
    EXPECT_TRUE(Prefs::isInstantiated());
    clock.advance(0.3);
    EXPECT_FALSE(Prefs::isInstantiated());
    // The window has been dropped but not yet destroyed, so the pointer can still be taken here
    // and turns null once the deletion runs.
    QPointer<Prefs> weak(first);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        // Deferred deletions are sent by hand because they wait for an event loop at the right
        // level, which a test body does not run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return weak.isNull();
    }));

    // A new window remembers nothing of the old one: it opens on General, and the notifications
    // pane counts as not yet shown.
    Prefs *second = Prefs::sharedController();
    EXPECT_EQ(second->currentView(), second->paneAt(Prefs::General));
    EXPECT_FALSE(second->hasOpenedNotificationsTabOnce());
    EXPECT_TRUE(second->previousSelectedIdentifier().isEmpty());
    EXPECT_NE(second->updatesController(), nullptr);
}

TEST_F(PreferencesTest, AWindowOpenedAgainBeforeItIsDroppedStaysWithWhatItHolds)
{
    // A rules file opened in the window shows its rules in a sheet of the window.
    Prefs::installRulesPane({[](QWidget *) { return new QLabel; }, nullptr,
                             [](QWidget *pane, const QUrl &, std::function<void(bool)>) {
                                 // The sheet is a child of the window and would be destroyed with
                                 // it, so its survival shows that the window was kept.
                                 auto *sheet = new QDialog(pane->window());
                                 sheet->setObjectName(QStringLiteral("rulesFileSheet"));
                                 sheet->open();
                             }});
    Prefs *first = Prefs::sharedController();
    first->showWindow();
    click(first, Prefs::Notifications);
    settle();
    first->close();
    // Less than half the delay has passed, so the drop is still pending when the window is asked
    // for again.
    clock.advance(Prefs::dropDelaySeconds * 0.4);

    Prefs *again = Prefs::sharedController();
    EXPECT_EQ(again, first);
    again->showWindow();
    // The file need not exist, because the stub importer ignores its address and just opens the
    // sheet.
    again->importRulesFromFile(QUrl::fromLocalFile(QStringLiteral("/nonexistent/backup.zebcvac")));
    QPointer<Prefs> weak(again);
    QPointer<QDialog> sheet = again->findChild<QDialog *>(QStringLiteral("rulesFileSheet"));
    ASSERT_NE(sheet, nullptr);
    // Brings the time since the first close to 1.4 delays. A drop left over from that close would
    // have fired by now and taken window and sheet along.
    clock.advance(Prefs::dropDelaySeconds);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(weak.isNull());
    EXPECT_TRUE(Prefs::isInstantiated());
    EXPECT_TRUE(again->isVisible());
    EXPECT_FALSE(sheet.isNull());
    EXPECT_EQ(again->currentView(), again->paneAt(Prefs::Rules));

    // Closed, opened and closed again: the drop counts from the last close.
    sheet->reject();
    again->close();
    // In delays from this close: opened again at 0.4 and closed again at 0.8. At 1.2 the window is
    // still there, though a count from the earlier close would have ended at 1. At 1.9, which is
    // 1.1 after the last close, it is gone.
    clock.advance(Prefs::dropDelaySeconds * 0.4);
    again->showWindow();
    clock.advance(Prefs::dropDelaySeconds * 0.4);
    again->close();
    clock.advance(Prefs::dropDelaySeconds * 0.4);
    EXPECT_TRUE(Prefs::isInstantiated());
    clock.advance(Prefs::dropDelaySeconds * 0.7);
    EXPECT_FALSE(Prefs::isInstantiated());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return weak.isNull();
    }));
}

TEST_F(PreferencesTest, TheNotificationsPaneOpensTheDesktopsOwnNotificationSettingsWhereItHasThem)
{
    // Programs of the test's own stand in for the desktops' settings programs;
    // each writes the arguments it was started with.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString record = bin.filePath(QStringLiteral("started"));
    // Writes a script that notes its own name without the folder, then its arguments, one per
    // line. It writes to a temporary name and then renames, so a reader finds either no record or
    // a complete one. The mv command has its full path because PATH will hold nothing but this
    // folder.
    auto install = [&](const QString &program) {
        QFile script(bin.filePath(program));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"${0##*/}\" \"$@\" > '%1.tmp' && /bin/mv '%1.tmp' '%1'\n")
                         .arg(record)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    const QByteArray path = qgetenv("PATH");
    // A null array means the variable was not set, which the last line of the test tells apart
    // from an empty one to put the old state back.
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    struct Case {
        const char *desktop;
        QStringList programs; // on PATH
        QStringList started;  // empty: no button
    };
    // Desktop and program must fit together. The desktop may be one part of a list, as in
    // ubuntu:GNOME. On KDE the order is kcmshell6, kcmshell5, systemsettings, so with all three
    // present the first is started. A fitting program on an unknown or unnamed desktop gives no
    // button.
    const std::vector<Case> cases = {
        {"GNOME", {"gnome-control-center"}, {"gnome-control-center", "notifications"}},
        {"ubuntu:GNOME", {"gnome-control-center"}, {"gnome-control-center", "notifications"}},
        {"KDE", {"kcmshell6", "kcmshell5", "systemsettings"}, {"kcmshell6", "kcm_notifications"}},
        {"KDE", {"kcmshell5", "systemsettings"}, {"kcmshell5", "kcm_notifications"}},
        {"KDE", {"systemsettings"}, {"systemsettings", "kcm_notifications"}},
        {"GNOME", {"kcmshell6"}, {}},
        {"KDE", {}, {}},
        {"Openbox", {"gnome-control-center", "kcmshell6"}, {}},
        {"", {"gnome-control-center"}, {}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(QStringLiteral("%1 with %2").arg(QLatin1String(test.desktop), test.programs.join(u' ')).toStdString());
        // Clears the programs of the round before and also its record, which the wait below would
        // otherwise read as this round's result.
        for (const QString &name : QDir(bin.path()).entryList(QDir::Files))
            QFile::remove(bin.filePath(name));
        for (const QString &program : test.programs)
            install(program);
        qputenv("PATH", QFile::encodeName(bin.path()));
        qputenv("XDG_CURRENT_DESKTOP", test.desktop);
        // The button is made with the pane, so the window must be built after the two variables
        // are set.
        if (Prefs::isInstantiated())
            delete Prefs::sharedController();
        Prefs *prefs = Prefs::sharedController();
        QPushButton *button = nullptr;
        // Found by its text; the button stays null if the pane has none with these words.
        for (QPushButton *candidate : prefs->paneAt(Prefs::Notifications)->findChildren<QPushButton *>())
            if (candidate->text() == QStringLiteral("Notification Settings of the Desktop…"))
                button = candidate;
        if (test.started.isEmpty()) {
            EXPECT_EQ(button, nullptr);
            continue;
        }
        ASSERT_NE(button, nullptr);
        button->click();
        QStringList started;
        // The program runs on its own after the click, so the test waits for the record to appear
        // before it compares.
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] {
            QFile file(record);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            started = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
            return true;
        }));
        EXPECT_EQ(started, test.started);
    }
    qputenv("PATH", path);
    desktop.isNull() ? qunsetenv("XDG_CURRENT_DESKTOP") : qputenv("XDG_CURRENT_DESKTOP", desktop);
}

TEST_F(PreferencesTest, SwitchesWriteTheirKeysAndFollowChangesMadeElsewhere)
{
    ZEBDefaults &defaults = ZEBDefaults::standard();
    Prefs *prefs = Prefs::sharedController();
    auto *finished = prefs->findChild<QCheckBox *>(QStringLiteral("localNotificationsShowDownloadFinishedNotification"));
    auto *simultaneous = prefs->findChild<QSpinBox *>(QStringLiteral("allowedSimultaneousDownloads"));
    ASSERT_NE(finished, nullptr);
    ASSERT_NE(simultaneous, nullptr);
    // With nothing stored yet, the controls show the built-in values: the notification on and two
    // downloads at a time.
    EXPECT_TRUE(finished->isChecked());
    EXPECT_EQ(simultaneous->value(), 2);

    finished->click();
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("localNotificationsShowDownloadFinishedNotification")));
    simultaneous->setValue(4);
    EXPECT_EQ(defaults.integer(QStringLiteral("allowedSimultaneousDownloads")), 4);

    // The other direction: the open window follows a change of the stored values at once, with no
    // event loop or clock between.
    defaults.setBool(QStringLiteral("localNotificationsShowDownloadFinishedNotification"), true);
    defaults.setInteger(QStringLiteral("allowedSimultaneousDownloads"), 3);
    EXPECT_TRUE(finished->isChecked());
    EXPECT_EQ(simultaneous->value(), 3);
    // Removing the keys brings the built-in values back for whatever runs next.
    defaults.removeObject(QStringLiteral("allowedSimultaneousDownloads"));
    defaults.removeObject(QStringLiteral("localNotificationsShowDownloadFinishedNotification"));
}

TEST_F(PreferencesTest, TheFolderPopUpShowsTheFolderAndOtherPicksANewOne)
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("My Downloads"));
    const QString other = root.filePath(QStringLiteral("Elsewhere"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(other));
    ZEBCorvaneCommons::setDownloadFolderURL(QUrl::fromLocalFile(folder));

    Prefs *prefs = Prefs::sharedController();
    prefs->show();
    click(prefs, Prefs::Downloads);
    settle();
    QComboBox *popup = prefs->downloadFolderPopupButton();
    EXPECT_EQ(popup->itemText(0), QStringLiteral("My Downloads"));
    // The entry shows just the last part of the path; the tooltip carries the whole of it, which
    // tells apart folders of the same name.
    EXPECT_EQ(popup->itemData(0, Qt::ToolTipRole).toString(), QFileInfo(folder).absoluteFilePath());
    EXPECT_FALSE(popup->itemIcon(0).isNull());
    EXPECT_EQ(popup->currentIndex(), 0);
    const QImage shot = prefs->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    shot.save(QCoreApplication::applicationDirPath() + QStringLiteral("/preferences-downloads.png"));

    // "Other…" snaps back to the folder and asks for a new one.
    const int otherIndex = popup->findData(1);
    // findData() gives -1 when no entry carries the value 1, and index 0 is the folder itself, so
    // the entry sought must lie above 0.
    ASSERT_GT(otherIndex, 0);
    popup->setCurrentIndex(otherIndex);
    // Setting the index in code does not emit activated(), which Qt sends for a user's choice, so
    // the test sends it itself.
    emit popup->activated(otherIndex);
    EXPECT_EQ(popup->currentIndex(), 0);
    ASSERT_NE(prefs->folderPanel(), nullptr);
    EXPECT_EQ(prefs->folderPanel()->fileMode(), QFileDialog::Directory);
    // Chosen in the real dialog and confirmed with its Select button.
    QPointer<QFileDialog> panel = prefs->folderPanel();
    ASSERT_TRUE(ZEBTestSupport::chooseInFileDialog(panel, other));
    EXPECT_EQ(ZEBCorvaneCommons::downloadFolderURL().toLocalFile(), other);
    EXPECT_EQ(popup->itemText(0), QStringLiteral("Elsewhere"));
    // The panel is destroyed after use; the guarded pointer shows this without touching a deleted
    // object.
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return panel.isNull(); }));

    // A folder that vanished is reset at launch.
    ASSERT_TRUE(QDir(other).removeRecursively());
    EXPECT_FALSE(Prefs::checkDownloadFolderAccessibility());
    EXPECT_EQ(ZEBCorvaneCommons::downloadFolderURL(), ZEBCorvaneCommons::standardDownloadFolderURL());
}

TEST_F(PreferencesTest, DeletingAllSignInsTakesTheDeleteButtonItself)
{
    using namespace ZEBTestSupport;
    // Looks the texts up in the same table as the program, so the alert and its buttons are found
    // in whatever language is in use.
    const auto words = [](const char *key) { return ZEBStrings::localized(QString::fromLatin1(key), QStringLiteral("Preferences")); };
    Prefs *prefs = Prefs::sharedController();
    prefs->show();
    click(prefs, Prefs::Cookies);
    settle();
    QNetworkCookie cookie("session", "secret");
    cookie.setDomain(QStringLiteral(".example.org"));
    cookie.setPath(QStringLiteral("/"));
    // An expiry date in the future makes this a lasting cookie; it is the one sign-in that the
    // refusals must leave in place.
    cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
    ZEBCorvaneCommons::cookieStorage().setCookie(cookie);
    ASSERT_EQ(ZEBCorvaneCommons::cookieStorage().cookies().size(), 1);
    const QString title = words("PreferencesLoginCookiesDeleteCookiesWarningTitle");
    const QString remove = words("PreferencesLoginCookiesDeleteCookiesButtonTitleDelete");

    // Return and Escape are the safe answer, as Cancel is.
    for (const Refusal refusal : {Refusal::Return, Refusal::Escape, Refusal::CancelButton}) {
        SCOPED_TRACE(refusalName(refusal));
        prefs->deleteCookiesButton()->click();
        QMessageBox *question = waitForAlert(title);
        // The delete button must be there, or the refusal below would not be a choice against it.
        ASSERT_NE(alertButton(question, remove), nullptr);
        ASSERT_TRUE(refuseAlert(question, refusal, words("Cancel")));
        // Gives a deletion or another alert that should not come the time to show itself before
        // the checks.
        clock.advance(1);
        drainMainQueue();
        EXPECT_EQ(ZEBCorvaneCommons::cookieStorage().cookies().size(), 1);
        EXPECT_TRUE(prefs->deleteCookiesButton()->isEnabled());
        EXPECT_EQ(shownAlert(), nullptr);
    }

    prefs->deleteCookiesButton()->click();
    ASSERT_TRUE(pressAlertButton(waitForAlert(title), remove));
    EXPECT_TRUE(ZEBCorvaneCommons::cookieStorage().cookies().isEmpty());
}

TEST_F(PreferencesTest, AFailedCookieDeletionShowsAnAlertWhoseHelpNamesTheErrorCode)
{
    Prefs *prefs = Prefs::sharedController();
    prefs->show();
    click(prefs, Prefs::Cookies);
    settle();
    QPushButton *button = prefs->deleteCookiesButton();
    button->click();
    // The question is the current alert right after the click. It is answered through its named
    // button, not by its text.
    auto *confirm = qobject_cast<QMessageBox *>(prefs->currentAlert());
    ASSERT_NE(confirm, nullptr);
    auto *confirmButton = confirm->findChild<QPushButton *>(QStringLiteral("confirmButton"));
    ASSERT_NE(confirmButton, nullptr);
    confirmButton->click();
    // The test controller has no record store, so the deletion fails with its code.
    EXPECT_FALSE(button->isEnabled());
    // The current alert may still be the question at first, so the wait goes by the name of the
    // failure alert.
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return prefs->currentAlert() && prefs->currentAlert()->objectName() == QStringLiteral("deleteCookiesFailedAlert"); }));
    // The button was disabled for as long as the deletion ran and must be usable again after a
    // failure too.
    EXPECT_TRUE(button->isEnabled());
    QDialog *failed = prefs->currentAlert();
    auto *help = failed->findChild<QToolButton *>(QStringLiteral("alertHelpButton"));
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->text().isEmpty());
    help->click();
    auto *popup = ZEBHelpPopup::currentController();
    ASSERT_NE(popup, nullptr);
    const QString code = QString::number(int(ZEBCloudErrorNotAuthenticated));
    EXPECT_TRUE(popup->textString().contains(QStringLiteral("error ") + code)) << popup->textString().toStdString();
    // Asking for help must not close the alert it explains.
    EXPECT_TRUE(failed->isVisible());
    // Its link leads to the record store's status page.
    ASSERT_FALSE(popup->linkButton()->isHidden());
    EXPECT_EQ(popup->linkButton()->text(), QStringLiteral("Service Status"));
    ZEBOpenedPages opened;
    popup->linkButton()->click();
    EXPECT_EQ(opened.pages, QList<QUrl>{recordStoreStatusPageURL()});
    // Asked again, the error is gone: the help no longer guesses.
    prefs->alertShowHelp(failed);
    EXPECT_FALSE(ZEBHelpPopup::currentController()->textString().contains(QStringLiteral("error ") + code));
    ZEBHelpPopup::closePopover();
    failed->close();
}

TEST_F(PreferencesTest, SignInOpensTheOneSiteLoginWindow)
{
    Prefs *prefs = Prefs::sharedController();
    // Without a login window the request fails rather than pretending.
    std::optional<bool> answer;
    ZEBSiteLoginOpener::showLoginWindowControllerForURL(QUrl(), [&](bool ok) { answer = ok; });
    // With no opener installed, the answer comes during the call itself, so it can be checked
    // straight away.
    EXPECT_EQ(answer, std::optional<bool>(false));

    QList<QUrl> made, reset;
    std::function<void(bool)> finish;
    // The first hook makes a window and hands its callback to the test, which thus decides when
    // the login ends. The second is used in place of the first while a window is open.
    ZEBSiteLoginOpener::install({[&](const QUrl &url, std::function<void(bool)> finished) -> QWidget * {
                                     made << url;
                                     finish = std::move(finished);
                                     return new QWidget;
                                 },
                                 [&](QWidget *, const QUrl &url) { reset << url; }});
    prefs->startLogin();
    ASSERT_EQ(made.size(), 1);
    // Started from the preferences, the login has no site yet, so the address is empty.
    EXPECT_TRUE(made.first().isEmpty());
    QWidget *window = ZEBSiteLoginOpener::openWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());

    // An open window is re-targeted; it keeps reporting to its first caller.
    int secondAnswers = 0;
    ZEBSiteLoginOpener::showLoginWindowControllerForURL(QUrl(QStringLiteral("https://example.org/")),
                                                        [&](bool) { ++secondAnswers; });
    EXPECT_EQ(made.size(), 1);
    EXPECT_EQ(reset, (QList<QUrl>{QUrl(QStringLiteral("https://example.org/"))}));
    finish(true);
    // The second request changed the address of the open window, but its callback is not called:
    // the result belongs to the caller that opened it.
    EXPECT_EQ(secondAnswers, 0);
    EXPECT_EQ(ZEBSiteLoginOpener::openWindow(), nullptr);
    // The opener has let go of the window by now but has not deleted it, so the test does.
    delete window;
}

TEST_F(PreferencesTest, ARulesFileGoesToTheRulesPane)
{
    Prefs *prefs = Prefs::sharedController();
    std::optional<bool> stored;
    prefs->importRulesFromFile(QUrl::fromLocalFile(QStringLiteral("/tmp/x.zebcvac")), [&](bool ok) { stored = ok; });
    // With no rules pane the import reports false at once, so a caller is not left waiting.
    EXPECT_EQ(stored, std::optional<bool>(false));
    delete prefs;

    QList<QUrl> imported;
    int shown = 0;
    // The three hooks make the pane, are told that it is shown, and import a file. The importer
    // reports success during the call, so the checks below need no waiting.
    Prefs::installRulesPane({[](QWidget *) {
                                 auto *pane = new QWidget;
                                 auto *layout = new QVBoxLayout(pane);
                                 layout->addWidget(new QLabel(QStringLiteral("rules")));
                                 return pane;
                             },
                             [&](QWidget *) { ++shown; },
                             [&](QWidget *, const QUrl &file, std::function<void(bool)> done) {
                                 imported << file;
                                 done(true);
                             }});
    prefs = Prefs::sharedController();
    // The item, hidden while there was no rules pane, now shows because the pane was installed
    // before this window was built.
    EXPECT_TRUE(prefs->itemWithTag(Prefs::Rules)->isVisible());
    stored.reset();
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/x.zebcvac"));
    prefs->importRulesFromFile(file, [&](bool ok) { stored = ok; });
    EXPECT_EQ(prefs->currentView(), prefs->paneAt(Prefs::Rules));
    EXPECT_EQ(prefs->selectedItem(), prefs->itemWithTag(Prefs::Rules));
    EXPECT_EQ(imported, QList<QUrl>{file});
    EXPECT_EQ(stored, std::optional<bool>(true));
    // Told once as the import brings the pane to the front, and a second time when the refresh
    // delay has passed.
    EXPECT_EQ(shown, 1);
    clock.advance(Prefs::rulesPaneRefreshDelaySeconds);
    EXPECT_EQ(shown, 2);

    // A pane whose content grows later takes the window with it.
    QWidget *pane = prefs->paneAt(Prefs::Rules);
    auto *tall = new QLabel(QStringLiteral("more rules"));
    // The taller label is added after the pane was measured. The container must then grow to at
    // least 500 and still match the pane's height; this comes with Qt's layout events, hence the
    // wait.
    tall->setMinimumHeight(500);
    pane->layout()->addWidget(tall);
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return prefs->containerView()->height() >= 500; }));
    EXPECT_EQ(pane->height(), prefs->containerView()->height());
}

TEST_F(PreferencesTest, EveryPaneRendersItsTextsAndLaunchAtLoginFollowsTheDesktop)
{
    Prefs *prefs = Prefs::sharedController();
    prefs->show();
    for (QAction *item : prefs->toolbarItems()) {
        // No rules pane is installed in this test, so that item is hidden and has no pane to
        // visit.
        if (!item->isVisible())
            continue;
        SCOPED_TRACE(item->objectName().toStdString());
        EXPECT_FALSE(item->text().startsWith(QLatin1String("Prefs_")));
        item->trigger();
        settle();
        QWidget *pane = prefs->currentView();
        ASSERT_EQ(pane, prefs->paneAt(item->data().toInt()));
        QStringList texts;
        for (QLabel *label : pane->findChildren<QLabel *>())
            if (label->isVisibleTo(pane) && !label->text().isEmpty())
                texts << label->text();
        for (QAbstractButton *button : pane->findChildren<QAbstractButton *>())
            if (button->isVisibleTo(pane) && !button->text().isEmpty())
                texts << button->text();
        EXPECT_FALSE(texts.isEmpty());
        // A key shown instead of its text would start like the keys do.
        for (const QString &shown : texts)
            EXPECT_FALSE(shown.startsWith(QLatin1String("Preferences")) || shown.startsWith(QLatin1String("DeleteCookies")))
                << shown.toStdString();
        // After the switch has ended, the container must have taken the height of the pane now
        // shown.
        EXPECT_EQ(prefs->containerView()->height(), pane->height());
        const QImage shot = prefs->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        shot.save(QCoreApplication::applicationDirPath() + QStringLiteral("/preferences-%1.png").arg(item->objectName()));
    }

    // The switch shows what the desktop's autostart really holds.
    QCheckBox *launch = prefs->launchAtLoginButton();
    EXPECT_FALSE(launch->isChecked());
    launch->click();
    // The box is compared with what the system reports, not with a stored key. The second click
    // turns the autostart off again, so the test leaves no entry behind.
    EXPECT_EQ(launch->isChecked(), ZEBCorvaneCommons::appShouldLaunchAtLogin());
    EXPECT_TRUE(launch->isChecked());
    launch->click();
    EXPECT_FALSE(ZEBCorvaneCommons::appShouldLaunchAtLogin());
}
