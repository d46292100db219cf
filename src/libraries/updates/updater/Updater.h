#pragma once

#include "libraries/updates/updater/UpdaterViewController.h"

#include <QString>
#include <QUrl>

#include <functional>

// The key under which the app hands the version to install to the Updater
// (app-group defaults; the app writes it, the Updater takes it once).
extern const QString groupdefaults_UpdaterWasStartedByApp;
// The standard-defaults setting naming the update download's base URL.
extern const QString defaults_UpdateDownloadBaseURL;
extern const QString defaultUpdateDownloadBaseURL;

// The updater library's entry, run once by the Updater app at launch.
class Updater
{
public:
    // Takes the hand-over; without one (and without exactly Ctrl+Alt held,
    // which updates to the Updater's own version) the process ends with 0.
    static void runUpdater(const QString &appName, const QString &bundleID, bool shouldFloatUI);
    // The same with the environment given (tests give their own key and folders).
    static void runUpdater(const UpdaterEnvironment &environment, bool shouldFloatUI);

    // The Updater program: the application object, the libraries set up by
    // `configureLibraries`, then runUpdater with `environment()` once the
    // event loop runs. Only the Updater ends the process (closing its last
    // window does not), so every step of an update runs to its end.
    static int runProgram(int &argc, char **argv, const std::function<void()> &configureLibraries,
                          std::function<UpdaterEnvironment()> environment);

    static QString appName();
    static QString bundleID();
    static UpdaterViewController *windowController();

    // The environment of the shipped Updater: its own bundle, the installed
    // app three components up, the compiled-in key and the download URL.
    static UpdaterEnvironment shippedEnvironment(const QString &appName, const QString &bundleID);

    // The download base from the settings followed by the application
    // identifier; empty when the base is not https (or http to this machine).
    static QUrl downloadURL();

    // Ctrl+Alt and nothing else (Command+Option on the original platform).
    static bool isManualStartChord(Qt::KeyboardModifiers modifiers);
    static void setModifierSourceForTesting(std::function<Qt::KeyboardModifiers()> source);
    static void setTerminateProcessForTesting(std::function<void(int)> terminate);
    static void resetForTesting();

private:
    Updater() = delete;
};
