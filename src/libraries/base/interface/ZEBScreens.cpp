/*
 * Answers which screens exist, which one holds a point, a rectangle or a number, and how
 * coordinates flip vertically or turn a quarter. Lookups go through one current provider, Qt's
 * unless another is installed, and nothing is cached, so a call sees the screens as they are at
 * that moment. The list's order matters: searches return the first match, and the flips measure
 * against the first screen's height. A search that finds nothing gives an empty optional.
 */
#include "libraries/base/interface/ZEBScreens.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QCursor>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtEndian>

#include <cmath>

namespace {

class QtScreenProvider : public ZEBScreenProvider
{
public:
    QList<ZEBScreen> screens() const override
    {
        // The primary goes in first and is skipped in the loop, so it appears once and the flips
        // can count on its place in front.
        QList<ZEBScreen> result;
        QScreen *primary = QGuiApplication::primaryScreen();
        if (primary)
            result.append(from(primary));
        for (QScreen *screen : QGuiApplication::screens()) {
            if (screen != primary)
                result.append(from(screen));
        }
        return result;
    }

    std::optional<ZEBScreen> mainScreen() const override
    {
        // An active window without a native handle has no screen to ask, so the focus window is
        // tried next and the primary screen last.
        QScreen *screen = nullptr;
        if (QWidget *active = QApplication::activeWindow(); active && active->windowHandle())
            screen = active->windowHandle()->screen();
        else if (QWindow *focus = QGuiApplication::focusWindow())
            screen = focus->screen();
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return std::nullopt;
        return from(screen);
    }

    QPointF mouseLocation() const override { return QCursor::pos(); }

private:
    static ZEBScreen from(QScreen *screen) { return ZEBScreen{screen->name(), QRectF(screen->geometry())}; }
};

// Hands out a reference to the pointer itself, so that setProvider can assign through it; null
// stands for Qt's provider.
const ZEBScreenProvider *&installedProvider()
{
    static const ZEBScreenProvider *installed = nullptr;
    return installed;
}

QRectF grown(const QRectF &frame)
{
    return frame.adjusted(-2, -2, 2, 2);
}

// QRectF::contains leaves out nothing on the far edges; the platform's test
// counts the far edges out, so use half-open intervals.
bool holds(const QRectF &frame, const QPointF &point)
{
    // With two 1920 px wide screens side by side, x = 1920 belongs to the right one alone, so a
    // point on a shared edge doesn't match both.
    return point.x() >= frame.left() && point.x() < frame.right() && point.y() >= frame.top()
           && point.y() < frame.bottom();
}

QRectF flippedAgainstFirstScreen(const QRectF &rect)
{
    const auto screens = NSScreen::screens();
    if (screens.isEmpty())
        return rect;
    // With a height of 1080, a rectangle at y = 100 that is 200 high moves to 1080 − 100 − 200 =
    // 780; flipping that gives 100 again.
    const double height = screens.first().frame.height();
    return QRectF(rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height());
}

} // namespace

std::optional<quint32> ZEBScreen::displayID() const
{
    if (name.isEmpty())
        return std::nullopt;
    // Not qHash: its seed changes from run to run.
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256);
    // Reading the first four bytes in a fixed order keeps the number equal on every processor: 12
    // 34 56 78 gives 0x12345678.
    return qFromBigEndian<quint32>(digest.constData());
}

bool ZEBScreen::isBuiltIn() const
{
    // The name must start with the prefix, so eDP-1 counts and DP-1 doesn't.
    for (const char *prefix : {"eDP", "LVDS", "DSI"}) {
        if (name.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

namespace NSScreen {

const ZEBScreenProvider &provider()
{
    static const QtScreenProvider qtProvider;
    return installedProvider() ? *installedProvider() : qtProvider;
}

void setProvider(const ZEBScreenProvider *newProvider)
{
    installedProvider() = newProvider;
}

QList<ZEBScreen> screens()
{
    return provider().screens();
}

std::optional<ZEBScreen> mainScreen()
{
    return provider().mainScreen();
}

std::optional<ZEBScreen> screenContainingMouseCursor(bool fallbackToMain, bool)
{
    const auto all = screens();
    const QPointF mouse = provider().mouseLocation();
    for (const ZEBScreen &screen : all) {
        if (holds(screen.frame, mouse))
            return screen;
    }
    if (fallbackToMain)
        return mainScreen();
    // The padded search is the last resort whatever the caller asked.
    const QPointF again = provider().mouseLocation();
    // A mouse at x = 1921 beside a lone 1920 px wide screen still matches here, because the grown
    // frame ends at 1922.
    for (const ZEBScreen &screen : all) {
        if (holds(grown(screen.frame), again))
            return screen;
    }
    return std::nullopt;
}

std::optional<ZEBScreen> screenContaining(const QPointF &point, bool fallbackToMain, bool addingPadding)
{
    for (const ZEBScreen &screen : screens()) {
        if (holds(addingPadding ? grown(screen.frame) : screen.frame, point))
            return screen;
    }
    if (fallbackToMain)
        return mainScreen();
    return std::nullopt;
}

std::optional<ZEBScreen> screenContaining(const QRectF &frame)
{
    for (const ZEBScreen &screen : screens()) {
        if (screen.frame.contains(frame))
            return screen;
    }
    return std::nullopt;
}

std::optional<ZEBScreen> builtIn()
{
    for (const ZEBScreen &screen : screens()) {
        if (screen.isBuiltIn())
            return screen;
    }
    return std::nullopt;
}

std::optional<ZEBScreen> screen(quint32 displayID)
{
    // A screen without a name has an empty displayID, which equals no number, so it can't be found
    // here, not even with 0.
    for (const ZEBScreen &candidate : screens()) {
        if (candidate.displayID() == displayID)
            return candidate;
    }
    return std::nullopt;
}

std::optional<QPointF> topLeftBasedScreenPoint(const QPointF &point)
{
    const auto all = screens();
    if (all.isEmpty())
        return std::nullopt;
    return QPointF(point.x(), all.first().frame.height() - point.y());
}

} // namespace NSScreen

namespace CGRect {

QRectF convertFromScreenCaptureRect(const QRectF &rect)
{
    return flippedAgainstFirstScreen(rect);
}

QRectF convertToScreenCaptureRect(const QRectF &rect)
{
    return flippedAgainstFirstScreen(rect);
}

QRectF rounded(const QRectF &rect, bool x, bool y, bool w, bool h)
{
    // Position and size are rounded apart, so the far edge can shift: x = 0.4 with width 10.4 ends
    // at 10 instead of 10.8.
    return QRectF(x ? std::round(rect.x()) : rect.x(), y ? std::round(rect.y()) : rect.y(),
                  w ? std::round(rect.width()) : rect.width(), h ? std::round(rect.height()) : rect.height());
}

QRectF rotated(const QRectF &rect, NSImage::ImageRotation rotation, const QSizeF &containmentSize)
{
    // containmentSize is the area before the turn. In an area of 100 × 50, the rectangle at (10,
    // 5) sized 20 × 10 lands at (35, 10) counterclockwise and at (5, 70) otherwise, sized 10 × 20
    // both times.
    if (rotation == NSImage::ImageRotation::counterClockwise)
        return QRectF(containmentSize.height() - (rect.y() + rect.height()), rect.x(), rect.height(), rect.width());
    return QRectF(rect.y(), containmentSize.width() - (rect.x() + rect.width()), rect.height(), rect.width());
}

} // namespace CGRect
