/*
 * Makes new pictures out of existing ones and builds a few small interface symbols. Some
 * operations paint at once, through redraw(), into a fresh bitmap that keeps the source's pixel
 * density; others return a picture whose handler does the work each time it is rendered, and hold
 * copies of what they need. Both kinds show the source through draw(), which maps a part of it, in
 * points, onto a target rectangle. Painting has y running down, but crop() and rotatedPoint() take
 * coordinates counted from the lower left.
 */
#include "libraries/base/media/ZEBImageDrawing.h"

#include "libraries/base/media/Upscaler.h"

#include <QColorSpace>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <cmath>

namespace ZEBImageDrawing {

namespace {

// Run before a size is turned into int: NaN, infinity, negative sides and sides of a million or
// more are refused, so the conversion stays in range. Zero passes here and fails later, when
// redraw() gets a null bitmap.
bool finiteSize(QSizeF size)
{
    return std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() >= 0 && size.height() >= 0
        && size.width() < 1e6 && size.height() < 1e6;
}

// The bitmap of the redraw recipe: `points` × density pixels, the source's
// colour space, drawn in points.
std::optional<ZEBImage> redraw(const ZEBImage &image, QSize points, bool derez,
                               const std::function<void(QPainter &)> &drawing)
{
    // The drawing callback runs before this function returns, so callers may capture their locals
    // by reference.
    if (!image.hasRepresentation())
        return std::nullopt;
    const auto density = pixelDensity(image, derez);
    if (!density)
        return std::nullopt;
    // 100 × 50 points at density 2 make a bitmap of 200 × 100 pixels. A zero side or a failed
    // allocation gives a null image.
    QImage bitmap(points.width() * *density, points.height() * *density, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull())
        return std::nullopt;
    // The source's colour space goes along with its pixel values so that they keep their meaning.
    // A drawn picture has none to pass on.
    if (!image.representations().isEmpty())
        bitmap.setColorSpace(image.representations().first().colorSpace());
    bitmap.fill(Qt::transparent);
    {
        QPainter painter(&bitmap);
        if (!painter.isActive())
            return std::nullopt;
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // From here on the callback works in points, whatever the density is.
        painter.scale(*density, *density);
        drawing(painter);
    }
    // Set only after the painter is gone. A painter opened on a bitmap with this ratio would scale
    // by itself, and together with the scale above the density would count twice.
    bitmap.setDevicePixelRatio(*density);
    return ZEBImage(QSizeF(points), QList<QImage>{bitmap});
}

// Halves round away from zero, so 10.5 becomes 11. The size should have passed finiteSize() first.
QSize rounded(QSizeF size)
{
    return QSize(int(std::lround(size.width())), int(std::lround(size.height())));
}

// Builds a 16 × 16 point picture from a theme icon, trying name and then themeFallback. The lookup
// happens once, here; when neither exists, each rendering calls stand, which draws in a 16-unit
// square with y down.
ZEBImage symbol(const QString &name, const QString &themeFallback, const std::function<void(QPainter &)> &stand)
{
    QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull())
        icon = QIcon::fromTheme(themeFallback);
    return ZEBImage(QSizeF(16, 16), [icon, stand](QPainter &painter, const QRectF &rect) {
        if (!icon.isNull()) {
            icon.paint(&painter, rect.toAlignedRect());
            return true;
        }
        painter.save();
        painter.translate(rect.topLeft());
        // Maps the 16-unit square onto the rectangle asked for. At 32 points across the scale is
        // 2, and the 1.5 pen grows to 3 with it.
        painter.scale(rect.width() / 16, rect.height() / 16);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(QColor(60, 60, 67), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        stand(painter);
        painter.restore();
        return true;
    });
}

// Draws four corner brackets. dx and dy point from each corner towards the middle: {14, 2, -1, 1}
// gives lines from (14, 2) to (11, 2) and to (14, 5).
void viewfinder(QPainter &painter)
{
    for (const auto &[x, y, dx, dy] : {std::tuple{2, 2, 1, 1}, {14, 2, -1, 1}, {2, 14, 1, -1}, {14, 14, -1, -1}}) {
        painter.drawLine(QPointF(x, y), QPointF(x + 3 * dx, y));
        painter.drawLine(QPointF(x, y), QPointF(x, y + 3 * dy));
    }
}

} // namespace

std::optional<ImageRotation> imageRotationFromRawValue(int rawValue)
{
    if (rawValue == 0)
        return ImageRotation::clockwise;
    if (rawValue == 1)
        return ImageRotation::counterClockwise;
    return std::nullopt;
}

// Whole pixels per point, judged by width alone. Without derez, 200 pixels over 100 points give 2,
// 150 give 1, and 50 would give 0 but are raised to 1. Widths below 1 are refused, which also
// keeps the division from meeting a zero.
std::optional<int> pixelDensity(const ZEBImage &image, bool derez)
{
    if (!image.hasRepresentation() || !std::isfinite(image.size().width()) || image.size().width() < 1)
        return std::nullopt;
    if (derez)
        return 1;
    const int density = image.firstPixelSize().width() / int(image.size().width());
    return std::max(1, density);
}

// Paints the source part of the picture, in points from its top left, stretched over target. An
// empty source stands for the whole picture. A picture with neither bitmap nor handler paints
// nothing.
void draw(QPainter &painter, const ZEBImage &image, const QRectF &target, const QRectF &source)
{
    const QRectF whole(QPointF(0, 0), image.size());
    const QRectF from = source.isEmpty() ? whole : source;
    if (!image.representations().isEmpty()) {
        const QImage &bitmap = image.representations().first();
        const double sx = image.size().width() > 0 ? bitmap.width() / image.size().width() : 1;
        const double sy = image.size().height() > 0 ? bitmap.height() / image.size().height() : 1;
        // The source rectangle is converted from points to bitmap pixels: with 200 pixels over 100
        // points, x = 10 becomes 20.
        painter.drawImage(target, bitmap, QRectF(from.x() * sx, from.y() * sy, from.width() * sx, from.height() * sy));
        return;
    }
    if (!image.drawingHandler() || from.isEmpty())
        return;
    painter.save();
    // The clip is set while coordinates are still the caller's. It is needed because the handler
    // paints the whole picture even when only a part is wanted.
    painter.setClipRect(target, Qt::IntersectClip);
    painter.translate(target.topLeft());
    painter.scale(target.width() / from.width(), target.height() / from.height());
    // With source (10, 0, 50, 50) and target (0, 0, 100, 100) the scale is 2, so the point (10, 0)
    // lands on (0, 0) and (60, 50) on (100, 100).
    painter.translate(-from.topLeft());
    image.drawingHandler()(painter, whole);
    painter.restore();
}

std::optional<ZEBImage> useAsTemplateForNewImage(const ZEBImage &image, QSizeF size, bool derez,
                                                 const std::function<void(QPainter &)> &drawing)
{
    if (!finiteSize(size))
        return std::nullopt;
    // Rounds to whole points where resized() cuts off: 10.6 gives 11 here and 10 there.
    return redraw(image, rounded(size), derez, drawing);
}

std::optional<ZEBImage> resized(const ZEBImage &image, QSizeF size, bool deretinize, bool usingUpscaler)
{
    if (!finiteSize(size))
        return std::nullopt;
    const QSize points(int(size.width()), int(size.height()));
    const auto density = pixelDensity(image, deretinize);
    std::optional<QImage> upscaled;
    // The upscaler is tried only when both sides grow and neither exceeds 7680 points. If it is
    // unavailable or returns something other than an image, the ordinary smooth drawing below
    // takes over.
    if (usingUpscaler && density && points.width() > image.size().width() && points.height() > image.size().height()
        && points.width() <= 7680 && points.height() <= 7680) {
        const auto upscaler = Upscaler::newUpscaler();
        if (upscaler->canUpscale()) {
            const auto result = upscaler->upscaleSynchronized(image.bitmap(), *density, QSizeF(points));
            if (const QImage *enlarged = std::get_if<QImage>(&result))
                upscaled = *enlarged;
        }
    }
    return redraw(image, points, deretinize, [&](QPainter &painter) {
        const QRectF target(QPointF(0, 0), QSizeF(points));
        if (upscaled)
            painter.drawImage(target, *upscaled);
        else
            draw(painter, image, target);
    });
}

// Shrinks to fit inside bounds with the proportions kept, and never enlarges. If the resize fails,
// the source comes back unchanged.
ZEBImage scaledToFit(const ZEBImage &image, QSizeF bounds, bool deretinize)
{
    const QSizeF size = image.size();
    if (!(size.height() > 0))
        return image;
    const double aspect = size.width() / size.height();
    const double w0 = std::min(size.width(), bounds.width());
    const double h0 = w0 / aspect;
    // 400 × 200 into 300 × 100: the width limit gives 300 × 150, which is too high, so the height
    // decides and the result is 200 × 100. Into 100 × 100 the width limit alone gives 100 × 50.
    const QSizeF fitted = bounds.height() < h0 ? QSizeF(aspect * bounds.height(), bounds.height()) : QSizeF(w0, h0);
    const auto result = resized(image, fitted, deretinize, false);
    return result ? *result : image;
}

ZEBImage scaledToFill(const ZEBImage &image, QSizeF size, bool crop)
{
    const double aspect = image.size().height() > 0 ? image.size().width() / image.size().height() : 1;
    // The smallest size with the picture's proportions that covers the request: 200 × 100 asked to
    // fill 100 × 100 stays 200 × 100, as a width of 100 would leave only 50 in height.
    const QSizeF fill = size.height() > size.width() / aspect ? QSizeF(aspect * size.height(), size.height())
                                                              : QSizeF(size.width(), size.width() / aspect);
    if (!crop) {
        return ZEBImage(fill, [image](QPainter &painter, const QRectF &rect) {
            draw(painter, image, rect);
            return true;
        });
    }
    return ZEBImage(size, [image, fill](QPainter &painter, const QRectF &rect) {
        // Centres the covering size, so in that example the origin is (-50, 0) and 50 points hang
        // over on each side. The overhang is cut by the clip in draw() or by the canvas edge, not
        // here. The fill is fixed in points, which fits because draw() and bitmap() pass a
        // rectangle of the picture's own size.
        const QPointF origin((rect.width() - fill.width()) / 2, (rect.height() - fill.height()) / 2);
        draw(painter, image, QRectF(rect.topLeft() + origin, fill));
        return true;
    });
}

std::optional<ZEBImage> deretinized(const ZEBImage &image, bool resizing)
{
    if (!image.hasRepresentation() || !(image.size().width() >= 1))
        return std::nullopt;
    const QSize pixels = image.firstPixelSize();
    const int points = int(image.size().width());
    // Only a picture with exactly two or three times as many pixels as whole points across
    // qualifies; others give none.
    if (pixels.width() != 2 * points && pixels.width() != 3 * points)
        return std::nullopt;
    // For 200 pixels over 100 points, resizing gives 100 pixels over 100 points; otherwise the 200
    // pixels stay and the picture grows to 200 points.
    const QSize target = resizing ? QSize(points, int(image.size().height())) : pixels;
    // Redrawn at one pixel per point.
    return redraw(image, target, true, [&](QPainter &painter) { draw(painter, image, QRectF(QPointF(0, 0), QSizeF(target))); });
}

std::optional<ZEBImage> rotated(const ZEBImage &image, ImageRotation rotation)
{
    const QSizeF size = image.size();
    if (!finiteSize(size))
        return std::nullopt;
    const QSize turned = rounded(QSizeF(size.height(), size.width()));
    return redraw(image, turned, false, [&](QPainter &painter) {
        // The middle of the new canvas becomes the pivot, and the later translation puts the
        // middle of the picture on it. For 40 × 20 turned clockwise, the top-left corner ends at
        // (20, 0), the top right of the 20 × 40 result.
        painter.translate(turned.width() / 2.0, turned.height() / 2.0);
        // Clockwise on screen, y down.
        painter.rotate(rotation == ImageRotation::clockwise ? 90 : -90);
        painter.translate(-size.width() / 2, -size.height() / 2);
        draw(painter, image, QRectF(QPointF(0, 0), size));
    });
}

std::optional<ZEBImage> crop(const ZEBImage &image, const QRectF &rect)
{
    if (!std::isfinite(rect.x()) || !std::isfinite(rect.y()) || !finiteSize(rect.size()))
        return std::nullopt;
    // A rectangle with a zero side gives a null bitmap and so none. It never reaches draw(), which
    // would take the empty source for the whole picture.
    const QSize points = rounded(rect.size());
    // From the lower-left origin of the rectangle to the picture's top-left.
    const QRectF source(rect.x(), image.size().height() - rect.y() - rect.height(), rect.width(), rect.height());
    // In a picture 100 points high, a rectangle at y = 10 with height 30 has its source at y = 60.
    return redraw(image, points, false, [&](QPainter &painter) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        draw(painter, image, QRectF(QPointF(0, 0), QSizeF(points)), source);
    });
}

std::optional<ZEBImage> tinted(const ZEBImage &image, const QColor &color)
{
    const QColor rgb = color.toRgb();
    if (!rgb.isValid())
        return std::nullopt;
    return ZEBImage(image.size(), [image, rgb](QPainter &painter, const QRectF &rect) {
        // The picture's alpha masks the colour, on a layer of its own so the
        // rest of the canvas is untouched.
        const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
        // The layer has as many pixels as the rectangle covers on the device: 16 points at a scale
        // of 2 give 32, whether the 2 comes from the device ratio or from the transform. At least
        // one pixel a side keeps the layer from being null.
        QImage layer((rect.size() * ratio * std::max(1.0, std::abs(painter.worldTransform().m11()))).toSize().expandedTo(QSize(1, 1)),
                     QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            QPainter tint(&layer);
            const QRectF whole(QPointF(0, 0), QSizeF(layer.size()));
            tint.fillRect(whole, rgb);
            // DestinationIn keeps the colour already there and multiplies it by the alpha of what
            // is drawn next, so only the picture's shape remains.
            tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            draw(tint, image, whole);
        }
        painter.drawImage(rect, layer);
        return true;
    });
}

// Makes one tile of two by two squares, each half of boxSize wide, that can be repeated without a
// seam. Of the colours given only the first two show; with fewer, two palette colours are read
// once, here.
ZEBImage checkerBoard(const QList<QColor> &colors, double boxSize)
{
    QList<QColor> inUse = colors;
    if (inUse.size() < 2) {
        const QPalette palette;
        inUse = {palette.color(QPalette::Base), palette.color(QPalette::AlternateBase)};
    }
    return ZEBImage(QSizeF(boxSize, boxSize), [inUse](QPainter &painter, const QRectF &rect) {
        if (inUse.size() < 2) {
            painter.fillRect(rect, QPalette().color(QPalette::Window));
            return true;
        }
        const double h = rect.width() / 2;
        // Upper left and lower right take the first colour.
        painter.fillRect(QRectF(rect.left(), rect.top(), h, h), inUse.at(0));
        painter.fillRect(QRectF(rect.left() + h, rect.top() + h, h, h), inUse.at(0));
        painter.fillRect(QRectF(rect.left() + h, rect.top(), h, h), inUse.at(1));
        painter.fillRect(QRectF(rect.left(), rect.top() + h, h, h), inUse.at(1));
        return true;
    });
}

// Moves a point along with a quarter turn, with y running up. containmentSize is the size before
// the turn: in 40 × 20, clockwise takes (0, 0) to (0, 40), the top left of the 20 × 40 result.
// Turning back with the new size restores the point.
QPointF rotatedPoint(QPointF point, ImageRotation rotation, QSizeF containmentSize)
{
    if (rotation == ImageRotation::clockwise)
        return QPointF(point.y(), containmentSize.width() - point.x());
    return QPointF(containmentSize.height() - point.y(), point.x());
}

ZEBImage standardInterfaceImageForSorting()
{
    // Three centred bars that narrow downwards, 12, 8 and 4 units long.
    return symbol(QStringLiteral("line.3.horizontal.decrease"), QStringLiteral("view-sort-descending"), [](QPainter &p) {
        p.drawLine(QPointF(2, 4), QPointF(14, 4));
        p.drawLine(QPointF(4, 8), QPointF(12, 8));
        p.drawLine(QPointF(6, 12), QPointF(10, 12));
    });
}

ZEBImage standardInterfaceImageForRecognizedData()
{
    return symbol(QStringLiteral("plus.viewfinder"), QStringLiteral("zoom-in"), [](QPainter &p) {
        viewfinder(p);
        p.drawLine(QPointF(8, 5), QPointF(8, 11));
        p.drawLine(QPointF(5, 8), QPointF(11, 8));
    });
}

ZEBImage standardInterfaceImageForRecognizedQRCode()
{
    return symbol(QStringLiteral("qrcode.viewfinder"), QStringLiteral("view-barcode-qr"), [](QPainter &p) {
        viewfinder(p);
        p.drawRect(QRectF(5, 5, 2.5, 2.5));
        p.drawRect(QRectF(8.5, 5, 2.5, 2.5));
        p.drawRect(QRectF(5, 8.5, 2.5, 2.5));
        // The round cap of the 1.5 pen turns this single point into a visible dot.
        p.drawPoint(QPointF(10, 10));
    });
}

ZEBImage standardInterfaceImageForRecognizedBarcode()
{
    return symbol(QStringLiteral("barcode.viewfinder"), QStringLiteral("view-barcode"), [](QPainter &p) {
        viewfinder(p);
        // The uneven steps of 2, 1, 2 and 1 units make the lines read as a bar pattern.
        for (const double x : {5.0, 7.0, 8.0, 10.0, 11.0})
            p.drawLine(QPointF(x, 5), QPointF(x, 11));
    });
}

ZEBImage standardInterfaceImageForDeretinize()
{
    return symbol(QStringLiteral("circle.grid.2x2"), QStringLiteral("view-grid"), [](QPainter &p) {
        for (const double x : {5.0, 11.0}) {
            // Radius 2.5 around 5 and 11 leaves one unit between the outlines, before the pen's
            // width.
            for (const double y : {5.0, 11.0})
                p.drawEllipse(QPointF(x, y), 2.5, 2.5);
        }
    });
}

ZEBImage standardInterfaceImageForResize()
{
    return symbol(QStringLiteral("arrow.down.forward.and.arrow.up.backward"), QStringLiteral("zoom-fit-best"),
                  [](QPainter &p) {
                      // Each arrow runs from a corner towards the middle, and the polyline adds
                      // its head at the inner end.
                      p.drawLine(QPointF(2, 2), QPointF(7, 7));
                      p.drawPolyline(QPolygonF{QPointF(7, 3.5), QPointF(7, 7), QPointF(3.5, 7)});
                      p.drawLine(QPointF(14, 14), QPointF(9, 9));
                      p.drawPolyline(QPolygonF{QPointF(9, 12.5), QPointF(9, 9), QPointF(12.5, 9)});
                  });
}

ZEBImage standardInterfaceImageForCrop()
{
    return symbol(QStringLiteral("crop"), QStringLiteral("transform-crop"), [](QPainter &p) {
        // Two overlapping right angles enclose the square from 4 to 12. Their ends at 1 and 15
        // leave room for half the pen's width, 0.75, inside the 16 units.
        p.drawPolyline(QPolygonF{QPointF(4, 1), QPointF(4, 12), QPointF(15, 12)});
        p.drawPolyline(QPolygonF{QPointF(1, 4), QPointF(12, 4), QPointF(12, 15)});
    });
}

} // namespace ZEBImageDrawing
