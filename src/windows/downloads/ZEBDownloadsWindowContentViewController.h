#pragma once

#include "model/ZEBCloudObserver.h"
#include "windows/lists/ZEBBaseDownloadsViewController.h"
#include "windows/lists/ZEBContentDropTarget.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QMenu;
class QMimeData;
class QToolButton;
class ZEBSelectionTableView;

// The whole content of the downloads window (and of the menu-bar popover):
// a sidebar of three rows (This Mac, Other Macs, Unassigned) and the list of
// the selected row, swapped with a short cross-fade; the add button, the
// status line, the cloud error button and, in the popover, a gear menu.
class ZEBDownloadsWindowContentViewController : public QWidget, public ZEBCloudObserver, public ZEBContentDropTarget
{
    Q_OBJECT
public:
    enum Section { ThisMac = 0, OtherMacs = 1, Unassigned = 2 };
    // Standard defaults.
    static inline const QString selectionKey = QStringLiteral("mainTableViewSelection");
    static inline const QString removeUnassignedIDKey =
        QStringLiteral("overrideAddURLNeedsToRemoveUnassignedDownloadIDUponSuccess");
    static constexpr int sidebarWidth = 200;

    explicit ZEBDownloadsWindowContentViewController(bool useInWindow, QWidget *parent = nullptr);
    ~ZEBDownloadsWindowContentViewController() override;

    bool isUsedInOrdinaryWindow() const { return m_inWindow; }
    ZEBSelectionTableView *selectionTableView() const { return m_sidebar; }
    ZEBBaseDownloadsViewController *currentViewController() const { return m_current; }
    QWidget *containerView() const { return m_container; }
    QLabel *statusField() const { return m_statusField; }
    QToolButton *addButton() const { return m_addButton; }
    QToolButton *errorButton() const { return m_errorButton; }
    QToolButton *popoverAdvancedButton() const { return m_gearButton; }
    int previousSelection() const { return m_previousSelection; }
    QDialog *addCtr() const { return m_addCtr; }

    void addDownload();
    void addURLString(const QString &urlString);
    // Selects that row (0 to 2; anything else keeps the row) and builds its list anew.
    void changeSelectionTo(int section);
    bool shakeTableViewIconAtIndex(int index);
    QRect rectForWindowSheets() const;
    QSize viewSizeForWindowZoom() const;
    void windowDidResignKey();
    void flagsChanged(Qt::KeyboardModifiers modifiers);
    void paste();
    void prepareForDealloc();

    // The content as a drop target (the window and the add button forward to it).
    Qt::DropAction draggingEntered(const QMimeData *mimeData, bool fromThisApp, const QPoint &globalPos) const override;
    bool performDragOperation(const QMimeData *mimeData, bool fromThisApp);
    // A drop on a sidebar row (0 This Mac, 1 Other Macs, 2 Unassigned).
    bool acceptDropOnSidebarRow(const QMimeData *mimeData, bool fromThisApp, int targetRow);

    // The error button's class (0 when none shows).
    int errorButtonTag() const { return m_errorTag; }
    void showError();
    // The gear menu shared by every content of the process (built on first use).
    static QMenu *popoverAdvancedMenu();
    static bool swapInProgress();

    void cloudControllerUpdatedMacs(ZEBCloudController *controller,
                                    const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs,
                                    const ZEBError &error) override;
    void cloudControllerHasDownloadsForThisMac(ZEBCloudController *controller,
                                               const std::vector<std::shared_ptr<ZEBLocalDownload>> &thisMac,
                                               const ZEBDownloadsByMac &otherMacs,
                                               const std::vector<std::shared_ptr<ZEBDownload>> &unassigned,
                                               const ZEBError &error) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool event(QEvent *event) override;

private:
    void loadSelection();
    // The gear menu's keys, working while the popover is the active window.
    void addPopoverShortcuts();
    void reloadSidebarRows();
    void sidebarSelectionDidChange();
    // Installs the list of the selected row; `fromUser` when the user chose it.
    void changeSelection(bool fromUser);
    ZEBBaseDownloadsViewController *makeListForRow(int row) const;
    bool listMatchesRow(int row) const;
    // Deletes a list that was faded out, or once the drag it started returns.
    void retireList(ZEBBaseDownloadsViewController *list);
    void updateErrorButton();
    // Whether the point lies over a part of the content that answers drags itself.
    bool answeredByAPlaceInside(const QPoint &pos) const;
    Qt::DropAction sidebarValidateDrop(const QDropEvent *event, int rowUnderPointer) const;
    void leaveCloudController();

    bool m_inWindow;
    QPointer<ZEBCloudController> m_cloud;
    bool m_observing = false;
    ZEBSelectionTableView *m_sidebar;
    QWidget *m_container;
    QPointer<ZEBBaseDownloadsViewController> m_current;
    QLabel *m_statusField;
    QToolButton *m_addButton;
    QToolButton *m_errorButton;
    QToolButton *m_gearButton;
    int m_previousSelection = -1;
    int m_errorTag = 0;
    bool m_swapping = false; // this content set the process-wide swap flag
    QPointer<QDialog> m_addCtr;
};
