#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

// Where windows open: on the screen they open on, whole. A window the
// program did not position is centred on that screen; one it did (a saved
// frame, a dialog over its parent) keeps its place as far as the screen
// allows. A window larger than the screen's free area shrinks to it (never
// below its minimum size), and where something must stick out, the title
// bar and the leading edge stay on the screen.
class ZEBWindowPlacement
{
public:
    // Places every window the application shows from now on, before the
    // desktop maps it, and corrects the place once the desktop told the
    // size of its frame.
    static void install();
    static void uninstall();
    static bool isInstalled();

    // Places one window now.
    static void place(QWidget *window);

    // The screen a window opens on: the one its own frame lies on when it
    // was positioned, else its parent's, else the one under the mouse, else
    // the primary one.
    static QScreen *screenForWindow(const QWidget *window);

    // The window geometry (without frame) that keeps the frame around it
    // inside the available area.
    static QRect placedGeometry(const QRect &geometry, const QMargins &frameMargins, const QRect &available,
                                bool centre, const QSize &minimumSize = QSize());
    // The frame the desktop puts around the window: its own once known, else
    // that of another window on show, else none.
    static QMargins frameMargins(const QWidget *window);
};
