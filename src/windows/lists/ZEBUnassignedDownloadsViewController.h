#pragma once

#include "windows/lists/ZEBBaseDownloadTableCellView.h"
#include "windows/lists/ZEBBaseDownloadsViewController.h"

// A row of the unassigned list: its first button claims the request for a Mac.
class ZEBUnassignedDownloadTableCellView : public ZEBBaseDownloadTableCellView
{
    Q_OBJECT
public:
    explicit ZEBUnassignedDownloadTableCellView(QWidget *parent = nullptr);
    // The menu of Macs the request can be assigned to, popped up below the button.
    void claim();

protected:
    void styleFirstButton() override;
    void firstButtonClicked() override { claim(); }
};

// The requests no Mac has claimed, newest first; links dropped or pasted here
// become new unassigned requests.
class ZEBUnassignedDownloadsViewController : public ZEBBaseDownloadsViewController
{
    Q_OBJECT
public:
    static inline const QString sortingKey = QStringLiteral("dlSortingUnassigned");

    explicit ZEBUnassignedDownloadsViewController(const std::vector<std::shared_ptr<ZEBDownload>> &downloads,
                                                  QWidget *parent = nullptr);

    void updateDownloads(const std::vector<std::shared_ptr<ZEBDownload>> &downloads);
    void updateDownloadsFromLists(const std::vector<std::shared_ptr<ZEBLocalDownload>> &thisMac,
                                  const ZEBDownloadsByMac &otherMacs,
                                  const std::vector<std::shared_ptr<ZEBDownload>> &unassigned) override;
    void updateStatusString() override;
    void updateViewSortingMenu() override;
    bool respondsToPaste() const override { return true; }
    void paste() override;
    bool performDragOperation(const QMimeData *mimeData, bool fromThisApp) override;
    bool acceptDrop(const QMimeData *mimeData);
    QMimeData *mimeDataForRow(int row) const;
    QStringList placeDownloadInFolder(const std::shared_ptr<ZEBDownload> &download, const QUrl &folder) override;

    bool placesDownload(const std::shared_ptr<ZEBDownload> &download) const override;
    QWidget *viewForRow(ZEBRowListView *list, int row) override;
};
