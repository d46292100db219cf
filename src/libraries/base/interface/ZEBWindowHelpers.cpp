/*
 * Maps window-level keys to numbers, applies a level to a window and tests where the mouse is.
 * setWindowLevel() stores the exact number in a dynamic property, because the stay-on-top flag can
 * only say on or off. windowLevel() reads that property back and falls back to the flag for
 * windows that were never given a level.
 */
#include "libraries/base/interface/ZEBWindowHelpers.h"

#include <QCursor>
#include <QWidget>

#include <limits>

namespace NSWindow {

qint32 nswindowLevel(qint32 rawValue)
{
    return rawValue;
}

qint32 windowLevelFor(CGWindowLevelKey key)
{
    // The lowest levels count up from the smallest 32-bit number: base is -2147483648, minimum
    // -2147483647, desktop -2147483627 and desktopIcon -2147483607.
    constexpr qint32 base = std::numeric_limits<qint32>::min();
    constexpr qint32 minimum = base + 1;
    constexpr qint32 desktop = minimum + 20;
    // The order of the keys is not the order of the levels: modalPanel is 8 but follows status,
    // which is 25. Compare the numbers, not the keys.
    switch (key) {
    case CGWindowLevelKey::base: return base;
    case CGWindowLevelKey::minimum: return minimum;
    case CGWindowLevelKey::desktop: return desktop;
    case CGWindowLevelKey::backstopMenu: return -20;
    case CGWindowLevelKey::normalWindow: return 0;
    case CGWindowLevelKey::floatingWindow: return 3;
    case CGWindowLevelKey::tornOffMenu: return 3;
    case CGWindowLevelKey::dock: return 20;
    case CGWindowLevelKey::mainMenu: return 24;
    case CGWindowLevelKey::status: return 25;
    case CGWindowLevelKey::modalPanel: return 8;
    case CGWindowLevelKey::popUpMenu: return 101;
    case CGWindowLevelKey::dragging: return 500;
    case CGWindowLevelKey::screenSaver: return 1000;
    case CGWindowLevelKey::maximumWindow: return std::numeric_limits<qint32>::max() - 16;
    case CGWindowLevelKey::overlay: return 102;
    case CGWindowLevelKey::help: return 200;
    case CGWindowLevelKey::utility: return 19;
    case CGWindowLevelKey::desktopIcon: return desktop + 20;
    case CGWindowLevelKey::cursor: return std::numeric_limits<qint32>::max() - 17;
    case CGWindowLevelKey::assistiveTechHigh: return 1500;
    }
    return 0;
}

void setWindowLevel(QWidget *window, CGWindowLevelKey key)
{
    setWindowLevel(window, windowLevelFor(key));
}

void setWindowLevel(QWidget *window, qint32 level)
{
    if (!window)
        return;
    // Stored before the early return, so a change from 3 to 8, which leaves the flag as it is, is
    // still remembered.
    window->setProperty("zeb_windowLevel", level);
    const bool onTop = level > 0;
    if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    // Changing window flags hides a shown window.
    const bool wasVisible = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (wasVisible)
        window->show();
}

qint32 windowLevel(const QWidget *window)
{
    if (!window)
        return 0;
    const QVariant stored = window->property("zeb_windowLevel");
    if (stored.isValid())
        return stored.toInt();
    return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? windowLevelFor(CGWindowLevelKey::floatingWindow)
                                                                     : 0;
}

bool mouseIsInsideWindow(const QWidget *window)
{
    // Both sides are in global coordinates, and the frame geometry includes the title bar.
    return window && window->window()->frameGeometry().contains(QCursor::pos());
}

bool mouseIsIn(const QWidget *window, const QWidget *view)
{
    if (!window || !view)
        return false;
    // rect() starts at (0, 0) of the view, so the global position is mapped into the view first.
    return view->rect().contains(view->mapFromGlobal(QCursor::pos()));
}

} // namespace NSWindow
