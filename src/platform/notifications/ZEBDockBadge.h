#pragma once

#include <QDBusConnection>
#include <QString>

// The count on the app's launcher icon. Docks that follow the Unity launcher
// protocol show it; the text itself is kept here, so it is known even where no
// dock shows it.
class ZEBDockBadge
{
public:
    ZEBDockBadge() = delete;

    static QString badgeLabel();
    // A decimal count, or empty to remove the badge.
    static void setBadgeLabel(const QString &label);

    // The launcher entry's D-Bus object path and app URI (for tests and docks).
    static QString objectPath();
    static QString appURI();
    // Which bus the badge is announced on; the session bus unless a test says otherwise.
    static void setConnectionForTesting(const QDBusConnection &connection);
};
