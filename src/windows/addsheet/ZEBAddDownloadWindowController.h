#pragma once

#include "model/ZEBCloudObserver.h"
#include "model/ZEBCorvaneCommons.h"

#include <QClipboard>
#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QToolButton;
class ZEBMacPicker;

// End codes of the add-download sheet.
enum ZEBAddDownloadSheetResult : int {
    ZEBAddDownloadSheetResultCancelled = 0,
    ZEBAddDownloadSheetResultThisMacOnly = 1000,
    ZEBAddDownloadSheetResultThisMacAndOthers = 1001,
    ZEBAddDownloadSheetResultOtherMacsOnly = 1002,
    ZEBAddDownloadSheetResultUnassigned = 1003,
};

// The window-modal sheet in which the user types, pastes or drops one link and
// picks the Macs that download it; with no Mac picked the link is kept
// unassigned. Its result code is a ZEBAddDownloadSheetResult.
class ZEBAddDownloadWindowController : public QDialog, public ZEBCloudObserver
{
    Q_OBJECT
public:
    static inline const QString overrideAddURLKey = QStringLiteral("overrideAddURL");
    static inline const QString overrideSelectedMacIDsKey = QStringLiteral("overrideSelectedMacIDs");
    static inline const QString replacedUnassignedDownloadKey =
        QStringLiteral("overrideAddURLNeedsToRemoveUnassignedDownloadIDUponSuccess");

    // A new sheet for the window; the caller opens it and deletes it when it finished.
    static ZEBAddDownloadWindowController *addDownloadWindowControllerForSheetOnWindow(QWidget *parentWindow);

    explicit ZEBAddDownloadWindowController(QWidget *parentWindow = nullptr);
    ~ZEBAddDownloadWindowController() override;

    QLineEdit *urlField() const { return m_urlField; }
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QToolButton *helpButton() const { return m_helpButton; }
    ZEBMacPicker *macPicker() const { return m_picker; }
    QWidget *parentWindow() const { return m_parentWindow; }

    // Puts a link into the field and re-checks Save.
    void setURLString(const QString &urlString);

    void saveDownload();
    void cancel();
    void showHelp();

    void cloudControllerUpdatedMacs(ZEBCloudController *controller,
                                    const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs,
                                    const ZEBError &error) override;

    // Drops: what a drag with this data is offered (Qt::IgnoreAction refuses).
    static Qt::DropAction dropActionForDrag(const QMimeData *mimeData, bool fromThisApp);

protected:
    void reject() override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateMacs(bool keepShownTicks);
    void updateSaveButton();
    // The link's row was written: the sheet ends.
    void keptLink(const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &chosen, const std::shared_ptr<ZEBDownload> &replaced);
    void endSheetWithCode(int code);
    // Takes the first usable link of several given lines (pasted, dropped,
    // on the clipboard at the start) and notes which line it was and why
    // the others were left out.
    void takeLinkLines(const QList<ZEBCorvaneCommons::LinkLine> &lines);
    // Paste into the link field from the clipboard, or from the selection a
    // middle click pastes: a list as takeLinkLines, a line as text.
    void pasteIntoLinkField(QClipboard::Mode mode = QClipboard::Clipboard);
    void showLinkFieldMenu(const QPoint &globalPos);

    QLabel *m_schemeMessage = nullptr;
    // Why the last save kept nothing.
    QLabel *m_saveFailure = nullptr;
    QLineEdit *m_urlField;
    QPushButton *m_saveButton;
    QPushButton *m_cancelButton;
    QToolButton *m_helpButton;
    ZEBMacPicker *m_picker;
    QPointer<QWidget> m_parentWindow;
    bool m_observing = false;
    bool m_ended = false;
    // A link handed to the lists, whose row has not read back yet.
    bool m_saving = false;
    // What the field showed when several links were given, and the note on it.
    QString m_notedLink;
    QString m_linksLeftOutNote;
};
