#pragma once

#include <QString>

class ZEBBundle;

// Identity of the running program, read from its bundle's information
// dictionary. The Updater and the relaunch helper thus see their own values.
namespace NSApplication {

// "CFBundleName", else "CFBundleDisplayName", else "CFBundleExecutable" (each
// only when it is text), else the bundle folder's name without its extension.
// Computed once on first read.
QString appName();
void setAppName(const QString &name);
// appName() followed by " for Mac", on every read.
QString appNameWithForAppendix();

// "CFBundleShortVersionString" and "CFBundleVersion"; a bundle without them
// as text is a packaging error and stops the process.
QString appVersionMain();
void setAppVersionMain(const QString &version);
QString appVersionSecondary();
void setAppVersionSecondary(const QString &version);

// The name rule above applied to any bundle.
QString appNameOfBundle(const ZEBBundle &bundle);

// Forgets the computed values so that the next read computes them again (tests).
void resetIdentityForTesting();

} // namespace NSApplication
