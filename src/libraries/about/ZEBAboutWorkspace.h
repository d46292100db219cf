#pragma once

#include <QUrl>

#include <functional>

// How the About window and the tip jar hand links to the desktop and beep.
// Tests swap both to see what would have happened.
namespace ZEBAboutWorkspace {

// True when the desktop took the link (false: no handler, e.g. no mail client).
bool openURL(const QUrl &url);
void beep();

// nullptr-equivalent (an empty function) restores the desktop's behaviour.
void setURLOpenerForTesting(std::function<bool(const QUrl &)> opener);
void setBeepForTesting(std::function<void()> beep);

} // namespace ZEBAboutWorkspace
