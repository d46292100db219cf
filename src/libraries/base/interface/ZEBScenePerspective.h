#pragma once

#include <QPointF>
#include <QSizeF>
#include <QVector3D>

#include <optional>

// The one fixed camera the kit's 3-D overlays are drawn through: it sits on
// the z axis at `distance`, looks at the origin with y up, and shows a
// vertical field of view of 60° across the widget's height.
struct ZEBScenePerspective {
    double distance = 6.0;
    double verticalFieldOfView = 60.0; // degrees

    // Widget coordinates (y down) of a scene point; none behind the camera.
    std::optional<QPointF> project(const QVector3D &point, const QSizeF &viewport) const;
    // Widget pixels per scene unit at depth z.
    double scaleAt(double z, const QSizeF &viewport) const;
};
