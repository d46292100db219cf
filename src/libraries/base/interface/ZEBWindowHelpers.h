#pragma once

#include <QtGlobal>

class QWidget;

// The platform's window-level keys, in the platform's order.
enum class CGWindowLevelKey {
    base, minimum, desktop, backstopMenu, normalWindow, floatingWindow, tornOffMenu, dock, mainMenu, status,
    modalPanel, popUpMenu, dragging, screenSaver, maximumWindow, overlay, help, utility, desktopIcon, cursor,
    assistiveTechHigh
};

namespace NSWindow {

// A window level is the platform's number; above normal (0) means the window
// stays on top, which is the only distinction an X11/Wayland desktop keeps.
qint32 nswindowLevel(qint32 rawValue);
qint32 windowLevelFor(CGWindowLevelKey key);
// Keeps the window above others for a level above normal, clears that otherwise.
void setWindowLevel(QWidget *window, CGWindowLevelKey key);
void setWindowLevel(QWidget *window, qint32 level);
qint32 windowLevel(const QWidget *window);

// Whether the mouse is inside the window's frame.
bool mouseIsInsideWindow(const QWidget *window);
// Whether the mouse is inside `view` (a widget of `window`).
bool mouseIsIn(const QWidget *window, const QWidget *view);

} // namespace NSWindow
