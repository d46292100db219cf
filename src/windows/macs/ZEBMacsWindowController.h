#pragma once

#include "model/ZEBCloudObserver.h"
#include "windows/lists/ZEBDownloadListLogic.h"
#include "windows/lists/ZEBRowListView.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QMessageBox;
class ZEBMacDetailCell;
class ZEBMacsRowView;
class ZEBRegisteredDevice;

// The devices window: every registered device with its status, download count
// and registration date. The user renames and removes devices here, hands a
// Mac a download, drops links or downloads on a Mac and sorts the list.
class ZEBMacsWindowController : public QMainWindow, public ZEBCloudObserver, private ZEBRowListView::DataSource
{
    Q_OBJECT
public:
    static inline const QString sortingKey = QStringLiteral("macsSorting");
    static inline const QString frameKey = QStringLiteral("at.halvorn.Corvane.MacsWindow");
    static constexpr int rowHeight = 67;

    // The one controller, made on first use; a closed window's controller is
    // dropped 0.25 s after closing, and the next call makes a new one.
    static ZEBMacsWindowController *sharedController();
    static bool isInstantiated();

    // This Mac first, Macs before other devices, then by the order
    // (0 newest registration first, 1 name with digit runs by value, 2 as
    // given, 3 least recently modified first, else oldest registration first).
    static std::vector<std::shared_ptr<ZEBRegisteredDevice>>
    sortedMacs(const std::shared_ptr<ZEBRegisteredDevice> &localDevice,
               const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &registeredDevices, int sorting);
    // Negative, zero or positive; runs of digits compare by their value.
    static int numericCompare(const QString &a, const QString &b);

    // What a drag over a device row is offered; Qt::IgnoreAction refuses.
    static Qt::DropAction dropActionForDevice(const ZEBDownloadListLogic::DragFacts &drag,
                                              const ZEBRegisteredDevice *device, bool isThisMac, bool modalShown,
                                              bool optionOnly);

    const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs() const { return m_macs; }
    int sorting() const { return m_sorting; }
    void setSorting(int sorting);
    ZEBRowListView *tableView() const { return m_tableView; }
    ZEBMacDetailCell *cellForRow(int row) const;
    ZEBMacsRowView *rowViewForRow(int row) const;

    void setupMacs();
    void reloadData();

    // The row's context menu (the caller owns and shows it); empty without a device.
    QMenu *contextMenuForRow(int row);
    void popUpContextMenuForRow(int row, const QPoint &globalPos);
    // Starts renaming the row's device as the menu's item does.
    void renameRow(int row);
    void deleteMac(const std::shared_ptr<ZEBRegisteredDevice> &device);

    // Fills the main menu's shared sort item with this window's entries.
    void fillSortMenu();

    // The frame that fits the rows. Zoom toggles between it and the frame
    // the user gave the window; false when nothing changed.
    QRect standardFrame();
    bool zoom();

    // Drops as the table sees them (tests drive them directly).
    Qt::DropAction validateDrop(const QMimeData *mimeData, bool fromThisApp, int row);
    // What a drop on the row would be offered, without showing it.
    Qt::DropAction dropActionFor(const QMimeData *mimeData, bool fromThisApp, int row) const;
    bool acceptDrop(const QMimeData *mimeData, bool fromThisApp, int row);

    void cloudControllerUpdatedMacs(ZEBCloudController *controller,
                                    const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs,
                                    const ZEBError &error) override;
    void cloudControllerHasDownloadsForThisMac(ZEBCloudController *controller,
                                               const std::vector<std::shared_ptr<ZEBLocalDownload>> &thisMac,
                                               const ZEBDownloadsByMac &otherMacs,
                                               const std::vector<std::shared_ptr<ZEBDownload>> &unassigned,
                                               const ZEBError &error) override;

    // What a successful removal of this Mac runs (resets the app and quits).
    static void setResetHandlerForTesting(std::function<void()> handler);

    ~ZEBMacsWindowController() override;

protected:
    bool event(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ZEBMacsWindowController();

    int numberOfRows() const override;
    int heightOfRow(int row) const override;
    QWidget *viewForRow(ZEBRowListView *list, int row) override;

    void saveFrame();
    void setDropTargetRow(int row);
    void deleteThisMac(const std::shared_ptr<ZEBRegisteredDevice> &device);
    bool anyRowEditing() const;

    ZEBRowListView *m_tableView;
    std::vector<std::shared_ptr<ZEBRegisteredDevice>> m_macs;
    int m_sorting = 0;
    bool m_shouldZoom = false;
    bool m_reloadPending = false;
    bool m_observing = false;
    int m_dropTargetRow = -1;
};
