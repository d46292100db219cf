#include "ZEBAlertDriver.h"
#include "ZEBTestCloudController.h"
#include "ZEBTestSupport.h"
#include "ZEBTestUIProxy.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "windows/addsheet/ZEBAddDownloadWindowController.h"
#include "windows/addsheet/ZEBMacTableCellView.h"
#include "windows/lists/ZEBBaseDownloadsViewController.h"
#include "windows/macs/ZEBClickToEditTextField.h"
#include "windows/macs/ZEBMacDetailCell.h"
#include "windows/macs/ZEBMacsWindowController.h"
#include "libraries/base/interface/ZEBSubtitledMenuItemView.h"
#include "windows/menus/ZEBMainMenu.h"
#include "windows/menus/ZEBMenuItem.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

const QDateTime kBase = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

QString t(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

std::shared_ptr<ZEBRegisteredDevice> makeDevice(const QString &id, const QString &name, int created, int type = 0)
{
    auto m = std::make_shared<ZEBRegisteredDevice>();
    m->setRecordID(id);
    m->setName(name);
    m->setCreationDate(kBase.addSecs(created));
    m->setModificationDate(kBase.addSecs(1000 - created));
    m->setStatus(ZEBDeviceStatusAvailable);
    if (type >= 399) {
        m->setIsiOSDevice(true);
        m->setType(ZEBDeviceType(type));
    }
    return m;
}

std::shared_ptr<ZEBDownload> makeRequest(const QString &id, const QString &mac, int created)
{
    auto d = std::make_shared<ZEBDownload>();
    d->setRecordID(id);
    d->setMacRecordID(mac);
    d->setFilename(id + QStringLiteral(".zip"));
    d->setUrl(QUrl(QStringLiteral("https://example.org/") + id));
    d->setCreationDate(kBase.addSecs(created));
    return d;
}

QStringList ids(const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &devices)
{
    QStringList list;
    for (const auto &d : devices)
        list << d->recordID();
    return list;
}

QStringList titles(QMenu *menu)
{
    QStringList list;
    for (QAction *action : menu->actions())
        list << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return list;
}

class MacsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clock.install();
        cloud.setAutoComplete(true);
        cloud.local = makeDevice(QStringLiteral("THIS"), QStringLiteral("Studio"), 0);
        cloud.devices = {makeDevice(QStringLiteral("M1"), QStringLiteral("Laptop"), 10),
                         makeDevice(QStringLiteral("T1"), QStringLiteral("Tablet"), 20, 450),
                         makeDevice(QStringLiteral("M2"), QStringLiteral("Tower"), 30)};
        ZEBCorvaneCommons::userDefaults().removeObject(ZEBMacsWindowController::sortingKey);
        ZEBCorvaneCommons::setAlertSoundHandler([this] { ++beeps; });
        ZEBMacsWindowController::setResetHandlerForTesting([this] { ++resets; });
    }
    void TearDown() override
    {
        closeShared();
        ZEBMacsWindowController::setResetHandlerForTesting({});
        ZEBCorvaneCommons::setModifierSourceForTesting({});
        ZEBCorvaneCommons::setAlertSoundHandler({});
        clock.uninstall();
    }
    void closeShared()
    {
        if (!ZEBMacsWindowController::isInstantiated())
            return;
        ZEBMacsWindowController::sharedController()->close();
        clock.advance(0.3);
        ZEBTestSupport::drainMainQueue();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ZEBMacsWindowController *openWindow()
    {
        ZEBMacsWindowController *window = ZEBMacsWindowController::sharedController();
        window->show();
        ZEBTestSupport::drainMainQueue();
        return window;
    }
    ZEBMacDetailCell *cell(ZEBMacsWindowController *window, int row)
    {
        window->tableView()->viewAtRow(row, true);
        return window->cellForRow(row);
    }
    QMimeData *linkDrag(const QString &recordID = {}, const QString &macID = {})
    {
        auto *data = new QMimeData;
        data->setUrls({QUrl(QStringLiteral("https://example.org/dragged.zip"))});
        if (!recordID.isEmpty())
            data->setData(ZEBBaseDownloadsViewController::downloadRecordIDPasteboardType(), recordID.toUtf8());
        if (!macID.isEmpty())
            data->setData(ZEBBaseDownloadsViewController::downloadAssignedMacRecordIDPasteboardType(), macID.toUtf8());
        return data;
    }

    ZEBVirtualClock clock{kBase};
    ZEBTestCloudController cloud;
    ZEBTestUIProxy proxy;
    int beeps = 0;
    int resets = 0;
};

} // namespace

TEST(MacsWindowOrder, ThisMacFirstMacsBeforeOtherDevicesThenTheOrder)
{
    auto local = makeDevice(QStringLiteral("THIS"), QStringLiteral("Zed"), 50);
    auto mac10 = makeDevice(QStringLiteral("A"), QStringLiteral("Mac 10"), 10);
    auto mac2 = makeDevice(QStringLiteral("B"), QStringLiteral("Mac 2"), 30);
    auto phone = makeDevice(QStringLiteral("P"), QStringLiteral("Aaa"), 40, 600);
    auto mini = makeDevice(QStringLiteral("C"), QStringLiteral("Mac 02b"), 20);
    mac10->setModificationDate(kBase.addSecs(5));
    mac2->setModificationDate(kBase.addSecs(3));
    mini->setModificationDate(kBase.addSecs(4));
    const std::vector<std::shared_ptr<ZEBRegisteredDevice>> given{mac10, phone, mini, mac2};
    struct Case {
        int sorting;
        QStringList expected;
    };
    const Case cases[] = {
        {0, {"THIS", "B", "C", "A", "P"}},
        {1, {"THIS", "B", "C", "A", "P"}},
        {2, {"THIS", "A", "C", "B", "P"}},
        {3, {"THIS", "B", "C", "A", "P"}},
        {7, {"THIS", "A", "C", "B", "P"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ids(ZEBMacsWindowController::sortedMacs(local, given, c.sorting)), c.expected) << c.sorting;
    EXPECT_LT(ZEBMacsWindowController::numericCompare(QStringLiteral("Mac 2"), QStringLiteral("Mac 10")), 0);
    EXPECT_GT(ZEBMacsWindowController::numericCompare(QStringLiteral("Mac 10"), QStringLiteral("Mac 9")), 0);
    EXPECT_EQ(ZEBMacsWindowController::numericCompare(QStringLiteral("Mac 007"), QStringLiteral("Mac 7")), 0);
    // Without this Mac the others still sort.
    EXPECT_EQ(ids(ZEBMacsWindowController::sortedMacs(nullptr, given, 1)), (QStringList{"B", "C", "A", "P"}));
}

TEST_F(MacsWindow, SortEntriesReorderTheRowsAndAreStored)
{
    ZEBMacsWindowController *window = openWindow();
    EXPECT_EQ(ids(window->macs()), (QStringList{"THIS", "M2", "M1", "T1"}));
    window->fillSortMenu();
    QAction *sortItem = ZEBMainMenu::shared().sortItem();
    EXPECT_EQ(sortItem->text(), t("MainMenuSortMacsByMenuItemTitle"));
    const QList<QAction *> entries = ZEBMainMenu::shared().sortMenu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_TRUE(entries[0]->isChecked());
    entries[1]->trigger();
    EXPECT_EQ(window->sorting(), 1);
    EXPECT_EQ(ZEBCorvaneCommons::userDefaults().integer(ZEBMacsWindowController::sortingKey), 1);
    EXPECT_EQ(ids(window->macs()), (QStringList{"THIS", "M1", "M2", "T1"}));
    EXPECT_TRUE(entries[1]->isChecked());
    EXPECT_FALSE(entries[0]->isChecked());
}

TEST_F(MacsWindow, ContextMenusByKindOfDevice)
{
    cloud.devices.push_back(makeDevice(QStringLiteral("I0"), QStringLiteral("Old"), 40, 399));
    cloud.devices.push_back(makeDevice(QStringLiteral("I5"), QStringLiteral("Player"), 50, 500));
    cloud.devices.push_back(makeDevice(QStringLiteral("I6"), QStringLiteral("Phone"), 60, 600));
    cloud.unassigned = {makeRequest(QStringLiteral("old"), {}, 1), makeRequest(QStringLiteral("new"), {}, 9)};
    QGuiApplication::clipboard()->setText(QStringLiteral("https://clip.example.org/c.zip"));
    ZEBMacsWindowController *window = openWindow();
    auto rowOf = [&](const QString &id) { return int(ids(window->macs()).indexOf(id)); };

    std::unique_ptr<QMenu> thisMac(window->contextMenuForRow(rowOf(QStringLiteral("THIS"))));
    EXPECT_EQ(titles(thisMac.get()), (QStringList{t("MacsWindowAddDownloadFromUnassigned"), t("MacsWindowMenuRenameItem"),
                                                  t("MacsWindowMenuDeleteMacItem")}));
    std::unique_ptr<QMenu> other(window->contextMenuForRow(rowOf(QStringLiteral("M1"))));
    EXPECT_EQ(titles(other.get()),
              (QStringList{t("MacsWindowAddDownloadFromUnassigned"), t("MacsWindowAddDownloadFromClipboardToMacItem"),
                           t("MacsWindowAddCustomDownloadToMacItem"), "-", t("MacsWindowMenuRenameItem"),
                           t("MacsWindowMenuDeleteMacItem")}));
    // The unassigned requests, newest first; choosing one assigns it and shakes the sidebar.
    QMenu *submenu = other->actions()[0]->menu();
    ASSERT_TRUE(submenu);
    ASSERT_EQ(submenu->actions().size(), 2);
    EXPECT_EQ(submenu->actions()[0]->toolTip(), QStringLiteral("https://example.org/new"));
    submenu->actions()[0]->trigger();
    EXPECT_EQ(cloud.unassigned[1]->macRecordID(), QStringLiteral("M1"));
    EXPECT_EQ(proxy.shakes, std::vector<int>{1});
    // The clipboard item adds the link for that Mac alone.
    QAction *clipboard = other->actions()[1];
    EXPECT_TRUE(clipboard->isEnabled());
    EXPECT_EQ(clipboard->toolTip(), QStringLiteral("https://clip.example.org/c.zip"));
    cloud.calls.clear();
    clipboard->trigger();
    ASSERT_EQ(cloud.operations(), QStringList{QStringLiteral("addDownload")});
    EXPECT_EQ(ids(cloud.calls[0].macs), QStringList{QStringLiteral("M1")});
    // A new link preselects the Mac in the sheet.
    other->actions()[2]->trigger();
    EXPECT_EQ(proxy.calls.last(), QStringLiteral("showAddDownloadSheet"));
    EXPECT_EQ(ZEBCorvaneCommons::userDefaults().stringArray(ZEBAddDownloadWindowController::overrideSelectedMacIDsKey),
              QStringList{QStringLiteral("M1")});

    struct Case {
        const char *id;
        const char *rename;
        const char *remove;
    };
    const Case cases[] = {
        {"I0", "MacsWindowMenuRenameiOSDevice", "MacsWindowMenuDeleteiOSDevice"},
        {"T1", "MacsWindowMenuRenameiPadItem", "MacsWindowMenuDeleteiPadItem"},
        {"I5", "MacsWindowMenuRenameiPodTouchItem", "MacsWindowMenuDeleteiPodTouchItem"},
        {"I6", "MacsWindowMenuRenameiPhoneItem", "MacsWindowMenuDeleteiPhoneItem"},
    };
    for (const Case &c : cases) {
        std::unique_ptr<QMenu> menu(window->contextMenuForRow(rowOf(QString::fromLatin1(c.id))));
        EXPECT_EQ(titles(menu.get()), (QStringList{t(c.rename), t(c.remove)})) << c.id;
    }
    std::unique_ptr<QMenu> none(window->contextMenuForRow(99));
    EXPECT_TRUE(none->isEmpty());

    // Nothing unassigned and nothing on the clipboard: both items disabled.
    cloud.unassigned.clear();
    QGuiApplication::clipboard()->clear();
    std::unique_ptr<QMenu> bare(window->contextMenuForRow(rowOf(QStringLiteral("M1"))));
    EXPECT_FALSE(bare->actions()[0]->isEnabled());
    EXPECT_FALSE(bare->actions()[1]->isEnabled());
    EXPECT_EQ(bare->actions()[1]->toolTip(), t("MacsWindowNoURLOnClipboard"));
}

// A saved link and a link on the clipboard with a password: the menu entries
// and their tooltips name the link without it; what is added keeps it.
TEST_F(MacsWindow, AMenuNeverShowsThePasswordOfALink)
{
    auto saved = makeRequest(QStringLiteral("saved"), {}, 1);
    saved->setUrl(QUrl(QStringLiteral("http://user:secret@example.org/")));
    saved->setFilename(ZEBCorvaneCommons::filenameOfDownloadURL(saved->url()));
    cloud.unassigned = {saved};
    QGuiApplication::clipboard()->setText(QStringLiteral("https://me:hunter2@clip.example.org/c.zip"));
    ZEBMacsWindowController *window = openWindow();
    std::unique_ptr<QMenu> other(window->contextMenuForRow(int(ids(window->macs()).indexOf(QStringLiteral("M1")))));
    QMenu *submenu = other->actions()[0]->menu();
    ASSERT_TRUE(submenu);
    ASSERT_EQ(submenu->actions().size(), 1);
    EXPECT_EQ(submenu->actions()[0]->toolTip(), QStringLiteral("http://user@example.org/"));
    QAction *clipboard = other->actions()[1];
    EXPECT_EQ(clipboard->toolTip(), QStringLiteral("https://me@clip.example.org/c.zip"));
    for (QMenu *menu : {other.get(), submenu}) {
        for (QAction *entry : menu->actions()) {
            SCOPED_TRACE(entry->text().toStdString());
            EXPECT_FALSE(entry->text().contains(QLatin1String("secret")) || entry->text().contains(QLatin1String("hunter2")));
            EXPECT_FALSE(entry->toolTip().contains(QLatin1String("secret"))
                         || entry->toolTip().contains(QLatin1String("hunter2")));
        }
    }
    cloud.calls.clear();
    clipboard->trigger();
    ASSERT_EQ(cloud.operations(), QStringList{QStringLiteral("addDownload")});
    EXPECT_EQ(cloud.calls[0].url.password(), QStringLiteral("hunter2")) << "the link itself keeps it";
    QGuiApplication::clipboard()->clear();
}

namespace {

// The menu the application has open now (the innermost one).
QMenu *openMenu()
{
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

void closeMenus()
{
    while (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST_F(MacsWindow, RightAndControlClicksOnANameOpenTheRowsMenuNotTheFields)
{
    ZEBMacsWindowController *window = openWindow();
    window->activateWindow();
    ZEBClickToEditTextField *name = cell(window, 1)->macNameField(); // M2
    QLabel *date = cell(window, 1)->dateField();
    const QStringList rowMenu{t("MacsWindowAddDownloadFromUnassigned"), t("MacsWindowAddDownloadFromClipboardToMacItem"),
                              t("MacsWindowAddCustomDownloadToMacItem"), "-", t("MacsWindowMenuRenameItem"),
                              t("MacsWindowMenuDeleteMacItem")};

    struct Case {
        const char *name;
        QWidget *target;
    };
    for (const Case &c : {Case{"name", name}, Case{"date line", date}}) {
        SCOPED_TRACE(c.name);
        // A right click: the press, then the menu request the window system sends with it.
        const QPoint at(4, c.target->height() / 2);
        QTest::mousePress(c.target, Qt::RightButton, {}, at);
        QContextMenuEvent request(QContextMenuEvent::Mouse, at, c.target->mapToGlobal(at));
        QCoreApplication::sendEvent(c.target, &request);
        QTest::mouseRelease(c.target, Qt::RightButton, {}, at);
        EXPECT_FALSE(name->isEditing());
        ASSERT_NE(openMenu(), nullptr);
        EXPECT_EQ(titles(openMenu()), rowMenu);
        closeMenus();

        // A Control-click opens the same menu 0.05 s later.
        QTest::mouseClick(c.target, Qt::LeftButton, Qt::MetaModifier, at);
        EXPECT_FALSE(name->isEditing());
        EXPECT_EQ(openMenu(), nullptr);
        clock.advance(0.05);
        ASSERT_NE(openMenu(), nullptr);
        EXPECT_EQ(titles(openMenu()), rowMenu);
        closeMenus();
    }

    // A plain click still renames; while typing, the field's own menu is the one offered.
    QTest::mouseClick(name, Qt::LeftButton, {}, QPoint(4, name->height() / 2));
    ASSERT_TRUE(name->isEditing());
    QTest::mousePress(name, Qt::RightButton, {}, QPoint(4, 4));
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(4, 4), name->mapToGlobal(QPoint(4, 4)));
    QCoreApplication::sendEvent(name, &request);
    ASSERT_NE(openMenu(), nullptr);
    EXPECT_NE(titles(openMenu()), rowMenu);
    closeMenus();
    QTest::keyClick(name, Qt::Key_Escape);
    EXPECT_FALSE(name->isEditing());
}

TEST_F(MacsWindow, SavedLinksAreSubtitledEntriesAndChoosingOneClosesTheWholeMenu)
{
    auto noName = makeRequest(QStringLiteral("bare"), {}, 5);
    noName->setFilename(QString());
    cloud.unassigned = {makeRequest(QStringLiteral("old"), {}, 1), makeRequest(QStringLiteral("new"), {}, 9), noName};
    ZEBMacsWindowController *window = openWindow();
    window->activateWindow();
    ZEBMacDetailCell *row = cell(window, 1); // M2

    // The gear opens the row's menu under it.
    QTest::mouseClick(row->advancedButton(), Qt::LeftButton);
    QMenu *menu = openMenu();
    ASSERT_NE(menu, nullptr);
    QPointer<QMenu> rowMenu(menu);
    QPointer<QMenu> savedLinks;
    QAction *fromSavedLinks = menu->actions().value(0);
    ASSERT_TRUE(fromSavedLinks && fromSavedLinks->menu());
    QMenu *submenu = fromSavedLinks->menu();

    // Newest first; file name over host with the file's icon, as subtitled entries.
    ASSERT_EQ(submenu->actions().size(), 3);
    auto viewOf = [](QAction *action) {
        auto *item = qobject_cast<ZEBMenuItem *>(action);
        return item ? qobject_cast<ZEBLibrary_Base::ZEBSubtitledMenuItemView *>(item->defaultWidget()) : nullptr;
    };
    ZEBLibrary_Base::ZEBSubtitledMenuItemView *newest = viewOf(submenu->actions()[0]);
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(newest->title(), QStringLiteral("new.zip"));
    EXPECT_EQ(newest->subtitle(), QStringLiteral("example.org"));
    EXPECT_FALSE(newest->imageView()->pixmap().isNull());
    EXPECT_EQ(newest->imageSide(), 28);
    // Without a file name the entry is the link alone.
    QAction *plain = submenu->actions()[1];
    EXPECT_EQ(viewOf(plain), nullptr);
    EXPECT_EQ(plain->text(), QStringLiteral("https://example.org/bare"));
    ASSERT_NE(viewOf(submenu->actions()[2]), nullptr);
    EXPECT_EQ(viewOf(submenu->actions()[2])->title(), QStringLiteral("old.zip"));

    // Open the submenu from the keyboard and choose the newest entry with the mouse.
    menu->setActiveAction(fromSavedLinks);
    if (!submenu->isVisible())
        QTest::keyClick(menu, Qt::Key_Right);
    ASSERT_TRUE(submenu->isVisible());
    const QPoint inside(newest->width() / 2, newest->height() / 2);
    QEnterEvent enter(inside, inside, newest->mapToGlobal(inside));
    QCoreApplication::sendEvent(newest, &enter);
    QTest::mousePress(newest, Qt::LeftButton, {}, inside);
    QTest::mouseRelease(newest, Qt::LeftButton, {}, inside);
    clock.advance(0.06);
    EXPECT_TRUE(submenu->isVisible());
    clock.advance(0.02);
    // The row's menu closed with its submenu (and goes once the event loop is back).
    EXPECT_TRUE(!rowMenu || !rowMenu->isVisible());
    EXPECT_EQ(openMenu(), nullptr);
    EXPECT_EQ(cloud.unassigned[1]->macRecordID(), QStringLiteral("M2"));
    EXPECT_EQ(proxy.shakes, std::vector<int>{1});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(rowMenu);
}

TEST_F(MacsWindow, TheGearIsDrawnAtSixTenthsOpacity)
{
    ZEBMacsWindowController *window = openWindow();
    ZEBMacDetailCell *row = cell(window, 0);
    QToolButton *gear = row->advancedButton();
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(gear->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.6);
    // What the effect paints differs from the full-strength gear.
    const QRect area = gear->geometry();
    const QImage dimmed = row->grab(area).toImage();
    effect->setEnabled(false);
    const QImage full = row->grab(area).toImage();
    effect->setEnabled(true);
    EXPECT_NE(dimmed, full);
    // Reuse keeps the dimming.
    row->prepareForReuse();
    EXPECT_EQ(gear->graphicsEffect(), effect);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.6);
}

TEST_F(MacsWindow, DropsOnDeviceRows)
{
    auto unassigned = makeRequest(QStringLiteral("U1"), {}, 1);
    cloud.unassigned = {unassigned};
    ZEBMacsWindowController *window = openWindow(); // rows: THIS, M2, M1, T1
    std::unique_ptr<QMimeData> plain(linkDrag());
    std::unique_ptr<QMimeData> unassignedDrag(linkDrag(QStringLiteral("U1")));
    std::unique_ptr<QMimeData> onM1(linkDrag(QStringLiteral("R1"), QStringLiteral("M1")));
    std::unique_ptr<QMimeData> onThis(linkDrag(QStringLiteral("R2"), QStringLiteral("THIS")));
    struct Case {
        const char *name;
        const QMimeData *data;
        bool fromThisApp;
        int row;
        bool option;
        Qt::DropAction action;
    };
    const Case cases[] = {
        {"unassigned onto a Mac moves", unassignedDrag.get(), true, 1, false, Qt::MoveAction},
        {"with Option it copies", unassignedDrag.get(), true, 1, true, Qt::CopyAction},
        {"unassigned onto this Mac", unassignedDrag.get(), true, 0, false, Qt::MoveAction},
        {"plain link onto this Mac", plain.get(), false, 0, false, Qt::IgnoreAction},
        {"plain link onto another Mac", plain.get(), false, 1, false, Qt::CopyAction},
        {"onto its own Mac", onM1.get(), true, 2, false, Qt::IgnoreAction},
        {"assigned onto another Mac", onM1.get(), true, 1, false, Qt::CopyAction},
        {"assigned to this Mac onto it", onThis.get(), true, 0, false, Qt::IgnoreAction},
        {"onto a tablet", plain.get(), false, 3, false, Qt::IgnoreAction},
        {"below the rows", plain.get(), false, -1, false, Qt::IgnoreAction},
        {"past the rows", plain.get(), false, 4, false, Qt::IgnoreAction},
        // Another program's forged private types count as a plain link.
        {"foreign private types", unassignedDrag.get(), false, 0, false, Qt::IgnoreAction},
        {"foreign private types elsewhere", unassignedDrag.get(), false, 1, false, Qt::CopyAction},
    };
    for (const Case &c : cases) {
        ZEBCorvaneCommons::setModifierSourceForTesting(
            [c] { return c.option ? Qt::KeyboardModifiers(Qt::AltModifier) : Qt::KeyboardModifiers(); });
        EXPECT_EQ(window->validateDrop(c.data, c.fromThisApp, c.row), c.action) << c.name;
    }
    ZEBCorvaneCommons::setModifierSourceForTesting({});

    // The frame shows on the target row while the drag is over it.
    window->validateDrop(plain.get(), false, 1);
    EXPECT_TRUE(window->rowViewForRow(1)->isDropTarget());
    window->validateDrop(plain.get(), false, 0);
    EXPECT_FALSE(window->rowViewForRow(1)->isDropTarget());

    // A modal window refuses everything.
    QMessageBox modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    EXPECT_EQ(window->validateDrop(plain.get(), false, 1), Qt::IgnoreAction);
    EXPECT_FALSE(window->acceptDrop(plain.get(), false, 1));
    modal.hide();

    // Move: the unassigned request is assigned; nothing new is added.
    cloud.calls.clear();
    EXPECT_TRUE(window->acceptDrop(unassignedDrag.get(), true, 1));
    EXPECT_EQ(unassigned->macRecordID(), QStringLiteral("M2"));
    EXPECT_FALSE(cloud.operations().contains(QStringLiteral("addDownload")));
    // Copy with Option: a new request for that Mac alone.
    unassigned->setMacRecordID(QString());
    cloud.calls.clear();
    ZEBCorvaneCommons::setModifierSourceForTesting([] { return Qt::KeyboardModifiers(Qt::AltModifier); });
    EXPECT_TRUE(window->acceptDrop(unassignedDrag.get(), true, 2));
    ZEBCorvaneCommons::setModifierSourceForTesting({});
    EXPECT_TRUE(unassigned->macRecordID().isEmpty());
    ASSERT_EQ(cloud.operations(), QStringList{QStringLiteral("addDownload")});
    EXPECT_EQ(ids(cloud.calls[0].macs), QStringList{QStringLiteral("M1")});
    // An unassigned request that is gone fails the drop.
    cloud.unassigned.clear();
    EXPECT_FALSE(window->acceptDrop(unassignedDrag.get(), true, 1));
}

TEST_F(MacsWindow, MacRowsShowNamesCountsAndDates)
{
    cloud.thisMac = {std::make_shared<ZEBLocalDownload>()};
    cloud.otherMacs[QStringLiteral("M1")] = {makeRequest(QStringLiteral("a"), QStringLiteral("M1"), 1),
                                              makeRequest(QStringLiteral("b"), QStringLiteral("M1"), 2)};
    ZEBMacsWindowController *window = openWindow(); // THIS, M2, M1, T1
    ZEBMacDetailCell *thisCell = cell(window, 0);
    EXPECT_EQ(thisCell->macNameField()->text(),
              ZEBLocalizedText::format(QStringLiteral("MacsWindowThisMacName"),
                                       {QStringLiteral("Studio"), t("MacsWindowThisMacNameThisMacAppendix")}));
    EXPECT_TRUE(thisCell->macNameField()->isThisMacsName);
    EXPECT_EQ(thisCell->downloadsField()->text(),
              ZEBLocalizedText::format(QStringLiteral("MacsWindowDownloadsCountSingular"), {QStringLiteral("1")}));
    EXPECT_EQ(cell(window, 1)->downloadsField()->text(), t("StatusStringNoDownloads"));
    EXPECT_EQ(cell(window, 2)->downloadsField()->text(),
              ZEBLocalizedText::format(QStringLiteral("MacsWindowDownloadsCount"), {QStringLiteral("2")}));
    EXPECT_EQ(cell(window, 3)->downloadsField()->text(), t("MacsWindowDownloadsUnavailable"));
    EXPECT_EQ(cell(window, 2)->dateField()->text(),
              ZEBLocalizedText::format(QStringLiteral("MacsWindowLastUsedDate"),
                                       {ZEBCorvaneCommons::stringFromDate(kBase.addSecs(10))}));

    // Counts follow the download lists.
    cloud.otherMacs.erase(QStringLiteral("M1"));
    cloud.publishDownloads();
    EXPECT_EQ(cell(window, 2)->downloadsField()->text(), t("StatusStringNoDownloads"));

    // Status 3 switches the light and its tooltip.
    cloud.devices[0]->setStatus(ZEBDeviceStatus(3));
    EXPECT_EQ(cell(window, 2)->statusImageView()->toolTip(), t("MacStatusUnavailableTooltip"));

    window->resize(460, 4 * 67 + 10);
    ZEBTestSupport::drainMainQueue();
    ASSERT_TRUE(window->grab().toImage().save(QStringLiteral(CORVANE_TEST_OUTPUT_DIR "/macs-window.png")));
}

TEST_F(MacsWindow, RenamingThisMacAndOtherDevices)
{
    ZEBMacsWindowController *window = openWindow();
    window->activateWindow();
    ZEBMacDetailCell *thisCell = cell(window, 0);
    ZEBClickToEditTextField *field = thisCell->macNameField();
    // Meta-click belongs to the context menu.
    QMouseEvent metaClick(QEvent::MouseButtonPress, QPointF(2, 2), field->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                          Qt::LeftButton, Qt::MetaModifier);
    QCoreApplication::sendEvent(field, &metaClick);
    EXPECT_FALSE(field->isEditing());
    clock.advance(0.05);
    EXPECT_NE(openMenu(), nullptr);
    closeMenus();

    // The rename item clicks the name after 0.05 + 0.05 s.
    window->renameRow(0);
    clock.advance(0.06);
    EXPECT_FALSE(field->isEditing());
    clock.advance(0.06);
    ASSERT_TRUE(field->isEditing());
    EXPECT_EQ(field->text(), QStringLiteral("Studio"));
    field->setText(QStringLiteral("Workshop"));
    field->doneRenaming();
    EXPECT_FALSE(field->isEditing());
    EXPECT_EQ(cloud.local->name(), QStringLiteral("Workshop"));
    EXPECT_TRUE(field->text().endsWith(t("MacsWindowThisMacNameThisMacAppendix")));

    // An emptied name of this Mac becomes its default name.
    ASSERT_TRUE(field->startEditing());
    field->clear();
    field->doneRenaming();
    EXPECT_EQ(cloud.local->name(), ZEBRegisteredDevice::defaultDeviceName());

    // Another device cannot lose its name; Escape puts the text back.
    ZEBClickToEditTextField *otherField = cell(window, 1)->macNameField();
    ASSERT_TRUE(otherField->startEditing());
    otherField->clear();
    otherField->doneRenaming();
    EXPECT_EQ(cloud.devices[2]->name(), QStringLiteral("Tower"));
    EXPECT_EQ(otherField->text(), QStringLiteral("Tower"));
    ASSERT_TRUE(otherField->startEditing());
    otherField->setText(QStringLiteral("Typed"));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(otherField, &escape);
    EXPECT_FALSE(otherField->isEditing());
    EXPECT_EQ(otherField->text(), QStringLiteral("Tower"));
    EXPECT_EQ(cloud.devices[2]->name(), QStringLiteral("Tower"));

    // Losing the active window cancels within 0.125 s.
    ASSERT_TRUE(otherField->startEditing());
    otherField->setText(QStringLiteral("Half typed"));
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(window, &deactivate);
    clock.advance(0.13);
    EXPECT_FALSE(otherField->isEditing());
    EXPECT_EQ(cloud.devices[2]->name(), QStringLiteral("Tower"));

    // A Mac update while a name is being typed leaves that row alone.
    window->activateWindow();
    ASSERT_TRUE(otherField->startEditing());
    otherField->setText(QStringLiteral("Keep me"));
    cloud.publishMacs();
    EXPECT_TRUE(otherField->isEditing());
    EXPECT_EQ(otherField->text(), QStringLiteral("Keep me"));
    otherField->doneRenaming();
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(cloud.devices[2]->name(), QStringLiteral("Keep me"));
}

TEST_F(MacsWindow, RemovingDevices)
{
    using namespace ZEBTestSupport;
    ZEBMacsWindowController *window = openWindow();
    const QString remove = t("MacsWindowMenuDeleteMacItem");
    // A name another computer chose is shown as it is written, never as markup.
    cloud.devices[0]->setName(QStringLiteral("<b>Desk</b>"));
    // Cancel, Escape and Return keep the device.
    for (const Refusal refusal : {Refusal::CancelButton, Refusal::Escape, Refusal::Return}) {
        SCOPED_TRACE(refusalName(refusal));
        window->deleteMac(cloud.devices[0]);
        QMessageBox *alert = waitForAlert(t("MacsWindowDeleteRemoteMacWarningTitle"));
        ASSERT_NE(alertButton(alert, remove), nullptr);
        EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("<b>Desk</b>")));
        for (const QLabel *label : alert->findChildren<QLabel *>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        ASSERT_TRUE(refuseAlert(alert, refusal, t("Cancel")));
        drainMainQueue();
        EXPECT_FALSE(cloud.operations().contains(QStringLiteral("deleteMac")));
    }
    // Another Mac: removed through the cloud, nothing awaited.
    window->deleteMac(cloud.devices[0]);
    ASSERT_TRUE(pressAlertButton(waitForAlert(t("MacsWindowDeleteRemoteMacWarningTitle")), remove));
    EXPECT_TRUE(cloud.operations().contains(QStringLiteral("deleteMac")));
    EXPECT_TRUE(proxy.calls.isEmpty());

    // This Mac, failing: the interface comes back and the alert ends in the code.
    cloud.calls.clear();
    cloud.setManualCompletion();
    window->deleteMac(cloud.local);
    ASSERT_TRUE(pressAlertButton(waitForAlert(t("MacsWindowDeleteThisMacWarningTitle")), remove));
    EXPECT_EQ(proxy.calls, QStringList{QStringLiteral("hide")});
    ASSERT_FALSE(cloud.calls.empty());
    cloud.complete(cloud.calls.size() - 1, false, ZEBError(QStringLiteral("cloud"), 25, QStringLiteral("Quota")));
    EXPECT_EQ(proxy.calls, (QStringList{QStringLiteral("hide"), QStringLiteral("reset")}));
    QPointer<QMessageBox> failed = waitForAlert(t("MacDeleteiCloudWarningNotAllDeletedTitle"));
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->informativeText().endsWith(QStringLiteral(" (25)"))) << failed->informativeText().toStdString();
    EXPECT_TRUE(failed->informativeText().contains(QStringLiteral("Quota")));
    ASSERT_TRUE(pressAlertButton(failed, t("OK")));
    EXPECT_TRUE(waitUntil([&] { return !failed || !failed->isVisible(); }));
    EXPECT_EQ(resets, 0);

    // This Mac, succeeding: the app resets.
    proxy.calls.clear();
    window->deleteMac(cloud.local);
    ASSERT_TRUE(pressAlertButton(waitForAlert(t("MacsWindowDeleteThisMacWarningTitle")), remove));
    cloud.complete(cloud.calls.size() - 1, true);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(proxy.calls, QStringList{QStringLiteral("hide")});
}

TEST_F(MacsWindow, ZoomTogglesBetweenTheFittedAndTheUsersFrame)
{
    ZEBMacsWindowController *window = openWindow();
    window->setGeometry(40, 50, 700, 600);
    const QRect users = window->geometry();
    // Through the Window menu, as the user chooses it.
    QMenu *windowMenu = window->menuBar()->findChild<QMenu *>(QStringLiteral("windowMenu"));
    ASSERT_NE(windowMenu, nullptr);
    QAction *zoomItem = windowMenu->findChild<QAction *>(QStringLiteral("zoomMenuItem"));
    ASSERT_NE(zoomItem, nullptr);
    auto chooseZoom = [&] {
        QTest::mouseClick(window->menuBar(), Qt::LeftButton, {},
                          window->menuBar()->actionGeometry(windowMenu->menuAction()).center());
        ASSERT_TRUE(windowMenu->isVisible());
        QTest::mouseClick(windowMenu, Qt::LeftButton, {}, windowMenu->actionGeometry(zoomItem).center());
        EXPECT_FALSE(windowMenu->isVisible());
    };

    chooseZoom();
    const QRect fitted = window->geometry();
    EXPECT_EQ(fitted.topLeft(), users.topLeft());
    EXPECT_LT(fitted.height(), 600);
    EXPECT_EQ(fitted.size(), window->standardFrame().size());
    // The second Zoom gives the window back its own frame, the third fits it again.
    chooseZoom();
    EXPECT_EQ(window->geometry(), users);
    chooseZoom();
    EXPECT_EQ(window->geometry(), fitted);

    // A window the user sized to fit has no other frame to go to.
    chooseZoom();
    window->setGeometry(fitted);
    window->setProperty("zebUserFrame", QVariant());
    EXPECT_FALSE(window->zoom());
    EXPECT_EQ(window->geometry(), fitted);
}

TEST_F(MacsWindow, AClosedWindowsControllerIsDroppedAfterAQuarterSecond)
{
    ZEBMacsWindowController *first = openWindow();
    QPointer<ZEBMacsWindowController> weak(first);
    first->close();
    clock.advance(0.2);
    EXPECT_EQ(ZEBMacsWindowController::sharedController(), first);
    clock.advance(0.1);
    ZEBTestSupport::drainMainQueue();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(weak);
    EXPECT_TRUE(cloud.cloudObservers().empty());
    ZEBMacsWindowController *second = ZEBMacsWindowController::sharedController();
    EXPECT_TRUE(second);
    EXPECT_TRUE(ZEBMacsWindowController::isInstantiated());
}

TEST(MacTableCell, CheckboxFollowsTheFlagBothWaysAndReuseForgetsTheDevice)
{
    ZEBTestCloudController cloud;
    cloud.local = makeDevice(QStringLiteral("THIS"), QStringLiteral("Studio"), 0);
    auto other = makeDevice(QStringLiteral("M1"), QStringLiteral("Laptop"), 10);
    ZEBMacTableCellView cell;
    int toggles = 0;
    cell.toggleSelectionBlock = [&](bool) { ++toggles; };
    cell.setupWithMac(cloud.local);
    EXPECT_EQ(cell.macNameField()->text(), QStringLiteral("Studio") + t("MacsWindowThisMacNameThisMacAppendix"));
    cloud.local->setName(QStringLiteral("Renamed"));
    EXPECT_EQ(cell.macNameField()->text(), QStringLiteral("Renamed") + t("MacsWindowThisMacNameThisMacAppendix"));
    cell.selectionButton()->click();
    EXPECT_TRUE(cloud.local->selectedInUI());
    EXPECT_EQ(toggles, 1);
    cloud.local->setSelectedInUI(false);
    EXPECT_FALSE(cell.selectionButton()->isChecked());
    cloud.local->setStatus(ZEBDeviceStatus(3));
    EXPECT_EQ(cell.statusIconView()->toolTip(), t("MacStatusUnavailableTooltip"));

    cell.prepareForReuse();
    cell.setupWithMac(other);
    EXPECT_EQ(cell.macNameField()->text(), QStringLiteral("Laptop"));
    cloud.local->setName(QStringLiteral("Ignored"));
    cloud.local->setSelectedInUI(true);
    EXPECT_EQ(cell.macNameField()->text(), QStringLiteral("Laptop"));
    EXPECT_FALSE(cell.selectionButton()->isChecked());
}
