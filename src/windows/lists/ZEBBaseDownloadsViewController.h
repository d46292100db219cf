#pragma once

#include "model/ZEBCloudObserver.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "windows/lists/ZEBDownloadListLogic.h"
#include "windows/lists/ZEBRowListView.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <memory>

class QMimeData;
class QStackedLayout;
class ZEBBaseDownloadTableCellView;
class ZEBDownload;
class ZEBLocalDownload;
class ZEBRegisteredDevice;

// What the three download lists share: the row list and its empty state, the
// status line under the list, the size the list wants when the window zooms,
// Control-click, the context menu, the menu of Macs a download can go to,
// drags out of the list and drags coming in.
class ZEBBaseDownloadsViewController : public QWidget, public ZEBRowListView::DataSource
{
    Q_OBJECT
public:
    // The private drag types: a dragged download's record name, and its Mac's
    // when it is assigned. They count only for drags from this process.
    static QString downloadRecordIDPasteboardType();
    static QString downloadAssignedMacRecordIDPasteboardType();
    // What a drop target may believe of a drag.
    static ZEBDownloadListLogic::DragFacts dragFacts(const QMimeData *mimeData, bool fromThisApp);

    explicit ZEBBaseDownloadsViewController(QWidget *parent = nullptr);
    ~ZEBBaseDownloadsViewController() override;

    ZEBRowListView *tableView() const { return m_tableView; }
    QWidget *emptyView() const { return m_emptyView; }
    QLabel *emptyImageView() const { return m_emptyImageView; }
    QLabel *statusField() const { return m_statusField; }
    void setStatusField(QLabel *field) { m_statusField = field; }
    const ZEBDownloadListLogic::Rows &downloads() const { return m_rows; }

    // The list of this list's sidebar row, taken from the cloud controller's
    // lists (or an observer call's).
    virtual void updateDownloadsFromLists(const std::vector<std::shared_ptr<ZEBLocalDownload>> &thisMac,
                                          const ZEBDownloadsByMac &otherMacs,
                                          const std::vector<std::shared_ptr<ZEBDownload>> &unassigned) = 0;
    void updateDownloadsFromCloudController();

    virtual void updateStatusString();
    virtual std::shared_ptr<ZEBDownload> rightClickedDownload() const;
    virtual void updateViewSortingMenu() {}
    virtual void flagsChanged(Qt::KeyboardModifiers modifiers) { Q_UNUSED(modifiers) }
    // Whether the list takes Paste; lists that do add the pasted link.
    virtual bool respondsToPaste() const { return false; }
    virtual void paste() {}
    // Drops on the empty state.
    virtual Qt::DropAction draggingEntered(const QMimeData *mimeData, bool fromThisApp);
    virtual bool performDragOperation(const QMimeData *mimeData, bool fromThisApp);

    QSizeF viewSizeForWindowZoom() const;
    // Ends every row's hover look.
    void windowDidResignKey();
    // Shows the table or the empty state; refreshes the status line.
    void updateViewAnimating(bool animated);

    // The menu of the Macs a download can be sent to.
    static QMenu *assignableMacsMenuForDownload(const std::shared_ptr<ZEBDownload> &download, bool includeThisMac,
                                                bool showDownloadOnTitle, QWidget *parent = nullptr);

    // The context menu of a download, built when it opens; nullptr without one.
    QMenu *contextMenuForDownload(const std::shared_ptr<ZEBDownload> &download);
    // Opens the context menu of a row (right-click, or Control-click after a moment).
    void openContextMenuForRow(int row, const QPoint &globalPos, bool fromControlClick);

    // Lists that hand out a file place it into a folder (what a file promise
    // does when dropped); the names of what was placed. Empty: nothing.
    virtual QStringList placeDownloadInFolder(const std::shared_ptr<ZEBDownload> &download, const QUrl &folder)
    {
        Q_UNUSED(download) Q_UNUSED(folder) return {};
    }
    // Whether the context menu offers "Move to Folder…" for the download.
    virtual bool placesDownload(const std::shared_ptr<ZEBDownload> &download) const
    {
        Q_UNUSED(download) return false;
    }
    // The title of that menu entry: what placing does to the request.
    virtual const char *placeInFolderTitleKey() const { return "MoveToFolderMenuItemTitle"; }
    // The name a placed file gets: one safe component, or the temp-name text.
    static QString promisedFileName(const ZEBDownload &download);

    // DataSource
    int numberOfRows() const override { return int(m_rows.size()); }
    bool isGroupRow(int row) const override;
    int heightOfRow(int row) const override;

    // The menu last opened (tests).
    QMenu *lastContextMenu() const { return m_lastMenu; }
    // The download a Control-click set for the next menu, shared by every list.
    static std::shared_ptr<ZEBDownload> pendingContextMenuDownload();

protected:
    // Replaces the rows with table operations, not a reload.
    void setRowsAnimated(ZEBDownloadListLogic::Rows rows);
    void setRowsWithoutAnimation(ZEBDownloadListLogic::Rows rows);
    // Row set-up shared by the lists: reuse or make the cell, follow the
    // download, its icon and the sender's help.
    QWidget *downloadCellForRow(ZEBRowListView *list, int row, const QString &identifier,
                                const std::function<ZEBBaseDownloadTableCellView *()> &make);
    // Drag data of a download: its link and the private types.
    QMimeData *mimeDataForDownload(const std::shared_ptr<ZEBDownload> &download, bool withAssignedMac) const;
    void setEmptyImage(const QString &themeName);
    void shakeSidebarIcon(int index, double delaySeconds);
    bool modalWindowShown() const;

    ZEBDownloadListLogic::Rows m_rows;

private:
    void addShareMenu(QMenu *menu, const QString &title, const QUrl &item, bool isFile);
    // "Move to Folder…": the folder panel, and the placing once a folder is chosen.
    void askForFolderToPlace(const std::weak_ptr<ZEBDownload> &chosen, const QString &recordID, const QString &title);
    std::vector<std::shared_ptr<ZEBDownload>> likeDownloads(const std::shared_ptr<ZEBDownload> &d) const;

    ZEBRowListView *m_tableView;
    QWidget *m_emptyView;
    QLabel *m_emptyImageView;
    QStackedLayout *m_stack;
    ZEBDispatchToken m_emptySwitch;
    QPointer<QLabel> m_statusField;
    QPointer<QMenu> m_lastMenu;
};
