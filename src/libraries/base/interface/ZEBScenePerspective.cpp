/*
 * Projects scene points onto a viewport: the scale at a point's depth comes first, then the offset
 * from the centre, with y flipped.
 */
#include "libraries/base/interface/ZEBScenePerspective.h"

#include <cmath>
#include <numbers>

double ZEBScenePerspective::scaleAt(double z, const QSizeF &viewport) const
{
    const double depth = distance - z;
    if (depth <= 0.05)
        return 0;
    // A 90 degree field of view and height 200 give focal 100; depth 2 then scales by 50.
    const double focal = (viewport.height() / 2.0) / std::tan(verticalFieldOfView * std::numbers::pi / 360.0);
    return focal / depth;
}

std::optional<QPointF> ZEBScenePerspective::project(const QVector3D &point, const QSizeF &viewport) const
{
    const double scale = scaleAt(point.z(), viewport);
    if (scale <= 0)
        return std::nullopt;
    return QPointF(viewport.width() / 2.0 + point.x() * scale, viewport.height() / 2.0 - point.y() * scale);
}
