#pragma once

#include "model/ZEBCloudObserver.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <QDateTime>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <set>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QToolButton;
class ZEBCloudController;
class ZEBDownload;
class ZEBMacPicker;

// The share tool's window: the shared link, the Macs to send it to (this Mac
// first), Save and Cancel. Save stores one request per chosen Mac, or one
// unassigned request, through the extensions' cloud controller, tells the app
// and ends the process; Cancel remembers the choice and ends it. Before the
// app ever ran here, only a button that opens the app is offered.
class ZEBCorvaneURLShareViewController : public QWidget, public ZEBCloudObserver
{
    Q_OBJECT
public:
    // What reaches outside the window; tests replace them.
    struct Environment
    {
        // Ends the process with the status (default: leaves the event loop with it).
        std::function<void(int status)> exitProcess;
        // Starts the app at the bundle path; false when it cannot be started.
        std::function<bool(const QString &appBundlePath)> openApplication;
        // This program's own real path.
        QString ownPath;
    };
    static constexpr double linkCheckRaceSeconds = 3;
    static constexpr double saveGuardSeconds = 15;
    static constexpr double exitDelaySeconds = 1;
    static constexpr double refreshHoldSeconds = 10;

    static Environment defaultEnvironment();

    // inputItems: the shared items, each a link, a link file or a text.
    ZEBCorvaneURLShareViewController(ZEBCloudController *controller, const QStringList &inputItems,
                                     Environment environment = defaultEnvironment(), QWidget *parent = nullptr);
    ~ZEBCorvaneURLShareViewController() override;

    bool _corvaneIsSetup() const;

    void saveDownload();
    void cancel();
    void reloadMacs();
    void launchCorvane();

    void cloudControllerUpdatedMacs(ZEBCloudController *controller,
                                    const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs,
                                    const ZEBError &error) override;

    QLineEdit *urlField() const { return m_urlField; }
    ZEBMacPicker *picker() const { return m_picker; }
    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QToolButton *refreshMacsButton() const { return m_refreshMacsButton; }
    QProgressBar *refreshProgInd() const { return m_refreshProgInd; }
    QLabel *refreshMacsLabel() const { return m_refreshMacsLabel; }
    // Which shared link was taken, or why a link was not.
    QLabel *messageLabel() const { return m_messageLabel; }
    QWidget *emptyView() const { return m_emptyView; }
    QPushButton *launchButton() const { return m_launchButton; }
    // Says why the last Save stored nothing; hidden until a Save fails.
    QLabel *errorLabel() const { return m_errorLabel; }
    bool isEnded() const { return m_ended; }

protected:
    void closeEvent(QCloseEvent *event) override;
    // A plain window has no default button of its own: Return presses Save
    // and Escape presses Cancel here, as in a dialog.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void readInputItems(const QStringList &items);
    void _updateMacs(bool keepShownTicks);
    void _updateSaveButton();
    void setControlsEnabled(bool enabled);
    void showSpinner(bool shown);
    void startAdd(const QUrl &url, const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs);
    void completeRequest();
    void endProcessLater();
    void storeSelection();
    // Every request in the controller's lists.
    std::vector<std::shared_ptr<ZEBDownload>> knownRequests() const;
    std::set<QString> knownRecordIDs() const;
    void forceUpdateMacs();

    ZEBCloudController *m_controller;
    Environment m_environment;
    QStackedLayout *m_stack = nullptr;
    QLineEdit *m_urlField;
    ZEBMacPicker *m_picker;
    QPushButton *m_saveButton;
    QPushButton *m_cancelButton;
    QToolButton *m_refreshMacsButton;
    QProgressBar *m_refreshProgInd;
    QLabel *m_refreshMacsLabel;
    QLabel *m_messageLabel = nullptr;
    QString m_inputMessage; // about the shared items, shown until the link is edited
    QString m_inputLink;
    QWidget *m_emptyView;
    QPushButton *m_launchButton;
    QLabel *m_errorLabel;
    bool m_observing = false;
    bool m_completed = false; // the add or the guard completed the request: one signal, one exit
    bool m_ended = false;
    QDateTime m_lastMacUpdate;
};
