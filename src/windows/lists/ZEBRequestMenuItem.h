#pragma once

#include "windows/menus/ZEBMenuItem.h"

class ZEBDownload;

// The entry of a saved link in the menus that hand it to a computer: its
// name over its host, with the icon of its file type, the link as shown being
// its text and tool tip; when the name reads as nothing, the link alone.
// Whatever the name and link hold, the entry has a title to read.
namespace ZEBRequestMenuItem {

ZEBMenuItem *make(const ZEBDownload &request, ZEBMenuItem::ActionHandler actionHandler, QObject *parent);

} // namespace ZEBRequestMenuItem
