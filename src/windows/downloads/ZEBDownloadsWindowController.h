#pragma once

#include <QMainWindow>
#include <QPointer>

class ZEBDownloadsWindowContentViewController;

// The downloads window of Dock mode: one per process, made on first use and
// dropped by prepareForDealloc. It passes keys, paste, drops, zoom and sheets
// on to its content.
class ZEBDownloadsWindowController : public QMainWindow
{
    Q_OBJECT
public:
    // Standard-defaults key of the saved window geometry.
    static inline const QString frameKey = QStringLiteral("ZEBDownloadsWindowFrame");

    static ZEBDownloadsWindowController *sharedController();
    // Whether the window exists now (without making one).
    static bool exists();

    ZEBDownloadsWindowContentViewController *cvctr() const { return m_content; }

    void showAddDownloadSheet();
    void changeSelectionTo(int section);
    bool shakeTableViewIconAtIndex(int index);
    // Leaves the cloud controller and drops the shared window.
    void prepareForDealloc();
    // Fits the window to its list, the top-left corner kept; with Option alone
    // held, the desktop's own maximised frame instead.
    void zoom();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    ZEBDownloadsWindowController();
    ~ZEBDownloadsWindowController() override;
    void saveFrame();

    ZEBDownloadsWindowContentViewController *m_content;
    bool m_restoring = false;
};
