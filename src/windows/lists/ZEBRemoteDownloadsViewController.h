#pragma once

#include "windows/lists/ZEBBaseDownloadsViewController.h"

class QToolButton;

// A Mac's group row in the other-Macs list: its icon, name and availability,
// and a menu to add a download to it.
class ZEBRemoteDownloadGroupTableCellView : public QWidget
{
    Q_OBJECT
public:
    explicit ZEBRemoteDownloadGroupTableCellView(QWidget *parent = nullptr);
    ~ZEBRemoteDownloadGroupTableCellView() override;

    void setupWithMac(const std::shared_ptr<ZEBRegisteredDevice> &mac);
    void prepareForReuse();
    void updateUIDueToMacStatusChange();
    // The add menu (built anew each time); the button pops it up.
    QMenu *addMenu();
    void addPressed();

    std::shared_ptr<ZEBRegisteredDevice> representedMac() const { return m_mac; }
    QLabel *macIconView() const { return m_macIconView; }
    QLabel *statusIconView() const { return m_statusIconView; }
    QLabel *macNameField() const { return m_macNameField; }
    QToolButton *addButton() const { return m_addButton; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    std::shared_ptr<ZEBRegisteredDevice> m_mac;
    QList<QMetaObject::Connection> m_connections;
    QLabel *m_macIconView;
    QLabel *m_statusIconView;
    QLabel *m_macNameField;
    QToolButton *m_addButton;
};

// The requests assigned to the other Macs, grouped by Mac ("macsSorting"
// orders the groups, "dlSortingRemote" the requests).
class ZEBRemoteDownloadsViewController : public ZEBBaseDownloadsViewController
{
    Q_OBJECT
public:
    static inline const QString sortingKey = QStringLiteral("dlSortingRemote");

    explicit ZEBRemoteDownloadsViewController(const ZEBDownloadsByMac &downloads, QWidget *parent = nullptr);

    ZEBDownloadListLogic::Rows normalizedArrayForDownloadDictionary(const ZEBDownloadsByMac &downloads) const;
    void updateDownloads(const ZEBDownloadsByMac &downloads);
    void updateDownloadsFromLists(const std::vector<std::shared_ptr<ZEBLocalDownload>> &thisMac,
                                  const ZEBDownloadsByMac &otherMacs,
                                  const std::vector<std::shared_ptr<ZEBDownload>> &unassigned) override;
    void updateViewSortingMenu() override;
    bool performDragOperation(const QMimeData *mimeData, bool fromThisApp) override;
    Qt::DropAction validateDrop(const QMimeData *mimeData, bool fromThisApp, int row) const;
    bool acceptDrop(const QMimeData *mimeData, bool fromThisApp, int row);
    QMimeData *mimeDataForRow(int row) const;
    QStringList placeDownloadInFolder(const std::shared_ptr<ZEBDownload> &download, const QUrl &folder) override;

    bool placesDownload(const std::shared_ptr<ZEBDownload> &download) const override;
    // The request stays with its computer; this one downloads the link too.
    const char *placeInFolderTitleKey() const override { return "DownloadToFolderMenuItemTitle"; }
    QWidget *viewForRow(ZEBRowListView *list, int row) override;
};
