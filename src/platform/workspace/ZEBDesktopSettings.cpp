/*
 * Finds the command for the notification settings by matching the names in XDG_CURRENT_DESKTOP
 * against a fixed table and taking the first entry whose program is installed. The environment and
 * PATH are read again on each call; just the table is kept.
 */
#include "platform/workspace/ZEBDesktopSettings.h"

#include <QStandardPaths>

#include <vector>

namespace {

struct Page
{
    const char *desktop; // one name of XDG_CURRENT_DESKTOP
    QStringList command; // the program first; tried in order, the first one installed wins
};

// Each desktop's notification settings as its own settings programs open them.
const std::vector<Page> &notificationPages()
{
    // Order matters among entries of the same desktop: for KDE, kcmshell6 is tried before
    // kcmshell5, and the systemsettings programs come after both. Every command needs at least one
    // element, because the lookup calls first() on it.
    static const std::vector<Page> pages = {
        {"GNOME", {QStringLiteral("gnome-control-center"), QStringLiteral("notifications")}},
        {"KDE", {QStringLiteral("kcmshell6"), QStringLiteral("kcm_notifications")}},
        {"KDE", {QStringLiteral("kcmshell5"), QStringLiteral("kcm_notifications")}},
        {"KDE", {QStringLiteral("systemsettings"), QStringLiteral("kcm_notifications")}},
        {"KDE", {QStringLiteral("systemsettings5"), QStringLiteral("kcm_notifications")}},
        {"X-Cinnamon", {QStringLiteral("cinnamon-settings"), QStringLiteral("notifications")}},
        {"XFCE", {QStringLiteral("xfce4-notifyd-config")}},
        {"MATE", {QStringLiteral("mate-notification-properties")}},
        {"LXQt", {QStringLiteral("lxqt-config-notificationd")}},
    };
    return pages;
}

} // namespace

std::optional<QStringList> ZEBDesktopSettings::notificationSettingsCommand()
{
    // A colon-separated list, most specific first ("ubuntu:GNOME").
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // The desktop's order outranks the table's. For "ubuntu:GNOME" no page matches "ubuntu", so
    // the GNOME entry is tried next.
    for (const QString &desktop : desktops) {
        for (const Page &page : notificationPages()) {
            if (desktop.compare(QLatin1String(page.desktop), Qt::CaseInsensitive) != 0)
                continue;
            const QString program = QStandardPaths::findExecutable(page.command.first());
            if (program.isEmpty())
                continue;
            QStringList argv = page.command;
            // The path just found replaces the bare name, so the program started is the one that
            // was checked.
            argv.first() = program;
            return argv;
        }
    }
    return std::nullopt;
}
