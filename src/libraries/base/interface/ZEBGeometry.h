#pragma once

#include <QCursor>
#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <optional>

class QImage;
class QPixmap;
class QWidget;

namespace CGPoint {

double distance(const QPointF &a, const QPointF &b);
// atan2(b − a) in degrees, −180…180.
double angleOfLine(const QPointF &a, const QPointF &b);
// The point `distance` away from `from` at `angle` RADIANS.
QPointF point(const QPointF &from, double distance, double angle);
// The point `distance` away from `from` at `angle` DEGREES (the unit of angleOfLine).
QPointF pointInDistance(const QPointF &from, double distance, double angle);

} // namespace CGPoint

namespace CGRect {

// Where the segment from → to crosses the rectangle's edges, one point at most
// per edge in the order bottom (minY), right, top (maxY), left. Touching an
// edge at a segment's end or passing exactly through a corner adds nothing.
QList<QPointF> intersectionPointsWithLine(const QRectF &rect, const QPointF &from, const QPointF &to);

} // namespace CGRect

// A detected object's box, normalised to 0…1 with its origin at the lower left.
struct VNDetectedObjectObservation {
    QRectF boundingBox;
};

namespace VNDetectedObjectObservationBounds {
// The box scaled to the size, not flipped (it keeps the lower-left origin).
QRectF bounds(const VNDetectedObjectObservation &observation, const QSizeF &size);
QRectF bounds(const VNDetectedObjectObservation &observation, const QWidget *view);
// In points: the image's pixel size divided by its device pixel ratio.
QRectF bounds(const VNDetectedObjectObservation &observation, const QImage &image);
QRectF bounds(const VNDetectedObjectObservation &observation, const QPixmap &image);
} // namespace VNDetectedObjectObservationBounds

namespace Range {
// Half-open ranges: touching ranges do not intersect; an empty range strictly
// inside the other does.
template<class T>
bool intersects(T lower, T upper, T otherLower, T otherUpper)
{
    return lower < otherUpper && otherLower < upper;
}
} // namespace Range

namespace DispatchTime {
// The dispatch clock's time `seconds` from now (monotonic seconds).
double in(double seconds);
} // namespace DispatchTime

namespace NSCursor {
QCursor bottomLeftTopRightCornerResizeCursor();
QCursor topLeftBottomRightCornerResizeCursor();
QCursor bottomCenterTopCenterEdgeResizeCursor();
QCursor leftCenterRightCenterEdgeResizeCursor();
// The frame of the mouse cursor on screen in the X server's pixels (top-left
// origin). None where the windowing system does not tell (Wayland, offscreen).
std::optional<QRect> cursorFrame();
} // namespace NSCursor
