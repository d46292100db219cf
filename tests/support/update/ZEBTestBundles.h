#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

// App bundles for update and relaunch tests, made in a test's own folder.
struct ZEBTestAppBundle
{
    QString fileName = QStringLiteral("Corvane.app");
    QString bundleID;
    QString version = QStringLiteral("1.0.0");
    // The stand-in app as the program (else a small script that does nothing).
    bool standIn = true;
    bool ignoreSigterm = false;
    // How the stand-in answers a quit request on the app's channel: it quits,
    // it refuses, or it is not on the channel at all.
    enum class QuitAnswer { Quits, Refuses, Unreachable } quitAnswer = QuitAnswer::Quits;
    // Copies of the built Updater.app and respawnd.app in Contents/MacOS.
    bool withHelpers = false;
};

namespace ZEBTestBundles {

// A bundle identifier of the main app's form that no other run uses, so a
// quit request can never reach a real app.
QString uniqueBundleID();

// Makes <folder>/<fileName> and returns its path (empty on failure).
QString make(const QString &folder, const ZEBTestAppBundle &spec);

// A zip of the tree at `path`, its entries named from the tree's own name
// down ("Corvane.app/Contents/..."), with their modes; links stay links.
QByteArray zipOfTree(const QString &path);

// The lines the stand-in wrote to its report file (see standin/main.cpp).
QStringList reportLines(const QString &path);

QString standInProgram();
QString builtHelpersFolder(); // the build's Corvane.app/Contents/MacOS

} // namespace ZEBTestBundles
