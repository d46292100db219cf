#pragma once

#include <QString>

namespace ZEBFileManager {

// Asks the file manager (org.freedesktop.FileManager1) to show the item
// selected; opens its folder when no file manager answers.
void revealItem(const QString &path);

} // namespace ZEBFileManager
