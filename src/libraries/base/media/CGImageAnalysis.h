#pragma once

#include "libraries/base/media/ZEBImage.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

// Trimming transparent margins and finding dominant colours of a bitmap.
namespace CGImage {

struct TrimResult {
    QImage image;
    int topInset = 0;
    int rightInset = 0;
    int bottomInset = 0;
    int leftInset = 0;
};

// The bitmap without its margins of pixels whose alpha is at most
// `alphaThreshold`, judged on a copy reduced `performanceScaling` times (so
// the insets are accurate to that many pixels). None for a bitmap without
// content or a scaling below 1.
std::optional<TrimResult> trimmingTransparency(const QImage &image, quint8 alphaThreshold, int performanceScaling);

// The `amount` dominant colours, most frequent first, by k-means over the
// bitmap squashed to `resizeTo` × `resizeTo`; pixels less than half opaque do
// not count. `seed` makes the random seeding repeatable.
QList<QColor> colorPalette(const QImage &image, int amount, int iterations, int resizeTo,
                           std::optional<quint32> seed = std::nullopt);

} // namespace CGImage

// Blurring or pixellating a picture, with regions redacted by their own size.
namespace ZEBImageRedaction {

struct Feature {
    QRectF frame; // in the picture's points, origin at the lower left
    QString hint; // "t" marks text
};

// The whole-picture strength: from the average size of the text regions (of
// all regions when none is text), else from the picture's size.
double baseStrength(const QList<Feature> &features, QSizeF imageSize);
// Whether a region gets a redaction of its own over the whole-picture one.
bool featureGetsOwnRedaction(const Feature &feature, double baseStrength, const QString &style);

// The picture redacted: "blur" blurs with a disc, any other style
// pixellates in hexagons.
std::optional<ZEBImage> redacting(const ZEBImage &image, const QList<Feature> &features, const QString &style);

// The filters themselves, on premultiplied bitmaps whose edges repeat.
QImage hexagonalPixellate(const QImage &image, double scale);
QImage discBlur(const QImage &image, double radius);

} // namespace ZEBImageRedaction
