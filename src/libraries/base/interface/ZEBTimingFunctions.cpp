/*
 * Builds QEasingCurve values for five named timings. Each public function hands two control points
 * to bezier(), which fixes the end at (1, 1), since a spline curve starts at (0, 0) and has to end
 * there.
 */
#include "libraries/base/interface/ZEBTimingFunctions.h"

#include <QPointF>

namespace CAMediaTimingFunction {

namespace {

QEasingCurve bezier(qreal x1, qreal y1, qreal x2, qreal y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

} // namespace

QEasingCurve linear()
{
    return bezier(0, 0, 1, 1);
}

QEasingCurve easeIn()
{
    return bezier(0.42, 0, 1, 1);
}

QEasingCurve easeOut()
{
    return bezier(0, 0, 0.58, 1);
}

QEasingCurve easeInOut()
{
    return bezier(0.42, 0, 0.58, 1);
}

QEasingCurve defaultTiming()
{
    return bezier(0.25, 0.1, 0.25, 1);
}

} // namespace CAMediaTimingFunction
