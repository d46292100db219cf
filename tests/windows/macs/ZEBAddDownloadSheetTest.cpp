/*
 * Drives the add-download sheet through its visible widgets and checks what reaches the recording
 * cloud double, the stored settings and the message label. A test first puts its input where the
 * sheet looks on opening (the settings, the clipboard or the cloud's device list), then calls
 * open(), acts on the field, the rows or a drop, and saves or cancels. Results are read back from
 * the sheet's end code and from adds(), which filters the recorded calls. The settings, the
 * clipboard and the hooks are shared by the whole process, so SetUp and TearDown reset them around
 * a test. The middle-click case needs a real X server and therefore runs in a child process that
 * the last test starts.
 */
#include "ZEBKeyTyping.h"
#include "ZEBLinkPolicyCases.h"
#include "ZEBLinkTextCases.h"
#include "ZEBTestCloudController.h"
#include "ZEBTestDesktop.h"
#include "ZEBTestLockHolder.h"
#include "ZEBTestSupport.h"
#include "ZEBTestUIProxy.h"

#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/links/ZEBLinkSchemes.h"
#include "windows/addsheet/ZEBAddDownloadWindowController.h"
#include "windows/addsheet/ZEBMacPicker.h"
#include "windows/addsheet/ZEBMacTableCellView.h"
#include "windows/lists/ZEBBaseDownloadsViewController.h"
#include "windows/macs/ZEBInstalledWindowHooks.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A fixed start for creation dates, so that devices differ only by the offsets the tests give them
// and the order of the list does not depend on the clock.
const QDateTime kBase = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Looks a text up by its key, so expectations follow the localized strings instead of repeating
// their wording.
QString t(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

// Builds an available device. The number created is an offset in seconds from kBase, so 10 and 30
// put the first device twenty seconds before the second. A type is set just for an iOS device;
// other devices keep the type a new record starts with.
std::shared_ptr<ZEBRegisteredDevice> makeDevice(const QString &id, const QString &name, int created, bool iOS = false)
{
    auto m = std::make_shared<ZEBRegisteredDevice>();
    m->setRecordID(id);
    m->setName(name);
    m->setCreationDate(kBase.addSecs(created));
    m->setStatus(ZEBDeviceStatusAvailable);
    m->setIsiOSDevice(iOS);
    if (iOS)
        m->setType(ZEBDeviceType(610));
    return m;
}

// Pastes the text into the field the way a user does: Ctrl+V, or the
// field's own context menu and its Paste entry.
enum class PasteBy { CtrlV, FieldMenu };
// Replaces the clipboard's text and leaves it there, so a sheet opened afterwards would be
// prefilled from it. The ASSERT macros return from this function alone: after a failure here the
// calling test is marked failed but still runs on.
void paste(QLineEdit &field, const QString &text, PasteBy by)
{
    QGuiApplication::clipboard()->setText(text);
    if (by == PasteBy::CtrlV) {
        field.setFocus();
        QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
        return;
    }
    // The event is delivered before sendEvent returns, and the line edit opens its menu without
    // blocking, so the menu is already the active popup on the next line.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), field.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&field, &menuEvent);
    // The guarded pointer turns null when the menu is deleted, which is what the wait further down
    // looks for. A plain pointer would dangle there.
    QPointer<QMenu> menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction *pasteEntry = nullptr;
    for (QAction *action : menu->actions()) {
        // Compared by its beginning because Qt appends a tab and the shortcut to the entry's text,
        // as in "&Paste\tCtrl+V".
        if (action->text().startsWith(QCoreApplication::translate("QLineEdit", "&Paste")))
            pasteEntry = action;
    }
    ASSERT_NE(pasteEntry, nullptr);
    menu->activateWindow();
    // P is the mnemonic marked by the ampersand in "&Paste", so the key triggers the entry as a
    // user's key press would.
    QTest::keyClick(menu, Qt::Key_P);
    // The menu goes away through the event loop, so the helper waits for it and then handles what
    // is still queued. Otherwise the next step could run while the popup is still open.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return menu.isNull(); }));
    QCoreApplication::processEvents();
}

// Gives a test one computer of its own and three further devices, one of them a phone, plus
// helpers to open the sheet and read its effects. The recorded calls and the beep count add up
// across all sheets opened in one test, so loops either clear the calls or compare with a count
// taken before the action.
class AddSheet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cloud.setAutoComplete(true);
        cloud.local = makeDevice(QStringLiteral("THIS"), QStringLiteral("Studio"), 0);
        cloud.devices = {makeDevice(QStringLiteral("M1"), QStringLiteral("Laptop"), 10),
                         makeDevice(QStringLiteral("P1"), QStringLiteral("Phone"), 20, true),
                         makeDevice(QStringLiteral("M2"), QStringLiteral("Tower"), 30)};
        // These keys outlive a sheet: a stored choice of Macs would preselect rows, and a stored
        // link would fill the field of the next sheet. They sit in two different stores, the
        // group's and the standard one, and both have to be cleared. The clipboard is emptied for
        // the same reason, as opening also reads it.
        ZEBDefaults &group = ZEBCorvaneCommons::userDefaults();
        group.removeObject(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey);
        group.removeObject(ZEBAddDownloadWindowController::overrideAddURLKey);
        ZEBDefaults::standard().removeObject(ZEBAddDownloadWindowController::replacedUnassignedDownloadKey);
        QGuiApplication::clipboard()->clear();
        // The handler captures this fixture, so TearDown must replace it before the fixture is
        // destroyed.
        ZEBCorvaneCommons::setAlertSoundHandler([this] { ++beeps; });
    }
    void TearDown() override
    {
        // Empty functions take out the test's own sources. Without this, a held Option key or a
        // handler pointing at a destroyed fixture would carry over into the next test.
        ZEBCorvaneCommons::setModifierSourceForTesting({});
        ZEBCorvaneCommons::setAlertSoundHandler({});
    }
    // Stored links, stored choices and the clipboard are read while the sheet opens, so a test
    // must set them before this call. The caller owns the sheet; as a local of the test body it is
    // destroyed before the fixture's parent window.
    std::unique_ptr<ZEBAddDownloadWindowController> open()
    {
        std::unique_ptr<ZEBAddDownloadWindowController> sheet(
            ZEBAddDownloadWindowController::addDownloadWindowControllerForSheetOnWindow(&parent));
        sheet->show();
        return sheet;
    }
    // The index counts rows of the picker, where this Mac is row 0, and not positions in
    // cloud.devices. The result is null if the view has another type, and the tests use it without
    // checking.
    ZEBMacTableCellView *row(ZEBAddDownloadWindowController &sheet, int index)
    {
        return qobject_cast<ZEBMacTableCellView *>(sheet.macPicker()->tableView()->viewAtRow(index, true));
    }
    // Returns copies of the recorded addDownload calls in the order they were made, so the last
    // element belongs to the latest save. Other operations, such as removeDownload, are left out.
    std::vector<ZEBTestCloudController::Call> adds() const
    {
        std::vector<ZEBTestCloudController::Call> found;
        for (const auto &call : cloud.calls) {
            if (call.operation == QStringLiteral("addDownload"))
                found.push_back(call);
        }
        return found;
    }

    // Members are destroyed in reverse order, so the parent window goes first and the cloud double
    // last.
    ZEBTestCloudController cloud;
    ZEBTestUIProxy proxy;
    QWidget parent;
    int beeps = 0;
};

} // namespace

// The phone's date, 20, lies between the two Macs at 10 and 30, so M1 and M2 standing next to each
// other shows that it was filtered out and not merely sorted to the end.
TEST_F(AddSheet, ListsThisMacFirstAndNeverOtherDevices)
{
    auto sheet = open();
    const auto &macs = sheet->macPicker()->availableMacs();
    ASSERT_EQ(macs.size(), 3u);
    EXPECT_EQ(macs[0], cloud.local);
    EXPECT_EQ(macs[1]->recordID(), QStringLiteral("M1"));
    EXPECT_EQ(macs[2]->recordID(), QStringLiteral("M2"));
    EXPECT_FALSE(sheet->macPicker()->noMacsBox()->isVisible());

    // The first sheet is still open here; the change is checked on a second sheet, which finds
    // neither this Mac nor other devices and shows the box for that instead.
    cloud.local = nullptr;
    cloud.devices.clear();
    auto empty = open();
    EXPECT_TRUE(empty->macPicker()->availableMacs().empty());
    EXPECT_TRUE(empty->macPicker()->noMacsBox()->isVisible());
}

// The end code tells which kinds of Mac were chosen: 1003 for none, 1000 for this Mac alone, 1001
// for this Mac together with another, 1002 for others alone. Whether one or two others are ticked
// makes no difference, as the last two cases show. Each save sends a single request that carries
// all the targets, even when there are none.
TEST_F(AddSheet, SelectionDecidesEndCodeAndRequests)
{
    struct Case {
        QStringList ticked;
        int code;
    };
    const Case cases[] = {
        {{}, 1003},
        {{QStringLiteral("THIS")}, 1000},
        {{QStringLiteral("THIS"), QStringLiteral("M2")}, 1001},
        {{QStringLiteral("M1")}, 1002},
        {{QStringLiteral("M1"), QStringLiteral("M2")}, 1002},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ticked.join(QLatin1Char(',')).toStdString());
        // The cloud lives through the whole loop, so its calls are cleared for the count below to
        // mean this case alone.
        cloud.calls.clear();
        // The rows are ticked through the stored choice, which the sheet reads on opening, so no
        // clicks are needed.
        ZEBCorvaneCommons::userDefaults().setObject(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey, c.ticked);
        auto sheet = open();
        sheet->urlField()->setText(QStringLiteral("https://example.org/file.zip"));
        EXPECT_EQ(sheet->saveButton()->text(),
                  c.ticked.isEmpty() ? t("UnassignedView-SaveForLater") : t("AddURLView-AddWithAssigning"));
        EXPECT_TRUE(sheet->saveButton()->isEnabled());
        sheet->saveDownload();
        EXPECT_EQ(sheet->result(), c.code);
        const auto added = adds();
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].url, QUrl(QStringLiteral("https://example.org/file.zip")));
        QStringList targets;
        for (const auto &mac : added[0].macs)
            targets << mac->recordID();
        // This compares order as well as content. It works because the cases list their IDs in the
        // order of the picker: THIS, M1, M2.
        EXPECT_EQ(targets, c.ticked);
        EXPECT_TRUE(added[0].text.isEmpty());
        // After a save the stored choice equals the ticks, so the next sheet opens with the same
        // Macs, or with none if none were ticked.
        EXPECT_EQ(ZEBCorvaneCommons::userDefaults().stringArray(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey),
                  c.ticked);
    }
}

TEST_F(AddSheet, InvalidLinkBeepsAndKeepsTheSheet)
{
    auto sheet = open();
    sheet->urlField()->setText(QStringLiteral("not a link"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // Called directly, past the disabled button, because the method has to refuse a bad link by
    // itself: it beeps once, sends nothing and leaves the sheet open.
    sheet->saveDownload();
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(adds().empty());
}

// Typed into the field, or handed over as a second launch and the app's own
// links hand theirs: the same verdict, and a refused link says why.
TEST_F(AddSheet, SavesOnlyLinksOfTheLinkPolicyAndSaysWhyOthersCannot)
{
    // Both ways run through the same table. A handed-over link must be stored before the sheet
    // opens, while a typed one needs the open sheet's field.
    for (const bool handedOver : {false, true}) {
        for (const auto &c : ZEBLinkPolicyCases::cases) {
            SCOPED_TRACE(handedOver ? "handed over" : "typed");
            const QString link = ZEBLinkPolicyCases::text(c);
            if (handedOver)
                ZEBCorvaneCommons::userDefaults().setString(ZEBAddDownloadWindowController::overrideAddURLKey, link);
            auto sheet = open();
            if (!handedOver)
                sheet->urlField()->setText(link);
            // Both counters keep growing over the loop, so a case is judged by whether they grew
            // and not by their absolute value.
            const int beepsBefore = beeps;
            const size_t addsBefore = adds().size();
            const bool accepted = ZEBLinkPolicyCases::accepted(c);
            EXPECT_EQ(sheet->saveButton()->isEnabled(), accepted) << c.link;
            auto *message = sheet->findChild<QLabel *>(QStringLiteral("schemeMessage"));
            ASSERT_TRUE(message);
            EXPECT_EQ(message->isHidden(), accepted) << c.link;
            // The message can quote parts of a link, and plain text keeps the label from rendering
            // them as markup.
            EXPECT_EQ(message->textFormat(), Qt::PlainText);
            if (!accepted) {
                EXPECT_TRUE(message->text().contains(ZEBLinkPolicyCases::refusalNames(c)))
                    << c.link << ": " << message->text().toStdString();
            }
            sheet->saveDownload();
            EXPECT_EQ(adds().size() > addsBefore, accepted) << c.link;
            if (accepted) {
                EXPECT_EQ(adds().back().url, QUrl(link)) << c.link;
            }
            EXPECT_EQ(beeps > beepsBefore, !accepted) << c.link;
        }
    }
    // Dragged onto the sheet: only a link it can save is taken.
    for (const auto &c : ZEBLinkPolicyCases::cases) {
        QMimeData dragged;
        dragged.setText(ZEBLinkPolicyCases::text(c));
        EXPECT_EQ(ZEBAddDownloadWindowController::dropActionForDrag(&dragged, false) == Qt::CopyAction,
                  ZEBLinkPolicyCases::accepted(c))
            << c.link;
    }
}

// Typed key by key, pasted with the keyboard or dropped onto the sheet: the
// field's text is read as every other entry reads it, and the sheet saves
// that link or refuses the text.
TEST_F(AddSheet, EveryLinkTextIsReadAsEveryEntryReadsIt)
{
    for (const auto &c : ZEBLinkTextCases::cases) {
        const QString text = ZEBLinkTextCases::text(c);
        const bool accepted = ZEBLinkTextCases::accepted(c);
        for (const char *how : {"typed", "pasted", "dropped"}) {
            SCOPED_TRACE(how);
            // The "pasted" round leaves its text on the clipboard, and the next sheet would open
            // prefilled with it, hiding what the entry under test does.
            QGuiApplication::clipboard()->clear();
            auto sheet = open();
            sheet->urlField()->clear();
            if (std::string(how) == "typed") {
                ZEBTestSupport::typeText(sheet->urlField(), text);
            } else if (std::string(how) == "pasted") {
                paste(*sheet->urlField(), text, PasteBy::CtrlV);
            } else {
                QMimeData data;
                data.setText(text);
                QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(sheet.get(), &enter);
                EXPECT_EQ(enter.isAccepted(), accepted) << c.text;
                // A refused drag gets no drop event, so there is nothing to save and the remaining
                // checks are skipped. The button and save checks therefore see a dropped text only
                // when it is a link.
                if (!accepted)
                    continue;
                QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(sheet.get(), &drop);
            }
            EXPECT_EQ(sheet->saveButton()->isEnabled(), accepted) << c.text << ": " << sheet->urlField()->text().toStdString();
            const size_t addsBefore = adds().size();
            sheet->saveDownload();
            ASSERT_EQ(adds().size() > addsBefore, accepted) << c.text;
            if (accepted) {
                // Compared in the fully encoded form, so that two links which read alike but
                // differ in their encoded characters count as different, and a failure prints
                // plain ASCII.
                EXPECT_EQ(adds().back().url.toString(QUrl::FullyEncoded).toStdString(),
                          ZEBLinkTextCases::link(c).toString(QUrl::FullyEncoded).toStdString())
                    << c.text;
            }
        }
    }
}

// With Option held, the new state of the clicked row is applied to all of them. The first click
// ticks row 1, so all three become ticked; the second clears row 2, so all three become clear. The
// save title follows each time.
TEST_F(AddSheet, OptionToggleTicksOrClearsEveryMac)
{
    auto sheet = open();
    // Replaces the keyboard state the application asks for, since click() carries no modifiers of
    // its own. It has to be in place before the click.
    ZEBCorvaneCommons::setModifierSourceForTesting([] { return Qt::KeyboardModifiers(Qt::AltModifier); });
    row(*sheet, 1)->selectionButton()->click();
    for (const auto &mac : sheet->macPicker()->availableMacs())
        EXPECT_TRUE(mac->selectedInUI());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(row(*sheet, i)->selectionButton()->isChecked());
    EXPECT_EQ(sheet->saveButton()->text(), t("AddURLView-AddWithAssigning"));
    row(*sheet, 2)->selectionButton()->click();
    for (const auto &mac : sheet->macPicker()->availableMacs())
        EXPECT_FALSE(mac->selectedInUI());
    EXPECT_EQ(sheet->saveButton()->text(), t("UnassignedView-SaveForLater"));

    // Without Option only the clicked Mac changes.
    ZEBCorvaneCommons::setModifierSourceForTesting([] { return Qt::KeyboardModifiers(Qt::NoModifier); });
    // All rows were cleared above, so a tick on this Mac next to an unticked M1 shows that the
    // change stayed with one row.
    row(*sheet, 0)->selectionButton()->click();
    EXPECT_TRUE(cloud.local->selectedInUI());
    EXPECT_FALSE(sheet->macPicker()->availableMacs()[1]->selectedInUI());
}

// A tick first brings the app group's settings up to date. While another
// program holds their lock for good, the tick neither waits for it nor is
// lost, and what the sheet set waits in memory.
TEST_F(AddSheet, TickingWhileAnotherProgramHoldsTheSettingsLockDoesNotWait)
{
    auto sheet = open();
    ZEBDefaults &group = ZEBCorvaneCommons::userDefaults();
    for (const ZEBTestLockHolder::Kind kind : ZEBTestLockHolder::allKinds()) {
        SCOPED_TRACE(ZEBTestLockHolder::name(kind));
        ZEBTestLockHolder holder(kind, group.filePath());
        ASSERT_TRUE(holder.start());
        // Set while the other program already holds the lock, so the value cannot have reached the
        // file beforehand and has to be kept in memory.
        group.setObject(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey, QStringList{QStringLiteral("M2")});
        // One sheet serves all kinds of lock, so the tick alternates between rounds: on in the
        // first, off in the second. The check is therefore for a change and not for a fixed state.
        const bool before = cloud.local->selectedInUI();
        QElapsedTimer tick;
        tick.start();
        row(*sheet, 0)->selectionButton()->click();
        // The bound is generous for a slow machine but still finite: the holder keeps the lock for
        // good, so a tick that waited for it would not return in time.
        EXPECT_LT(tick.elapsed(), 3000) << "the tick waited on the other program";
        EXPECT_NE(cloud.local->selectedInUI(), before);
        // The value set under the lock must still be readable after the tick tried to synchronise.
        // It also shows that ticking THIS does not itself write the choice, which stays at M2.
        EXPECT_EQ(group.stringArray(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey), QStringList{QStringLiteral("M2")});
    }
}

TEST_F(AddSheet, PrefillPrefersTheStoredLinkAndRemovesIt)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("https://clip.example.org/a.iso"));
    {
        auto sheet = open();
        EXPECT_EQ(sheet->urlField()->text(), QStringLiteral("https://clip.example.org/a.iso"));
    }
    // The clipboard still holds its link, so the second sheet has both sources and the stored one
    // has to win. The key is gone afterwards, which makes the stored link good for one sheet only.
    ZEBCorvaneCommons::userDefaults().setString(ZEBAddDownloadWindowController::overrideAddURLKey,
                                               QStringLiteral("https://stored.example.org/b.iso"));
    auto sheet = open();
    EXPECT_EQ(sheet->urlField()->text(), QStringLiteral("https://stored.example.org/b.iso"));
    EXPECT_FALSE(ZEBCorvaneCommons::userDefaults().isStored(ZEBAddDownloadWindowController::overrideAddURLKey));
}

TEST_F(AddSheet, CancelStoresTheChoiceAndStaleIDsPreselectNothing)
{
    ZEBDefaults::standard().setString(ZEBAddDownloadWindowController::replacedUnassignedDownloadKey, QStringLiteral("U1"));
    {
        auto sheet = open();
        row(*sheet, 2)->selectionButton()->click();
        sheet->cancel();
        EXPECT_EQ(sheet->result(), 0);
    }
    // Cancelling also forgets which unassigned download was to be replaced; otherwise a later,
    // unrelated save could be taken as the replacement of U1.
    EXPECT_FALSE(ZEBDefaults::standard().isStored(ZEBAddDownloadWindowController::replacedUnassignedDownloadKey));
    EXPECT_EQ(ZEBCorvaneCommons::userDefaults().stringArray(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey),
              QStringList{QStringLiteral("M2")});
    EXPECT_TRUE(adds().empty());
    {
        auto sheet = open();
        EXPECT_FALSE(cloud.local->selectedInUI());
        // The two indexes agree by coincidence. In cloud.devices, position 2 is M2 after M1 and
        // the phone; in the picker, row 2 is M2 after this Mac and M1.
        EXPECT_TRUE(cloud.devices[2]->selectedInUI());
        EXPECT_TRUE(row(*sheet, 2)->selectionButton()->isChecked());
    }
    // An ID that matches no listed Mac is ignored, and the sheet does not fall back to this Mac.
    ZEBCorvaneCommons::userDefaults().setObject(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey,
                                               QStringList{QStringLiteral("GONE")});
    auto sheet = open();
    EXPECT_TRUE(sheet->macPicker()->selectedMacs().empty());
}

// On an update, Macs already listed keep the ticks the user sees, and a newly listed one takes its
// tick from the stored choice. Applying the stored choice to all of them would undo clicks not
// saved yet.
TEST_F(AddSheet, TicksSurviveAMacUpdateAndNewMacsTakeTheStoredChoice)
{
    ZEBCorvaneCommons::userDefaults().setObject(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey,
                                               QStringList{QStringLiteral("M1"), QStringLiteral("M3")});
    // The stored choice names M1 and M3, but M3 does not exist yet, so M1 alone starts ticked.
    auto sheet = open();
    EXPECT_TRUE(cloud.devices[0]->selectedInUI());
    row(*sheet, 0)->selectionButton()->click(); // tick this Mac, unsaved
    row(*sheet, 1)->selectionButton()->click(); // untick M1, unsaved
    cloud.devices.push_back(makeDevice(QStringLiteral("M3"), QStringLiteral("Mini"), 40));
    cloud.publishMacs();
    // Read after the update, so that the four Macs are looked at in their new order. M3 was
    // created at 40 and comes last.
    const auto &macs = sheet->macPicker()->availableMacs();
    ASSERT_EQ(macs.size(), 4u);
    // This Mac keeps its tick although it is not in the stored choice, and M1 stays clear although
    // it is. M2 was never ticked or stored. M3 is new and stored, so it arrives ticked.
    EXPECT_TRUE(macs[0]->selectedInUI());
    EXPECT_FALSE(macs[1]->selectedInUI());
    EXPECT_FALSE(macs[2]->selectedInUI());
    EXPECT_TRUE(macs[3]->selectedInUI());

    // An update that reports an error changes nothing.
    cloud.devices.pop_back();
    // M3 has just been taken out of the cloud's list, so a sheet that used the list in spite of
    // the error would drop to three Macs.
    cloud.publishMacs(ZEBError(QStringLiteral("cloud"), 3));
    EXPECT_EQ(sheet->macPicker()->availableMacs().size(), 4u);
}

TEST_F(AddSheet, DropsTakeOneForeignLink)
{
    QMimeData one;
    one.setUrls({QUrl(QStringLiteral("https://example.org/one.zip"))});
    QMimeData two;
    two.setUrls({QUrl(QStringLiteral("https://example.org/1.zip")), QUrl(QStringLiteral("https://example.org/2.zip"))});
    QMimeData text;
    text.setText(QStringLiteral("https://example.org/text.zip"));
    QMimeData nothing;
    nothing.setText(QStringLiteral("just words"));
    struct Case {
        const char *name;
        const QMimeData *data;
        bool fromThisApp;
        Qt::DropAction action;
    };
    // A link counts whether it comes as a URL or as plain text, but two URLs are refused as a
    // whole and not cut down to the first. The "own list" case uses the same data as the first
    // one, so the origin of the drag alone turns the answer into a refusal.
    const Case cases[] = {
        {"one link", &one, false, Qt::CopyAction},
        {"plain text link", &text, false, Qt::CopyAction},
        {"two links", &two, false, Qt::IgnoreAction},
        {"own list", &one, true, Qt::IgnoreAction},
        {"no link", &nothing, false, Qt::IgnoreAction},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZEBAddDownloadWindowController::dropActionForDrag(c.data, c.fromThisApp), c.action) << c.name;

    auto sheet = open();
    sheet->urlField()->clear();
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // Sent to the sheet itself in the order of a real drag, enter before drop. The link must then
    // be in the field and make it possible to save.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &one, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(sheet.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &one, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(sheet.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(sheet->urlField()->text(), QStringLiteral("https://example.org/one.zip"));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
}

// The events go to the line edit and not to the sheet. A line edit's own handling would insert
// dropped text beside what is there; here the link has to replace the whole content, and a refused
// drop has to leave it as it was. Several URLs are refused, while several lines of text give the
// first link and a note.
TEST_F(AddSheet, ADropOnTheFilledLinkFieldFollowsTheSheetsRule)
{
    QMimeData one;
    one.setUrls({QUrl(QStringLiteral("https://drop.example/one.zip"))});
    QMimeData two;
    two.setUrls({QUrl(QStringLiteral("https://drop.example/1.zip")), QUrl(QStringLiteral("https://drop.example/2.zip"))});
    QMimeData lines;
    lines.setText(QStringLiteral("https://drop.example/first.zip\nhttps://drop.example/second.zip\nhttps://drop.example/third.zip"));
    struct Case {
        const char *what;
        const QMimeData *data;
        bool accepted;
        QString field;
        bool noted;
    };
    const QString before = QStringLiteral("https://before.example/file.zip");
    const Case cases[] = {
        {"one link replaces the text", &one, true, QStringLiteral("https://drop.example/one.zip"), false},
        {"two links are refused", &two, false, before, false},
        {"of several lines the first, and a note", &lines, true, QStringLiteral("https://drop.example/first.zip"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto sheet = open();
        sheet->urlField()->setText(before);
        QLineEdit *field = sheet->urlField();
        const QPoint middle = field->rect().center();
        QDragEnterEvent enter(middle, Qt::CopyAction, c.data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        // The drop is sent even after a refused enter, to show that the field keeps its text if
        // such an event arrives all the same.
        QDropEvent drop(QPointF(middle), Qt::CopyAction, c.data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &drop);
        EXPECT_EQ(field->text(), c.field);
        EXPECT_TRUE(sheet->saveButton()->isEnabled());
        auto *message = sheet->findChild<QLabel *>(QStringLiteral("schemeMessage"));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(!message->isHidden(), c.noted);
        if (c.noted) {
            // The number in the note is the count of all lines given, 3, and not of the two left
            // out.
            EXPECT_EQ(message->text(), ZEBLocalizedText::format(QStringLiteral("AddURLView-OtherLinksLeftOut"),
                                                                {QStringLiteral("3")}));
            // The note is about the links given, not about what is typed after.
            field->setText(QStringLiteral("https://typed.example/x.zip"));
            EXPECT_TRUE(message->isHidden());
        }
    }
}

// What the field shows and what is saved may differ. A character that would reorder the text on
// screen is shown percent-encoded, while the request carries the link that was given.
TEST_F(AddSheet, ALinkIsShownAsItReadsAndSavedAsItCame)
{
    // U+202E makes the letters after it run from right to left, so "fdp.exe" would appear to end
    // in "pdf". Its UTF-8 bytes are E2 80 AE, hence %E2%80%AE in the field.
    const QString rlo(QChar(0x202E));
    const QUrl link(QStringLiteral("http://host.example/invoice") + rlo + QStringLiteral("fdp.exe"));
    QGuiApplication::clipboard()->setText(link.toString());
    auto sheet = open();
    EXPECT_EQ(sheet->urlField()->text(), QStringLiteral("http://host.example/invoice%E2%80%AEfdp.exe"));
    // The same link handed over by a call instead of the clipboard must give the same text.
    sheet->setURLString(link.toString());
    EXPECT_EQ(sheet->urlField()->text(), QStringLiteral("http://host.example/invoice%E2%80%AEfdp.exe"));
    sheet->saveDownload();
    ASSERT_EQ(adds().size(), 1u);
    EXPECT_EQ(adds()[0].url, link);
}

// A link file hands its link in the letters it holds, the command line in
// the ASCII form of its host: a look-alike host shows in the ASCII form
// either way, and saving it keeps the same link.
TEST_F(AddSheet, ALookAlikeHostShowsInItsAsciiFormHoweverTheLinkCame)
{
    const QUrl link(QStringLiteral("https://ex\u0430mple.com/f.zip"));
    // Two spellings of one link: the first has the Cyrillic letter U+0430 in its host, the second
    // the encoded "xn--" form. Both are expected to show and save alike.
    const QStringList given = {QStringLiteral("https://ex\u0430mple.com/f.zip"), link.toString(QUrl::FullyEncoded)};
    for (const QString &text : given) {
        SCOPED_TRACE(text.toStdString());
        ZEBCorvaneCommons::userDefaults().setString(ZEBAddDownloadWindowController::overrideAddURLKey, text);
        auto sheet = open();
        EXPECT_EQ(sheet->urlField()->text(), QStringLiteral("https://xn--exmple-4nf.com/f.zip"));
        sheet->saveDownload();
        ASSERT_FALSE(adds().empty());
        EXPECT_EQ(adds().back().url, link);
    }
}

// Saving a link that stands in for the stored unassigned download U1 removes that one and adds a
// new one only if something changed: the link or the choice of Macs. Saving it unchanged with no
// Mac ends with the usual code 1003 but sends neither request, so the existing record stays.
TEST_F(AddSheet, ReplacedUnassignedRequest)
{
    auto makeUnassigned = [] {
        auto d = std::make_shared<ZEBDownload>();
        d->setRecordID(QStringLiteral("U1"));
        d->setUrl(QUrl(QStringLiteral("https://example.org/kept.zip")));
        return d;
    };
    struct Case {
        const char *name;
        const char *link;
        QStringList ticked;
        int code;
        bool deleted;
        bool added;
    };
    const Case cases[] = {
        {"unchanged, no Mac", "https://example.org/kept.zip", {}, 1003, false, false},
        {"edited, no Mac", "https://example.org/edited.zip", {}, 1003, true, true},
        {"a Mac chosen", "https://example.org/kept.zip", {QStringLiteral("M1")}, 1002, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cloud.calls.clear();
        // A fresh record for each case, so a removal in one case cannot affect the next.
        cloud.unassigned = {makeUnassigned()};
        ZEBDefaults::standard().setString(ZEBAddDownloadWindowController::replacedUnassignedDownloadKey,
                                          QStringLiteral("U1"));
        ZEBCorvaneCommons::userDefaults().setObject(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey, c.ticked);
        auto sheet = open();
        sheet->urlField()->setText(QString::fromLatin1(c.link));
        sheet->saveDownload();
        EXPECT_EQ(sheet->result(), c.code);
        EXPECT_EQ(cloud.operations().contains(QStringLiteral("removeDownload")), c.deleted) << cloud.operations().join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(adds().size(), c.added ? 1u : 0u);
        // The mark is used up by a save in all three cases, even where nothing was sent.
        EXPECT_FALSE(ZEBDefaults::standard().isStored(ZEBAddDownloadWindowController::replacedUnassignedDownloadKey));
    }
}

// Goes through the installed hooks, as code that knows just the QDialog would, and not through the
// sheet's own factory.
TEST_F(AddSheet, InstalledHooksMakeTheSheet)
{
    ZEBInstalledWindowHooks::install();
    std::unique_ptr<QDialog> sheet(ZEBWindowHooks::installed().makeAddDownloadSheet(&parent));
    // This check on the real type is what makes the static_cast below valid.
    ASSERT_TRUE(qobject_cast<ZEBAddDownloadWindowController *>(sheet.get()));
    ZEBWindowHooks::installed().setAddDownloadSheetURLString(sheet.get(), QStringLiteral("https://example.org/x.zip"));
    EXPECT_EQ(static_cast<ZEBAddDownloadWindowController *>(sheet.get())->urlField()->text(),
              QStringLiteral("https://example.org/x.zip"));
    // The hooks are shared by the whole process and are taken out again, so later tests do not
    // find them installed.
    ZEBWindowHooks::install(nullptr);
}

TEST_F(AddSheet, RendersThreeMacsWithItsSaveTitle)
{
    ZEBCorvaneCommons::userDefaults().setObject(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey,
                                               QStringList{QStringLiteral("M1")});
    auto sheet = open();
    sheet->urlField()->setText(QStringLiteral("https://example.org/archive.tar.gz"));
    sheet->resize(420, 300);
    // Lets queued work finish first, so that the picture shows the sheet in its final layout at
    // 420 by 300.
    ZEBTestSupport::drainMainQueue();
    const QImage shot = sheet->grab().toImage();
    ASSERT_TRUE(shot.save(QStringLiteral(CORVANE_TEST_OUTPUT_DIR "/add-download-sheet.png")));
    EXPECT_EQ(sheet->saveButton()->text(), t("AddURLView-AddWithAssigning"));
    // Row 0 is this Mac, and its name carries the localized ending that tells it from the others.
    EXPECT_TRUE(row(*sheet, 0)->macNameField()->text().endsWith(t("MacsWindowThisMacNameThisMacAppendix")));
}

// A list of links given to the sheet gives the same field and the same note
// whether it was on the clipboard as the sheet opened or is pasted into the
// link field: the first link the app takes, which line that was and why the
// others were left out.
TEST_F(AddSheet, AListOnTheClipboardOrPastedGivesItsFirstUsableLinkAndSaysWhy)
{
    auto format = [](const char *key, const QStringList &arguments) {
        return ZEBLocalizedText::format(QString::fromLatin1(key), arguments);
    };
    // Builds the part of a note about one skipped line. Lines are counted from 1, as the user sees
    // them.
    auto leftOut = [&](int line, const QString &why) {
        return format("AddURLView-LineLeftOut", {QString::number(line), why});
    };
    const QString tooLong = QStringLiteral("https://long.example/") + QString(ZEBLinkSchemes::maxLinkLength, u'x');
    const QString lookAlike = QStringLiteral("http://\u0430pple.com/x.bin");
    struct Case
    {
        const char *name;
        QString clipboard;
        QString link; // the link taken; empty: none
        QString note;
        bool onOpening; // a clipboard without any link fills nothing on opening
    };
    const Case cases[] = {
        {"two links", QStringLiteral("https://a.example/1.zip\nhttps://a.example/2.zip"),
         QStringLiteral("https://a.example/1.zip"), format("AddURLView-OtherLinksLeftOut", {QStringLiteral("2")}), true},
        {"a script line first", QStringLiteral("javascript:alert(1)\nhttps://a.example/ok.zip"),
         QStringLiteral("https://a.example/ok.zip"),
         format("AddURLView-LineTaken", {QStringLiteral("2"), QStringLiteral("2")}) + QLatin1Char(' ')
             + leftOut(1, ZEBLinkSchemes::refusalMessage(ZEBLinkSchemes::Refusal::Scheme, QStringLiteral("javascript"))),
         true},
        {"a link too long first, another after", tooLong + QStringLiteral("\nhttps://a.example/ok.zip\nhttps://a.example/3.zip"),
         QStringLiteral("https://a.example/ok.zip"),
         format("AddURLView-LineTaken", {QStringLiteral("3"), QStringLiteral("2")}) + QLatin1Char(' ')
             + leftOut(1, ZEBLinkSchemes::refusalMessage(ZEBLinkSchemes::Refusal::TooLong, QStringLiteral("https")))
             + QLatin1Char(' ') + leftOut(3, t("AddURLView-LineLeftOutAnotherLink")),
         true},
        {"a look-alike host among links", lookAlike + QStringLiteral("\nhttps://a.example/2.zip"),
         QStringLiteral("http://xn--pple-43d.com/x.bin"), format("AddURLView-OtherLinksLeftOut", {QStringLiteral("2")}),
         true},
        {"no line a link", QStringLiteral("javascript:alert(1)\nsome words"), QString(),
         format("AddURLView-NoLineTaken", {QStringLiteral("2")}) + QLatin1Char(' ')
             + leftOut(1, ZEBLinkSchemes::refusalMessage(ZEBLinkSchemes::Refusal::Scheme, QStringLiteral("javascript")))
             + QLatin1Char(' ') + leftOut(2, ZEBLinkSchemes::refusalMessage(ZEBLinkSchemes::Refusal::NotALink, QString())),
         false},
    };
    enum class Way { Opening, CtrlV, FieldMenu };
    for (const Case &c : cases) {
        for (const Way way : {Way::Opening, Way::CtrlV, Way::FieldMenu}) {
            SCOPED_TRACE(std::string(c.name) + (way == Way::Opening ? ", on the clipboard at the start"
                                                : way == Way::CtrlV  ? ", Ctrl+V"
                                                                     : ", the field's Paste"));
            if (way == Way::Opening && !c.onOpening)
                continue;
            // The list must be on the clipboard before opening in one way and must not be there in
            // the two others, where an early prefill would hide the effect of the paste.
            QGuiApplication::clipboard()->clear();
            if (way == Way::Opening)
                QGuiApplication::clipboard()->setText(c.clipboard);
            auto sheet = open();
            QLineEdit *field = sheet->urlField();
            if (way == Way::CtrlV)
                paste(*field, c.clipboard, PasteBy::CtrlV);
            else if (way == Way::FieldMenu)
                paste(*field, c.clipboard, PasteBy::FieldMenu);
            // The field shows the readable form of the link, so the look-alike host is expected in
            // its "xn--" form, while the saved URL is compared with the link as given.
            const QString shown = c.link.isEmpty() ? QString() : ZEBShownText::link(QUrl(c.link));
            EXPECT_EQ(field->text(), shown);
            EXPECT_EQ(sheet->saveButton()->isEnabled(), !c.link.isEmpty());
            auto *message = sheet->findChild<QLabel *>(QStringLiteral("schemeMessage"));
            ASSERT_NE(message, nullptr);
            EXPECT_FALSE(message->isHidden());
            EXPECT_EQ(message->text(), c.note);
            if (!c.link.isEmpty()) {
                // Clicked and not called directly, so that the button's state matters: click() on
                // a disabled button does nothing.
                sheet->saveButton()->click();
                ASSERT_FALSE(adds().empty());
                EXPECT_EQ(adds().back().url, QUrl(c.link));
            }
        }
    }
    // One line is text like any other: pasted where the cursor is.
    QGuiApplication::clipboard()->clear();
    auto sheet = open();
    sheet->urlField()->setText(QStringLiteral("https://a.example/"));
    // setText leaves the cursor at the end, so the pasted "file.zip" completes the address already
    // there instead of replacing it.
    sheet->urlField()->setFocus();
    QGuiApplication::clipboard()->setText(QStringLiteral("file.zip"));
    QTest::keyClick(sheet->urlField(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(sheet->urlField()->text(), QStringLiteral("https://a.example/file.zip"));
}

// A single pasted line meets the rule every other entry does: the link it
// leaves in the field shows a look-alike host in its ASCII form and its
// misleading characters made visible, whether the line is a whole link or
// completes what was typed; a readable host stays readable.
TEST_F(AddSheet, OnePastedLineShowsTheLinkAsEveryOtherEntryDoes)
{
    struct Case
    {
        const char *name;
        QString typed;
        QString pasted;
        QString shown;
    };
    const Case cases[] = {
        {"a Cyrillic letter among Latin ones", QString(), QStringLiteral("http://p\u0430ypal.test/"),
         QStringLiteral("http://xn--pypal-4ve.test/")},
        {"completing a typed scheme", QStringLiteral("http://"), QStringLiteral("p\u0430ypal.test/"),
         QStringLiteral("http://xn--pypal-4ve.test/")},
        {"a right-to-left override in the path", QString(), QStringLiteral("https://a.example/\u202Efdp.exe"),
         QStringLiteral("https://a.example/%E2%80%AEfdp.exe")},
        {"a readable host", QString(), QStringLiteral("https://m\u00fcnchen.de/a.zip"),
         QStringLiteral("https://m\u00fcnchen.de/a.zip")},
        {"a plain link", QString(), QStringLiteral("https://a.example/a.zip"), QStringLiteral("https://a.example/a.zip")},
    };
    for (const Case &c : cases) {
        for (const PasteBy by : {PasteBy::CtrlV, PasteBy::FieldMenu}) {
            SCOPED_TRACE(std::string(c.name) + (by == PasteBy::CtrlV ? ", Ctrl+V" : ", the field's Paste"));
            auto sheet = open();
            QLineEdit *field = sheet->urlField();
            field->setText(c.typed);
            paste(*field, c.pasted, by);
            // Compared as UTF-8 strings, so that a failure prints the text itself and a look-alike
            // letter still counts as a difference.
            EXPECT_EQ(field->text().toStdString(), c.shown.toStdString());
            ASSERT_TRUE(sheet->saveButton()->isEnabled());
            sheet->saveButton()->click();
            ASSERT_FALSE(adds().empty());
            // Just the hosts are compared, both in their encoded form, so it does not matter that
            // the field may show one in letters. The path is left out because the field may show
            // it escaped.
            EXPECT_EQ(adds().back().url.host(QUrl::FullyEncoded), QUrl(c.shown).host(QUrl::FullyEncoded));
        }
    }
}

namespace {

// The starting test passes this name on and the child case looks for it, so both sides have to use
// the same constant.
constexpr char kSelectionChildVariable[] = "ZEB_ADD_SHEET_SELECTION_CHILD";

// The sheet's cases that run only in a process the desktop test starts.
class AddSheetSelectionChild : public AddSheet
{
};

} // namespace

// On its own X display (the case below starts it): the selection a real
// middle click pastes into the link field meets the same rule as Ctrl+V.
TEST_F(AddSheetSelectionChild, DISABLED_MiddleClickPastesTheSelectionAsEveryOtherEntry)
{
    // The DISABLED_ prefix keeps the case out of a normal run. This check also covers a run that
    // asks for disabled tests, where a real mouse click would land on the user's own desktop.
    if (!qEnvironmentVariableIsSet(kSelectionChildVariable))
        GTEST_SKIP() << "only run on the display of the middle-click test";
    // The selection is a second buffer beside the clipboard that X11 offers and other platforms
    // may lack. Without it a middle click would have nothing to paste.
    ASSERT_TRUE(QGuiApplication::clipboard()->supportsSelection());
    struct Case
    {
        const char *name;
        QString selected;
        QString shown;
    };
    const Case cases[] = {
        {"a Cyrillic letter among Latin ones", QStringLiteral("http://p\u0430ypal.test/"),
         QStringLiteral("http://xn--pypal-4ve.test/")},
        {"a right-to-left override in the path", QStringLiteral("https://a.example/\u202Efdp.exe"),
         QStringLiteral("https://a.example/%E2%80%AEfdp.exe")},
        {"a readable host", QStringLiteral("https://m\u00fcnchen.de/a.zip"), QStringLiteral("https://m\u00fcnchen.de/a.zip")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = open();
        // The X server must have the window on screen before a click can be aimed at it by its
        // window ID.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        QLineEdit *field = sheet->urlField();
        // Put into the selection and not the clipboard, so the sheet opens empty and the text can
        // come from the middle click alone.
        QGuiApplication::clipboard()->setText(c.selected, QClipboard::Selection);
        // Placed by the X server's own idea of where the window is, which a
        // window manager may still be moving while Qt's lags behind.
        const QPoint at = field->mapTo(sheet.get(), field->rect().center());
        // The position is relative to the given window, and button 2 is the middle one. The call
        // blocks until the tool has ended, and an exit code other than 0 means that no click was
        // made.
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                    {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                     QString::number(sheet->winId()), QString::number(at.x()), QString::number(at.y()),
                                     QStringLiteral("click"), QStringLiteral("2")}),
                  0);
        // The click comes back as an event from the X server, so the event loop has to run until
        // the text arrives. The field starts out empty, so any text in it comes from this paste.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !field->text().isEmpty(); }, 10000));
        EXPECT_EQ(field->text().toStdString(), c.shown.toStdString());
    }
}

// Does not use the fixture, because the sheet is opened in the child process and not here. This
// side checks the tools, starts a desktop of its own and runs the one case on it.
TEST(AddSheetOnADesktop, AMiddleClickPastesTheSelectionAsEveryOtherEntry)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb): the selection needs a real X server";
    // A missing Xvfb skips the test, but once it is there the other programs are required: their
    // absence fails the test instead of silently leaving the case unrun.
    for (const char *program : {"openbox", "xprop", "xdotool"})
        ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            << program << " is missing (scripts/install-deps installs it)";
    ZEBTestDesktop desktop;
    QString error;
    ASSERT_TRUE(desktop.start(&error)) << error.toStdString();
    // The full name, with fixture and DISABLED_ prefix, picks out the one case, so renaming that
    // test means changing this string too.
    const ZEBTestDesktop::Child child =
        desktop.runCase(QStringLiteral("AddSheetSelectionChild.DISABLED_MiddleClickPastesTheSelectionAsEveryOtherEntry"),
                        QString::fromLatin1(kSelectionChildVariable), 90000);
    // The child's own failure messages are in its captured output, so they are printed here
    // together with how it ended.
    EXPECT_TRUE(child.passed()) << "ended " << child.ended << ", exit code " << child.exitCode << "\n"
                                << child.output.toStdString();
}
