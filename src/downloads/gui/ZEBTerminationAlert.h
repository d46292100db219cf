#pragma once

// The warning the app shows when the user quits while downloads run or wait.
namespace ZEBTerminationAlert {

// Shows the modal warning; true when the user chose to quit anyway.
bool run();
// Closes the warning when it is open; run() then reports "don't quit".
void dismiss();
// Makes the download engine ask through run(); the app calls it at launch.
void install();

} // namespace ZEBTerminationAlert
