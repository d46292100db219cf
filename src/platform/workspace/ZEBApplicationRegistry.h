#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The desktop's registered applications (GIO over the XDG .desktop files and
// mimeapps.list). Content types are MIME types; links go by
// "x-scheme-handler/<scheme>".
struct ZEBApplicationInfo
{
    QString desktopFile;  // absolute path of the .desktop file
    QString name;         // its Name, localized
    QString iconName;     // a theme icon name or an absolute path; may be empty
    QString program;      // the program Exec starts, made absolute through PATH when possible
};

namespace ZEBApplicationRegistry {

std::optional<ZEBApplicationInfo> defaultApplicationForType(const QString &contentType);
// Every application registered for the type (the default among them), in the
// desktop's order.
QList<ZEBApplicationInfo> applicationsForType(const QString &contentType);
// Every application the desktop shows in its menus, in GIO's order.
QList<ZEBApplicationInfo> allApplications();
// The handler of links with this scheme (any case).
std::optional<ZEBApplicationInfo> defaultApplicationForURIScheme(const QString &scheme);
// The MIME types a .desktop file says it opens; nothing when GIO cannot
// read it as an application entry.
std::optional<QStringList> supportedTypesOfApplication(const QString &desktopFile);
// Starts the .desktop file's application with these links. GIO expands its
// Exec line into an argument list; no shell is involved. False when the
// entry cannot be read or its program not started.
bool launchApplicationWithURIs(const QString &desktopFile, const QStringList &uris);

} // namespace ZEBApplicationRegistry
