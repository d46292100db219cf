#include "ZEBFileDialogDriver.h"
#include "ZEBMouseClicks.h"
#include "ZEBTestCloudController.h"
#include "ZEBTestSupport.h"
#include "ZEBTestUIProxy.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBPlaceholderFiles.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/cloud/ZEBCloudStore.h"
#include "platform/cloud/ZEBCloudStoreConfiguration.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatchQueue.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "platform/identity/ZEBHostIdentity.h"
#include "windows/lists/ZEBBackgroundProgressView.h"
#include "windows/lists/ZEBBaseDownloadTableCellView.h"
#include "windows/lists/ZEBElidingLabel.h"
#include "windows/lists/ZEBFade.h"
#include "windows/lists/ZEBListScrollBarStyle.h"
#include "windows/lists/ZEBLocalDownloadsViewController.h"
#include "windows/lists/ZEBRemoteDownloadsViewController.h"
#include "windows/lists/ZEBUnassignedDownloadsViewController.h"
#include "windows/menus/ZEBMainMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QTimer>
#include <QDir>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QMimeData>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <optional>

namespace {

const QDateTime kBase = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

QString t(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

std::shared_ptr<ZEBLocalDownload> makeLocal(int state, int minutes, const QString &name)
{
    auto d = std::make_shared<ZEBLocalDownload>();
    d->setRecordID(QStringLiteral("L-%1").arg(name));
    d->setMacRecordID(QStringLiteral("THIS"));
    d->setUrl(QUrl(QStringLiteral("https://example.org/") + name));
    d->setFilename(name);
    d->setDownloadState(ZEBDownloadState(state));
    d->setDateAssigned(kBase.addSecs(minutes * 60));
    d->setTotalBytes(100);
    d->setBytesLoaded(state == 4 ? 50 : 100);
    return d;
}

// Finished and cancelled downloads by turns, one a minute.
std::vector<std::shared_ptr<ZEBLocalDownload>> finishedAndCancelled(int count)
{
    std::vector<std::shared_ptr<ZEBLocalDownload>> many;
    for (int i = 0; i < count; ++i)
        many.push_back(makeLocal(i % 2 ? 6 : 7, i, QStringLiteral("f%1.txt").arg(i)));
    return many;
}

std::shared_ptr<ZEBDownload> makeRequest(const QString &mac, int minutes, const QString &name)
{
    auto d = std::make_shared<ZEBDownload>();
    d->setRecordID(QStringLiteral("R-%1").arg(name));
    d->setMacRecordID(mac);
    d->setUrl(QUrl(QStringLiteral("https://example.org/") + name));
    d->setFilename(name);
    d->setDownloadState(mac.isEmpty() ? ZEBDownloadStateUnsynced : ZEBDownloadStateWaitingInQueue);
    d->setDateAssigned(kBase.addSecs(minutes * 60));
    d->setCreationDate(kBase.addSecs(minutes * 60));
    return d;
}

std::shared_ptr<ZEBRegisteredDevice> makeMac(const QString &id, const QString &name, int created)
{
    auto m = std::make_shared<ZEBRegisteredDevice>();
    m->setRecordID(id);
    m->setName(name);
    m->setCreationDate(kBase.addSecs(created));
    m->setStatus(ZEBDeviceStatusAvailable);
    return m;
}

QString outputPath(const QString &name)
{
    return QStringLiteral(CORVANE_TEST_OUTPUT_DIR "/") + name;
}

class DownloadLists : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clock.install();
        cloud.setAutoComplete(true);
        cloud.local = makeMac(QStringLiteral("THIS"), QStringLiteral("This One"), 0);
        engineList.clear();
        ZEBBaseDownloadTableCellView::setEngineListForTesting([this] { return engineList; });
        ZEBCorvaneCommons::setAlertSoundHandler([this] { ++beeps; });
    }
    void TearDown() override
    {
        ZEBBaseDownloadTableCellView::setEngineListForTesting({});
        // File icons are drawn off the main thread; none may outlive the application.
        ZEBCorvaneCommons::utilitySerialQueue().waitForIdle();
        ZEBCorvaneCommons::setModifierSourceForTesting({});
        ZEBCorvaneCommons::setAlertSoundHandler({});
        clock.uninstall();
    }
    // Lets queued redraws and icon loads finish, and bar animations end.
    void settle(ZEBBaseDownloadsViewController &list)
    {
        ZEBCorvaneCommons::utilitySerialQueue().waitForIdle();
        ZEBTestSupport::drainMainQueue();
        ZEBTestSupport::waitUntil([&] {
            for (int row = 0; row < list.tableView()->numberOfRows(); ++row) {
                auto *cell = qobject_cast<ZEBBaseDownloadTableCellView *>(list.tableView()->viewAtRow(row));
                if (cell && cell->progView()->activeRect() != cell->progView()->targetActiveRect())
                    return false;
            }
            return true;
        }, 3000);
    }
    // The "+" of the first group row, pressed; its menu, or nothing.
    static QMenu *openGroupAddMenu(ZEBRemoteDownloadsViewController &remote)
    {
        auto *group = qobject_cast<ZEBRemoteDownloadGroupTableCellView *>(remote.tableView()->viewAtRow(0));
        if (!group)
            return nullptr;
        group->addButton()->click();
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    }
    ZEBBaseDownloadTableCellView *cellAt(ZEBBaseDownloadsViewController &list, int row)
    {
        return qobject_cast<ZEBBaseDownloadTableCellView *>(list.tableView()->viewAtRow(row, true));
    }

    ZEBVirtualClock clock{kBase};
    ZEBTestCloudController cloud;
    ZEBTestUIProxy proxy;
    std::vector<std::shared_ptr<ZEBLocalDownload>> engineList;
    int beeps = 0;
};

} // namespace

namespace {

// Placeholders are made and removed on the utility queue; this waits for
// what was asked so far and for its reports to the main thread.
inline void settlePlaceholders()
{
    ZEBPlaceholderFiles::waitForPendingChanges();
    ZEBTestSupport::drainMainQueue();
}
} // namespace

TEST_F(DownloadLists, ThisMacListRendersOneRowPerState)
{
    std::vector<std::shared_ptr<ZEBLocalDownload>> downloads;
    for (int state = 1; state <= 13; ++state) {
        if (state == 10)
            continue;
        downloads.push_back(makeLocal(state, 100 - state, QStringLiteral("file%1.pdf").arg(state)));
    }
    QLabel status;
    ZEBLocalDownloadsViewController list(downloads);
    list.setStatusField(&status);
    list.updateStatusString();
    list.resize(640, 57 * 12 + 4);
    list.show();
    settle(list);

    EXPECT_EQ(status.text(), ZEBLocalizedText::format(QStringLiteral("StatusStringXXDownloads"), {QStringLiteral("12")}));
    ASSERT_EQ(list.tableView()->numberOfRows(), 12);
    const QImage image = list.grab().toImage();
    image.save(outputPath(QStringLiteral("this-mac-list.png")));

    for (int row = 0; row < 12; ++row) {
        ZEBBaseDownloadTableCellView *cell = cellAt(list, row);
        ASSERT_NE(cell, nullptr);
        const auto d = cell->representedDownload();
        const int state = int(d->downloadState());
        SCOPED_TRACE(state);
        EXPECT_EQ(cell->titleField()->text(), d->filename());
        EXPECT_EQ(cell->subtitleField()->text(), d->statusString());
        const bool second = state == 5 || state == 6 || state == 7 || state == 11 || state == 13;
        EXPECT_EQ(cell->secondButtonShown(), second);
        EXPECT_EQ(cell->secondButton()->isVisible(), second);
        if (state <= 4) {
            EXPECT_EQ(cell->firstButton()->toolTip(), t("CancelDownloadTooltip"));
        } else if (state != 9) {
            EXPECT_EQ(cell->firstButton()->toolTip(), t("RemoveDownloadFromListTooltip"));
        }
        if (state == 5 || state == 7 || state == 11) {
            EXPECT_EQ(cell->secondButton()->toolTip(), t("TableViewRowActionRetryDownload"));
        }
        if (state == 6 || state == 13) {
            EXPECT_EQ(cell->secondButton()->toolTip(), t("TableViewRowActionRevealDownload"));
        }
        EXPECT_EQ(cell->addedFromIconView()->toolTip(), t("BaseDownloadTableCellViewAddedFromUnknown"));

        // The bar, read from the rendered pixels of the row.
        const QRect rect = list.tableView()->rectOfRow(row).translated(list.tableView()->viewport()->pos());
        const QColor stripe = image.pixelColor(rect.left() + 2, rect.center().y());
        const QColor middle = image.pixelColor(rect.left() + rect.width() / 4, rect.center().y());
        const QColor right = image.pixelColor(rect.left() + rect.width() * 3 / 4, rect.center().y());
        const QColor background = image.pixelColor(rect.left() + rect.width() * 3 / 4, rect.top() + 2);
        if (state == 4) {
            EXPECT_GT(middle.blue(), middle.red() + 40) << "teal half bar";
            EXPECT_EQ(right, background);
        } else if (state == 5 || state == 11) {
            EXPECT_GT(stripe.red(), stripe.blue() + 40);
            EXPECT_EQ(middle, background);
        } else if (state == 6 || state == 8 || state == 12 || state == 13) {
            EXPECT_GT(stripe.green(), stripe.blue() + 20);
        } else if (state == 7) {
            EXPECT_GT(stripe.red(), stripe.blue() + 40);
            EXPECT_GT(stripe.green(), stripe.blue() + 40);
        } else if (state <= 3) {
            EXPECT_FALSE(cell->progView()->hasLayers());
        }
    }
}

TEST_F(DownloadLists, NamesAreDrawnAndStoredAsTheyRead)
{
    // A right-to-left override makes "invoice<RLO>fdp.exe" read "invoiceexe.pdf";
    // zero-width characters make "zw<ZWSP>sp<BOM>.txt" another name than the one read.
    const QString given = QStringLiteral("invoice") + QChar(0x202E) + QStringLiteral("fdp.exe") + QChar(0)
                          + QStringLiteral("\r");
    auto d = makeLocal(6, 1, QStringLiteral("x"));
    d->setFilename(given);
    d->setStatusString(QStringLiteral("Opened ") + QChar(0x202E) + QStringLiteral("fdp.exe"));
    ZEBLocalDownloadsViewController list({d});
    list.resize(640, 57 * 2);
    list.show();
    settle(list);
    ZEBBaseDownloadTableCellView *cell = cellAt(list, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->titleField()->text(), QStringLiteral("invoicefdp.exe"));
    EXPECT_EQ(cell->subtitleField()->text(), QStringLiteral("Opened fdp.exe"));
    EXPECT_EQ(d->filename(), QStringLiteral("invoicefdp.exe")) << "the record keeps what was shown";

    // A name that changes is drawn and kept the same way.
    d->setFilename(QStringLiteral("zw\u200Bsp\uFEFF.txt"));
    EXPECT_EQ(cell->titleField()->text(), QStringLiteral("zwsp.txt"));
    EXPECT_EQ(d->filename(), QStringLiteral("zwsp.txt"));
}

// A name that reads as nothing, however it came (a link's last part, a magnet
// name, a record another computer wrote), is shown as the link's host, else
// the link; the group row's "+" menu opens and offers every saved link.
TEST_F(DownloadLists, NamesThatReadAsNothingShowTheHostAndThePlusMenuOpens)
{
    struct Case {
        const char *what;
        QString link;
        std::optional<QString> recordName; // else the name the link gives
        QString shown;
    };
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123&dn=%E2%80%8F");
    const std::vector<Case> cases = {
        {"bell", QStringLiteral("https://example.org/%07"), {}, QStringLiteral("example.org")},
        {"left-to-right mark", QStringLiteral("https://example.org/%E2%80%8E"), {}, QStringLiteral("example.org")},
        {"right-to-left override", QStringLiteral("https://example.org/%E2%80%AE"), {}, QStringLiteral("example.org")},
        {"NUL", QStringLiteral("https://example.org/%00"), {}, QStringLiteral("example.org")},
        {"blank", QStringLiteral("https://example.org/%20%09"), {}, QStringLiteral("example.org")},
        {"magnet name", magnet, {}, magnet},
        {"record from another computer", QStringLiteral("https://example.net/x"), QString(QChar(0x202E)),
         QStringLiteral("example.net")},
        {"a name with a link that does not parse", QStringLiteral("http://exa mple.net/x"),
         QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
    };
    std::vector<std::shared_ptr<ZEBDownload>> saved;
    for (const Case &c : cases) {
        auto d = makeRequest(QString(), int(saved.size()), QStringLiteral("x"));
        d->setUrl(QUrl(c.link));
        d->setFilename(c.recordName ? *c.recordName : ZEBCorvaneCommons::filenameOfDownloadURL(d->url()));
        saved.push_back(d);
    }
    // The rows of the saved links.
    ZEBUnassignedDownloadsViewController list(saved);
    list.resize(640, 57 * int(saved.size()) + 4);
    list.show();
    settle(list);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const int row = int(cases.size() - 1 - i); // newest first
        ZEBBaseDownloadTableCellView *cell = cellAt(list, row);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->titleField()->text().toStdString(), cases[i].shown.toStdString());
    }

    // The "+" of another computer's group row.
    auto other = makeMac(QStringLiteral("A"), QStringLiteral("Alpha"), 20);
    cloud.devices = {other};
    cloud.unassigned = saved;
    ZEBDownloadsByMac byMac;
    byMac[QStringLiteral("A")] = {makeRequest(QStringLiteral("A"), 1, QStringLiteral("a1.zip"))};
    ZEBRemoteDownloadsViewController remote(byMac);
    remote.resize(640, 300);
    remote.show();
    settle(remote);
    QMenu *menu = openGroupAddMenu(remote);
    ASSERT_NE(menu, nullptr);
    auto *fromSaved = menu->findChild<QMenu *>(QStringLiteral("ZEBCorvaneUnassignedDownloadsMenu"));
    ASSERT_NE(fromSaved, nullptr);
    ASSERT_EQ(fromSaved->actions().size(), qsizetype(cases.size()));
    for (QAction *entry : fromSaved->actions()) {
        SCOPED_TRACE(entry->toolTip().toStdString());
        EXPECT_FALSE(entry->text().trimmed().isEmpty());
        EXPECT_TRUE(entry->isEnabled());
    }
    menu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Every text and tooltip of a row and of a menu entry, the widget's own and
// its children's.
static QStringList shownTexts(QWidget *widget)
{
    QStringList texts{widget->toolTip()};
    for (QWidget *child : widget->findChildren<QWidget *>()) {
        texts << child->toolTip();
        if (auto *label = qobject_cast<QLabel *>(child))
            texts << label->text();
    }
    return texts;
}

// A link with a password, in This Computer's list, another computer's and the
// saved links: each row names it (as "user@host", its second line and its
// icon's tooltip as the link without the password), and the "+" menu's
// entries and tooltips do the same for a saved link and a link on the
// clipboard. The request keeps the password for the download.
TEST_F(DownloadLists, ALinkWithAPasswordShowsNowhereButInTheLinkItself)
{
    const QUrl link(QStringLiteral("http://user:secret@example.org/"));
    const QString shownLink = QStringLiteral("http://user@example.org/");
    const auto withLink = [&](const std::shared_ptr<ZEBDownload> &d) {
        d->setUrl(link);
        d->setFilename(ZEBCorvaneCommons::filenameOfDownloadURL(link));
        d->setDownloadState(d->downloadState()); // the status text of its state again
        return d;
    };
    auto local = makeLocal(6, 1, QStringLiteral("x"));
    withLink(local);
    auto remote = withLink(makeRequest(QStringLiteral("A"), 2, QStringLiteral("y")));
    auto saved = withLink(makeRequest(QString(), 3, QStringLiteral("z")));
    saved->setDownloadState(ZEBDownloadStateSynced);
    auto other = makeMac(QStringLiteral("A"), QStringLiteral("Alpha"), 20);
    cloud.devices = {other};
    cloud.unassigned = {saved};
    ZEBDownloadsByMac byMac;
    byMac[QStringLiteral("A")] = {remote};

    ZEBLocalDownloadsViewController thisComputer({local});
    ZEBRemoteDownloadsViewController otherComputers(byMac);
    ZEBUnassignedDownloadsViewController savedLinks({saved});
    struct List {
        const char *what;
        ZEBBaseDownloadsViewController *list;
        int row;
        bool iconNamesTheLink; // rows of a computer; a saved link's second line is the link
    };
    const List lists[] = {{"this computer", &thisComputer, 0, true},
                          {"other computers", &otherComputers, 1, true},
                          {"saved links", &savedLinks, 0, false}};
    for (const List &l : lists) {
        SCOPED_TRACE(l.what);
        l.list->resize(640, 300);
        l.list->show();
        settle(*l.list);
        ZEBBaseDownloadTableCellView *cell = cellAt(*l.list, l.row);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->titleField()->text(), QStringLiteral("user@example.org"));
        if (l.iconNamesTheLink)
            EXPECT_EQ(cell->iconView()->toolTip(), shownLink);
        else
            EXPECT_EQ(cell->subtitleField()->text(), shownLink);
        for (const QString &text : shownTexts(cell))
            EXPECT_FALSE(text.contains(QLatin1String("secret"))) << text.toStdString();
    }

    QGuiApplication::clipboard()->setText(QStringLiteral("https://me:hunter2@clip.example.org/c.zip"));
    QMenu *menu = openGroupAddMenu(otherComputers);
    ASSERT_NE(menu, nullptr);
    auto *fromSaved = menu->findChild<QMenu *>(QStringLiteral("ZEBCorvaneUnassignedDownloadsMenu"));
    ASSERT_NE(fromSaved, nullptr);
    ASSERT_EQ(fromSaved->actions().size(), 1);
    EXPECT_EQ(fromSaved->actions()[0]->toolTip(), shownLink);
    bool clipboardEntry = false;
    for (QMenu *shown : {menu, fromSaved}) {
        for (QAction *entry : shown->actions()) {
            SCOPED_TRACE(entry->text().toStdString());
            clipboardEntry = clipboardEntry || entry->toolTip() == QStringLiteral("https://me@clip.example.org/c.zip");
            for (const QString &text : {entry->text(), entry->toolTip()})
                EXPECT_FALSE(text.contains(QLatin1String("secret")) || text.contains(QLatin1String("hunter2")));
        }
    }
    EXPECT_TRUE(clipboardEntry) << "the clipboard's link is named without its password";
    menu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QGuiApplication::clipboard()->clear();

    for (const auto &d : std::vector<std::shared_ptr<ZEBDownload>>{local, remote, saved})
        EXPECT_EQ(d->url().password(), QStringLiteral("secret")) << "the link itself keeps it for the download";
}

TEST_F(DownloadLists, OtherMacsShowGroupsAndUnassignedShowsItsEmptyText)
{
    auto a = makeMac(QStringLiteral("A"), QStringLiteral("Alpha"), 20);
    auto b = makeMac(QStringLiteral("B"), QStringLiteral("Beta"), 10);
    cloud.devices = {a, b};
    ZEBDownloadsByMac byMac;
    byMac[QStringLiteral("A")] = {makeRequest(QStringLiteral("A"), 1, QStringLiteral("a1.zip")),
                                  makeRequest(QStringLiteral("A"), 2, QStringLiteral("a2.zip"))};
    byMac[QStringLiteral("B")] = {makeRequest(QStringLiteral("B"), 3, QStringLiteral("b1.zip"))};
    QLabel status;
    ZEBRemoteDownloadsViewController remote(byMac);
    remote.setStatusField(&status);
    remote.updateStatusString();
    remote.resize(640, 300);
    remote.show();
    settle(remote);
    remote.grab().save(outputPath(QStringLiteral("other-macs-list.png")));
    ASSERT_EQ(remote.tableView()->numberOfRows(), 5);
    auto *group = qobject_cast<ZEBRemoteDownloadGroupTableCellView *>(remote.tableView()->viewAtRow(0));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->macNameField()->text(), QStringLiteral("Alpha")); // newest registration first
    EXPECT_EQ(remote.tableView()->rectOfRow(0).height(), 25);
    EXPECT_EQ(remote.tableView()->rectOfRow(1).height(), 57);
    EXPECT_EQ(status.text(), ZEBLocalizedText::format(QStringLiteral("StatusStringXXDownloads"), {QStringLiteral("3")}));
    a->setName(QStringLiteral("Renamed"));
    EXPECT_EQ(group->macNameField()->text(), QStringLiteral("Renamed"));
    EXPECT_EQ(group->statusIconView()->toolTip(), t("MacStatusAvailableTooltip"));
    a->setStatus(ZEBDeviceStatusNone);
    EXPECT_EQ(group->statusIconView()->toolTip(), t("MacStatusAvailableTooltip"));

    QLabel emptyStatus;
    ZEBUnassignedDownloadsViewController unassigned({});
    unassigned.setStatusField(&emptyStatus);
    unassigned.updateStatusString();
    unassigned.resize(400, 200);
    unassigned.show();
    unassigned.grab().save(outputPath(QStringLiteral("unassigned-empty.png")));
    EXPECT_EQ(emptyStatus.text(), t("StatusStringNoUnassignedDownloads"));
    EXPECT_TRUE(unassigned.emptyView()->isVisible());
    EXPECT_FALSE(unassigned.tableView()->isVisible());
}

TEST_F(DownloadLists, LiveUpdatesKeepWidgetsWidenTheBarAndSwapButtons)
{
    auto running = makeLocal(4, 10, QStringLiteral("running.iso"));
    auto waiting = makeLocal(3, 5, QStringLiteral("waiting.iso"));
    running->setBytesLoaded(10);
    ZEBLocalDownloadsViewController list({running, waiting});
    list.resize(640, 400);
    list.show();
    settle(list);
    QWidget *runningCell = list.tableView()->viewAtRow(0);
    QWidget *waitingCell = list.tableView()->viewAtRow(1);
    ASSERT_NE(runningCell, nullptr);
    const double narrow = cellAt(list, 0)->progView()->targetActiveRect().width();

    // A newer request arrives on top: the two rows keep their widgets.
    auto newest = makeLocal(1, 20, QStringLiteral("newest.iso"));
    list.updateDownloads({running, waiting, newest});
    settle(list);
    EXPECT_EQ(list.tableView()->viewAtRow(1), runningCell);
    EXPECT_EQ(list.tableView()->viewAtRow(2), waitingCell);
    EXPECT_EQ(cellAt(list, 0)->representedDownload(), newest);

    running->setBytesLoaded(80);
    settle(list);
    EXPECT_GT(cellAt(list, 1)->progView()->targetActiveRect().width(), narrow * 4);

    auto *cell = cellAt(list, 1);
    EXPECT_FALSE(cell->secondButtonShown());
    running->setDownloadState(ZEBDownloadStateFinished);
    settle(list);
    EXPECT_TRUE(cell->secondButtonShown());
    EXPECT_EQ(cell->firstButton()->toolTip(), t("RemoveDownloadFromListTooltip"));
    EXPECT_EQ(cell->secondButton()->toolTip(), t("TableViewRowActionRevealDownload"));

    // Removing the last rows brings the empty state back.
    list.updateDownloads({});
    EXPECT_EQ(list.tableView()->numberOfRows(), 0);
    EXPECT_TRUE(list.emptyView()->isVisible());
}

TEST_F(DownloadLists, ScrolledOutRowsReturnToThePoolAndDropTheirDownload)
{
    ZEBLocalDownloadsViewController list(finishedAndCancelled(200));
    list.resize(640, 57 * 5);
    list.show();
    settle(list);
    const int realised = list.tableView()->realisedViewCount();
    EXPECT_LE(realised, 7);
    auto *first = cellAt(list, 0);
    const auto firstDownload = first->representedDownload();
    list.tableView()->verticalScrollBar()->setValue(57 * 100);
    settle(list);
    EXPECT_LE(list.tableView()->realisedViewCount(), 7);
    EXPECT_EQ(list.tableView()->viewAtRow(0), nullptr);
    // The reused widget now follows another download and no longer the first.
    EXPECT_NE(first->representedDownload(), firstDownload);
    const QString title = first->titleField()->text();
    firstDownload->setFilename(QStringLiteral("changed.txt"));
    EXPECT_EQ(first->titleField()->text(), title);

    // A widget made on request for a row out of view goes back with the next step too.
    ASSERT_NE(list.tableView()->viewAtRow(190, true), nullptr);
    list.tableView()->verticalScrollBar()->setValue(57 * 101);
    settle(list);
    EXPECT_EQ(list.tableView()->viewAtRow(190), nullptr);
    EXPECT_LE(list.tableView()->realisedViewCount(), 7);
}

TEST_F(DownloadLists, TheScrollBarKeepsItsGrooveAndLooksAsAPlainOne)
{
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        GTEST_SKIP() << "only Fusion scroll bars keep their groove";
    ZEBLocalDownloadsViewController list(finishedAndCancelled(80));
    list.resize(640, 57 * 5);
    list.show();
    settle(list);
    QScrollBar *bar = list.tableView()->verticalScrollBar();
    ASSERT_EQ(bar->style(), ZEBListScrollBarStyle::shared());
    ASSERT_GT(bar->height(), 2 * ZEBListScrollBarStyle::kBandRows);

    // The same bar drawn whole by a Fusion style of its own; one groove per look.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
    auto compare = [&](int newGrooves) {
        const int drawn = ZEBListScrollBarStyle::shared()->groovesDrawn();
        for (int value : {0, 1, bar->maximum() / 3, bar->maximum() - 1, bar->maximum()}) {
            SCOPED_TRACE(value);
            bar->setValue(value);
            const QImage kept = bar->grab().toImage();
            bar->setStyle(fusion.get());
            const QImage whole = bar->grab().toImage();
            bar->setStyle(ZEBListScrollBarStyle::shared());
            EXPECT_EQ(kept, whole);
        }
        EXPECT_LE(ZEBListScrollBarStyle::shared()->groovesDrawn() - drawn, newGrooves);
    };
    compare(1); // none when the list's first paint drew it already
    // A new palette is a new groove.
    QPalette dark = list.palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::Button, QColor(40, 40, 40));
    list.setPalette(dark);
    compare(1);
    EXPECT_GT(ZEBListScrollBarStyle::shared()->groovesDrawn(), 0);
}

TEST_F(DownloadLists, AReusedRowShowsItsNewDownloadAtOnceAndElidesLongNames)
{
    // Running rows at 10 % alternate with finished ones, so that scrolling by
    // one row hands every widget a download of the other kind.
    std::vector<std::shared_ptr<ZEBLocalDownload>> many;
    for (int i = 0; i < 60; ++i) {
        auto d = makeLocal(i % 2 ? 6 : 4, 100 - i, QStringLiteral("f%1.txt").arg(i));
        d->setBytesLoaded(10);
        many.push_back(d);
    }
    const QString longName = QStringLiteral("a-name-far-too-long-for-any-row-").repeated(8) + QStringLiteral(".zip");
    many[0]->setFilename(longName);
    ZEBLocalDownloadsViewController list(many);
    list.resize(640, 57 * 5);
    list.show();
    settle(list);

    auto *first = cellAt(list, 0);
    auto *title = qobject_cast<ZEBElidingLabel *>(first->titleField());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), longName);
    const QString shown = title->shownText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(title->fontMetrics().horizontalAdvance(shown), title->width());

    list.tableView()->verticalScrollBar()->setValue(57);
    for (int row = 1; row < 6; ++row) {
        auto *cell = qobject_cast<ZEBBaseDownloadTableCellView *>(list.tableView()->viewAtRow(row));
        if (!cell)
            continue;
        SCOPED_TRACE(row);
        // No bar left over from the download the widget showed before, and none growing from it.
        EXPECT_EQ(cell->progView()->activeRect(), cell->progView()->targetActiveRect());
        EXPECT_EQ(cell->progView()->state(), cell->representedDownload()->downloadState());
    }
    // The widget of the running row that left at the top now shows a finished one.
    const int reusedRow = list.tableView()->rowForView(first);
    ASSERT_GT(reusedRow, 0);
    EXPECT_EQ(first->representedDownload()->downloadState(), ZEBDownloadStateFinished);
    EXPECT_EQ(first->progView()->targetActiveRect().width(), 5);
    EXPECT_EQ(first->progView()->activeRect().width(), 5);

    // Steps of one and two rows hand widgets downloads of the other kind and
    // of the same kind: either way the buttons and texts stand where the
    // new download wants them.
    for (int step : {2, 3, 5, 6, 8, 9}) {
        list.tableView()->verticalScrollBar()->setValue(57 * step);
        settle(list);
        for (int row = step; row < step + 6; ++row) {
            auto *cell = qobject_cast<ZEBBaseDownloadTableCellView *>(list.tableView()->viewAtRow(row));
            if (!cell)
                continue;
            SCOPED_TRACE(row);
            const bool second = cell->representedDownload()->downloadState() == ZEBDownloadStateFinished;
            EXPECT_EQ(cell->secondButtonShown(), second);
            EXPECT_EQ(cell->secondButton()->isVisible(), second);
            const int buttonsLeft = second ? cell->secondButton()->x() : cell->firstButton()->x();
            if (second)
                EXPECT_EQ(cell->secondButton()->geometry().right() + 9, cell->firstButton()->x());
            if (!cell->addedFromIconView()->isVisible()) // not under the pointer
                EXPECT_EQ(cell->titleField()->geometry().right() + 1 + 8, buttonsLeft);
        }
    }
}

TEST_F(DownloadLists, TransitionsFadeAndSlideToTheirEndStates)
{
    auto running = makeLocal(4, 10, QStringLiteral("running.iso"));
    ZEBLocalDownloadsViewController list({running});
    list.resize(640, 300);
    list.show();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return list.windowHandle() && list.windowHandle()->isExposed(); }, 5000));
    settle(list);
    auto *cell = cellAt(list, 0);
    ASSERT_NE(cell, nullptr);
    // The pointer of the offscreen screen may rest over the row as it appears.
    cell->mouseExited();
    clock.advance(ZEBFade::kDefaultSeconds);
    const int wideTitle = cell->titleField()->width();

    // Hover: the sender icon and line fade in, the texts make room at once.
    cell->mouseEntered();
    EXPECT_TRUE(cell->addedFromIconView()->isVisible());
    EXPECT_LT(cell->titleField()->width(), wideTitle);
    clock.advance(ZEBFade::kDefaultSeconds);
    EXPECT_FALSE(ZEBFade::isFading(cell->addedFromIconView()));
    EXPECT_TRUE(cell->addedFromIconView()->isVisible());
    // Leaving fades them out; only then are they hidden and the texts wide again.
    cell->mouseExited();
    EXPECT_TRUE(cell->addedFromIconView()->isVisible());
    clock.advance(ZEBFade::kDefaultSeconds);
    EXPECT_FALSE(cell->addedFromIconView()->isVisible());
    EXPECT_FALSE(ZEBFade::isFading(cell->addedFromIconView()));
    EXPECT_EQ(cell->titleField()->width(), wideTitle);

    // The second button slides in when the download finishes and out when it was opened in the browser.
    const double slide = ZEBCorvaneCommons::shortAnimationDurationRespectingModifier(true);
    running->setDownloadState(ZEBDownloadStateFinished);
    EXPECT_TRUE(cell->secondButton()->isVisible());
    clock.advance(slide);
    EXPECT_TRUE(cell->secondButton()->isVisible());
    EXPECT_FALSE(ZEBFade::isFading(cell->secondButton()));
    EXPECT_LT(cell->secondButton()->geometry().right(), cell->firstButton()->x());
    running->setDownloadState(ZEBDownloadStateFinishedOpenedInBrowser);
    EXPECT_TRUE(cell->secondButton()->isVisible()) << "still sliding out";
    clock.advance(slide);
    EXPECT_FALSE(cell->secondButton()->isVisible());
    EXPECT_FALSE(ZEBFade::isFading(cell->secondButton()));

    // The empty state fades in over the list; switching back half-way ends on the list.
    list.updateDownloads({});
    EXPECT_TRUE(list.emptyView()->isVisible());
    EXPECT_TRUE(list.tableView()->isVisible());
    clock.advance(ZEBFade::kDefaultSeconds / 2);
    list.updateDownloads({running});
    clock.advance(ZEBFade::kDefaultSeconds);
    EXPECT_TRUE(list.tableView()->isVisible());
    EXPECT_FALSE(list.emptyView()->isVisible());
    list.updateDownloads({});
    clock.advance(ZEBFade::kDefaultSeconds);
    EXPECT_TRUE(list.emptyView()->isVisible());
    EXPECT_FALSE(list.tableView()->isVisible());
    EXPECT_FALSE(ZEBFade::isFading(list.emptyView()));
    EXPECT_FALSE(ZEBFade::isFading(list.tableView()));

    // A hidden list switches at once.
    list.hide();
    list.updateDownloads({running});
    list.show();
    EXPECT_TRUE(list.tableView()->isVisible());
    EXPECT_FALSE(list.emptyView()->isVisible());
}

TEST_F(DownloadLists, RowButtonsActOnTheEngineListWithOption)
{
    auto finishedA = makeLocal(6, 1, QStringLiteral("a.txt"));
    auto finishedB = makeLocal(12, 2, QStringLiteral("b.txt"));
    auto failed = makeLocal(5, 3, QStringLiteral("c.txt"));
    engineList = {finishedA, finishedB, failed};
    cloud.thisMac = engineList;
    ZEBLocalDownloadsViewController list(engineList);
    list.resize(640, 300);
    list.show();
    settle(list);
    ZEBCorvaneCommons::setModifierSourceForTesting([] { return Qt::KeyboardModifiers(Qt::AltModifier); });
    int row = -1;
    for (int i = 0; i < 3; ++i) {
        if (cellAt(list, i)->representedDownload() == finishedA)
            row = i;
    }
    ASSERT_GE(row, 0);
    cellAt(list, row)->firstButton()->click();
    int removed = 0;
    for (const auto &call : cloud.calls)
        removed += call.operation == QStringLiteral("removeDownload") ? 1 : 0;
    EXPECT_EQ(removed, 2); // both finished ones, not the failed one
}

TEST_F(DownloadLists, ContextMenusAndTheMacsMenuMoveOrCopy)
{
    auto other = makeMac(QStringLiteral("OTHER"), QStringLiteral("Other Mac"), 5);
    auto phone = makeMac(QStringLiteral("PHONE"), QStringLiteral("Phone"), 6);
    phone->setIsiOSDevice(true);
    cloud.devices = {other, phone};
    auto request = makeRequest(QString(), 1, QStringLiteral("later.zip"));
    cloud.unassigned = {request};
    ZEBUnassignedDownloadsViewController list(cloud.unassigned);

    std::unique_ptr<QMenu> menu(list.contextMenuForDownload(request));
    QStringList titles;
    for (QAction *action : menu->actions())
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{t("DownloadTableViewContextualMenuDownloadOn"), t("DownloadTableViewContextualMenuCopyURL"),
                                   t("DownloadTableViewContextualMenuOpenInBrowser"), t("DownloadTableViewContextualMenuShareURL"),
                                   QStringLiteral("-"), t("MoveToFolderMenuItemTitle"), QStringLiteral("-"),
                                   t("DownloadLoginToSite"), t("DownloadTableViewContextualMenuDeleteURL")}));

    std::unique_ptr<QMenu> macs(ZEBBaseDownloadsViewController::assignableMacsMenuForDownload(request, true, true));
    QStringList macTitles;
    for (QAction *action : macs->actions())
        macTitles << action->text().trimmed();
    ASSERT_EQ(macTitles.size(), 3); // header, this Mac, the other Mac; never the phone
    EXPECT_EQ(macTitles[0], t("UnassignedView-DownloadOn"));
    EXPECT_EQ(macTitles[2], QStringLiteral("Other Mac"));

    // Without Option the request moves to the Mac; with Option a copy is made.
    macs->actions()[2]->trigger();
    EXPECT_EQ(request->macRecordID(), QStringLiteral("OTHER"));
    EXPECT_EQ(request->fromDeviceID(), QStringLiteral("THIS"));
    EXPECT_EQ(proxy.shakes, std::vector<int>{1});

    auto assigned = makeRequest(QStringLiteral("OTHER"), 2, QStringLiteral("there.zip"));
    std::unique_ptr<QMenu> assignedMacs(ZEBBaseDownloadsViewController::assignableMacsMenuForDownload(assigned, true, false));
    QStringList assignedTitles;
    for (QAction *action : assignedMacs->actions())
        assignedTitles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(assignedTitles.last(), t("UnassignedView-SaveForLater"));
    EXPECT_FALSE(assignedTitles.contains(QStringLiteral("Other Mac")));
    cloud.calls.clear();
    assignedMacs->actions().first()->trigger(); // this Mac, as a copy
    ASSERT_EQ(cloud.operations(), QStringList{QStringLiteral("addDownload")});
    EXPECT_EQ(assigned->macRecordID(), QStringLiteral("OTHER"));

    // Open in browser hands over web links only.
    auto fileLink = makeRequest(QString(), 3, QStringLiteral("x"));
    fileLink->setUrl(QUrl(QStringLiteral("file:///etc/passwd")));
    std::unique_ptr<QMenu> fileMenu(list.contextMenuForDownload(fileLink));
    fileMenu->actions()[2]->trigger();
    EXPECT_EQ(beeps, 1);
}

// A menu is the form Alt chose as it opened: what is held at the click changes
// nothing, whichever way round.
TEST_F(DownloadLists, ContextMenuEntriesDoWhatTheyShowedWhateverIsHeldAtTheClick)
{
    const auto plain = [] { return Qt::KeyboardModifiers(); };
    const auto alt = [] { return Qt::KeyboardModifiers(Qt::AltModifier); };
    struct Row
    {
        const char *name;
        std::function<Qt::KeyboardModifiers()> opened, clicked;
        const char *title;
        int removed;
    };
    const std::vector<Row> rows = {
        {"opened plain, clicked with Alt", plain, alt, "TableViewRowActionDeleteDownload", 1},
        {"opened with Alt, clicked plain", alt, plain, "DownloadTableViewContextualMenuDeleteAllFinished", 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto finishedA = makeLocal(6, 1, QStringLiteral("a.txt"));
        auto finishedB = makeLocal(12, 2, QStringLiteral("b.txt"));
        auto failed = makeLocal(5, 3, QStringLiteral("c.txt"));
        engineList = {finishedA, finishedB, failed};
        cloud.thisMac = engineList;
        cloud.calls.clear();
        ZEBLocalDownloadsViewController list(engineList);
        ZEBCorvaneCommons::setModifierSourceForTesting(row.opened);
        std::unique_ptr<QMenu> menu(list.contextMenuForDownload(finishedA));
        QAction *remove = menu->actions().last();
        EXPECT_EQ(remove->text(), t(row.title));
        ZEBCorvaneCommons::setModifierSourceForTesting(row.clicked);
        remove->trigger();
        int removed = 0;
        for (const auto &call : cloud.calls)
            removed += call.operation == QStringLiteral("removeDownload") ? 1 : 0;
        EXPECT_EQ(removed, row.removed);
    }

    // "Download On" opened plain moves the request even with Alt held at the click.
    cloud.devices = {makeMac(QStringLiteral("OTHER"), QStringLiteral("Other Mac"), 5)};
    auto request = makeRequest(QString(), 1, QStringLiteral("later.zip"));
    ZEBCorvaneCommons::setModifierSourceForTesting(plain);
    std::unique_ptr<QMenu> macs(ZEBBaseDownloadsViewController::assignableMacsMenuForDownload(request, true, true));
    ASSERT_EQ(macs->actions().size(), 3);
    EXPECT_EQ(macs->actions()[0]->text(), t("UnassignedView-DownloadOn"));
    ZEBCorvaneCommons::setModifierSourceForTesting(alt);
    cloud.calls.clear();
    macs->actions()[2]->trigger();
    EXPECT_EQ(request->macRecordID(), QStringLiteral("OTHER"));
    EXPECT_FALSE(cloud.operations().contains(QStringLiteral("addDownload")));
}

// The sender icon takes a control-click (Meta) as the rows do: the row's menu
// opens, while Ctrl (the command key) leaves the icon to its own click.
TEST_F(DownloadLists, AControlClickOnTheSenderIconOpensTheRowMenuAsOnTheRow)
{
    auto finished = makeLocal(6, 1, QStringLiteral("a.txt"));
    engineList = {finished};
    cloud.thisMac = engineList;
    ZEBLocalDownloadsViewController list(engineList);
    list.resize(640, 300);
    list.show();
    settle(list);
    for (const Qt::KeyboardModifiers held : {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::MetaModifier)}) {
        SCOPED_TRACE(held == Qt::MetaModifier ? "Meta" : "Ctrl");
        ZEBCorvaneCommons::setModifierSourceForTesting([held] { return held; });
        QPointer<QMenu> before = list.lastContextMenu();
        cellAt(list, 0)->thirdButton()->click();
        clock.advance(0.06);
        ZEBTestSupport::drainMainQueue();
        const bool opened = list.lastContextMenu() && list.lastContextMenu() != before;
        EXPECT_EQ(opened, held == Qt::MetaModifier);
        if (opened)
            list.lastContextMenu()->close();
    }

    // The row itself: a Meta-click opens the menu, a Ctrl-click does not.
    QWidget *viewport = list.tableView()->viewport();
    const QPoint inRow(40, 10);
    for (const Qt::KeyboardModifiers held : {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::MetaModifier)}) {
        SCOPED_TRACE(held == Qt::MetaModifier ? "row, Meta" : "row, Ctrl");
        QPointer<QMenu> before = list.lastContextMenu();
        QMouseEvent press(QEvent::MouseButtonPress, inRow, viewport->mapToGlobal(inRow), Qt::LeftButton, Qt::LeftButton, held);
        QCoreApplication::sendEvent(viewport, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, inRow, viewport->mapToGlobal(inRow), Qt::LeftButton, Qt::NoButton, held);
        QCoreApplication::sendEvent(viewport, &release);
        clock.advance(0.06);
        ZEBTestSupport::drainMainQueue();
        const bool opened = list.lastContextMenu() && list.lastContextMenu() != before;
        EXPECT_EQ(opened, held == Qt::MetaModifier);
        if (opened)
            list.lastContextMenu()->close();
    }
}

// Both text lines are tall enough for what hangs below the baseline: a name of
// underscores shows them.
TEST_F(DownloadLists, RowTextsShowWhatHangsBelowTheBaseline)
{
    auto d = makeLocal(6, 1, QStringLiteral("____"));
    ZEBLocalDownloadsViewController list({d});
    list.resize(640, 300);
    list.show();
    settle(list);
    ZEBBaseDownloadTableCellView *cell = cellAt(list, 0);
    for (QLabel *field : {cell->titleField(), cell->subtitleField()}) {
        SCOPED_TRACE(field == cell->titleField() ? "title" : "subtitle");
        field->setText(QStringLiteral("____"));
        const QImage picture = field->grab().toImage();
        const QRgb background = picture.pixel(picture.width() - 1, 0);
        int inked = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                inked += picture.pixel(x, y) != background ? 1 : 0;
        EXPECT_GT(inked, 0);
        EXPECT_GE(field->contentsRect().height(), field->fontMetrics().height());
    }
}

TEST_F(DownloadLists, PlacingFilesKeepsNamesInsideTheFolder)
{
    auto request = makeRequest(QString(), 1, QStringLiteral("../../escape.sh"));
    cloud.unassigned = {request};
    ZEBUnassignedDownloadsViewController list(cloud.unassigned);
    const QUrl folder = QUrl::fromLocalFile(QDir::tempPath());
    const QStringList names = list.placeDownloadInFolder(request, folder);
    ASSERT_EQ(names.size(), 1);
    EXPECT_FALSE(names.first().contains(QLatin1Char('/')));
    EXPECT_EQ(request->macRecordID(), QStringLiteral("THIS"));
    EXPECT_EQ(request->desiredLocationForDownload(), folder);
    EXPECT_EQ(proxy.shakes, std::vector<int>{0});

    auto empty = makeRequest(QString(), 2, QString());
    EXPECT_EQ(list.placeDownloadInFolder(empty, folder), QStringList{t("NSProgressCorvaneDownloadTempFilename")});

    // Another computer's request keeps its computer: this one downloads the
    // link as well, and the menu entry says so.
    auto mac = makeMac(QStringLiteral("OTHER"), QStringLiteral("Other Mac"), 5);
    cloud.devices = {mac};
    auto theirs = makeRequest(QStringLiteral("OTHER"), 3, QStringLiteral("theirs.zip"));
    ZEBDownloadsByMac byMac;
    byMac[QStringLiteral("OTHER")] = {theirs};
    ZEBRemoteDownloadsViewController remote(byMac);
    std::unique_ptr<QMenu> menu(remote.contextMenuForDownload(theirs));
    QStringList titles;
    for (QAction *action : menu->actions())
        titles << action->text();
    EXPECT_TRUE(titles.contains(t("DownloadToFolderMenuItemTitle"))) << titles.join(QStringLiteral(", ")).toStdString();
    EXPECT_FALSE(titles.contains(t("MoveToFolderMenuItemTitle")));
    cloud.calls.clear();
    remote.placeDownloadInFolder(theirs, folder);
    EXPECT_EQ(theirs->macRecordID(), QStringLiteral("OTHER"));
    EXPECT_EQ(cloud.operations(), QStringList{QStringLiteral("addDownload")});
}

// "Move to Folder…" asks for the folder while syncs go on: the row it was
// chosen on may be replaced by a newer copy of the download, disappear, or the
// whole list may go before the user answers. The menu must outlive its own
// click, and the answer applies to what the list shows by then, or to nothing.
TEST_F(DownloadLists, MoveToFolderSurvivesTheRowOrListGoingWhileTheFolderIsChosen)
{
    enum Change { NewerCopy, RowGone, ListGone };
    const struct
    {
        const char *name;
        Change change;
    } cases[] = {{"a sync brings a newer copy of the row", NewerCopy},
                 {"a sync drops the row", RowGone},
                 {"the list goes", ListGone}};
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        proxy.shakes.clear();
        auto request = makeRequest(QString(), 1, QStringLiteral("later.zip"));
        auto other = makeRequest(QString(), 2, QStringLiteral("other.zip"));
        cloud.unassigned = {request, other};
        QPointer<ZEBUnassignedDownloadsViewController> list = new ZEBUnassignedDownloadsViewController(cloud.unassigned);
        list->resize(640, 300);
        list->show();
        settle(*list);

        // A right-click on the row opens its menu.
        QWidget *viewport = list->tableView()->viewport();
        int row = -1;
        for (size_t i = 0; i < list->downloads().size(); ++i)
            if (list->downloads()[i].download == request)
                row = int(i);
        ASSERT_GE(row, 0);
        const QPoint inRow = list->tableView()->rectOfRow(row).center();
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, inRow, viewport->mapToGlobal(inRow));
        QCoreApplication::sendEvent(viewport, &rightClick);
        QPointer<QMenu> menu = list->lastContextMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return menu->isVisible(); }));
        QAction *move = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == t("MoveToFolderMenuItemTitle"))
                move = action;
        ASSERT_NE(move, nullptr);

        // Whenever the folder panel shows (inside the click, or after it), the
        // change comes first, then the user's answer.
        auto newer = makeRequest(QString(), 1, QStringLiteral("later.zip"));
        bool answered = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            QFileDialog *panel = nullptr;
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
                    panel = dialog;
            if (!panel)
                return;
            user.stop();
            QPointer<QFileDialog> shown(panel);
            switch (c.change) {
            case NewerCopy:
                list->updateDownloadsFromLists({}, {}, {newer, other});
                break;
            case RowGone:
                list->updateDownloadsFromLists({}, {}, {other});
                break;
            case ListGone:
                delete list.data();
                break;
            }
            if (shown)
                answered = ZEBTestSupport::chooseInFileDialog(shown, folder.path());
        });
        user.start(5);
        bool freedInClick = true;
        ASSERT_TRUE(ZEBTestSupport::chooseInMenu(menu, move, &freedInClick));
        EXPECT_FALSE(freedInClick);
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !user.isActive(); }));
        ZEBTestSupport::drainMainQueue();

        const bool placedNewer = newer->macRecordID() == QStringLiteral("THIS");
        EXPECT_EQ(answered, c.change != ListGone);
        EXPECT_EQ(placedNewer, c.change == NewerCopy);
        if (placedNewer)
            EXPECT_EQ(newer->desiredLocationForDownload(), QUrl::fromLocalFile(folder.path()));
        // The row's old copy and the other row are never touched.
        EXPECT_TRUE(request->macRecordID().isEmpty());
        EXPECT_TRUE(other->macRecordID().isEmpty());
        EXPECT_EQ(proxy.shakes, c.change == NewerCopy ? std::vector<int>{0} : std::vector<int>{});
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return menu.isNull(); }));
        for (QWidget *widget : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<QFileDialog *>(widget) && widget->isVisible());
        delete list.data();
    }
}

TEST_F(DownloadLists, PrivateDragTypesCountOnlyFromThisProcess)
{
    QMimeData data;
    data.setText(QStringLiteral("https://example.org/a.zip"));
    data.setData(ZEBBaseDownloadsViewController::downloadRecordIDPasteboardType(), "REC");
    const auto inside = ZEBBaseDownloadsViewController::dragFacts(&data, true);
    EXPECT_TRUE(inside.isUnassignedDownload());
    const auto outside = ZEBBaseDownloadsViewController::dragFacts(&data, false);
    EXPECT_FALSE(outside.isUnassignedDownload());
    EXPECT_TRUE(outside.recordID.isEmpty());
    EXPECT_TRUE(outside.hasLink);
}

TEST(DownloadRowDeathTest, SetupWithoutADownloadStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ZEBBaseDownloadTableCellView cell;
            cell.setupObservers();
        },
        "representedDownload must not be nil");
}

TEST_F(DownloadLists, MovingAWaitingDownloadTakesItsPlaceholderAlong)
{
    QTemporaryDir first, second;
    auto waiting = makeLocal(3, 1, QStringLiteral("movie.mp4"));
    waiting->setDesiredLocationForDownload(QUrl::fromLocalFile(first.path()));
    waiting->createProgressAndFakeFileForDownload();
    settlePlaceholders();
    ASSERT_EQ(QDir(first.path()).entryList(QDir::Files).size(), 1);
    ZEBLocalDownloadsViewController list({waiting});
    EXPECT_TRUE(list.placesDownload(waiting));

    EXPECT_TRUE(list.placeDownloadInFolder(waiting, QUrl::fromLocalFile(first.path())).isEmpty());
    const QStringList names = list.placeDownloadInFolder(waiting, QUrl::fromLocalFile(second.path()));
    settlePlaceholders();
    EXPECT_EQ(names, QStringList{QStringLiteral("movie.mp4")});
    EXPECT_TRUE(QDir(first.path()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(QDir(second.path()).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(QDir(waiting->desiredLocationForDownload().toLocalFile()).absolutePath(), QDir(second.path()).absolutePath());

    auto finished = makeLocal(6, 2, QStringLiteral("done.mp4"));
    EXPECT_FALSE(list.placesDownload(finished));
}

TEST_F(DownloadLists, SortEntriesTickTheStoredOrderAndReSortWithMoves)
{
    auto older = makeLocal(4, 1, QStringLiteral("older.bin"));
    auto newer = makeLocal(6, 2, QStringLiteral("newer.bin"));
    cloud.thisMac = {older, newer};
    ZEBCorvaneCommons::userDefaults().setInteger(ZEBLocalDownloadsViewController::sortingKey, 0);
    ZEBLocalDownloadsViewController list(cloud.thisMac);
    list.resize(640, 300);
    list.show();
    QApplication::setActiveWindow(&list);
    ASSERT_TRUE(list.isActiveWindow());
    settle(list);
    EXPECT_EQ(list.downloads().front().download, newer);
    QWidget *olderRow = list.tableView()->viewAtRow(1);

    list.updateViewSortingMenu();
    QMenu *menu = ZEBMainMenu::shared().sortMenu();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    EXPECT_EQ(ZEBMainMenu::shared().sortItem()->text(), t("MainMenuSortLocalDownloadsByMenuItemTitle"));
    menu->actions()[1]->trigger();
    EXPECT_EQ(ZEBCorvaneCommons::userDefaults().integer(ZEBLocalDownloadsViewController::sortingKey), 1);
    EXPECT_EQ(list.downloads().front().download, older); // downloading before finished
    EXPECT_EQ(list.tableView()->viewAtRow(0), olderRow);
    EXPECT_FALSE(menu->actions()[0]->isChecked());
    EXPECT_TRUE(menu->actions()[1]->isChecked());
    menu->actions()[1]->trigger(); // the ticked order changes nothing
    EXPECT_TRUE(menu->actions()[1]->isChecked());
    ZEBCorvaneCommons::userDefaults().setInteger(ZEBLocalDownloadsViewController::sortingKey, 0);
}

TEST_F(DownloadLists, AltAloneTurnsRevealIntoPreviewOnFinishedRows)
{
    auto finished = makeLocal(6, 1, QStringLiteral("a.pdf"));
    auto opened = makeLocal(12, 2, QStringLiteral("b.pdf"));
    ZEBLocalDownloadsViewController list({finished, opened});
    list.resize(640, 200);
    list.show();
    settle(list);
    list.flagsChanged(Qt::AltModifier);
    for (int row = 0; row < 2; ++row) {
        auto *cell = cellAt(list, row);
        const bool restyled = cell->representedDownload() == finished;
        EXPECT_EQ(cell->secondButton()->toolTip() == t("QuickLookTooltip"), restyled) << row;
    }
    list.flagsChanged(Qt::AltModifier | Qt::ShiftModifier);
    for (int row = 0; row < 2; ++row) {
        auto *cell = cellAt(list, row);
        if (cell->representedDownload() == finished) {
            EXPECT_EQ(cell->secondButton()->toolTip(), t("TableViewRowActionRevealDownload"));
        }
    }
}

// A computer's name comes from the store as another computer wrote it: a
// right-to-left override, a mark and a bell in it would turn "Other" into
// "rehtO" with a box in the Other Computers header, unless the name reads as
// every other name from outside does.
TEST(StoredComputerNames, AMacRecordsNameReadsInTheOtherComputersHeader)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ZEBCloudStoreConfiguration configuration;
    configuration.deviceID = QStringLiteral("this-computer");
    configuration.sqlitePath = folder.path() + QStringLiteral("/CloudStore.sqlite");
    ZEBCloudStore store(configuration);

    ZEBCloudRecord other(ZEBCloudController::macRecordType, QStringLiteral("OTHER-COMPUTER"));
    other.setObject(QStringLiteral("name"), QStringLiteral("\u202EOther\u200F\u0007"));
    other.setObject(QStringLiteral("MA"), QString(64, u'a'));
    other.setObject(QStringLiteral("sN"), QString(64, u'b'));
    other.setObject(QStringLiteral("mM"), qint64(0));
    other.setObject(QStringLiteral("aD"), QStringLiteral("st:1"));
    std::optional<ZEBError> saved;
    store.modifyRecords({other}, {}, nullptr,
                        [&](const QList<ZEBCloudRecord> &, const QStringList &, const ZEBError &error) { saved = error; });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return saved.has_value(); }, 15000));
    ASSERT_FALSE(*saved) << saved->description().toStdString();

    ZEBStaticHostIdentity identity;
    identity.serial = QStringLiteral("SERIAL-THIS");
    identity.address = QByteArray("\x02\x11\x22\x33\x44\x01", 6);
    identity.hostName = QStringLiteral("This One");
    identity.loginName = QStringLiteral("tester");
    ZEBDefaults *defaults = ZEBDefaults::suite(QStringLiteral("corvane.test.storednames"));
    ZEBCloudController::Configuration setup;
    setup.database = &store;
    setup.defaults = defaults;
    setup.identity = &identity;
    setup.extensionBuild = false;
    setup.resetAppAndQuit = [] {};
    ZEBCloudController controller(setup);
    ZEBCloudController::setSharedController(&controller);
    std::optional<bool> synced;
    controller.syncMacsWithCompletionHandler([&](bool success, const ZEBError &) { synced = success; });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return synced.has_value(); }, 15000));
    ASSERT_TRUE(*synced);

    ZEBDownloadsByMac byMac;
    byMac[QStringLiteral("OTHER-COMPUTER")] = {makeRequest(QStringLiteral("OTHER-COMPUTER"), 1, QStringLiteral("a.zip"))};
    ZEBRemoteDownloadsViewController remote(byMac);
    remote.resize(640, 300);
    remote.show();
    ZEBTestSupport::drainMainQueue();
    auto *group = qobject_cast<ZEBRemoteDownloadGroupTableCellView *>(remote.tableView()->viewAtRow(0));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->macNameField()->text(), QStringLiteral("Other"));
    remote.close();
    ZEBCorvaneCommons::utilitySerialQueue().waitForIdle();
}
