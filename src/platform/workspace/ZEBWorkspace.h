#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <optional>

// A program of this user that runs from inside a bundle
// (X.app/Contents/MacOS/<executable>).
struct ZEBRunningApplication
{
    qint64 processIdentifier = 0;
    QString executablePath;
    QString bundlePath;       // the executable's path minus three components
    QString bundleIdentifier; // "CFBundleIdentifier" of the bundle's Info.json; may be empty
    // Whether the program said it is done launching (markFinishedLaunching);
    // one still starting up is left alone by quit requests.
    bool finishedLaunching = false;
};

// The desktop as far as opening, finding, listing and quitting applications
// goes. Applications are bundles; every start is an argument list, never a
// shell line.
namespace ZEBWorkspace {

// This user's processes whose executable lies in a bundle, in process-id
// order. Read from /proc on every call.
QList<ZEBRunningApplication> runningApplications();
// Whether the process still runs (a zombie no longer does).
bool isRunning(qint64 processIdentifier);
// Ends the program as the end of the session does (SIGTERM): the app keeps
// what it has and ends without asking anyone. Only this user's processes can
// be ended.
bool terminate(const ZEBRunningApplication &application);

// The channel on which a running app takes requests from this user's other
// programs: later launches hand over their links there, and quit requests come.
inline const QString applicationServiceName = QStringLiteral("app");

enum class QuitAnswer {
    Unreachable, // nobody listens, or the process listening is another one
    Quitting,    // the app will end (it may take a moment)
    Refused,     // the user kept the app running
    NoAnswer,    // no answer within the time
};
// The ordinary quit request, the one the app's Quit command makes: the app
// may ask the user and may refuse. It travels over the app's own channel (a
// private socket of this user) and goes only to `application` itself; waits
// at most timeoutSeconds for the answer. For threads that may block.
QuitAnswer requestQuit(const ZEBRunningApplication &application, double timeoutSeconds);

// Records that this process has finished launching, so that quit requests
// may reach it. The record names the process's start time: a later process
// with the same id is not taken for it.
void markFinishedLaunching();
// The folder holding those records ($XDG_RUNTIME_DIR/Corvane/launched).
QString finishedLaunchingFolder();

// The bundle an executable lies in (X.app for X.app/Contents/MacOS/exe, links
// resolved), or empty.
QString bundlePathForExecutable(const QString &executablePath);
// Contents/Info.json of a bundle; empty when missing or not a JSON object.
QVariantMap bundleInfo(const QString &bundlePath);
// The program a bundle starts: Contents/MacOS/<CFBundleExecutable>; empty
// when the name is missing, not one path component, or not executable.
QString bundleExecutable(const QString &bundlePath);

// Starts the bundle's program with no arguments. False when it could not.
bool openApplication(const QString &bundlePath);

// The bundle of the application registered as <bundleIdentifier>.desktop in
// the XDG application folders.
std::optional<QString> urlForApplicationWithBundleIdentifier(const QString &bundleIdentifier);
// The bundle of the desktop's handler of the link's scheme.
std::optional<QString> urlForApplicationToOpenURL(const QUrl &url);

} // namespace ZEBWorkspace
