#pragma once

#include <QList>
#include <QString>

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

} // namespace ZEBApplicationRegistry
