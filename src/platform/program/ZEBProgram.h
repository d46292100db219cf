#pragma once

#include <QLoggingCategory>

// Progress notes that only a developer follows ("synced all downloads", a
// window controller going away). Off unless asked for, like the debug and info
// messages of every corvane.* category once silenceChatter() ran.
Q_DECLARE_LOGGING_CATEGORY(lcTrace)

// What every Corvane program does with its command line and its log before
// it builds anything.
namespace ZEBProgram {

// Whether any argument is -h or --help. Read from argv before an application
// object exists, so that asking for help opens no display, bus or store.
bool helpRequested(int argc, char **argv);

// Writes the usage to standard output.
void printUsage(const char *usage);

// Our own debug and info messages stay silent unless QT_LOGGING_RULES (or a
// logging configuration file named by QT_LOGGING_CONF) asks for them, e.g.
// QT_LOGGING_RULES="corvane.*.debug=true;corvane.*.info=true". Warnings stay on.
void silenceChatter();

// A write past the file-size limit (ulimit -f) would end the program with
// SIGXFSZ; ignored, that write fails with EFBIG instead, and only the file
// that hit the limit fails, as on a full disk. Call it first thing in main.
void ignoreFileSizeLimitSignal();

} // namespace ZEBProgram
