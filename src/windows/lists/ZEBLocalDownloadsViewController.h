#pragma once

#include "windows/lists/ZEBBaseDownloadsViewController.h"

class ZEBLocalDownload;

// The downloads assigned to this Mac, in the order the user chose
// ("dlSortingLocal"): finished files open on double-click, drag out as files
// (or, unfinished, move into the folder they are placed in), and links
// dropped from inside the app are added for this Mac.
class ZEBLocalDownloadsViewController : public ZEBBaseDownloadsViewController
{
    Q_OBJECT
public:
    static inline const QString sortingKey = QStringLiteral("dlSortingLocal");

    explicit ZEBLocalDownloadsViewController(const std::vector<std::shared_ptr<ZEBLocalDownload>> &downloads,
                                             QWidget *parent = nullptr);

    void updateDownloads(const std::vector<std::shared_ptr<ZEBLocalDownload>> &downloads);
    void updateDownloadsFromLists(const std::vector<std::shared_ptr<ZEBLocalDownload>> &thisMac,
                                  const ZEBDownloadsByMac &otherMacs,
                                  const std::vector<std::shared_ptr<ZEBDownload>> &unassigned) override;
    ZEBDownloadListLogic::Rows sortedDownloads(const std::vector<std::shared_ptr<ZEBLocalDownload>> &downloads) const;

    void updateViewSortingMenu() override;
    void flagsChanged(Qt::KeyboardModifiers modifiers) override;
    void downloadDoubleClicked(int row);
    Qt::DropAction draggingEntered(const QMimeData *mimeData, bool fromThisApp) override;
    bool performDragOperation(const QMimeData *mimeData, bool fromThisApp) override;
    bool acceptDrop(const QMimeData *mimeData, bool fromThisApp);
    QMimeData *mimeDataForRow(int row) const;
    QStringList placeDownloadInFolder(const std::shared_ptr<ZEBDownload> &download, const QUrl &folder) override;

    bool placesDownload(const std::shared_ptr<ZEBDownload> &download) const override;
    QWidget *viewForRow(ZEBRowListView *list, int row) override;
};
