#pragma once

#include "libraries/base/interface/ZEBImageRotation.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

// A screen as the kit sees it: its connector name and its frame in global
// coordinates (Qt's: origin at the top left of the primary screen, y down).
struct ZEBScreen {
    QString name;
    QRectF frame;

    // A number that stays the same for the same connector across runs: the
    // first 32 bits of the name's SHA-256. None for a screen without a name.
    std::optional<quint32> displayID() const;
    // Laptop panels: eDP, LVDS and DSI connectors.
    bool isBuiltIn() const;
    bool operator==(const ZEBScreen &) const = default;
};

// Where the screens come from; tests install fake ones.
class ZEBScreenProvider
{
public:
    virtual ~ZEBScreenProvider() = default;
    // The first is the primary screen (the one with the menu bar or panel).
    virtual QList<ZEBScreen> screens() const = 0;
    // The screen of the active window, else the primary one; none without screens.
    virtual std::optional<ZEBScreen> mainScreen() const = 0;
    virtual QPointF mouseLocation() const = 0;
};

namespace NSScreen {

// The installed provider (Qt's screens unless a test installed another;
// nullptr restores Qt's). The caller keeps ownership.
const ZEBScreenProvider &provider();
void setProvider(const ZEBScreenProvider *provider);

QList<ZEBScreen> screens();
std::optional<ZEBScreen> mainScreen();

// The first screen under the mouse; else the main screen with
// `fallbackToMain`; else the first whose frame grown by 2 px holds the mouse.
std::optional<ZEBScreen> screenContainingMouseCursor(bool fallbackToMain, bool addingPadding);
// The first screen whose frame (grown by 2 px with `addingPadding`) holds the
// point; else the main screen with `fallbackToMain`.
std::optional<ZEBScreen> screenContaining(const QPointF &point, bool fallbackToMain, bool addingPadding);
// The first screen whose frame holds the whole rectangle.
std::optional<ZEBScreen> screenContaining(const QRectF &frame);
std::optional<ZEBScreen> builtIn();
std::optional<ZEBScreen> screen(quint32 displayID);
// The point with y counted the other way against the first screen's height.
std::optional<QPointF> topLeftBasedScreenPoint(const QPointF &point);

} // namespace NSScreen

namespace CGRect {

// The rectangle flipped against the first screen (y = height − y − h), the
// same formula both ways. Without any screen the rectangle comes back as is.
QRectF convertFromScreenCaptureRect(const QRectF &rect);
QRectF convertToScreenCaptureRect(const QRectF &rect);
// The chosen components rounded to whole numbers, halves away from zero.
QRectF rounded(const QRectF &rect, bool x, bool y, bool w, bool h);
// Where the rectangle lies after the whole containing area is turned a quarter.
QRectF rotated(const QRectF &rect, NSImage::ImageRotation rotation, const QSizeF &containmentSize);

} // namespace CGRect
