/*
 * Builds a toolbar window of settings panes, switches between them and does the work that some
 * settings need beyond storing a value. windowDidLoad makes the panes up front; a toolbar action
 * then goes through changePreferencePane to doChangeToPreferencePane, which shows and measures the
 * pane, while an animation and a dispatch timer bring the container to the new height. The tag in
 * an action's data is also the pane's index in m_panes. Hooks installed beforehand supply the
 * rules pane and the delete-all action. One shared window exists at a time and is dropped some
 * time after it closes, unless it is shown again.
 */
#include "app/preferences/ZEBPreferencesWindowController.h"

#include "app/preferences/ZEBDefaultsBinder.h"
#include "app/preferences/ZEBPreferencesTippingViewController.h"
#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBFormat.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryHostProtocols.h"
#include "libraries/base/ZEBMakerLinks.h"
#include "libraries/updates/updatecheck/SettingsContentUpdatesViewController.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/gui/ZEBSiteLoginOpener.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/links/ZEBLinkSchemes.h"
#include "platform/strings/ZEBStrings.h"
#include "platform/system/ZEBSleepPreventer.h"
#include "platform/workspace/ZEBDesktopSettings.h"
#include "platform/workspace/ZEBProcessLauncher.h"
#include "sync/ZEBCloudController.h"
#include "windows/help/ZEBHelpPopup.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// Set by sharedController and cleared by the delayed drop in windowWillClose or by the destructor,
// after which the next sharedController call builds a fresh window.
ZEBPreferencesWindowController *g_shared = nullptr;
// One flag for the whole process rather than for a window, so isChangingPane can answer without
// creating one.
bool g_changingPane = false;
// makePane is called once per window, during construction, so it has to be installed before
// sharedController is first called; the other two hooks are looked up each time they are needed.
ZEBPreferencesWindowController::RulesPaneHooks g_rulesPane;
// Decides whether the delete button shows when the iCloud pane is built, and is tested again at
// each click because it can be replaced or emptied in between.
std::function<void()> g_deleteAllData;

const QString kTable = QStringLiteral("Preferences");

QString text(const QString &key)
{
    return ZEBStrings::localized(key, kTable);
}

QString textWith(const QString &key, const QVariantList &values)
{
    return ZEBFormat::format(text(key), values);
}

ZEBDefaults &defaults()
{
    return ZEBDefaults::standard();
}

QString sleepReason()
{
    return text(QStringLiteral("PreventIdleSystemSleepReason"));
}

// Themed icon with a style fallback, so that a desktop without the theme still shows one.
QIcon symbol(const char *themeName, QStyle::StandardPixmap fallback)
{
    return QIcon::fromTheme(QString::fromLatin1(themeName), QApplication::style()->standardIcon(fallback));
}

// The string key doubles as the object name, so the label can be found without knowing its
// translated text. Plain text format keeps characters such as < in a translation from being read
// as markup.
QLabel *explanation(const QString &key, QWidget *parent)
{
    auto *label = new QLabel(text(key), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setObjectName(key);
    return label;
}

// The defaults key doubles as the object name. The binder loads the stored state and writes
// changes, so callers add a clicked handler only where a change needs a further effect.
QCheckBox *switchFor(const QString &titleKey, const QString &defaultsKey, ZEBDefaultsBinder *binder, QWidget *parent)
{
    auto *box = new QCheckBox(text(titleKey), parent);
    box->setObjectName(defaultsKey);
    binder->bind(box, defaultsKey);
    return box;
}

// A pane: a column of rows with the controls indented like the other panes.
QVBoxLayout *paneLayout(QWidget *pane)
{
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(40, 20, 40, 20);
    layout->setSpacing(10);
    return layout;
}

// An alert with a Help button that leaves the alert open, as the failed
// cookie deletion needs; the Help button has no title, only its icon.
class HelpAlert : public QDialog
{
public:
    // Only the OK button is connected here. The creator must connect helpButton itself, and as
    // that button is not tied to accept or reject, pressing it leaves the dialog open.
    HelpAlert(const QString &title, const QString &message, QWidget *parent) : QDialog(parent)
    {
        setWindowModality(Qt::WindowModal);
        setWindowTitle(title);
        auto *layout = new QVBoxLayout(this);
        auto *titleLabel = new QLabel(title, this);
        titleLabel->setObjectName(QStringLiteral("alertTitle"));
        titleLabel->setTextFormat(Qt::PlainText);
        QFont bold = titleLabel->font();
        bold.setBold(true);
        titleLabel->setFont(bold);
        auto *messageLabel = new QLabel(message, this);
        messageLabel->setObjectName(QStringLiteral("alertMessage"));
        messageLabel->setTextFormat(Qt::PlainText);
        messageLabel->setWordWrap(true);
        layout->addWidget(titleLabel);
        layout->addWidget(messageLabel);
        auto *buttons = new QHBoxLayout;
        helpButton = new QToolButton(this);
        helpButton->setObjectName(QStringLiteral("alertHelpButton"));
        helpButton->setIcon(symbol("help-contents", QStyle::SP_DialogHelpButton));
        okButton = new QPushButton(text(QStringLiteral("OK")), this);
        okButton->setObjectName(QStringLiteral("alertOKButton"));
        okButton->setDefault(true);
        buttons->addWidget(helpButton);
        buttons->addStretch(1);
        buttons->addWidget(okButton);
        layout->addLayout(buttons);
        connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    }
    QToolButton *helpButton;
    QPushButton *okButton;
};

} // namespace

// ---- Class operations --------------------------------------------------------

void ZEBPreferencesWindowController::installRulesPane(RulesPaneHooks hooks)
{
    g_rulesPane = std::move(hooks);
}

bool ZEBPreferencesWindowController::hasRulesPane()
{
    return bool(g_rulesPane.makePane);
}

void ZEBPreferencesWindowController::setDeleteAllDataHandler(std::function<void()> handler)
{
    g_deleteAllData = std::move(handler);
}

QString ZEBPreferencesWindowController::idleSleepPreventionReason()
{
    return sleepReason();
}

// The switch in the General pane starts sleep prevention only on a click, so a setting stored
// earlier takes effect through this call. The folder check comes first, and its result does not
// matter for the rest.
void ZEBPreferencesWindowController::setupAppForPreferences()
{
    checkDownloadFolderAccessibility();
    if (AppDefaults().boolValue(QStringLiteral("preventIdleSleepWhenRunning")))
        ZEBSleepPreventer::sharedPreventer().beginIdleSleepPreventionWithReason(sleepReason());
}

// The folder must exist, be a directory and be writable; otherwise an empty URL replaces it and
// the result is false. A URL that is not a local file gives an empty path and fails in the same
// way, as does a folder on a drive that is not mounted.
bool ZEBPreferencesWindowController::checkDownloadFolderAccessibility()
{
    const QFileInfo folder(ZEBCorvaneCommons::downloadFolderURL().toLocalFile());
    if (folder.exists() && folder.isDir() && folder.isWritable())
        return true;
    ZEBCorvaneCommons::setDownloadFolderURL(QUrl());
    return false;
}

bool ZEBPreferencesWindowController::isInstantiated()
{
    return g_shared != nullptr;
}

// Between closing and the delayed drop this still returns the closed window, with its panes and
// state as they were.
ZEBPreferencesWindowController *ZEBPreferencesWindowController::sharedController()
{
    if (!g_shared)
        g_shared = new ZEBPreferencesWindowController();
    return g_shared;
}

bool ZEBPreferencesWindowController::isChangingPane()
{
    return g_changingPane;
}

// ---- Set-up ----------------------------------------------------------------------

ZEBPreferencesWindowController::ZEBPreferencesWindowController() : QWidget(nullptr, Qt::Window)
{
    setObjectName(QStringLiteral("ZEBPreferencesWindowController"));
    // Closing must not delete the window, because windowWillClose keeps it for a while in case it
    // is opened again and then deletes it itself.
    setAttribute(Qt::WA_DeleteOnClose, false);
    windowDidLoad();
}

// The drop clears g_shared before the deferred deletion runs, so a new window may already be
// registered by now. Comparing with this keeps the old window from unregistering the new one.
ZEBPreferencesWindowController::~ZEBPreferencesWindowController()
{
    cancelPendingSubscriptionUpdates();
    if (g_shared == this)
        g_shared = nullptr;
}

// The order matters. The binder comes before the panes, whose switches bind to it; the panes come
// before the toolbar, which asks whether the Rules pane exists; and the animation comes before the
// first pane is shown, because fitCurrentPane stops it.
void ZEBPreferencesWindowController::windowDidLoad()
{
    setWindowTitle(text(QStringLiteral("PreferencesWindowTitle")));
    m_binder = new ZEBDefaultsBinder(defaults(), this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(toolbarIdentifier);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    layout->addWidget(m_toolbar);
    m_containerView = new QWidget(this);
    m_containerView->setObjectName(QStringLiteral("containerView"));
    m_containerView->setFixedWidth(contentWidth);
    layout->addWidget(m_containerView);
    // The window takes exactly the size its layout asks for, so setting the container's fixed
    // height is enough to resize the window, both at once and for each frame of the animation.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Both library panes are made whether or not tips can be given, as the
    // window always keeps the same set of controllers.
    m_updCtr = SettingsContentUpdatesViewController::newUpdateSettingsViewController();
    m_pTippingVCtr = new ZEBPreferencesTippingViewController();

    // The order must match the tag values, since paneAt uses the tag as an index. makeRulesView
    // may return null, and its slot stays in place so that the tags after it still point to the
    // right panes.
    m_panes = {makeGeneralView(), makeDownloadsView(), makeNotificationsView(), makeICloudView(),
               makeRulesView(), makeCookiesView(), m_updCtr, m_pTippingVCtr};
    for (QWidget *pane : m_panes) {
        if (!pane)
            continue;
        // The panes are made without a parent; the container becomes their owner here. The event
        // filter lets eventFilter notice when the content of the pane on show changes its size.
        pane->setParent(m_containerView);
        pane->hide();
        pane->installEventFilter(this);
    }
    buildToolbar();

    m_heightAnimation = new QVariantAnimation(this);
    connect(m_heightAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { m_containerView->setFixedHeight(value.toInt()); });

    QAction *general = itemWithTag(General);
    // The first pane is put up without animation. setChecked sends toggled but not triggered, so
    // it does not start a second switch through changePreferencePane.
    doChangeToPreferencePane(general);
    general->setChecked(true);
    updateDownloadsPopUpButton();
}

QAction *ZEBPreferencesWindowController::addItem(const QString &identifier, int tag, const QString &labelKey,
                                                 const char *themeIcon, int fallback)
{
    QAction *item = m_toolbar->addAction(symbol(themeIcon, QStyle::StandardPixmap(fallback)), text(labelKey));
    item->setObjectName(identifier);
    item->setData(tag);
    item->setCheckable(true);
    m_group->addAction(item);
    // triggered comes from the user's click, not from setChecked, so code that only corrects the
    // checked item does not start a switch.
    connect(item, &QAction::triggered, this, [this, item] { changePreferencePane(item); });
    return item;
}

void ZEBPreferencesWindowController::buildToolbar()
{
    m_group = new QActionGroup(this);
    m_group->setExclusive(true);
    addItem(QStringLiteral("General"), General, QStringLiteral("Prefs_General"), "preferences-system",
            QStyle::SP_ComputerIcon);
    addItem(QStringLiteral("Downloads"), Downloads, QStringLiteral("Prefs_Downloads"), "folder-download",
            QStyle::SP_ArrowDown);
    addItem(QStringLiteral("Notifications"), Notifications, QStringLiteral("Prefs_Notifications"),
            "preferences-desktop-notification", QStyle::SP_MessageBoxInformation);
    QAction *rules = addItem(rulesItemIdentifier, Rules, QStringLiteral("Prefs_Rules"), "document-properties",
                             QStyle::SP_FileDialogDetailedView);
    // Without the rules pane there is nothing to show behind the item.
    rules->setVisible(m_panes[Rules] != nullptr);
    addItem(QStringLiteral("Cookies"), Cookies, QStringLiteral("Prefs_Cookies"), "dialog-password",
            QStyle::SP_DialogYesButton);
    addItem(QStringLiteral("iCloud"), ICloud, QStringLiteral("Prefs_iCloud"), "network-server", QStyle::SP_DriveNetIcon);
    addItem(updatesItemIdentifier, Updates, QStringLiteral("Prefs_Updates"), "system-software-update",
            QStyle::SP_BrowserReload);
    // Asked once, while the toolbar is built, so a different answer later shows only in a new
    // window. A host that does not adopt the interface counts as a no.
    auto *tips = ZEBLibrary::hostAdopting<UIHelper_TippingAvailability>();
    if (tips && tips->canGiveTips())
        addItem(tipItemIdentifier, Tipping, QStringLiteral("Prefs_Tipping"), "emblem-favorite",
                QStyle::SP_DialogApplyButton);
}

QWidget *ZEBPreferencesWindowController::makeGeneralView()
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("generalView"));
    QVBoxLayout *layout = paneLayout(pane);
    m_launchAtLoginButton = new QCheckBox(text(QStringLiteral("PreferencesLaunchAtLogin")), pane);
    m_launchAtLoginButton->setObjectName(QStringLiteral("launchAtLoginButton"));
    m_launchAtLoginButton->setChecked(ZEBCorvaneCommons::appShouldLaunchAtLogin());
    // clicked, unlike toggled, is not sent by setChecked, so putting the real state back below
    // cannot run this handler again. This box has no defaults key; its state comes from
    // ZEBCorvaneCommons alone.
    connect(m_launchAtLoginButton, &QCheckBox::clicked, this, [this](bool on) {
        ZEBCorvaneCommons::setAppShouldLaunchAtLogin(on);
        // A change the desktop refused shows as the state it really has.
        m_launchAtLoginButton->setChecked(ZEBCorvaneCommons::appShouldLaunchAtLogin());
    });
    layout->addWidget(m_launchAtLoginButton);

    QCheckBox *menuBar = switchFor(QStringLiteral("PreferencesUseMenuBarIcon"), QStringLiteral("useMenuBarIcon"),
                                   m_binder, pane);
    // Switching modes hides and shows windows; this window comes back in front.
    connect(menuBar, &QCheckBox::clicked, this, [this] {
        QPointer<ZEBPreferencesWindowController> self(this);
        ZEBDispatch::after(menuBarIconRaiseDelaySeconds, this, [self] {
            // The user may close the window during the delay, and a hidden window is left alone.
            if (self && self->isVisible())
                self->raise();
        });
    });
    layout->addWidget(menuBar);
    layout->addWidget(explanation(QStringLiteral("PreferencesUseMenuBarIconExplanation"), pane));

    QCheckBox *awake = switchFor(QStringLiteral("PreferencesPreventIdleSleep"),
                                 QStringLiteral("preventIdleSleepWhenRunning"), m_binder, pane);
    // A click sends toggled before clicked, so the binder has already stored the key when this
    // runs. This handler only applies the choice to the running app.
    connect(awake, &QCheckBox::clicked, this, [](bool on) {
        if (on)
            ZEBSleepPreventer::sharedPreventer().beginIdleSleepPreventionWithReason(sleepReason());
        else
            ZEBSleepPreventer::sharedPreventer().endIdleSleepPrevention();
    });
    layout->addWidget(awake);
    layout->addStretch(1);
    layout->addWidget(makePrivacyPolicyLabel());
    return pane;
}

QLabel *ZEBPreferencesWindowController::makePrivacyPolicyLabel()
{
    const QUrl page = halvornPrivacyPolicyURL();
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("privacyPolicyTextView"));
    label->setTextFormat(Qt::RichText);
    // Both values go through one arg call on purpose. The encoded URL may hold sequences such as
    // %20, which a second, chained arg call could take for a place marker. Both are also escaped
    // for HTML, so an & in the title arrives as &amp;amp; and shows as a plain &.
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                       .arg(page.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                            text(QStringLiteral("PreferencesPrivacyPolicy")).toHtmlEscaped()));
    label->setToolTip(page.toString());
    label->setCursor(Qt::PointingHandCursor);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(label, &QLabel::linkActivated, label, [page] { QDesktopServices::openUrl(page); });
    return label;
}

QWidget *ZEBPreferencesWindowController::makeDownloadsView()
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("downloadsView"));
    QVBoxLayout *layout = paneLayout(pane);
    auto *form = new QFormLayout;
    m_downloadFolderPopupButton = new QComboBox(pane);
    m_downloadFolderPopupButton->setObjectName(QStringLiteral("downloadFolderPopupButton"));
    m_downloadFolderPopupButton->setIconSize(QSize(14, 14));
    // Row 0 shows the current folder and carries 0, row 1 is the separator, and row 2 opens the
    // folder panel and carries 1. chooseDownloadLocation goes by this data and not by the row. The
    // empty title is filled in by updateDownloadsPopUpButton.
    m_downloadFolderPopupButton->addItem(QString(), 0);
    m_downloadFolderPopupButton->insertSeparator(1);
    m_downloadFolderPopupButton->addItem(text(QStringLiteral("PreferencesDownloadLocationOther")), 1);
    connect(m_downloadFolderPopupButton, &QComboBox::activated, this,
            &ZEBPreferencesWindowController::chooseDownloadLocation);
    form->addRow(text(QStringLiteral("PreferencesDownloadLocation")), m_downloadFolderPopupButton);
    auto *simultaneous = new QSpinBox(pane);
    simultaneous->setObjectName(QStringLiteral("allowedSimultaneousDownloads"));
    simultaneous->setRange(1, 10);
    m_binder->bind(simultaneous, QStringLiteral("allowedSimultaneousDownloads"));
    form->addRow(text(QStringLiteral("PreferencesSimultaneousDownloads")), simultaneous);
    layout->addLayout(form);
    layout->addWidget(switchFor(QStringLiteral("PreferencesLowerPriority"), QStringLiteral("lowerPriorityDownloads"),
                                m_binder, pane));
    layout->addWidget(switchFor(QStringLiteral("PreferencesOpenHTMLInBrowser"),
                                QStringLiteral("openHTMLURLsInDefaultBrowser"), m_binder, pane));
    layout->addWidget(switchFor(QStringLiteral("PreferencesPreventIdleSleepWhileDownloading"),
                                QStringLiteral("preventIdleSleepWhileDownloading"), m_binder, pane));
    layout->addStretch(1);
    return pane;
}

QWidget *ZEBPreferencesWindowController::makeNotificationsView()
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("notificationsView"));
    QVBoxLayout *layout = paneLayout(pane);
    layout->addWidget(explanation(QStringLiteral("PreferencesLocalNotificationsHeader"), pane));
    layout->addWidget(switchFor(QStringLiteral("PreferencesLocalFinished"),
                                QStringLiteral("localNotificationsShowDownloadFinishedNotification"), m_binder, pane));
    layout->addWidget(switchFor(QStringLiteral("PreferencesLocalFailed"),
                                QStringLiteral("localNotificationsShowDownloadFailedNotification"), m_binder, pane));
    // How and whether the desktop shows them is its own setting; a desktop
    // without a page for it gets no button that would open nothing.
    if (ZEBDesktopSettings::notificationSettingsCommand()) {
        auto *customize = new QPushButton(text(QStringLiteral("PreferencesCustomizeNotifications")), pane);
        customize->setObjectName(QStringLiteral("customizeNotificationsButton"));
        connect(customize, &QPushButton::clicked, this, [] {
            // Looked up again: the program may have gone since the pane was built.
            const auto argv = ZEBDesktopSettings::notificationSettingsCommand();
            if (!argv || !ZEBProcessLauncher::shared().startDetached(*argv)) {
                qWarning("corvane: the desktop's notification settings could not be opened");
                QApplication::beep();
            }
        });
        auto *row = new QHBoxLayout;
        row->addWidget(customize);
        row->addStretch(1);
        layout->addLayout(row);
    }
    layout->addSpacing(10);
    layout->addWidget(explanation(QStringLiteral("PreferencesRemoteNotificationsHeader"), pane));
    // The three remote switches only store their keys. The cloud side hears of a change through
    // updateRemoteSubscriptions, when the window has been inactive for a while or closes.
    layout->addWidget(switchFor(QStringLiteral("PreferencesRemoteFinished"),
                                QStringLiteral("wantsFinishedDLRemoteNotifications"), m_binder, pane));
    layout->addWidget(switchFor(QStringLiteral("PreferencesRemoteFailed"),
                                QStringLiteral("wantsFailedDLRemoteNotifications"), m_binder, pane));
    layout->addWidget(switchFor(QStringLiteral("PreferencesRemoteDevices"),
                                QStringLiteral("wantsDeviceRemoteNotifications"), m_binder, pane));
    layout->addWidget(explanation(QStringLiteral("PreferencesRemoteNotificationsExplanation"), pane));
    layout->addStretch(1);
    return pane;
}

QWidget *ZEBPreferencesWindowController::makeICloudView()
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("icloudView"));
    QVBoxLayout *layout = paneLayout(pane);
    layout->addWidget(explanation(QStringLiteral("PreferencesICloudExplanation"), pane));
    auto *deleteData = new QPushButton(text(QStringLiteral("PreferencesICloudDeleteData")), pane);
    deleteData->setObjectName(QStringLiteral("deleteiCloudDataButton"));
    // The delete-all action belongs to the app; a build without it shows no button.
    deleteData->setVisible(bool(g_deleteAllData));
    connect(deleteData, &QPushButton::clicked, this, [] {
        if (g_deleteAllData)
            g_deleteAllData();
    });
    auto *row = new QHBoxLayout;
    row->addWidget(deleteData);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
    QLabel *second = makePrivacyPolicyLabel();
    // makePrivacyPolicyLabel gives its labels the same object name; another name here lets a
    // lookup tell this one from the label in the General pane.
    second->setObjectName(QStringLiteral("secondPrivacyPolicyTextView"));
    layout->addWidget(second);
    return pane;
}

QWidget *ZEBPreferencesWindowController::makeRulesView()
{
    // A null result is allowed, whether no hook is installed or the hook returns nothing:
    // windowDidLoad skips the slot, the toolbar item is hidden and importRulesFromFile refuses.
    if (!g_rulesPane.makePane)
        return nullptr;
    QWidget *pane = g_rulesPane.makePane(nullptr);
    if (pane && pane->objectName().isEmpty())
        pane->setObjectName(QStringLiteral("rulesView"));
    return pane;
}

QWidget *ZEBPreferencesWindowController::makeCookiesView()
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("cookiesView"));
    QVBoxLayout *layout = paneLayout(pane);
    layout->addWidget(explanation(QStringLiteral("PreferencesLoginCookiesExplanation"), pane));
    auto *login = new QPushButton(text(QStringLiteral("PreferencesLoginCookiesStartLogin")), pane);
    login->setObjectName(QStringLiteral("startLoginButton"));
    connect(login, &QPushButton::clicked, this, &ZEBPreferencesWindowController::startLogin);
    m_deleteCookiesButton = new QPushButton(text(QStringLiteral("PreferencesLoginCookiesDeleteCookies")), pane);
    m_deleteCookiesButton->setObjectName(QStringLiteral("deleteCookiesButton"));
    connect(m_deleteCookiesButton, &QPushButton::clicked, this, [this] { deleteAllCookies(m_deleteCookiesButton); });
    auto *row = new QHBoxLayout;
    row->addWidget(login);
    row->addWidget(m_deleteCookiesButton);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addWidget(explanation(QStringLiteral("PreferencesLoginCookiesDeleteExplanation"), pane));
    layout->addStretch(1);
    return pane;
}

void ZEBPreferencesWindowController::showWindow()
{
    // Only a hidden window is centred, so one that the user has moved stays put. adjustSize has to
    // come first, as the move uses the final size. On a 1920 by 1080 area starting at 0,0, a 600
    // by 400 window has its centre at 299,199 and the area at 959,539, so it goes to 660,340.
    if (!isVisible()) {
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            adjustSize();
            move(area.center() - rect().center());
        }
    }
    show();
    raise();
    activateWindow();
}

// ---- Toolbar and panes -----------------------------------------------------------

QList<QAction *> ZEBPreferencesWindowController::toolbarItems() const
{
    return m_group ? m_group->actions() : QList<QAction *>();
}

QAction *ZEBPreferencesWindowController::itemWithIdentifier(const QString &identifier) const
{
    for (QAction *item : toolbarItems())
        if (item->objectName() == identifier)
            return item;
    return nullptr;
}

QAction *ZEBPreferencesWindowController::itemWithTag(int tag) const
{
    // A tag may have a pane but no action, as Tipping does when tips cannot be given, so callers
    // must expect null.
    for (QAction *item : toolbarItems())
        if (item->data().toInt() == tag)
            return item;
    return nullptr;
}

QAction *ZEBPreferencesWindowController::selectedItem() const
{
    return m_group ? m_group->checkedAction() : nullptr;
}

QWidget *ZEBPreferencesWindowController::paneAt(int tag) const
{
    // A tag outside the list gives null, just as the empty Rules slot does, so one null check
    // covers both cases.
    return tag >= 0 && size_t(tag) < m_panes.size() ? m_panes[size_t(tag)] : nullptr;
}

void ZEBPreferencesWindowController::changePreferencePane(QAction *item)
{
    // A click on the item already shown ends here, and the exclusive group keeps that item
    // checked.
    if (!item || item->objectName() == m_previousSelectedIdentifier)
        return;
    // The click has already checked the new item by now, so the toolbar must be put back by hand.
    // The General branch serves when no action carries the remembered identifier, as windowDidLoad
    // shows General without recording one.
    if (g_changingPane) {
        // One switch at a time: the toolbar goes back to the pane being shown.
        if (QAction *previous = itemWithIdentifier(m_previousSelectedIdentifier))
            previous->setChecked(true);
        else if (QAction *shown = itemWithTag(General); shown && m_currentView == paneAt(General))
            shown->setChecked(true);
        return;
    }
    // Must be set before doChangeToPreferencePane: it makes fitCurrentPane only measure the new
    // pane and leave the container's height to the animation.
    g_changingPane = true;
    item->setChecked(true);
    m_previousSelectedIdentifier = item->objectName();
    doChangeToPreferencePane(item);
    const double duration = ZEBCorvaneCommons::animationDurationRespectingModifier(true);
    m_heightAnimation->stop();
    m_heightAnimation->setDuration(int(duration * 1000));
    // The container still has the old pane's height here, as only m_targetHeight has changed.
    // Going from a pane 300 high to one 420 high, the animation thus runs from 300 to 420.
    m_heightAnimation->setStartValue(m_containerView->height());
    m_heightAnimation->setEndValue(m_targetHeight);
    m_heightAnimation->start();
    // The end of the switch runs on the dispatch clock, so it ends at a known
    // time whatever the animation's frames do.
    QPointer<ZEBPreferencesWindowController> self(this);
    // No context object is passed, and the flag is cleared outside the test for the window.
    // Otherwise a window destroyed during a switch would leave g_changingPane set and block every
    // later switch.
    ZEBDispatch::after(duration, [self] {
        if (self)
            self->finishPaneChange();
        g_changingPane = false;
    });
}

// Takes m_targetHeight and not the animation's end value, so a pane whose content grew during the
// switch ends at its latest height. Stopping first keeps a later frame from changing the height
// again.
void ZEBPreferencesWindowController::finishPaneChange()
{
    m_heightAnimation->stop();
    m_containerView->setFixedHeight(m_targetHeight);
}

// The step shared by the first display, toolbar switches and rules imports. It leaves the checked
// item and m_previousSelectedIdentifier alone, so the caller has to set them. An item without a
// pane, or whose pane is already showing, changes nothing.
void ZEBPreferencesWindowController::doChangeToPreferencePane(QAction *item)
{
    if (!item)
        return;
    const int tag = item->data().toInt();
    QWidget *pane = paneAt(tag);
    if (!pane || pane == m_currentView)
        return;
    if (m_currentView)
        m_currentView->hide();
    m_currentView = pane;
    // From now on, deactivating or closing the window sends the remote choices; without a visit to
    // this pane updateRemoteSubscriptions returns at once.
    if (tag == Notifications)
        m_hasOpenedNotificationsTabOnce = true;
    pane->setFixedWidth(contentWidth);
    pane->move(0, 0);
    pane->show();
    fitCurrentPane();
    if (tag == Rules && g_rulesPane.paneWillShow) {
        // The hook runs now and once more after the delay, so it has to bear being repeated. The
        // later call looks the hook up again and skips a pane that has been destroyed.
        g_rulesPane.paneWillShow(pane);
        QPointer<QWidget> weak(pane);
        ZEBDispatch::after(rulesPaneRefreshDelaySeconds, this, [weak] {
            if (weak && g_rulesPane.paneWillShow)
                g_rulesPane.paneWillShow(weak);
        });
    }
}

void ZEBPreferencesWindowController::fitCurrentPane()
{
    if (!m_currentView)
        return;
    // The larger hint wins, so the pane is not squeezed below its minimum: hints of 280 and 300
    // give 300. A widget that has no hint of one kind reports -1 there and takes the other.
    m_targetHeight = qMax(m_currentView->sizeHint().height(), m_currentView->minimumSizeHint().height());
    m_currentView->resize(contentWidth, m_targetHeight);
    // While a switch runs, its end sets the height.
    if (!g_changingPane) {
        m_heightAnimation->stop();
        m_containerView->setFixedHeight(m_targetHeight);
    }
}

bool ZEBPreferencesWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // Library panes change their content later (the tip jar once its prices
    // arrive): the window follows the shown pane's new height.
    if (event->type() == QEvent::LayoutRequest && watched == m_currentView) {
        QPointer<ZEBPreferencesWindowController> self(this);
        // A filter sees the event before the pane has handled it, so the measuring is handed to
        // the dispatcher and not done on the spot. The event itself is passed on, because the
        // pane's layout still needs it.
        ZEBDispatch::main(this, [self] {
            if (self)
                self->fitCurrentPane();
        });
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Download folder ---------------------------------------------------------------

void ZEBPreferencesWindowController::updateDownloadsPopUpButton()
{
    const QUrl folder = ZEBCorvaneCommons::downloadFolderURL();
    // Without a folder, row 0 keeps what it showed before.
    if (folder.isEmpty())
        return;
    const QFileInfo info(folder.toLocalFile());
    const QIcon icon = QFileIconProvider().icon(info);
    m_downloadFolderPopupButton->setItemIcon(0, QIcon(icon.pixmap(14, 14)));
    // A path that ends in a slash has no file name and is shown in full: /data/files appears as
    // files, while the root appears as /.
    m_downloadFolderPopupButton->setItemText(0, info.fileName().isEmpty() ? info.absoluteFilePath() : info.fileName());
    // Kept under the tool tip role, so the 0 that chooseDownloadLocation reads from the same row
    // stays intact.
    m_downloadFolderPopupButton->setItemData(0, info.absoluteFilePath(), Qt::ToolTipRole);
    m_downloadFolderPopupButton->setToolTip(info.absoluteFilePath());
    m_downloadFolderPopupButton->setCurrentIndex(0);
}

void ZEBPreferencesWindowController::chooseDownloadLocation(int index)
{
    if (m_downloadFolderPopupButton->itemData(index).toInt() == 0)
        return;
    // Goes back to the folder row before the panel opens, so cancelling the panel leaves the
    // current folder showing. This also happens when a panel is already up and the choice is
    // otherwise ignored.
    m_downloadFolderPopupButton->setCurrentIndex(0);
    if (m_folderPanel)
        return;
    auto *panel = new QFileDialog(this);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setLabelText(QFileDialog::Accept, text(QStringLiteral("PreferencesDownloadLocationSelect")));
    panel->setDirectory(ZEBCorvaneCommons::downloadFolderURL().toLocalFile());
    m_folderPanel = panel;
    // Qt's own dialog reports the choice only as a path (urlSelected comes
    // from desktop dialogs alone); both kinds send fileSelected.
    connect(panel, &QFileDialog::fileSelected, this, [this](const QString &path) {
        // A path that is not an existing directory is dropped, and the former folder stays in
        // force.
        if (path.isEmpty() || !QFileInfo(path).isDir())
            return;
        ZEBCorvaneCommons::setDownloadFolderURL(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
        updateDownloadsPopUpButton();
    });
    panel->open();
}

// ---- Remote notification choices ------------------------------------------------

void ZEBPreferencesWindowController::updateRemoteSubscriptions()
{
    if (!m_hasOpenedNotificationsTabOnce)
        return;
    // The pane offers one switch for finished downloads, wherever they finished.
    defaults().setBool(QStringLiteral("wantsFinishedDLInBrowserRemoteNotifications"),
                       defaults().boolValue(QStringLiteral("wantsFinishedDLRemoteNotifications")));
    // Without a controller the choices are still stored, but no subscription is updated.
    if (ZEBCloudController *controller = ZEBCloudController::sharedController())
        controller->updateSubscriptions();
}

void ZEBPreferencesWindowController::cancelPendingSubscriptionUpdates()
{
    for (const ZEBDispatchToken &token : m_subscriptionUpdates)
        token.cancel();
    m_subscriptionUpdates.clear();
}

void ZEBPreferencesWindowController::windowDidBecomeKey()
{
    cancelPendingSubscriptionUpdates();
}

void ZEBPreferencesWindowController::windowDidResignKey()
{
    // windowWillClose sends the choices itself, so the deactivation that comes with closing must
    // not schedule them a second time.
    if (!m_hasOpenedNotificationsTabOnce || m_closing)
        return;
    // Replaces an update that is still waiting, so at most one is pending. Coming back to the
    // window before the delay ends cancels it through windowDidBecomeKey, which keeps half-made
    // choices from being sent.
    cancelPendingSubscriptionUpdates();
    m_subscriptionUpdates.push_back(
        ZEBDispatch::after(subscriptionDelaySeconds, this, [this] { updateRemoteSubscriptions(); }));
}

void ZEBPreferencesWindowController::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow())
            windowDidBecomeKey();
        else
            windowDidResignKey();
    }
}

void ZEBPreferencesWindowController::showEvent(QShowEvent *event)
{
    // The shared controller hands out the window until it is dropped, so a
    // window shown again before then must not be dropped under the user.
    m_closing = false;
    QWidget::showEvent(event);
}

void ZEBPreferencesWindowController::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // A close that was refused leaves the window open, so the choices are not sent and no drop is
    // scheduled.
    if (event->isAccepted())
        windowWillClose();
}

void ZEBPreferencesWindowController::windowWillClose()
{
    if (m_closing)
        return;
    // Set before anything else here, because windowDidResignKey tests it; showEvent clears it when
    // the window returns.
    m_closing = true;
    // Numbers each close so that a drop timer can recognise its own. If the window is closed as
    // number 1, opened and closed as number 2, the first timer finds 2 where it expects 1 and
    // stops. The window is then kept for the full delay after the last close.
    const quint64 closing = ++m_closings;
    cancelPendingSubscriptionUpdates();
    // Sent at once, as the delayed update that might have done it was cancelled on the line above.
    updateRemoteSubscriptions();
    QPointer<ZEBPreferencesWindowController> self(this);
    ZEBDispatch::after(dropDelaySeconds, [self, closing] {
        // Opened again meanwhile: the window stays with what it holds.
        if (!self || !self->m_closing || self->m_closings != closing)
            return;
        self->cancelPendingSubscriptionUpdates();
        // Cleared before the deferred deletion, so that sharedController cannot hand out a window
        // that is about to go.
        if (g_shared == self)
            g_shared = nullptr;
        self->deleteLater();
    });
}

// ---- Cookies -------------------------------------------------------------------

void ZEBPreferencesWindowController::startLogin()
{
    ZEBSiteLoginOpener::showLoginWindowControllerForURL(QUrl(), {});
}

void ZEBPreferencesWindowController::deleteAllCookies(QPushButton *sender)
{
    // m_alert holds the failure alert as well as this question, so neither is covered by a second
    // question.
    if (m_alert)
        return;
    auto *alert = new QMessageBox(QMessageBox::Warning, text(QStringLiteral("PreferencesLoginCookiesDeleteCookiesWarningTitle")),
                                  text(QStringLiteral("PreferencesLoginCookiesDeleteCookiesWarningMsg")),
                                  QMessageBox::NoButton, this);
    alert->setObjectName(QStringLiteral("deleteCookiesAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    QPushButton *confirm = alert->addButton(text(QStringLiteral("PreferencesLoginCookiesDeleteCookiesButtonTitleDelete")),
                                            QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    QPushButton *cancel = alert->addButton(text(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    // The deletion reaches every computer and cannot be undone: Return and
    // Escape keep the sign-ins.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    QPointer<QPushButton> button(sender);
    connect(alert, &QMessageBox::buttonClicked, this, [this, confirm, button](QAbstractButton *clicked) {
        if (clicked != confirm)
            return;
        // Stays disabled until the answer arrives, so a second deletion cannot be started from it
        // meanwhile; done enables it again after success and failure alike.
        if (button)
            button->setEnabled(false);
        QPointer<ZEBPreferencesWindowController> self(this);
        // The answer may come after the window and its button are gone, hence the weak pointers.
        // Success needs no message; only a failure puts up an alert.
        auto done = [self, button](bool success, const ZEBError &error) {
            if (button)
                button->setEnabled(true);
            if (!self || success)
                return;
            self->showCookieDeletionFailure(error);
        };
        ZEBCloudController *controller = ZEBCloudController::sharedController();
        if (!controller) {
            // Goes through the dispatcher because calling done directly would put up the failure
            // alert from inside the click handler of the alert being answered.
            ZEBDispatch::main(this, [done] { done(false, ZEBCloudController::notInstalledError()); });
            return;
        }
        controller->deleteAllCookiesWithCompletionHandler(done);
    });
    m_alert = alert;
    alert->open();
}

void ZEBPreferencesWindowController::showCookieDeletionFailure(const ZEBError &error)
{
    // The earlier alert has to close before the new error is stored. If it is itself a failure
    // alert, closing it runs its finished handler, which clears m_cookieError and would wipe out
    // the new error.
    if (m_alert)
        m_alert->close();
    m_cookieError = error;
    // A null error counts as unknown, and Help then shows the general text instead of a code and
    // message.
    m_hasCookieError = !error.isNull();
    auto *alert = new HelpAlert(text(QStringLiteral("PreferencesLoginCookiesDeleteCookiesFailedTitle")),
                                text(QStringLiteral("PreferencesLoginCookiesDeleteCookiesFailedMsg")), this);
    alert->setObjectName(QStringLiteral("deleteCookiesFailedAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert->helpButton, &QToolButton::clicked, this, [this, alert] { alertShowHelp(alert); });
    connect(alert, &QDialog::finished, this, [this] {
        m_cookieError = ZEBError();
        m_hasCookieError = false;
    });
    m_alert = alert;
    alert->open();
}

bool ZEBPreferencesWindowController::alertShowHelp(QDialog *alert)
{
    // The popup is attached to the Help button, or to the whole alert if that button is not found.
    // Without an alert nothing is shown and the result is false.
    QWidget *anchor = alert ? alert->findChild<QToolButton *>(QStringLiteral("alertHelpButton")) : nullptr;
    if (!anchor)
        anchor = alert;
    if (!anchor)
        return false;
    const QString message =
        m_hasCookieError
            ? textWith(QStringLiteral("DeleteCookiesHelpErrorMsg"),
                       {QString::number(m_cookieError.code()), m_cookieError.message()})
            : text(QStringLiteral("DeleteCookiesHelpUnknownErrorMsg"));
    ZEBHelpPopup::showHelp(text(QStringLiteral("DeleteCookiesHelpErrorTitle")), message, anchor, 1, true, true,
                           ZEBStrings::localized(QStringLiteral("ErrorButtonServiceUnavailableLinkTitle")),
                           [] { ZEBLinkSchemes::openWebLink(recordStoreStatusPageURL()); }, nullptr);
    m_cookieError = ZEBError();
    m_hasCookieError = false;
    return true;
}

// ---- Rules ---------------------------------------------------------------------

void ZEBPreferencesWindowController::importRulesFromFile(const QUrl &file, std::function<void(bool stored)> done)
{
    // Both the pane and the import hook are needed. If either is absent, the caller hears a beep
    // and done, which may be empty, gets false.
    QWidget *pane = paneAt(Rules);
    if (!pane || !g_rulesPane.importRulesFromFile) {
        QApplication::beep();
        if (done)
            done(false);
        return;
    }
    if (QAction *rules = itemWithTag(Rules)) {
        // This switch bypasses changePreferencePane, so it sets the checked item and the
        // remembered identifier itself; the identifier makes a later click on Rules count as
        // already shown. Unless an animated switch is running, the window takes the pane's height
        // at once.
        if (m_currentView != pane) {
            rules->setChecked(true);
            m_previousSelectedIdentifier = rules->objectName();
            doChangeToPreferencePane(rules);
        }
    }
    // The hook takes over done and has to report the result through it; done is moved away here
    // and must not be used afterwards.
    g_rulesPane.importRulesFromFile(pane, file, std::move(done));
}
