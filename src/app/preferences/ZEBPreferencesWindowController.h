#pragma once

#include "platform/dispatch/ZEBDispatch.h"
#include "platform/error/ZEBError.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <vector>

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
#include <QDialog>
#include <QFileDialog>
class QLabel;
class QPushButton;
class QToolBar;
class QVariantAnimation;
class SettingsContentUpdatesViewController;
class ZEBDefaultsBinder;

// The one preferences window: a toolbar of panes over a 600-pixel-wide
// container whose height follows the shown pane. It also runs the launch-time
// checks of the settings, sends the user's notification choices to the cloud
// and offers the cookie and cloud-data actions.
class ZEBPreferencesWindowController : public QWidget
{
    Q_OBJECT
public:
    ~ZEBPreferencesWindowController() override;
    enum Pane { General = 0, Downloads, Notifications, ICloud, Rules, Cookies, Updates, Tipping, PaneCount };

    static inline const QString toolbarIdentifier = QStringLiteral("zebcrvl_settings_tb");
    static inline const QString rulesItemIdentifier = QStringLiteral("Rules");
    static inline const QString updatesItemIdentifier = QStringLiteral("zebcrvnmc_tbii_update");
    static inline const QString tipItemIdentifier = QStringLiteral("zebcrvnmc_tbii_demtip");
    static constexpr int contentWidth = 600;
    // After the window closes it is dropped this much later, unless it is shown
    // again before then; the next opening after the drop builds a new one.
    static constexpr double dropDelaySeconds = 0.25;
    // A notification choice reaches the cloud this long after the window stops being active.
    static constexpr double subscriptionDelaySeconds = 10;
    static constexpr double menuBarIconRaiseDelaySeconds = 0.6661;
    static constexpr double rulesPaneRefreshDelaySeconds = 0.4;

    // What the rules pane, built elsewhere, offers this window. The app
    // installs it; without it the Rules item is hidden and rules files are refused.
    struct RulesPaneHooks {
        std::function<QWidget *(QWidget *parent)> makePane;
        // Called when the pane is shown, and again a moment later once its size settled.
        std::function<void(QWidget *pane)> paneWillShow;
        // Imports a rules file; `done` learns whether the file's rules are stored now.
        std::function<void(QWidget *pane, const QUrl &file, std::function<void(bool stored)> done)> importRulesFromFile;
    };
    static void installRulesPane(RulesPaneHooks hooks);
    static bool hasRulesPane();

    // The localised reason idle-sleep prevention is held under while the app runs.
    static QString idleSleepPreventionReason();
    // Checks the download folder and keeps the machine awake when the user asked for it.
    static void setupAppForPreferences();
    // The download folder exists, is a folder and is writable; otherwise it
    // is reset to the default one and the answer is false.
    static bool checkDownloadFolderAccessibility();
    static bool isInstantiated();
    // The window, made on first use. Callers show it themselves.
    static ZEBPreferencesWindowController *sharedController();

    // Brings the window up in front.
    void showWindow();

    QToolBar *toolbar() const { return m_toolbar; }
    // The toolbar items in toolbar order; each carries its pane tag in data().
    QList<QAction *> toolbarItems() const;
    QAction *itemWithIdentifier(const QString &identifier) const;
    QAction *itemWithTag(int tag) const;
    QAction *selectedItem() const;

    // Switch with the guard: a request while a switch runs snaps the toolbar back.
    void changePreferencePane(QAction *item);
    // Swaps the pane at once.
    void doChangeToPreferencePane(QAction *item);
    static bool isChangingPane();
    QWidget *currentView() const { return m_currentView; }
    QWidget *paneAt(int tag) const;
    QWidget *containerView() const { return m_containerView; }
    bool hasOpenedNotificationsTabOnce() const { return m_hasOpenedNotificationsTabOnce; }
    QString previousSelectedIdentifier() const { return m_previousSelectedIdentifier; }

    // Downloads pane.
    QComboBox *downloadFolderPopupButton() const { return m_downloadFolderPopupButton; }
    void updateDownloadsPopUpButton();
    void chooseDownloadLocation(int index);
    QFileDialog *folderPanel() const { return m_folderPanel; }

    // Cloud subscriptions for the notification switches.
    void updateRemoteSubscriptions();
    void windowDidBecomeKey();
    void windowDidResignKey();

    // Cookies pane.
    void startLogin();
    QPushButton *deleteCookiesButton() const { return m_deleteCookiesButton; }
    void deleteAllCookies(QPushButton *sender);
    // The open alert of the cookie actions, if any.
    QDialog *currentAlert() const { return m_alert; }
    // Help on a failed deletion next to the alert's Help button.
    bool alertShowHelp(QDialog *alert);

    // iCloud pane: the app's delete-all action, when the app offers one.
    static void setDeleteAllDataHandler(std::function<void()> handler);

    // Shows the Rules pane and hands the file to it.
    void importRulesFromFile(const QUrl &file, std::function<void(bool stored)> done = {});

    QCheckBox *launchAtLoginButton() const { return m_launchAtLoginButton; }
    SettingsContentUpdatesViewController *updatesController() const { return m_updCtr; }
    QWidget *tippingController() const { return m_pTippingVCtr; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ZEBPreferencesWindowController();

    void windowDidLoad();
    void buildToolbar();
    QAction *addItem(const QString &identifier, int tag, const QString &labelKey, const char *themeIcon, int fallback);
    QWidget *makeGeneralView();
    QWidget *makeDownloadsView();
    QWidget *makeNotificationsView();
    QWidget *makeICloudView();
    QWidget *makeCookiesView();
    QWidget *makeRulesView();
    QLabel *makePrivacyPolicyLabel();
    void finishPaneChange();
    void fitCurrentPane();
    void cancelPendingSubscriptionUpdates();
    void windowWillClose();
    void showCookieDeletionFailure(const ZEBError &error);

    QToolBar *m_toolbar = nullptr;
    QActionGroup *m_group = nullptr;
    QWidget *m_containerView = nullptr;
    std::vector<QWidget *> m_panes;
    QPointer<QWidget> m_currentView;
    QString m_previousSelectedIdentifier;
    bool m_hasOpenedNotificationsTabOnce = false;
    QVariantAnimation *m_heightAnimation = nullptr;
    int m_targetHeight = 0;
    ZEBDefaultsBinder *m_binder = nullptr;

    QComboBox *m_downloadFolderPopupButton = nullptr;
    QPointer<QFileDialog> m_folderPanel;
    QCheckBox *m_launchAtLoginButton = nullptr;
    QPushButton *m_deleteCookiesButton = nullptr;
    QPointer<QDialog> m_alert;
    ZEBError m_cookieError;
    bool m_hasCookieError = false;

    SettingsContentUpdatesViewController *m_updCtr = nullptr;
    QWidget *m_pTippingVCtr = nullptr;

    std::vector<ZEBDispatchToken> m_subscriptionUpdates;
    bool m_closing = false;
    quint64 m_closings = 0;
};
