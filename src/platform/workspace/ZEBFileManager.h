#pragma once

#include <QString>

#include <functional>

namespace ZEBFileManager {

// Asks the file manager (org.freedesktop.FileManager1) to show the item
// selected; opens its folder when no file manager answers. `handedOver` runs
// on the calling thread once the item went to one or the other (at most the
// bus's 3 s time limit later), so a process about to end can wait for it.
void revealItem(const QString &path, std::function<void()> handedOver = {});

} // namespace ZEBFileManager
