#pragma once

#include <QStringList>

#include <optional>

// The running desktop's own settings pages, where it has them.
namespace ZEBDesktopSettings {

// The argument list that opens the desktop's page of notification settings:
// the desktop is named by XDG_CURRENT_DESKTOP and its settings program must be
// on PATH. Nothing when this desktop has no such page this app knows.
std::optional<QStringList> notificationSettingsCommand();

} // namespace ZEBDesktopSettings
