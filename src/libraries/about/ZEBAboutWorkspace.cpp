/*
 * Opens links and beeps through the desktop unless a replacement function has been stored. The
 * replacements sit in function-local statics, empty at first and shared by the whole process.
 */
#include "libraries/about/ZEBAboutWorkspace.h"

#include <QApplication>
#include <QDesktopServices>

namespace {

std::function<bool(const QUrl &)> &opener()
{
    static std::function<bool(const QUrl &)> fn;
    return fn;
}

std::function<void()> &beeper()
{
    static std::function<void()> fn;
    return fn;
}

} // namespace

namespace ZEBAboutWorkspace {

bool openURL(const QUrl &url)
{
    // Checked before the replacement too, which therefore never sees an invalid link.
    if (!url.isValid())
        return false;
    if (opener())
        return opener()(url);
    return QDesktopServices::openUrl(url);
}

void beep()
{
    if (beeper())
        beeper()();
    else
        QApplication::beep();
}

void setURLOpenerForTesting(std::function<bool(const QUrl &)> fn)
{
    opener() = std::move(fn);
}

void setBeepForTesting(std::function<void()> fn)
{
    beeper() = std::move(fn);
}

} // namespace ZEBAboutWorkspace
