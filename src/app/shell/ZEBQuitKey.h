#pragma once

class QAction;

// The Quit command's key in every window of the app, not only in those whose
// menu bar holds the command: each window, once shown, carries the action, so
// its key works wherever the user is (Preferences, the rule editor, About).
// Questions and sheets do not: they are answered, not quit from.
namespace ZEBQuitKey {

void install(QAction *quit);

} // namespace ZEBQuitKey
