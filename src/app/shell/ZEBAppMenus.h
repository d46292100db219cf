#pragma once

class QMenuBar;

// The app's own menus in a main window's menu bar, ahead of the ones the
// windows share: the app menu (add download, preferences, quit) and Edit
// (undo and redo of the main window's undo manager).
namespace ZEBAppMenus {

// Adds them once per menu bar (object names tell them apart).
void installIn(QMenuBar *menuBar);

} // namespace ZEBAppMenus
