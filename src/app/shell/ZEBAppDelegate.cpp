/*
 * Runs the application's life from launch to exit. attach connects to the QApplication and queues
 * the launch; finishDidLaunch builds the cloud controller and ties the download engine,
 * notifications and timers to it, while links that arrive earlier wait. Quit requests gather in
 * requestTerminationAnswering, lead to one question put to the download engine and end in
 * terminate; SIGTERM skips the question. Flags for queued, asking, pending and system-driven
 * endings keep these paths from overlapping. Opened links, files and notification clicks become
 * windows of the UI proxy, and deleting all data ends in a reset or brings the windows back.
 */
#include "app/shell/ZEBAppDelegate.h"

#include "app/onboarding/ZEBSplashScreenViewController.h"
#include "app/preferences/ZEBPreferencesWindowController.h"
#include "app/rules/ZEBRuleEditorWindowController.h"

#include "app/shell/ZEBAppUIProxy.h"
#include "app/shell/ZEBLibraryIntegration.h"
#include "libraries/base/ZEBLibrary.h"
#include "app/shell/ZEBQuitKey.h"
#include "app/shell/ZEBQuitSignals.h"
#include "app/shell/ZEBSingleInstance.h"
#include "downloads/ZEBDownloadController.h"
#include "downloads/ZEBDownloadControllerEnvironment.h"
#include "libraries/about/tipping/TippingValue.h"
#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/updates/releasenotes/gui/WhatsNewWindowController.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "model/gui/ZEBCorvaneCommonsWidgets.h"
#include "model/ZEBInternetLocationFile.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "model/reset/ZEBAppReset.h"
#include "model/rules/ZEBUserNotificationPoster.h"
#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/cloud/ZEBCloudStore.h"
#include "platform/cloud/ZEBCloudStoreConfiguration.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBNestedLoop.h"
#include "platform/links/ZEBLinkSchemes.h"
#include "platform/notifications/ZEBNotificationCenter.h"
#include "platform/notifications/ZEBNotificationRequest.h"
#include "platform/power/ZEBPowerEvents.h"
#include "platform/services/ZEBServicesProvider.h"
#include "platform/system/ZEBModernLoginItemController.h"
#include "platform/system/ZEBReachability.h"
#include "platform/system/ZEBSleepPreventer.h"
#include "sync/ZEBCloudController.h"
#include "windows/menus/ZEBMenuKeys.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QMimeDatabase>
#include <QApplication>
#include <QSessionManager>
#include <QWidget>
#include <QtDebug>

#include <csignal>

namespace {
// The delegate constructed last. A delegate clears it on destruction only if it still points
// there, so destroying an older one does not take away a newer one.
ZEBAppDelegate *g_delegate = nullptr;
}

ZEBAppDelegate::ZEBAppDelegate(QObject *parent) : ZEBAppDelegate(Hooks(), parent)
{
}

ZEBAppDelegate::ZEBAppDelegate(Hooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks))
{
    g_delegate = this;
    m_quitMenuItem = new QAction(tr("Quit Corvane"), this);
    m_quitMenuItem->setObjectName(QStringLiteral("quitMenuItem"));
    m_quitMenuItem->setShortcut(ZEBMenuKeys::quit());
    m_quitMenuItem->setMenuRole(QAction::QuitRole);
    connect(m_quitMenuItem, &QAction::triggered, this, &ZEBAppDelegate::requestTermination);
    ZEBQuitKey::install(m_quitMenuItem);
}

// Takes back what was handed to static places: the stores and the callbacks that capture this must
// not be reached through them afterwards. The handler for deleting all data is cleared only after
// a completed launch, since finishDidLaunch is what sets it.
ZEBAppDelegate::~ZEBAppDelegate()
{
    if (m_didFinishLaunch)
        ZEBPreferencesWindowController::setDeleteAllDataHandler(nullptr);
    if (ZEBDownloadController *engine = ZEBDownloadController::sharedController(); engine && m_cloudController)
        m_cloudController->removeCloudObserver(engine);
    // Another controller may have become the shared one meanwhile; that one stays.
    if (ZEBCloudController::sharedController() == m_cloudController)
        ZEBCloudController::setSharedController(nullptr);
    ZEBAppReset::setCloudStore(nullptr, nullptr);
    ZEBAppReset::setUnfinishedHandler({});
    ZEBDownloadControllerEnvironment::setTerminationReply({});
    WhatsNewWindowController::setKeyValueStore(nullptr);
    ZEBTipping::setKeyValueStore(nullptr);
    ZEBRuleEditorWindowController::setKeyValueStore(nullptr);
    if (g_delegate == this)
        g_delegate = nullptr;
}

ZEBAppDelegate *ZEBAppDelegate::shared()
{
    return g_delegate;
}

void ZEBAppDelegate::trace(const QString &step)
{
    if (m_hooks.trace)
        m_hooks.trace(step);
}

// Connects every source of quit requests before the launch begins. The first launch step runs
// right here, while applicationDidFinishLaunching is queued and therefore starts after attach has
// returned.
void ZEBAppDelegate::attach(QApplication *app)
{
    m_app = app;
    // The app goes on with no window open, so closing the last one must not end it; ending is left
    // to the quit paths below.
    app->setQuitOnLastWindowClosed(false);
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            applicationDidBecomeActive();
    });
    // The session ending asks like any other quit; the answer comes later.
    connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
        // Tells the session manager not to start the app again by itself with the next session.
        manager.setRestartHint(QSessionManager::RestartNever);
        requestTermination();
    });
    // QCoreApplication::quit() (menus of the windows use it) asks too.
    app->installEventFilter(this);
    m_quitSignals = new ZEBQuitSignals(this);
    connect(m_quitSignals, &ZEBQuitSignals::quitRequested, this, [this](int signalNumber) {
        // SIGTERM ends the app without asking. The other signals passed on here count as a quit by
        // the user, with the question that belongs to it.
        if (signalNumber == SIGTERM)
            terminateForSystem();
        else
            requestTermination();
    });

    applicationWillFinishLaunching();
    ZEBDispatch::main(this, [this] { applicationDidFinishLaunching(); });
}

// Swallows Quit events and turns them into a request that can still be refused. Once terminate has
// set m_terminated, such events pass through to the QApplication untouched.
bool ZEBAppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_app && event->type() == QEvent::Quit && !m_terminated) {
        event->ignore();
        requestTermination();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void ZEBAppDelegate::applicationWillFinishLaunching()
{
    // The start of the grace period that applicationShouldHandleReopen measures. The monotonic
    // clock keeps it right when the system time is changed.
    m_launchTime = ZEBDispatch::monotonicSeconds();
}

void ZEBAppDelegate::applicationDidFinishLaunching()
{
    ZEBModernLoginItemController::migrateToNewMechanismIfNecessary();
    ZEBLibraryIntegration::finishLaunchSetup();
}

// Builds the record store, the key-value store on top of it and the controller over both, in that
// order, because each takes a pointer to the one before. The key-value store also goes to the
// release notes, tipping and rule editor, and both stores go to the reset; the destructor
// withdraws them there. A hook replaces all of this and leaves m_store and m_keyValueStore unset.
ZEBCloudController *ZEBAppDelegate::makeCloudController()
{
    if (m_hooks.makeCloudController)
        return m_hooks.makeCloudController();

    ZEBDefaults &group = ZEBCorvaneCommons::userDefaults();
    const ZEBCloudStoreConfiguration configuration = ZEBCloudStoreConfiguration::fromSettings(
        group.string(ZEBCloudStoreConfiguration::BackendSettingKey),
        group.string(ZEBCloudStoreConfiguration::ConnectionStringSettingKey));
    if (configuration.backend == ZEBCloudStoreConfiguration::Backend::PostgreSQL)
        qInfo("corvane: record store: PostgreSQL (%s)", qPrintable(configuration.connectionString));
    else
        qInfo("corvane: record store: %s",
              qPrintable(configuration.sqlitePath.isEmpty() ? ZEBCloudStoreConfiguration::defaultSQLitePath()
                                                            : configuration.sqlitePath));
    m_store = std::make_unique<ZEBCloudStore>(configuration);
    m_keyValueStore = std::make_unique<ZEBCloudKeyValueStore>(m_store.get());

    ZEBCloudController::Configuration controllerConfiguration;
    controllerConfiguration.database = m_store.get();
    controllerConfiguration.keyValueStore = m_keyValueStore.get();
    controllerConfiguration.powerEvents = &ZEBPowerEvents::shared();
    controllerConfiguration.reachability = ZEBReachability::sharedReachability();
    controllerConfiguration.notificationCenter = &ZEBNotificationCenter::current();
    auto *controller = new ZEBCloudController(controllerConfiguration, this);
    connect(controller, &ZEBCloudController::lastEncounteredErrorChanged, this, [controller] {
        // The signal also comes when the error is cleared, and then there is nothing to log.
        const ZEBError error = controller->lastEncounteredError();
        if (error.isNull())
            return;
        // The store's own words say what to fix: a password, a certificate or
        // a database each have a message of their own.
        qWarning("corvane: the record store could not be reached: %s", qPrintable(error.description()));
    });
    ZEBAppReset::setCloudStore(m_store.get(), m_keyValueStore.get());
    WhatsNewWindowController::setKeyValueStore(m_keyValueStore.get());
    ZEBTipping::setKeyValueStore(m_keyValueStore.get());
    ZEBRuleEditorWindowController::setKeyValueStore(m_keyValueStore.get());
    return controller;
}

// Runs its steps once; a second call returns at the flag. The order matters: the controller of
// step 5 has to exist before the pushes, the first sync and the download engine can use it. A
// makeCloudController hook must return a controller, because step 7 dereferences the pointer
// without a check.
void ZEBAppDelegate::finishDidLaunch(bool)
{
    if (m_didFinishLaunch)
        return;
    m_didFinishLaunch = true;

    // 1.
    if (!m_hooks.servicesBusName.isEmpty()) {
        // Offering the service is optional. An empty bus name leaves it out, and a failed
        // registration is only logged while the launch goes on.
        m_servicesProvider = new ZEBServicesProvider(
            [this](const QString &text, QString *error) { return serviceAddDownloadString(text, error); }, this);
        QString error;
        if (!m_servicesProvider->registerOnSessionBus(m_hooks.servicesBusName, &error))
            qWarning("corvane: the Services message is not offered: %s", qPrintable(error));
    }
    trace(QStringLiteral("services"));
    // 2.
    ZEBDefaults::standard().removeObject(overrideAddURLNeedsToRemoveKey);
    trace(QStringLiteral("removeOverrideAddURLFlag"));
    // 3.
    ZEBPreferencesWindowController::setupAppForPreferences();
    ZEBPreferencesWindowController::setDeleteAllDataHandler([this] { deleteAlliCloudData(); });
    trace(QStringLiteral("setupAppForPreferences"));
    // 4.
    if (m_hooks.desktopNotifications) {
        connect(&ZEBNotificationCenter::current(), &ZEBNotificationCenter::actionInvoked, this,
                &ZEBAppDelegate::didReceiveNotificationResponse, Qt::UniqueConnection);
        ZEBNotificationCenter::current().setPresentationFilter([](const ZEBNotificationRequest &request) {
            return shouldPresentNotification(request.userInfo, ZEBAppUIProxy::ownWindowIsActive());
        });
    }
    // The rules' local notifications stay quiet while the user works in one
    // of our windows, and only then.
    ZEBUserNotificationPoster::setApplicationHooks(&ZEBAppUIProxy::ownWindowIsActive, {});
    trace(QStringLiteral("notificationDelegate"));
    // 5.
    m_cloudController = makeCloudController();
    ZEBCloudController::setSharedController(m_cloudController);
    // The engine's final word on a quit it had answered with TerminateLater comes back through
    // this callback.
    ZEBDownloadControllerEnvironment::setTerminationReply(
        [this](bool terminate) { replyToApplicationShouldTerminate(terminate); });
    trace(QStringLiteral("cloudController"));
    // 6.
    if (m_hooks.desktopNotifications)
        ZEBNotificationCenter::current().removeAllDeliveredNotifications();
    trace(QStringLiteral("removeDeliveredNotifications"));
    // 7.
    if (ZEBCloudDatabase *database = m_cloudController->database()) {
        // The receiver is connected before the registration, so the first push already finds it.
        connect(database, &ZEBCloudDatabase::pushReceived, this, &ZEBAppDelegate::didReceiveRemoteNotification);
        database->registerForPushes();
    }
    trace(QStringLiteral("registerForPushes"));
    // 8.
    if (m_hooks.desktopNotifications)
        ZEBUserNotificationPoster::clearBadge();
    trace(QStringLiteral("clearBadge"));
    // 9.
    startInitialSync();
    // 10., 11.
    if (ZEBDownloadController *engine = ZEBDownloadController::sharedController()) {
        // The engine takes over the downloads known now and is then registered for later changes.
        // The destructor removes that registration again.
        engine->setupDownloads(m_cloudController->downloadsOnThisMac());
        m_cloudController->addCloudObserver(engine);
        m_cloudController->setDownloadEngine(engine);
    }
    trace(QStringLiteral("setupDownloads"));
    trace(QStringLiteral("addCloudObserver"));
    // A reset that could neither finish nor be kept to finish does not end
    // the app as if it had: the window comes back and says what is left.
    QPointer<ZEBAppDelegate> self(this);
    ZEBAppReset::setUnfinishedHandler([self](const QString &reason) {
        if (self)
            self->reportUnfinishedReset(reason);
    });
    // 12.
    connect(ZEBAppUIProxy::sharedProxy(), &ZEBAppUIProxy::restoredAfterFailedDeletion, this,
            &ZEBAppDelegate::resetAfterFailedDeletion, Qt::UniqueConnection);
    trace(QStringLiteral("proxy"));
    // 13. Queued behind the proxy's own set-up.
    ZEBDispatch::main(this, [this] { welcome(); });
    // 14.
    ZEBDispatch::after(1, this, [] { ZEBLibraryIntegration::askForReview(); });
    // 15.
    recursivelyResync();
    // Links handed in before launch was done open behind the welcome step.
    ZEBDispatch::main(this, [this] {
        // The list is emptied before the loop, so no batch is opened twice. openURLs looks only at
        // the first link of a batch: two waiting batches of three links each lead to two calls of
        // handleOpeningURL.
        const QList<QList<QUrl>> pending = std::exchange(m_pendingURLs, {});
        for (const QList<QUrl> &urls : pending)
            openURLs(urls);
    });
    emit launchFinished();
}

// The part of the launch the user sees, queued so that it runs after finishDidLaunch has returned.
// It brings one visible window to the front, shows the splash screen if it is still due, and then
// reports trouble found before there was a window to report it in.
void ZEBAppDelegate::welcome()
{
    trace(QStringLiteral("welcome"));
    if (ZEBAppUIProxy::exists() && !ZEBAppUIProxy::sharedProxy()->isQuittingOrDeleting()) {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *widget : windows)
            if (widget->isVisible() && widget->isWindow()) {
                widget->activateWindow();
                break;
            }
    }
    // The flag is stored only when the splash screen was really shown; otherwise the next launch
    // tries again. Synchronizing at once keeps the flag even if the app ends abruptly later.
    if (!ZEBDefaults::standard().boolValue(hasShownSplashScreenKey) && ZEBSplashScreenViewController::showSplash()) {
        ZEBDefaults::standard().setBool(hasShownSplashScreenKey, true);
        ZEBDefaults::standard().synchronize();
    }
    reportUnusableDataFolder();
    // What the settings had to set aside, or could not keep, whenever it
    // happens in this app's life (the first reads came before any window).
    QPointer<ZEBAppDelegate> self(this);
    ZEBDefaults::setNoticeHandler([self] {
        if (self)
            self->reportSettingsNotices();
    });
    if (m_cloudController) {
        // Queued, so the alert is not raised from inside the controller's signal. The direct call
        // after it covers a file that was set aside before this connection existed.
        connect(m_cloudController, &ZEBCloudController::sharedListsSetAside, this, [this] { reportSetAsideRequestsFile(); },
                Qt::QueuedConnection);
        reportSetAsideRequestsFile();
    }
}

void ZEBAppDelegate::reportSetAsideRequestsFile()
{
    // Whichever program set the file aside, the user hears of it once, with
    // both names: the old file is theirs to keep or remove.
    const auto aside = m_cloudController ? m_cloudController->takeSharedListsSetAside() : std::nullopt;
    if (!aside)
        return;
    auto *alert = new QMessageBox;
    alert->setObjectName(QStringLiteral("requestsFileSetAsideAlert"));
    alert->setIcon(QMessageBox::Warning);
    alert->setText(ZEBLocalizedText::text(QStringLiteral("RequestsFileSetAsideTitle")));
    alert->setInformativeText(ZEBLocalizedText::format(QStringLiteral("RequestsFileSetAsideMsg"), {aside->damagedFile, aside->freshFile})
                              + QStringLiteral("\n\n")
                              + ZEBLocalizedText::format(QStringLiteral("RequestsFileSetAsideReason"), {aside->reason}));
    alert->addButton(ZEBLocalizedText::text(QStringLiteral("OK")), QMessageBox::AcceptRole);
    ZEBCorvaneCommonsWidgets::presentAlert(alert, {});
}

void ZEBAppDelegate::reportSettingsNotices()
{
    for (const ZEBDefaults::Notice &notice : ZEBDefaults::takeNotices()) {
        auto *alert = new QMessageBox;
        alert->setIcon(QMessageBox::Warning);
        // A file set aside is told with its reason and its new name. Any other notice lists the
        // settings that were not kept, joined to one text: the keys a and b read as "a, b".
        if (notice.kind == ZEBDefaults::Notice::Kind::SetAside) {
            alert->setObjectName(QStringLiteral("settingsFileSetAsideAlert"));
            alert->setText(ZEBLocalizedText::text(QStringLiteral("SettingsFileSetAsideTitle")));
            alert->setInformativeText(ZEBLocalizedText::format(QStringLiteral("SettingsFileSetAsideMsg"),
                                                               {notice.file, notice.reason, notice.setAsideAs}));
        } else {
            alert->setObjectName(QStringLiteral("settingsNotKeptAlert"));
            alert->setText(ZEBLocalizedText::text(QStringLiteral("SettingsNotKeptTitle")));
            alert->setInformativeText(ZEBLocalizedText::format(
                QStringLiteral("SettingsNotKeptMsg"), {notice.keys.join(QStringLiteral(", ")), notice.file, notice.reason}));
        }
        alert->addButton(ZEBLocalizedText::text(QStringLiteral("OK")), QMessageBox::AcceptRole);
        ZEBCorvaneCommonsWidgets::presentAlert(alert, {});
    }
}

void ZEBAppDelegate::reportUnfinishedReset(const QString &reason)
{
    trace(QStringLiteral("resetUnfinished"));
    // The deletion had hidden the windows; they return before the alert appears. A proxy that was
    // never created is not created for this.
    if (ZEBAppUIProxy::exists())
        ZEBAppUIProxy::sharedProxy()->resetTemporaryUIHidingAfterFailedDeletion();
    auto *alert = new QMessageBox;
    alert->setObjectName(QStringLiteral("resetUnfinishedAlert"));
    alert->setIcon(QMessageBox::Critical);
    alert->setText(ZEBLocalizedText::text(QStringLiteral("ResetUnfinishedTitle")));
    alert->setInformativeText(ZEBLocalizedText::format(QStringLiteral("ResetUnfinishedMsg"), {reason}));
    alert->addButton(ZEBLocalizedText::text(QStringLiteral("OK")), QMessageBox::AcceptRole);
    ZEBCorvaneCommonsWidgets::presentAlert(alert, {});
}

void ZEBAppDelegate::reportUnusableDataFolder()
{
    // The record store and the Updater keep their files there. The app runs
    // on without them; only the user can clear the way, so the user is told.
    if (ZEBLibrary::appGroupURL())
        return;
    auto *alert = new QMessageBox;
    alert->setObjectName(QStringLiteral("dataFolderAlert"));
    alert->setIcon(QMessageBox::Warning);
    alert->setText(ZEBLocalizedText::text(QStringLiteral("DataFolderUnusableTitle")));
    alert->setInformativeText(ZEBLocalizedText::format(QStringLiteral("DataFolderUnusableMsg"), {ZEBLibrary::appGroupPath()}));
    alert->addButton(ZEBLocalizedText::text(QStringLiteral("OK")), QMessageBox::AcceptRole);
    ZEBCorvaneCommonsWidgets::presentAlert(alert, {});
}

void ZEBAppDelegate::startInitialSync()
{
    trace(QStringLiteral("startInitialSync"));
    if (!m_cloudController)
        return;
    m_cloudController->startInitialSync();
}

// A timer that renews itself. The next interval starts as soon as resync has returned, which is
// when the sync has been started, not when it is done; if it is still running at the next turn,
// resync skips that turn.
void ZEBAppDelegate::recursivelyResync()
{
    ZEBDispatch::after(resyncIntervalSeconds, this, [this] {
        resync();
        recursivelyResync();
    });
}

// Syncs cookies, then the devices, then the downloads, each started by the completion of the one
// before. The results are ignored, so a failed step does not stop the next one. The refresh mark
// set at the start is taken off by the last step; if the controller is destroyed on the way, the
// chain simply ends.
void ZEBAppDelegate::resync()
{
    if (!m_cloudController || m_cloudController->isSyncing())
        return;
    trace(QStringLiteral("resync"));
    QPointer<ZEBCloudController> controller = m_cloudController;
    controller->setIsRefreshSync(true);
    controller->syncCookiesDownFromCloudWithCompletionHandler([this, controller](bool, const ZEBError &) {
        if (!controller)
            return;
        controller->syncMacsWithCompletionHandler([this, controller](bool, const ZEBError &) {
            if (!controller)
                return;
            trace(QStringLiteral("resyncMacs"));
            controller->syncDownloadsWithCompletionHandler([this, controller](bool, const ZEBError &) {
                if (!controller)
                    return;
                trace(QStringLiteral("resyncDownloads"));
                controller->setIsRefreshSync(false);
            });
        });
    });
}

void ZEBAppDelegate::didReceiveRemoteNotification(const QVariantMap &userInfo)
{
    // Handled in a turn of its own on the main queue, not inside the database's signal.
    ZEBDispatch::main(this, [this, userInfo] {
        if (m_cloudController)
            m_cloudController->handleRemoteNotification(userInfo);
    });
}

void ZEBAppDelegate::applicationDidBecomeActive()
{
    if (!m_cloudController)
        return;
    if (m_hooks.desktopNotifications)
        ZEBUserNotificationPoster::clearBadge();
    // A device without a valid sync date has not completed a sync yet, for example because the one
    // at launch failed. Coming to the front then starts it again, unless a sync is already
    // running.
    const auto device = m_cloudController->localDevice();
    if (!m_cloudController->isSyncing() && device && !device->dateSynced().isValid())
        startInitialSync();
}

// Returns true when windows are visible and nothing needs to be opened. Otherwise it returns false
// and shows the downloads itself, but only after reopenGraceSeconds have passed since the launch;
// a reopen that comes earlier opens nothing.
bool ZEBAppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (m_hooks.desktopNotifications)
        ZEBUserNotificationPoster::clearBadge();
    if (hasVisibleWindows)
        return true;
    if (ZEBDispatch::monotonicSeconds() - m_launchTime >= reopenGraceSeconds) {
        ZEBAppUIProxy *proxy = ZEBAppUIProxy::sharedProxy();
        proxy->showDownloadsWindowOrPopover();
        proxy->changeSelectionTo(-1);
    }
    return false;
}

// Already true while the user is still being asked, and it can turn false again: a refused quit
// clears m_isQuitting.
bool ZEBAppDelegate::isEnding() const
{
    return m_isQuitting || m_terminated || m_terminatingForSystem
        || (ZEBAppUIProxy::exists() && ZEBAppUIProxy::sharedProxy()->isQuittingOrDeleting());
}

void ZEBAppDelegate::requestTermination()
{
    requestTerminationAnswering({});
}

// Each callback is stored under a new id, by which it can be withdrawn if its requester is
// destroyed. A call without a requester counts as the user's own wish. Several requests share one
// question: if a menu and two programs ask while it is open, it is asked once and both programs
// hear the same answer. When the app is already ending, the answer is true at once.
void ZEBAppDelegate::requestTerminationAnswering(std::function<void(bool quitting)> answered, QObject *requester)
{
    if (answered) {
        if (m_terminated) {
            answered(true);
            return;
        }
        const quint64 id = ++m_lastQuitRequest;
        m_quitAnswers.push_back({id, std::move(answered), requester != nullptr});
        // Another program that stops waiting takes its request back.
        if (requester)
            connect(requester, &QObject::destroyed, this, [this, id] { withdrawQuitRequest(id); });
    }
    if (!requester)
        m_userAskedToQuit = true;
    // A request while the user is being asked folds into that question.
    if (m_terminated || m_askingToTerminate || m_terminatingForSystem || m_terminationQueued)
        return;
    // Quit comes from menus' actions and keys: whatever it sets off (the
    // question, windows and menus closing) starts once that action has
    // returned to the event loop, never inside it, and once a drag the user
    // holds has returned: the popup it runs in would close under it.
    m_terminationQueued = true;
    QPointer<ZEBAppDelegate> self(this);
    ZEBDispatch::main(this, [self] {
        ZEBNestedLoop::whenNoneRuns(self, [self] {
            if (self)
                self->askToTerminate();
        });
    });
}

// The postponed half of requestTerminationAnswering. The flags are checked a second time because
// the system may have started to end the app while this waited for the event loop or for a drag to
// finish.
void ZEBAppDelegate::askToTerminate()
{
    // Lowered before any return below; left up, it would turn away every later request.
    m_terminationQueued = false;
    if (m_terminated || m_askingToTerminate || m_terminatingForSystem)
        return;
    // Every request was taken back before it could be asked.
    if (!m_userAskedToQuit && m_quitAnswers.empty())
        return;
    QPointer<ZEBAppDelegate> self(this);
    applicationShouldTerminate([self](TerminateReply reply) {
        if (!self)
            return;
        // TerminateNow ends the app and thereby answers everyone waiting, and TerminateCancel
        // tells them no. TerminateLater leaves them waiting until
        // replyToApplicationShouldTerminate brings the decision.
        switch (reply) {
        case TerminateNow:
            self->terminate(0);
            break;
        case TerminateCancel:
            self->answerQuitRequests(false);
            break;
        case TerminateLater:
            break;
        }
    });
}

// The requester is passed along, so a program that asked for the quit is not mistaken for the user
// and its request can be taken back when it goes.
void ZEBAppDelegate::takeQuitRequestsFrom(ZEBSingleInstance *instance)
{
    connect(instance, &ZEBSingleInstance::quitRequested, this,
            [this](const std::function<void(bool)> &answer, QObject *requester) {
                requestTerminationAnswering(answer, requester);
            });
}

void ZEBAppDelegate::takeReopenRequestsFrom(ZEBSingleInstance *instance)
{
    // Passing false means no window counts as visible, so a reopen request brings up the downloads
    // even when another window is open, once the grace period is over.
    connect(instance, &ZEBSingleInstance::reopenRequested, this, [this] { applicationShouldHandleReopen(false); });
}

// Called when the requester of a quit is destroyed. An id that has already been answered is no
// longer in the list and is ignored. If two programs asked and the user did not, the question
// stays when the first one goes and is dismissed when the second one goes.
void ZEBAppDelegate::withdrawQuitRequest(quint64 id)
{
    const auto found = std::find_if(m_quitAnswers.begin(), m_quitAnswers.end(),
                                    [id](const QuitAnswer &answer) { return answer.id == id; });
    if (found == m_quitAnswers.end())
        return;
    m_quitAnswers.erase(found);
    // A question raised for other programs alone goes when the last of them
    // has stopped waiting: its answer would quit for nobody.
    const bool othersWait = std::any_of(m_quitAnswers.begin(), m_quitAnswers.end(),
                                        [](const QuitAnswer &answer) { return answer.fromOtherProgram; });
    if (m_userAskedToQuit || othersWait || !m_askingToTerminate)
        return;
    if (ZEBDownloadController *engine = ZEBDownloadController::sharedController())
        engine->dismissTerminationQuestion();
}

// Tells everyone waiting how the quit was decided. A refusal also forgets the user's wish;
// otherwise a question raised later by programs alone could no longer be dismissed when they go.
void ZEBAppDelegate::answerQuitRequests(bool quitting)
{
    if (!quitting)
        m_userAskedToQuit = false;
    // The list is emptied before the callbacks run, so a callback that asks again adds to a new
    // list instead of changing the one being walked.
    const auto answers = std::exchange(m_quitAnswers, {});
    for (const auto &answer : answers)
        answer.answered(quitting);
}

// Finds out whether the app may end and reports it through answered, possibly long after this
// method has returned. The download engine decides; without one the reply is TerminateNow. If a
// quit is already pending, or the proxy is quitting or deleting, the reply is TerminateLater with
// no new question, and the outcome follows through replyToApplicationShouldTerminate.
void ZEBAppDelegate::applicationShouldTerminate(std::function<void(TerminateReply reply)> answered)
{
    m_isQuitting = true;
    if (m_terminationPending || (ZEBAppUIProxy::exists() && ZEBAppUIProxy::sharedProxy()->isQuittingOrDeleting())) {
        m_terminationPending = true;
        answered(TerminateLater);
        return;
    }
    // Given up before the question is asked, so that a question nobody answers does not keep the
    // machine awake.
    ZEBSleepPreventer::sharedPreventer().endIdleSleepPrevention();
    ZEBSleepPreventer::sharedPreventer().endTemporaryIdleSleepPrevention();

    m_askingToTerminate = true;
    // The tray popup stays above every window and would hide the question;
    // it closes as the app turns to the user, whatever the answer.
    if (ZEBAppUIProxy::exists())
        ZEBAppUIProxy::sharedProxy()->closePopup();
    // The user may take any length of time to answer; the pointer tells the callback whether the
    // delegate still exists.
    QPointer<ZEBAppDelegate> self(this);
    auto engineAnswered = [self, answered = std::move(answered)](int answer) {
        if (!self)
            return;
        self->m_askingToTerminate = false;
        // The system ended the app while the user was asked; it ends it alone.
        if (self->m_terminatingForSystem || self->m_terminated) {
            // TerminateLater makes askToTerminate do nothing, so the ending already under way is
            // neither started twice nor called off.
            answered(TerminateLater);
            return;
        }
        if (answer == TerminateCancel) {
            self->m_isQuitting = false;
            // The setting still asks for the app to keep the machine awake.
            if (AppDefaults().boolValue(QStringLiteral("preventIdleSleepWhenRunning")))
                ZEBSleepPreventer::sharedPreventer().beginIdleSleepPreventionWithReason(
                    ZEBPreferencesWindowController::idleSleepPreventionReason());
            answered(TerminateCancel);
            return;
        }
        if (answer == TerminateLater) {
            // Marks that a final word is owed. replyToApplicationShouldTerminate acts only while
            // this flag is set, and further requests are put off without a question.
            self->m_terminationPending = true;
            ZEBAppUIProxy::sharedProxy()->prepareForTermination();
            answered(TerminateLater);
            return;
        }
        answered(TerminateNow);
    };
    if (ZEBDownloadController *engine = ZEBDownloadController::sharedController())
        engine->appShouldTerminate(std::move(engineAnswered));
    else
        engineAnswered(TerminateNow);
}

// The way out for a system that will not wait for a question. The flag stays set from here on, so
// a repeated signal does nothing, new quit requests raise no question and an answer to an open one
// no longer counts.
void ZEBAppDelegate::terminateForSystem()
{
    if (m_terminated || m_terminatingForSystem)
        return;
    m_terminatingForSystem = true;
    m_isQuitting = true;
    // The system does not wait for a drag the user holds: it is cancelled,
    // and the app ends once its loop has returned.
    ZEBNestedLoop::endAll();
    QPointer<ZEBAppDelegate> self(this);
    ZEBNestedLoop::whenNoneRuns(this, [self] {
        if (self)
            self->endForSystem();
    });
}

// Lets the engine stop its work first and continues in done, which writes both settings stores and
// only then ends the app. In this order, settings changed while the engine stops are still
// written. A hook takes the engine's place; with neither, done runs at once.
void ZEBAppDelegate::endForSystem()
{
    ZEBSleepPreventer::sharedPreventer().endIdleSleepPrevention();
    QPointer<ZEBAppDelegate> self(this);
    auto done = [self] {
        if (!self)
            return;
        ZEBCorvaneCommons::userDefaults().synchronize();
        ZEBDefaults::standard().synchronize();
        self->terminate(0);
    };
    if (m_hooks.engineTerminateForSystem)
        m_hooks.engineTerminateForSystem(done);
    else if (ZEBDownloadController *engine = ZEBDownloadController::sharedController())
        engine->terminateForSystem(done);
    else
        done();
}

// Delivers the decision that TerminateLater had postponed. It uses up the pending mark, so a
// second reply, or one that nobody waits for, has no effect. False puts the app back to normal
// running and tells the waiting requesters no.
void ZEBAppDelegate::replyToApplicationShouldTerminate(bool terminate)
{
    if (!m_terminationPending)
        return;
    m_terminationPending = false;
    if (terminate) {
        this->terminate(0);
    } else {
        m_isQuitting = false;
        answerQuitRequests(false);
    }
}

// Undoes what a deletion left behind once the windows are back. deleteAllData had disabled the
// quit item, and a quit requested meanwhile was put off because the proxy was deleting. That quit
// is refused now, so its requesters do not wait for an answer that will not come.
void ZEBAppDelegate::resetAfterFailedDeletion()
{
    m_quitMenuItem->setEnabled(true);
    if (m_terminationPending) {
        m_terminationPending = false;
        m_isQuitting = false;
        answerQuitRequests(false);
    }
}

// The last writes, made by terminate after the waiting requesters were told and before the event
// loop is asked to end. Nothing in here can call the ending off.
void ZEBAppDelegate::applicationWillTerminate()
{
    // The request lists' last changes get a second; what another program's
    // lock keeps out of their file then is written at the next start.
    if (m_cloudController)
        m_cloudController->finishRowFile(kRowFileQuitMs);
    // Another program's lock on a settings file may delay the app's end by
    // this budget, never hold it.
    ZEBCorvaneCommons::userDefaults();
    ZEBDefaults::standard();
    ZEBDefaults::synchronizeAllBeforeQuit();
}

// The one place where the quit paths of this class end. The flag goes up before anything else, so
// callbacks that ask for a quit again, or a second call, find the end already decided.
void ZEBAppDelegate::terminate(int status)
{
    if (m_terminated)
        return;
    m_terminated = true;
    answerQuitRequests(true);
    applicationWillTerminate();
    // QCoreApplication::exit only makes the event loop return; code after this call still runs. A
    // hook replaces the exit altogether.
    if (m_hooks.exit)
        m_hooks.exit(status);
    else
        QCoreApplication::exit(status);
}

void ZEBAppDelegate::receiveURLs(const QList<QUrl> &urls)
{
    if (!m_didFinishLaunch) {
        // The batch goes in as one element of a list of lists, so it keeps its own first link for
        // openURLs.
        m_pendingURLs << urls;
        return;
    }
    openURLs(urls);
}

// Opens the first link only; further ones in the same batch are left out. An empty batch beeps and
// returns false.
bool ZEBAppDelegate::openURLs(const QList<QUrl> &urls)
{
    if (urls.isEmpty()) {
        QApplication::beep();
        return false;
    }
    return handleOpeningURL(urls.first());
}

// Tries the kinds in turn: a rules file, a file that holds a link, any other local file (refused
// with a beep), the link to the release notes, and at last a link for the add sheet. The sheet
// receives its link through overrideAddURLKey in the user defaults, so that value has to be
// written before the sheet is shown. True means the URL was taken up, not that a download was
// saved.
bool ZEBAppDelegate::handleOpeningURL(const QUrl &url)
{
    ZEBAppUIProxy *proxy = ZEBAppUIProxy::sharedProxy();
    if (url.isLocalFile()) {
        const QString path = url.toLocalFile();
        // Judged by the file name alone, without reading the content. The suffix test beside it
        // also catches rules files where the system does not know their MIME type.
        const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
        if (type.inherits(QStringLiteral("application/x-corvane-actions"))
            || path.endsWith(QLatin1String(".zebcvac"), Qt::CaseInsensitive)) {
            if (!ZEBPreferencesWindowController::hasRulesPane()) {
                qWarning("corvane: importing rules files is not available in this build: %s", qPrintable(path));
                QApplication::beep();
                return false;
            }
            ZEBPreferencesWindowController *preferences = ZEBPreferencesWindowController::sharedController();
            preferences->showWindow();
            preferences->importRulesFromFile(url);
            return true;
        }
        if (ZEBInternetLocationFile::kindOfFile(path) != ZEBInternetLocationFile::Kind::None) {
            // A file without readable text, or whose text holds no usable link, leaves link empty
            // and falls through to the beep below.
            const std::optional<QString> text = ZEBInternetLocationFile::linkOfFile(path);
            const QUrl link = text ? ZEBCorvaneCommons::linkLineOfText(text->trimmed()).link : QUrl();
            if (!link.isEmpty()) {
                ZEBCorvaneCommons::userDefaults().setString(overrideAddURLKey, link.toString(QUrl::FullyEncoded));
                proxy->showAddDownloadSheet();
                return true;
            }
        }
        QApplication::beep();
        return false;
    }
    // Scheme and host both have to match, in any letter case. Another address with the app's own
    // scheme goes on to the checks below.
    if (url.scheme().compare(urlScheme, Qt::CaseInsensitive) == 0
        && url.host().compare(whatsNewHost, Qt::CaseInsensitive) == 0) {
        ZEBLibraryIntegration::handleWhatsNewLink(url);
        return true;
    }
    // Links reach here from other programs, a second launch and the desktop.
    // One that runs code or reaches local content is not even put into the
    // add sheet. The app's own links and links too long to store whole reach
    // the sheet as they are, which says why it cannot save them.
    const ZEBCorvaneCommons::LinkLine line = ZEBCorvaneCommons::linkLineOfText(url.toString(QUrl::FullyEncoded));
    const ZEBLinkSchemes::Refusal refusal = line.refusal;
    if (refusal == ZEBLinkSchemes::Refusal::Scheme || refusal == ZEBLinkSchemes::Refusal::NotALink) {
        qWarning("corvane: %s", qPrintable(ZEBLinkSchemes::refusalMessage(url)));
        QApplication::beep();
        return false;
    }
    // The sheet shows why it cannot save such a link; the log says it too,
    // for links that arrive while nobody looks.
    if (refusal != ZEBLinkSchemes::Refusal::None)
        qWarning("corvane: %s", qPrintable(ZEBLinkSchemes::refusalMessage(url)));
    // Where linkLineOfText yields no link, the address goes in as it was received, so the sheet
    // has something to explain.
    ZEBCorvaneCommons::userDefaults().setString(overrideAddURLKey,
                                                (line.link.isEmpty() ? url : line.link).toString(QUrl::FullyEncoded));
    proxy->showAddDownloadSheet();
    return true;
}

// Treats the text as if it had been pasted: URLOnPasteboard looks for the link, and
// handleOpeningURL takes it from there. On false, error holds the reason for the caller; it may be
// null when nobody wants one.
bool ZEBAppDelegate::serviceAddDownloadString(const QString &text, QString *error)
{
    QMimeData data;
    data.setText(text);
    const QUrl url = ZEBCorvaneCommons::URLOnPasteboard(&data);
    const QString notALink = tr("The text is not a link Corvane can download.");
    if (url.isEmpty()) {
        QApplication::beep();
        if (error) {
            // A refused scheme or a link too long to store whole says so.
            const QString refusal = ZEBLinkSchemes::refusalMessageForText(text);
            *error = refusal.isEmpty() ? notALink : refusal;
        }
        return false;
    }
    if (!handleOpeningURL(url)) {
        // A link with an accepted scheme gets the general text; otherwise the message names why
        // the scheme was refused.
        if (error)
            *error = ZEBLinkSchemes::isAccepted(url) ? notALink : ZEBLinkSchemes::refusalMessage(url);
        return false;
    }
    return true;
}

namespace {

// A notification from another device carries the record store's payload.
bool isPush(const QVariantMap &userInfo)
{
    return userInfo.contains(QStringLiteral("aps")) || userInfo.contains(QStringLiteral("ck"));
}

} // namespace

// Pushes from other devices are shown even while the user works in the app. Its own notifications
// are shown only while it is not active.
bool ZEBAppDelegate::shouldPresentNotification(const QVariantMap &userInfo, bool appIsActive)
{
    return isPush(userInfo) || !appIsActive;
}

// Reduces both forms of notification to one kind from 0 to 6 and a record name, and acts on these.
// A plain click opens the place that belongs to the kind. Any other action looks for the download
// with that record name and shows its file or starts it again; if it is not found, the lists are
// read anew.
void ZEBAppDelegate::didReceiveNotificationResponse(const QString &identifier, const QString &actionIdentifier,
                                                    const QVariantMap &userInfo)
{
    if (m_hooks.desktopNotifications) {
        ZEBNotificationCenter::current().removeDeliveredNotificationsWithIdentifiers({identifier});
        ZEBUserNotificationPoster::clearBadge();
    }

    int kind = 0;
    // Stays -1 for local notifications, so the test for 0 further down stops only pushes whose
    // type is 0 or missing.
    int pushType = -1;
    QString recordName;
    if (isPush(userInfo)) {
        // A level missing from the payload yields an empty map, so the type becomes 0 and the name
        // empty, and the method returns after showing the downloads.
        const QVariantMap fields = userInfo.value(QStringLiteral("ck")).toMap().value(QStringLiteral("qry")).toMap()
                                       .value(QStringLiteral("af")).toMap();
        pushType = fields.value(QStringLiteral("type")).toInt();
        // Moves the push types behind the two local kinds: 1, 2, 3 and 100 become 3, 4, 5 and 6,
        // and an unknown type such as 7 becomes 0.
        kind = pushType == 1 ? 3 : pushType == 2 ? 4 : pushType == 3 ? 5 : pushType == 100 ? 6 : 0;
        recordName = fields.value(QStringLiteral("rID")).toString();
    } else {
        const int type = userInfo.value(QStringLiteral("notificationType")).toInt();
        // Local types 1 and 2 keep their number; anything else becomes 0 and selects nothing on a
        // click.
        kind = (type == 1 || type == 2) ? type : 0;
        recordName = userInfo.value(QStringLiteral("referenceID")).toString();
    }

    // The app comes forward with its downloads, except for a click on a
    // device's status: that brings the devices window, and the downloads
    // window or popup opened first would stay in front of it.
    const bool opensDevices = kind == 6 && !recordName.isEmpty()
                              && actionIdentifier == ZEBNotificationCenter::defaultActionIdentifier;
    if (!opensDevices && ZEBAppUIProxy::exists())
        ZEBAppUIProxy::sharedProxy()->showDownloadsWindowOrPopover();
    if (pushType == 0 || recordName.isEmpty())
        return;

    ZEBAppUIProxy *proxy = ZEBAppUIProxy::sharedProxy();
    if (actionIdentifier == ZEBNotificationCenter::defaultActionIdentifier) {
        if (kind == 1 || kind == 2)
            proxy->changeSelectionTo(0);
        else if (kind >= 3 && kind <= 5)
            proxy->changeSelectionTo(1);
        else if (kind == 6)
            proxy->showMacsWindow();
        return;
    }
    if (!m_cloudController)
        return;
    std::shared_ptr<ZEBDownload> match;
    // Kinds 3, 4 and 6 are not searched for and go straight to reading the lists again at the end.
    if (kind == 1 || kind == 2 || kind == 5) {
        for (const auto &download : m_cloudController->downloadsOnThisMac())
            if (download && download->recordID() == recordName) {
                match = download;
                break;
            }
        // Kind 1 stops at this machine's downloads, because its action shows the finished file in
        // the file manager. Kinds 2 and 5 may also belong to another device.
        if (!match && kind != 1) {
            for (const auto &[mac, list] : m_cloudController->downloadsOnOtherMacs()) {
                for (const auto &download : list)
                    if (download && download->recordID() == recordName) {
                        match = download;
                        break;
                    }
                if (match)
                    break;
            }
        }
    }
    if (match && kind == 1) {
        match->showFinishedDownloadInFinder();
        return;
    }
    if (match) {
        // Reached by kinds 2 and 5. The outcome of the retry is not reported from here.
        match->retryWithCompletionHandler([](bool, const ZEBError &) {});
        return;
    }
    // The request may be gone from this machine's lists: read them again.
    trace(QStringLiteral("forceUpdate"));
    m_cloudController->forceUpdateMacs();
    m_cloudController->forceUpdateDownloads();
}

// ---------------------------------------------------------------------------
// Deleting all data

namespace {
QString localized(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}
} // namespace

// Only asks; nothing is deleted before the user has pressed the delete button. The preferences
// window is opened first because it is the parent of the alert.
void ZEBAppDelegate::deleteAlliCloudData()
{
    // The question and the deletion's sheets sit on the preferences window.
    ZEBPreferencesWindowController *preferences = ZEBPreferencesWindowController::sharedController();
    preferences->showWindow();
    auto *alert = new QMessageBox(preferences);
    alert->setObjectName(QStringLiteral("deleteAllDataAlert"));
    alert->setIcon(QMessageBox::Critical);
    alert->setText(localized("HelpMenuDeleteiCloudWarningTitle"));
    alert->setInformativeText(localized("HelpMenuDeleteiCloudWarningMsg"));
    QPushButton *remove = alert->addButton(localized("TableViewRowActionDelete"), QMessageBox::DestructiveRole);
    QPushButton *cancel = alert->addButton(localized("Cancel"), QMessageBox::RejectRole);
    // Return and Escape keep the data.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    QPointer<ZEBAppDelegate> self(this);
    QPointer<ZEBPreferencesWindowController> window(preferences);
    // The buttons are compared by pointer, so every way out other than the delete button leaves
    // the data alone. The window may be gone by the time of the answer, and deleteAllData then
    // receives null.
    ZEBCorvaneCommonsWidgets::presentAlert(alert, [self, window, remove](QAbstractButton *clicked) {
        if (self && clicked == remove)
            self->deleteAllData(window);
    });
}

// Hides the windows, blocks the quit item, opens a busy sheet and clears the key-value store
// before the records themselves are deleted. That last part may take time and reports to finished,
// which either leads to the reset or brings the windows back.
void ZEBAppDelegate::deleteAllData(QWidget *window)
{
    trace(QStringLiteral("hideForTotalDeletion"));
    ZEBAppUIProxy::sharedProxy()->temporarilyHideUIForTotalDeletion();
    m_quitMenuItem->setEnabled(false);
    QPointer<QDialog> sheet = ZEBCorvaneCommonsWidgets::loadingSheetWindowWithTitle(QString(), QString(), window);
    sheet->setObjectName(QStringLiteral("deleteAllDataLoadingSheet"));
    // With a parent the sheet blocks only that window; without one it has to block the whole app
    // to be in the way of other input.
    sheet->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    sheet->open();

    // The synced settings go first, so no other computer keeps them.
    if (m_keyValueStore) {
        // The names are collected before the first removal, so the loop does not walk a dictionary
        // that changes under it.
        const QStringList keys = m_keyValueStore->dictionaryRepresentation().keys();
        for (const QString &key : keys)
            m_keyValueStore->removeObject(key);
        m_keyValueStore->synchronize();
    }
    trace(QStringLiteral("wipeKeyValueStore"));

    QPointer<ZEBAppDelegate> self(this);
    // Closes the sheet first, even if the delegate is gone by then. An error outweighs the success
    // flag, so the app is not reset after a deletion that failed in part. Without an error,
    // success resets the app and ends it; the remaining case brings the windows back with a beep.
    auto finished = [self, sheet, window](bool success, const ZEBError &error) {
        if (sheet) {
            sheet->done(1);
            sheet->hide();
            sheet->deleteLater();
        }
        if (!self)
            return;
        ZEBAppUIProxy *proxy = ZEBAppUIProxy::sharedProxy();
        if (!error.isNull()) {
            self->trace(QStringLiteral("deleteAllFailed"));
            proxy->resetTemporaryUIHidingAfterFailedDeletion();
            QString reason = error.message();
            if (reason.isEmpty())
                reason = localized("MacDeleteiCloudWarningUnknownError");
            // The code is added to whichever text was chosen: the message "Denied" with code 7
            // reads "Denied (7)".
            reason += QStringLiteral(" (%1)").arg(error.code());
            auto *alert = new QMessageBox(window);
            alert->setObjectName(QStringLiteral("deleteAllDataFailedAlert"));
            alert->setIcon(QMessageBox::Critical);
            alert->setText(localized("MacDeleteiCloudWarningNotAllDeletedTitle"));
            alert->setInformativeText(
                ZEBLocalizedText::format(QStringLiteral("HelpMenuDeleteiCloudWarningNotAllDeletedMsg"), {reason}));
            alert->addButton(localized("OK"), QMessageBox::AcceptRole);
            ZEBCorvaneCommonsWidgets::presentAlert(alert, {});
            return;
        }
        if (success) {
            self->trace(QStringLiteral("resetAppAndQuit"));
            // The windows stay hidden here, since the app is meant to end. If the reset cannot
            // finish, the handler set in finishDidLaunch brings them back.
            ZEBCorvaneCommons::resetAppAndQuit();
            return;
        }
        // Neither deleted nor an error to tell.
        self->trace(QStringLiteral("deleteAllUndecided"));
        proxy->resetTemporaryUIHidingAfterFailedDeletion();
        QApplication::beep();
    };
    if (m_hooks.deleteAllData)
        m_hooks.deleteAllData(std::move(finished));
    else if (m_cloudController)
        m_cloudController->deleteAllDataWithCompletionHandler(std::move(finished));
}
