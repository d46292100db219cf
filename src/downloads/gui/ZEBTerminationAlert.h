#pragma once

#include <functional>

// The warning the app shows when the user quits while downloads run or wait.
namespace ZEBTerminationAlert {

// Shows the warning, modal for the whole app, and returns at once: whatever
// asked may be a menu's action, which must be over before anything closes
// its menu. `answered` runs once, later: true when the user pressed "Quit
// Anyway", false for "Don't Quit", Escape or a close without an answer.
void open(std::function<void(bool quitAnyway)> answered);
// Closes the warning when it is open; its answer is then "don't quit".
void dismiss();
bool isOpen();
// Makes the download engine ask through open(); the app calls it at launch.
void install();

} // namespace ZEBTerminationAlert
