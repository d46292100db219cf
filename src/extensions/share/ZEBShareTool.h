#pragma once

#include <QStringList>

// The share tool as a program: opens the store the app uses, shows the window
// for the shared items and returns the process's exit status when it ends.
namespace ZEBShareTool {
int run(const QStringList &inputItems);
}
