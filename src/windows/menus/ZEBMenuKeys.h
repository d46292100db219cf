#pragma once

#include <QKeySequence>

// The keys of the entries that several menus show (the popover's gear menu,
// the tray menu, the app menu of the windows): every menu and every window
// that offers such an entry takes its key from here, so the key a menu shows
// is the key that works. Fixed sequences, not the platform's standard keys:
// the desktop's own scheme has no Preferences key on most Linux desktops.
namespace ZEBMenuKeys {

QKeySequence preferences();
QKeySequence devicesWindow();
QKeySequence quit();

} // namespace ZEBMenuKeys
