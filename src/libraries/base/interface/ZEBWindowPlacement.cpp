/*
 * Positions top-level windows through an event filter on the application object. On Show,
 * placeWindow() picks the screen and frame margins and lets placedGeometry(), which is pure
 * arithmetic, work out the rectangle. A dynamic property on the window carries the centring
 * decision to its first paint, where the same steps run again with the real frame. place() takes
 * the same path for a single window without the follow-up.
 */
#include "libraries/base/interface/ZEBWindowPlacement.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// Set from a window's show until its first paint: 1 when it kept its
// place, 2 when it was centred.
const char kFollowUp[] = "zebPlacementFollowUp";

void placeWindow(QWidget *window, bool centre);

// Compares the exact window type, so popups, tool windows, tooltips and splash screens are left
// where they are.
bool isPlacedWindow(const QWidget *widget)
{
    if (!widget || !widget->isWindow())
        return false;
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

class PlacementFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees the events of the application's objects, so the cheap type test comes
        // first. It returns false throughout, so that the widget still receives its event.
        if (event->type() != QEvent::Show && event->type() != QEvent::Paint)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!isPlacedWindow(widget))
            return false;
        if (event->type() == QEvent::Show) {
            // A spontaneous show comes from the window system, for example when a minimised window
            // is restored, and must not move the window.
            if (!event->spontaneous()) {
                // Read before placing, because setGeometry() sets WA_Moved and the window would
                // then look as if the program had positioned it. The follow-up value keeps the
                // answer for the first paint.
                const bool centre = !widget->testAttribute(Qt::WA_Moved);
                placeWindow(widget, centre);
                if (!(widget->windowFlags() & Qt::FramelessWindowHint))
                    widget->setProperty(kFollowUp, centre ? 2 : 1);
            }
            return false;
        }
        // The first paint comes once the desktop has framed and mapped the
        // window: place it again, once, with the real frame. Later moves and
        // resizes are the user's.
        const int followUp = widget->property(kFollowUp).toInt();
        if (followUp) {
            // An invalid QVariant removes the property. It goes before the window is placed, so a
            // paint caused by the new geometry does not place it again.
            widget->setProperty(kFollowUp, QVariant());
            const QWindow *handle = widget->windowHandle();
            if (handle && !handle->frameMargins().isNull())
                placeWindow(widget, followUp == 2);
        }
        return false;
    }
};

// Becomes null when the application object deletes the filter, so isInstalled() stays right and
// install() can run again.
QPointer<PlacementFilter> g_filter;

void placeWindow(QWidget *window, bool centre)
{
    if (!isPlacedWindow(window) || window->isFullScreen() || window->isMaximized() || window->isMinimized())
        return;
    QScreen *screen = ZEBWindowPlacement::screenForWindow(window);
    if (!screen)
        return;
    const QRect geometry = window->geometry();
    const QRect placed = ZEBWindowPlacement::placedGeometry(geometry, ZEBWindowPlacement::frameMargins(window),
                                                            screen->availableGeometry(), centre,
                                                            window->minimumSize());
    // An unchanged rectangle is still set while WA_Moved is missing, because that marks the
    // position as explicit instead of leaving it to the desktop.
    if (placed == geometry && window->testAttribute(Qt::WA_Moved))
        return;
    window->setGeometry(placed);
}

} // namespace

void ZEBWindowPlacement::install()
{
    // Does nothing before the application object exists or when the filter is already in place.
    if (g_filter || !qApp)
        return;
    g_filter = new PlacementFilter(qApp);
    qApp->installEventFilter(g_filter);
}

void ZEBWindowPlacement::uninstall()
{
    // Destroying a QObject also takes it off the objects it filters.
    delete g_filter.data();
}

bool ZEBWindowPlacement::isInstalled()
{
    return !g_filter.isNull();
}

QScreen *ZEBWindowPlacement::screenForWindow(const QWidget *window)
{
    // screenAt() gives null when the centre lies on no screen, as with a frame saved on a monitor
    // since unplugged; the search then goes on below.
    if (window && window->testAttribute(Qt::WA_Moved)) {
        if (QScreen *screen = QGuiApplication::screenAt(window->geometry().center()))
            return screen;
    }
    if (window && window->parentWidget()) {
        const QWidget *parent = window->parentWidget()->window();
        if (parent && parent->isVisible()) {
            if (QScreen *screen = QGuiApplication::screenAt(parent->geometry().center()))
                return screen;
        }
    }
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

QMargins ZEBWindowPlacement::frameMargins(const QWidget *window)
{
    if (!window || (window->windowFlags() & Qt::FramelessWindowHint))
        return {};
    if (const QWindow *handle = window->windowHandle(); handle && !handle->frameMargins().isNull())
        return handle->frameMargins();
    // Not framed yet: the desktop's frame is that of its other windows.
    for (const QWidget *other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || !isPlacedWindow(other)
            || (other->windowFlags() & Qt::FramelessWindowHint))
            continue;
        if (const QWindow *handle = other->windowHandle(); handle && !handle->frameMargins().isNull())
            return handle->frameMargins();
    }
    return {};
}

QRect ZEBWindowPlacement::placedGeometry(const QRect &geometry, const QMargins &margins, const QRect &available,
                                         bool centre, const QSize &minimumSize)
{
    if (!available.isValid())
        return geometry;
    const int horizontal = margins.left() + margins.right();
    const int vertical = margins.top() + margins.bottom();
    // The minimum size wins over the screen. With 1000 available and margins of 5 and 5, a width
    // of 1200 becomes 990, or 1100 if that is the minimum. The default QSize() is -1 by -1 and has
    // no effect.
    const int width = std::max(std::min(geometry.width(), available.width() - horizontal), minimumSize.width());
    const int height = std::max(std::min(geometry.height(), available.height() - vertical), minimumSize.height());
    int x = geometry.x();
    int y = geometry.y();
    if (centre) {
        // Centres the window with its frame, then steps over the left margin: 1000 available,
        // width 400 and margins of 10 and 10 give 290 + 10 = 300.
        x = available.x() + (available.width() - width - horizontal) / 2 + margins.left();
        y = available.y() + (available.height() - height - vertical) / 2 + margins.top();
    }
    // Right and bottom first, so that the left edge and the title bar win.
    x = std::min(x, available.x() + available.width() - margins.right() - width);
    y = std::min(y, available.y() + available.height() - margins.bottom() - height);
    // For a width of 1100 on a screen 1000 wide with margins of 5, the right edge asks for x =
    // -105 and this line brings it back to 5, so the excess sticks out on the right.
    x = std::max(x, available.x() + margins.left());
    y = std::max(y, available.y() + margins.top());
    return {x, y, width, height};
}

void ZEBWindowPlacement::place(QWidget *window)
{
    // Placing sets WA_Moved, so a second call keeps the window's position instead of centring it
    // again.
    if (window)
        placeWindow(window, !window->testAttribute(Qt::WA_Moved));
}
