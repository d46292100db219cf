#pragma once

#include "model/ZEBDeviceType.h"

#include <QImage>
#include <QSizeF>
#include <QString>

// Pictures of the user's devices, picked by model family: full-colour icons
// trimmed of their transparent margins and fitted to a size, and monochrome
// template icons (QImage text "template" = "1") for sidebars and compact rows.
// Both are cached for the life of the process. Use from one thread at a time.
namespace ZEBHostCategory {

QImage deviceIconForType(quint64 deviceType, double longestSide, bool pad);
QImage templateMacIconForType(quint64 deviceType);

// A trimmed, fitted and optionally padded copy; a null image for a null image.
// An image without alpha channel is returned unchanged. targetSize with a
// non-positive side means "no target".
QImage imageWithAlphaEdgesTrimmedFromImage(const QImage &image, const QSizeF &resizeTo, bool trimAllAlpha,
                                           bool returnedImageShouldBePadded);

// The bundled picture standing for a device type identifier; null when there is none.
QImage iconForDeviceTypeIdentifier(const QString &typeIdentifier);

} // namespace ZEBHostCategory
