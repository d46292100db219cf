/*
 * Runs the separate program that carries out an update. runProgram builds the application object
 * and queues runUpdater for the first turn of the event loop. runUpdater takes the version handed
 * over in the app-group defaults, or accepts a held Ctrl+Alt in its place, and then creates,
 * places and shows the UpdaterViewController. One State object keeps the names, the window pointer
 * and the replaceable modifier and exit functions between the static calls, so replacements have
 * to be set before runUpdater is called.
 */
#include "libraries/updates/updater/Updater.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "libraries/base/interface/ZEBWindowPlacement.h"
#include "libraries/updates/releasenotes/UpdateManager.h"
#include "libraries/updates/updater/ZEBUpdatePublicKey.h"
#include "platform/defaults/ZEBDefaults.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <csignal>
#include <cstdlib>

const QString groupdefaults_UpdaterWasStartedByApp = QStringLiteral("zeb_updaterWasStartedByApp");
const QString defaults_UpdateDownloadBaseURL = QStringLiteral("zeb_updateDownloadBaseURL");
const QString defaultUpdateDownloadBaseURL = QStringLiteral("https://updates.halvorn.at/download/");

namespace {

struct State
{
    QString appName;
    QString bundleID;
    // The QPointer turns null when the window is deleted, so windowController() never hands out a
    // dangling pointer.
    QPointer<UpdaterViewController> controller;
    std::function<Qt::KeyboardModifiers()> modifiers;
    std::function<void(int)> terminate;
};

State &state()
{
    // Built on first use, so it does not depend on the order in which the statics of different
    // files are set up.
    static State s;
    return s;
}

void endProcess(int status)
{
    // A replacement function may return, unlike std::exit, so a caller has to return by itself
    // after endProcess.
    if (state().terminate) {
        state().terminate(status);
        return;
    }
    std::exit(status);
}

} // namespace

QString Updater::appName()
{
    return state().appName;
}

QString Updater::bundleID()
{
    return state().bundleID;
}

UpdaterViewController *Updater::windowController()
{
    return state().controller;
}

bool Updater::isManualStartChord(Qt::KeyboardModifiers modifiers)
{
    // The keypad bit is masked out first; what is left must match exactly. Ctrl+Alt with the
    // keypad bit passes, Ctrl+Alt+Shift does not.
    return (modifiers & ~Qt::KeypadModifier) == (Qt::ControlModifier | Qt::AltModifier);
}

void Updater::setModifierSourceForTesting(std::function<Qt::KeyboardModifiers()> source)
{
    state().modifiers = std::move(source);
}

void Updater::setTerminateProcessForTesting(std::function<void(int)> terminate)
{
    state().terminate = std::move(terminate);
}

void Updater::resetForTesting()
{
    // The window goes first: its destructor waits for a running installation thread. Deleting a
    // null pointer does nothing.
    delete state().controller.data();
    state() = State();
}

QUrl Updater::downloadURL()
{
    ZEBDefaults &defaults = AppDefaults();
    QString base = defaults.string(defaults_UpdateDownloadBaseURL);
    if (base.isEmpty())
        base = defaultUpdateDownloadBaseURL;
    // The identifier is appended to the path, so a base ending in /download must first become
    // /download/, or both would run together into one name.
    if (!base.endsWith(u'/'))
        base += u'/';
    const QUrl baseURL(base, QUrl::StrictMode);
    const auto info = ZEBLibraryAppInfo::shared();
    // An empty URL is the refusal; startDownload turns it into a badDownload failure. A query or
    // fragment is refused because only the path is extended: it would end up behind the
    // identifier.
    if (!info || !info->appID() || info->appID()->isEmpty() || !UpdateManager::isAllowedEndpoint(baseURL)
        || !baseURL.query().isEmpty() || !baseURL.fragment().isEmpty())
        return {};
    QUrl url = baseURL;
    url.setPath(baseURL.path() + QString::fromLatin1(QUrl::toPercentEncoding(*info->appID())));
    return url;
}

UpdaterEnvironment Updater::shippedEnvironment(const QString &appName, const QString &bundleID)
{
    UpdaterEnvironment env;
    env.appName = appName;
    env.bundleID = bundleID;
    env.publicKeyPem = QByteArray(kZEBUpdatePublicKeyPem);
    env.ownBundlePath = ZEBBundle::mainBundle().bundlePath();
    // Updater.app, MacOS, Contents: the installed app is what holds them.
    env.mainAppPath = QDir::cleanPath(env.ownBundlePath + QStringLiteral("/../../.."));
    // The unpacked app must have a higher version than this one, see unpackNewApp.
    env.ownVersion = NSApplication::appVersionMain();
    // Without a usable data folder the window shows why instead of working.
    env.dataFolder = ZEBLibrary::appGroupPath();
    if (const auto group = ZEBLibrary::appGroupURL())
        env.documentsFolder = QDir::cleanPath(group->toLocalFile() + QStringLiteral("/Documents"));
    env.downloadURL = downloadURL();
    env.terminateProcess = state().terminate;
    return env;
}

void Updater::runUpdater(const QString &appName, const QString &bundleID, bool shouldFloatUI)
{
    runUpdater(shippedEnvironment(appName, bundleID), shouldFloatUI);
}

void Updater::runUpdater(const UpdaterEnvironment &environment, bool shouldFloatUI)
{
    State &s = state();
    s.appName = environment.appName;
    s.bundleID = environment.bundleID;

    ZEBDefaults &group = GroupAppDefaults();
    group.synchronize();
    QString version = group.string(groupdefaults_UpdaterWasStartedByApp);
    if (version.isEmpty()) {
        // Asks the window system for the keys held right now. The state Qt keeps from past events
        // would be of no use, as none has arrived this early.
        const Qt::KeyboardModifiers held = s.modifiers ? s.modifiers() : QGuiApplication::queryKeyboardModifiers();
        if (!isManualStartChord(held)) {
            endProcess(0);
            return;
        }
        version = NSApplication::appVersionMain();
    }
    // Taken out before the work begins: a version left behind would let a later plain launch start
    // an update again.
    group.removeObject(groupdefaults_UpdaterWasStartedByApp);
    group.synchronize();

    UpdaterEnvironment env = environment;
    if (!env.terminateProcess)
        env.terminateProcess = s.terminate;
    // The window's close follows the phase (UpdaterViewController::closeEvent)
    // and Done's last steps run after the window went: only the controller
    // ends the process.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        gui->setQuitOnLastWindowClosed(false);
    auto *controller = new UpdaterViewController(env);
    // Deletion on close would take the one-second timers of done() along, and the process would
    // not be ended.
    controller->setAttribute(Qt::WA_DeleteOnClose, false);
    s.controller = controller;
    controller->setVersion(version);
    // Kept for what the window system can honour: shown on every desktop,
    // beside full-screen windows.
    controller->setProperty("collectionBehavior", shouldFloatUI ? 0x60105 : 0x20126);
    // CustomizeWindowHint switches off the default title-bar hints, which leaves just the title
    // and the close button.
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint;
    if (shouldFloatUI)
        flags |= Qt::WindowStaysOnTopHint;
    controller->setWindowFlags(flags);
    controller->viewDidLoad();
    // The size must be settled before centring. On a 1920x1080 area the centre is (959, 539); a
    // 460x200 window has its own centre at (229, 99), so it goes to (730, 440).
    controller->adjustSize();
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        controller->move(area.center() - controller->rect().center());
    }
    controller->show();
    controller->raise();
    controller->activateWindow();
}

int Updater::runProgram(int &argc, char **argv, const std::function<void()> &configureLibraries,
                        std::function<UpdaterEnvironment()> environment)
{
    // The app that started us may be gone with the pipe it gave us; a
    // diagnostic line must not end the update.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ZEBWindowPlacement::install();
    configureLibraries();
    // A zero timer fires once exec() runs, so the environment is built after configureLibraries
    // and the update starts inside a live event loop.
    QTimer::singleShot(0, &app, [environment = std::move(environment)] { runUpdater(environment(), true); });
    return app.exec();
}
