#pragma once

#include <QIcon>
#include <QString>

// The pictures the rules windows show for an action.
namespace ZEBRuleIcons {

// An application's icon from its desktop entry's Icon (a theme name or a
// file), a script's from the theme; a generic program icon otherwise.
QIcon iconForTarget(const QString &path);
// Shown where an action's program or Shortcut is missing.
QIcon cautionIcon();
// Shown while a Shortcut's icon is on its way.
QIcon placeholderIcon();

} // namespace ZEBRuleIcons
