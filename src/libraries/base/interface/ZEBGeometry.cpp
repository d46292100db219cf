/*
 * Plane geometry on Qt's floating-point types, scaling of normalised boxes, a deadline on the
 * dispatch clock, and cursor helpers. The functions keep no state; the degree-based point helper
 * converts its angle and calls the radian one, and the box overloads for widgets and images reduce
 * to the one that takes a size. The cursor frame is read through XFixes when ZEB_HAVE_XFIXES is
 * defined; other builds report none.
 */
#include "libraries/base/interface/ZEBGeometry.h"

#include "platform/dispatch/ZEBDispatch.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cmath>
#include <numbers>

// Xlib's macros clash with Qt's names: its headers come after every Qt header.
#ifdef ZEB_HAVE_XFIXES
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#endif

namespace CGPoint {

double distance(const QPointF &a, const QPointF &b)
{
    return std::hypot(b.x() - a.x(), b.y() - a.y());
}

double angleOfLine(const QPointF &a, const QPointF &b)
{
    // From (0, 0) to (0, 5) this gives 90. Coinciding points give 0, because atan2(0, 0) is
    // defined as 0.
    return std::atan2(b.y() - a.y(), b.x() - a.x()) * 180.0 / std::numbers::pi;
}

QPointF point(const QPointF &from, double distance, double angle)
{
    return QPointF(from.x() + std::cos(angle) * distance, from.y() + std::sin(angle) * distance);
}

QPointF pointInDistance(const QPointF &from, double distance, double angle)
{
    return point(from, distance, angle * std::numbers::pi / 180.0);
}

} // namespace CGPoint

namespace CGRect {

QList<QPointF> intersectionPointsWithLine(const QRectF &rect, const QPointF &from, const QPointF &to)
{
    // A QRectF of negative width or height has right < left or bottom < top; sorting the sides
    // keeps the edge order below valid for it.
    const double minX = std::min(rect.left(), rect.right());
    const double maxX = std::max(rect.left(), rect.right());
    const double minY = std::min(rect.top(), rect.bottom());
    const double maxY = std::max(rect.top(), rect.bottom());
    const QPointF edges[4][2] = {{{minX, minY}, {maxX, minY}},
                                 {{maxX, minY}, {maxX, maxY}},
                                 {{maxX, maxY}, {minX, maxY}},
                                 {{minX, maxY}, {minX, minY}}};
    auto cross = [](const QPointF &a, const QPointF &b) { return a.x() * b.y() - a.y() * b.x(); };
    const QPointF p = from;
    const QPointF r = to - from;
    QList<QPointF> points;
    for (const auto &edge : edges) {
        const QPointF q = edge[0];
        const QPointF s = edge[1] - edge[0];
        const double d = cross(r, s);
        // Solves p + t·r = q + u·s. A determinant near zero means the segment is parallel to the
        // edge or has no length, and dividing by it would be meaningless.
        if (std::abs(d) < 1e-5)
            continue;
        const double t = cross(q - p, s) / d;
        const double u = cross(q - p, r) / d;
        // For the rectangle (0, 0, 10, 10) and the segment (-5, 5) to (5, 5), the left edge gives
        // t = 0.5 and u = 0.5, hence the point (0, 5); the right edge gives t = 1.5 and is
        // dropped.
        if (t > 0 && t < 1 && u > 0 && u < 1)
            points.append(p + t * r);
    }
    return points;
}

} // namespace CGRect

namespace VNDetectedObjectObservationBounds {

QRectF bounds(const VNDetectedObjectObservation &observation, const QSizeF &size)
{
    const QRectF &box = observation.boundingBox;
    return QRectF(box.x() * size.width(), box.y() * size.height(), box.width() * size.width(),
                  box.height() * size.height());
}

QRectF bounds(const VNDetectedObjectObservation &observation, const QWidget *view)
{
    return bounds(observation, view ? QSizeF(view->size()) : QSizeF());
}

QRectF bounds(const VNDetectedObjectObservation &observation, const QImage &image)
{
    // An image of 200×100 pixels at ratio 2 counts as 100×50, so the box (0.5, 0, 0.5, 1) becomes
    // (50, 0, 50, 50).
    return bounds(observation, QSizeF(image.size()) / image.devicePixelRatio());
}

QRectF bounds(const VNDetectedObjectObservation &observation, const QPixmap &image)
{
    return bounds(observation, QSizeF(image.size()) / image.devicePixelRatio());
}

} // namespace VNDetectedObjectObservationBounds

namespace DispatchTime {

double in(double seconds)
{
    return ZEBDispatch::monotonicSeconds() + seconds;
}

} // namespace DispatchTime

namespace NSCursor {

QCursor bottomLeftTopRightCornerResizeCursor()
{
    return QCursor(Qt::SizeBDiagCursor);
}

QCursor topLeftBottomRightCornerResizeCursor()
{
    return QCursor(Qt::SizeFDiagCursor);
}

QCursor bottomCenterTopCenterEdgeResizeCursor()
{
    return QCursor(Qt::SizeVerCursor);
}

QCursor leftCenterRightCenterEdgeResizeCursor()
{
    return QCursor(Qt::SizeHorCursor);
}

std::optional<QRect> cursorFrame()
{
#ifdef ZEB_HAVE_XFIXES
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    // There is no display without a QGuiApplication or when Qt runs on a platform other than X11.
    if (!display)
        return std::nullopt;
    int eventBase = 0;
    int errorBase = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase))
        return std::nullopt;
    XFixesCursorImage *image = XFixesGetCursorImage(display);
    if (!image)
        return std::nullopt;
    // XFixes reports the hotspot's position, so the hotspot offset is subtracted to reach the
    // image's corner: (100, 80) with hotspot (4, 4) starts at (96, 76).
    const QRect frame(int(image->x) - int(image->xhot), int(image->y) - int(image->yhot), int(image->width),
                      int(image->height));
    // Xlib allocated the image and the caller must free it, after the frame has been copied out.
    XFree(image);
    return frame;
#else
    return std::nullopt;
#endif
}

} // namespace NSCursor
