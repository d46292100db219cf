#pragma once

#include "platform/dispatch/ZEBDispatch.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QApplication;
class QMessageBox;
class QWidget;
class ZEBError;
class ZEBCloudController;
class ZEBCloudKeyValueStore;
class ZEBCloudStore;
class ZEBQuitSignals;
class ZEBServicesProvider;
class ZEBSingleInstance;

// The application delegate: launch in a fixed order, activation and reopen,
// pushes, and the one path every quit request takes.
class ZEBAppDelegate : public QObject
{
    Q_OBJECT
public:
    enum TerminateReply { TerminateCancel = 0, TerminateNow = 1, TerminateLater = 2 };

    static inline const QString hasShownSplashScreenKey = QStringLiteral("hasShownSplashScreen");
    static inline const QString overrideAddURLNeedsToRemoveKey =
        QStringLiteral("overrideAddURLNeedsToRemoveUnassignedDownloadIDUponSuccess");
    // A reopen this soon after launch is the one that comes with the launch.
    static constexpr double reopenGraceSeconds = 5;
    static constexpr double resyncIntervalSeconds = 30;
    // What a quit gives the request lists' writer, well within the 3 s a
    // session's end allows.
    static constexpr int kRowFileQuitMs = 1000;

    // What the delegate would otherwise build for itself; tests replace parts.
    struct Hooks
    {
        // Makes (and keeps) the process's cloud controller; null = the record
        // store named by the settings.
        std::function<ZEBCloudController *()> makeCloudController;
        // Whether the delegate answers the desktop's notifications and clears its badge.
        bool desktopNotifications = true;
        // The engine's quit for the session or the system (SIGTERM): runs
        // `done` once transfers kept their resume data; null = the engine's.
        std::function<void(std::function<void()> done)> engineTerminateForSystem;
        // Ends the process; null = QCoreApplication::exit.
        std::function<void(int)> exit;
        // One step of the launch or resync ran (tests follow the order).
        std::function<void(const QString &)> trace;
        // Removes all of the user's data from the record store; null = the
        // cloud controller's deletion.
        std::function<void(std::function<void(bool success, const ZEBError &error)>)> deleteAllData;
        // The session-bus name of the Services message; empty = none exported.
        QString servicesBusName = QStringLiteral("at.halvorn.Corvane");
    };

    explicit ZEBAppDelegate(QObject *parent = nullptr);
    explicit ZEBAppDelegate(Hooks hooks, QObject *parent = nullptr);
    ~ZEBAppDelegate() override;

    // The delegate of the running application, if any.
    static ZEBAppDelegate *shared();

    // Becomes the application's delegate: launch starts on the next turn of
    // the main loop, and every quit request comes here.
    void attach(QApplication *app);

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // The second half of launch; the bridge's continuation calls it once.
    void finishDidLaunch(bool unused);
    void applicationDidBecomeActive();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // A change in the record store: handled on the next turn.
    void didReceiveRemoteNotification(const QVariantMap &userInfo);

    // Every quit request (menus, signals, the session) enters here.
    void requestTermination();
    // A quit request that wants its outcome: `answered` learns once whether
    // the app is going to end or stays. A request on behalf of another
    // program names its connection as `requester`: when that goes before the
    // answer, the request is taken back, and a question asked for such
    // requests alone closes as "don't quit".
    void requestTerminationAnswering(std::function<void(bool quitting)> answered, QObject *requester = nullptr);
    // Other programs of the user (the Updater) ask through the app's
    // single-instance channel; each asks as the Quit command does.
    void takeQuitRequestsFrom(ZEBSingleInstance *instance);
    // The app started again with nothing to open (a launcher, the file
    // manager) reopens it as the desktop's reopen does.
    void takeReopenRequestsFrom(ZEBSingleInstance *instance);
    // SIGTERM: the session or the system ends the app. Nothing is asked and
    // no download is cancelled; the app ends within seconds.
    void terminateForSystem();
    // The reply comes through `answered`: at once, or once the user has
    // answered the question about running downloads.
    void applicationShouldTerminate(std::function<void(TerminateReply reply)> answered);
    // The answer to an earlier "later".
    void replyToApplicationShouldTerminate(bool terminate);
    void applicationWillTerminate();
    // A deletion that had put a quit off failed: the quit is cancelled.
    void resetAfterFailedDeletion();

    // --- Links from outside ----------------------------------------------
    static inline const QString overrideAddURLKey = QStringLiteral("overrideAddURL");
    static inline const QString urlScheme = QStringLiteral("zebcrvnmac");
    static inline const QString whatsNewHost = QStringLiteral("whatsnew");

    // Links and files opened with the app: the first is taken; none beeps.
    bool openURLs(const QList<QUrl> &urls);
    // Routes one link or file; false (after a beep) when nothing took it.
    bool handleOpeningURL(const QUrl &url);
    // The Services message: the first usable link of the text. On failure
    // *error gets the text the caller shows.
    bool serviceAddDownloadString(const QString &text, QString *error);
    // Links from the command line or a later launch: opened once launch is done.
    void receiveURLs(const QList<QUrl> &urls);

    // The user answered a delivered notification ("default" is a click).
    void didReceiveNotificationResponse(const QString &identifier, const QString &actionIdentifier,
                                        const QVariantMap &userInfo);
    // Whether a notification is shown now: a local one is not while the app is active.
    static bool shouldPresentNotification(const QVariantMap &userInfo, bool appIsActive);

    // Asks, then deletes all of the user's data in the record store: the app
    // ends on success and comes back with the reason on failure.
    void deleteAlliCloudData();

    // The resync of Macs and downloads (each step runs whatever the last one gave).
    void resync();

    bool isQuitting() const { return m_isQuitting; }
    // From the first question of a quit (or a deletion of everything) until
    // it is cancelled, and for good once the app ends: what arrives then
    // would be lost with the app.
    bool isEnding() const;
    bool isTerminationPending() const { return m_terminationPending; }
    // True while the user is asked whether to quit under running downloads.
    bool isAskingToTerminate() const { return m_askingToTerminate; }
    QAction *quitMenuItem() const { return m_quitMenuItem; }
    ZEBCloudController *cloudController() const { return m_cloudController; }
    double launchTime() const { return m_launchTime; }

signals:
    void launchFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ZEBCloudController *makeCloudController();
    void startInitialSync();
    void recursivelyResync();
    void welcome();
    void reportUnusableDataFolder();
    void reportSetAsideRequestsFile();
    void reportSettingsNotices();
    void reportUnfinishedReset(const QString &reason);
    void terminate(int status);
    void deleteAllData(QWidget *window);
    void trace(const QString &step);
    void answerQuitRequests(bool quitting);
    // The quit question (or the quit itself) for the requests gathered so far.
    void askToTerminate();
    // What SIGTERM does once no drag or menu loop runs any more.
    void endForSystem();
    void withdrawQuitRequest(quint64 id);

    Hooks m_hooks;
    QPointer<QApplication> m_app;
    QAction *m_quitMenuItem = nullptr;
    ZEBQuitSignals *m_quitSignals = nullptr;
    std::unique_ptr<ZEBCloudStore> m_store;
    std::unique_ptr<ZEBCloudKeyValueStore> m_keyValueStore;
    ZEBCloudController *m_cloudController = nullptr;
    double m_launchTime = 0;
    bool m_isQuitting = false;
    bool m_terminationPending = false;
    bool m_terminated = false;
    bool m_askingToTerminate = false;
    bool m_terminatingForSystem = false;
    bool m_didFinishLaunch = false;
    ZEBServicesProvider *m_servicesProvider = nullptr;
    QList<QList<QUrl>> m_pendingURLs;
    struct QuitAnswer
    {
        quint64 id;
        std::function<void(bool)> answered;
        bool fromOtherProgram;
    };
    std::vector<QuitAnswer> m_quitAnswers;
    quint64 m_lastQuitRequest = 0;
    bool m_terminationQueued = false;
    // A quit the user chose (menu, key, signal) is part of the current request.
    bool m_userAskedToQuit = false;
};
