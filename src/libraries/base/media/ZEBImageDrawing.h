#pragma once

#include "libraries/base/media/ZEBImage.h"

#include <QColor>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <optional>

class QPainter;

// New pictures redrawn from a picture: resized, fitted, filled, rotated,
// cropped, tinted, and the library's standard interface symbols.
namespace ZEBImageDrawing {

enum class ImageRotation { clockwise = 0, counterClockwise = 1 };
std::optional<ImageRotation> imageRotationFromRawValue(int rawValue);

// Pixels per point of the first representation (whole numbers), 1 with
// derez; none for a picture less than a point wide or without pixels.
std::optional<int> pixelDensity(const ZEBImage &image, bool derez);

// A fresh bitmap of `size` points (rounded) at the picture's density (1
// with derez), drawn by `drawing` in points with antialiasing off and smooth
// scaling on. None when the picture has no representation or the size is
// not finite.
std::optional<ZEBImage> useAsTemplateForNewImage(const ZEBImage &image, QSizeF size, bool derez,
                                                 const std::function<void(QPainter &)> &drawing);
// The picture redrawn at `size` points (truncated). With `usingUpscaler`, a
// picture that grows on both sides (up to 7680 points) is first enlarged by
// the Lanczos upscaler.
std::optional<ZEBImage> resized(const ZEBImage &image, QSizeF size, bool deretinize, bool usingUpscaler = false);
// Shrunk to fit into `bounds`, never enlarged; the picture itself when it
// cannot be redrawn.
ZEBImage scaledToFit(const ZEBImage &image, QSizeF bounds, bool deretinize);
// Drawn on demand at the size that covers `size`; with `crop`, of that size
// with the overflow cut off.
ZEBImage scaledToFill(const ZEBImage &image, QSizeF size, bool crop);
// One pixel per point: a 2x or 3x picture shrunk to its points (`resizing`)
// or grown to its pixels. None for any other picture.
std::optional<ZEBImage> deretinized(const ZEBImage &image, bool resizing);
std::optional<ZEBImage> rotated(const ZEBImage &image, ImageRotation rotation);
// The part in `rect`, given in the picture's points with the origin at the
// lower left.
std::optional<ZEBImage> crop(const ZEBImage &image, const QRectF &rect);
// The colour where the picture is opaque, drawn on demand.
std::optional<ZEBImage> tinted(const ZEBImage &image, const QColor &color);
// A square tile of four boxes in the first two colours (alternating
// content colours when fewer are given).
ZEBImage checkerBoard(const QList<QColor> &colors, double boxSize);
// Where a point of an unrotated picture of `containmentSize` (origin at the
// lower left) lands in the picture turned by `rotated`.
QPointF rotatedPoint(QPointF point, ImageRotation rotation, QSizeF containmentSize);

// Draws the picture into `target` (points, y down) from `source` (points of
// the picture, y down; the whole picture when empty).
void draw(QPainter &painter, const ZEBImage &image, const QRectF &target, const QRectF &source = {});

// The library's interface symbols: the desktop theme's icon of the name when
// it has one, else a drawn stand-in.
ZEBImage standardInterfaceImageForSorting();
ZEBImage standardInterfaceImageForRecognizedData();
ZEBImage standardInterfaceImageForRecognizedQRCode();
ZEBImage standardInterfaceImageForRecognizedBarcode();
ZEBImage standardInterfaceImageForDeretinize();
ZEBImage standardInterfaceImageForResize();
ZEBImage standardInterfaceImageForCrop();

} // namespace ZEBImageDrawing
