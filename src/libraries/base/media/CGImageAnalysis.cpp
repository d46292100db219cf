/*
 * Trims transparent borders, extracts a colour palette and redacts pictures by pixellation or
 * blur. Trimming and the palette first draw the image into a working bitmap of a chosen size and
 * analyse that. redacting() derives a base strength from the features, filters the full picture
 * with it, then filters a separate cut for each feature that qualifies and draws the cuts on top.
 * Feature frames count y from the bottom and are flipped before use. The filters work on
 * premultiplied ARGB pixels and repeat the edge pixels beyond the picture.
 */
#include "libraries/base/media/CGImageAnalysis.h"

#include "libraries/base/media/ZEBImageDrawing.h"

#include <QColorSpace>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace CGImage {

// Scans a copy reduced by performanceScaling for the first and last row and column with content,
// then cuts the original at those places. Gives none for a null image, a scaling below 1, a size
// that rounds to 0, or an image with no alpha above the threshold. With nothing to trim, the image
// comes back as it is.
std::optional<TrimResult> trimmingTransparency(const QImage &image, quint8 alphaThreshold, int performanceScaling)
{
    const int s = performanceScaling;
    if (s < 1 || image.isNull())
        return std::nullopt;
    const int w = int(std::lround(double(image.width()) / s));
    const int h = int(std::lround(double(image.height()) / s));
    if (w < 1 || h < 1)
        return std::nullopt;
    QImage alpha(w, h, QImage::Format_Alpha8);
    if (alpha.isNull())
        return std::nullopt;
    // A new QImage has undefined contents, and drawing blends onto them, so the bitmap is cleared
    // first.
    alpha.fill(0);
    {
        QPainter painter(&alpha);
        painter.drawImage(QRectF(0, 0, w, h), image);
    }
    // Strictly greater: with a threshold of 0 even the faintest pixel counts, and with 255 none
    // does.
    const auto content = [&](int x, int y) { return alpha.constScanLine(y)[x] > alphaThreshold; };
    const QByteArray zeroRow(w, '\0');
    const auto rowHasContent = [&](int y) {
        // A row of zeros cannot exceed any threshold, so one memory comparison spares the walk
        // over its pixels.
        if (std::memcmp(alpha.constScanLine(y), zeroRow.constData(), size_t(w)) == 0)
            return false;
        for (int x = 0; x < w; ++x) {
            if (content(x, y))
                return true;
        }
        return false;
    };
    int top = 0;
    while (top < h && !rowHasContent(top))
        ++top;
    if (top == h)
        return std::nullopt;
    int bottom = h - 1;
    while (bottom > top && !rowHasContent(bottom))
        --bottom;
    const auto columnHasContent = [&](int x) {
        // Rows outside top and bottom are known to be empty and are skipped. The row at top has
        // content, so the search for the left column always finds one.
        for (int y = top; y <= bottom; ++y) {
            if (content(x, y))
                return true;
        }
        return false;
    };
    int left = 0;
    while (left < w && !columnHasContent(left))
        ++left;
    int right = w - 1;
    while (right > left && !columnHasContent(right))
        --right;
    // The insets count reduced pixels here; they are multiplied back to source pixels only after
    // the cut.
    TrimResult result{image, top, w - 1 - right, h - 1 - bottom, left};
    if (result.topInset == 0 && result.rightInset == 0 && result.bottomInset == 0 && result.leftInset == 0)
        return result;
    // With a width of 1003 and a scaling of 4, the copy is 251 wide. Insets of 10 on both sides
    // cut from x = 40 with a width of 1003 - 4 * 20 = 923, so the rounding remainder stays in the
    // picture.
    const QRect cut(s * left, s * top, image.width() - s * (left + result.rightInset),
                    image.height() - s * (top + result.bottomInset));
    if (cut.width() < 1 || cut.height() < 1)
        return std::nullopt;
    result.image = image.copy(cut);
    if (result.image.isNull())
        return std::nullopt;
    result.topInset *= s;
    result.rightInset *= s;
    result.bottomInset *= s;
    result.leftInset *= s;
    return result;
}

// Clusters the pixels with k-means and returns the cluster centres, largest cluster first. The
// starting centres are random, so pass a seed for repeatable results. The list can be shorter than
// amount when the image has fewer distinct colours, and it is empty for invalid sizes or an image
// without sufficiently opaque pixels.
QList<QColor> colorPalette(const QImage &image, int amount, int iterations, int resizeTo, std::optional<quint32> seed)
{
    const int n = resizeTo;
    if (amount < 1 || n < 1 || n > 4096 || image.isNull())
        return {};
    QImage square(n, n, QImage::Format_RGBA8888_Premultiplied);
    if (square.isNull())
        return {};
    square.fill(Qt::transparent);
    {
        QPainter painter(&square);
        // Without smoothing the pixels are sampled rather than blended, which avoids mixed colours
        // that the image does not contain. The square ignores the aspect ratio, as only colours
        // matter here.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRectF(0, 0, n, n), image);
    }
    struct RGB {
        double r, g, b;
    };
    std::vector<RGB> pixels;
    for (int y = 0; y < n; ++y) {
        const uchar *row = square.constScanLine(y);
        for (int x = 0; x < n; ++x) {
            const uchar *p = row + 4 * x;
            // The format stores red, green, blue and alpha as bytes in that order on any machine.
            // Pixels with an alpha below 128 take no part.
            if (p[3] >= 128)
                pixels.push_back({p[0] / 255.0, p[1] / 255.0, p[2] / 255.0});
        }
    }
    if (pixels.empty())
        return {};
    // The squared distance is enough for finding the nearest centre, and it is also the weight
    // used for choosing new centres.
    const auto distance = [](const RGB &a, const RGB &b) {
        return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
    };
    std::mt19937 random(seed ? *seed : QRandomGenerator::global()->generate());
    std::vector<RGB> centres{pixels[std::uniform_int_distribution<size_t>(0, pixels.size() - 1)(random)]};
    // Each further centre is a pixel drawn with a chance proportional to its squared distance from
    // the nearest centre so far, which spreads the starting points over the colours.
    while (int(centres.size()) < amount) {
        std::vector<double> nearest(pixels.size());
        double total = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
            double best = distance(pixels[i], centres[0]);
            for (size_t c = 1; c < centres.size(); ++c)
                best = std::min(best, distance(pixels[i], centres[c]));
            nearest[i] = best;
            total += best;
        }
        // Fewer distinct colours than asked for: the centres found are all.
        if (!(total > 0))
            break;
        // Picks a point along the summed weights. Weights of 0, 1 and 3 give a total of 4; x = 2.5
        // passes the sums 0 and 1 and stops at 4, so the third pixel is taken.
        const double x = std::uniform_real_distribution<double>(0, total)(random);
        double sum = 0;
        size_t chosen = pixels.size() - 1;
        for (size_t i = 0; i < pixels.size(); ++i) {
            sum += nearest[i];
            // The second test keeps a pixel that equals an existing centre from being chosen when
            // x is 0.
            if (x <= sum && nearest[i] > 0) {
                chosen = i;
                break;
            }
        }
        centres.push_back(pixels[chosen]);
    }
    // Stays at zero if iterations is 0; the stable sort below then keeps the order in which the
    // centres were drawn.
    std::vector<int> counts(centres.size(), 0);
    for (int round = 0; round < iterations; ++round) {
        std::vector<RGB> sums(centres.size(), RGB{0, 0, 0});
        std::vector<int> members(centres.size(), 0);
        for (const RGB &pixel : pixels) {
            size_t best = 0;
            double bestDistance = distance(pixel, centres[0]);
            for (size_t c = 1; c < centres.size(); ++c) {
                const double d = distance(pixel, centres[c]);
                // Strictly smaller, so a pixel equally far from two centres goes to the one with
                // the lower index.
                if (d < bestDistance) {
                    best = c;
                    bestDistance = d;
                }
            }
            sums[best].r += pixel.r;
            sums[best].g += pixel.g;
            sums[best].b += pixel.b;
            ++members[best];
        }
        for (size_t c = 0; c < centres.size(); ++c) {
            // A centre that won no pixels keeps its colour and its last count, which also avoids a
            // division by zero.
            if (members[c] == 0)
                continue;
            counts[c] = members[c];
            centres[c] = {sums[c].r / members[c], sums[c].g / members[c], sums[c].b / members[c]};
        }
    }
    std::vector<size_t> order(centres.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return counts[a] > counts[b]; });
    QList<QColor> colors;
    for (const size_t i : order)
        colors.append(QColor::fromRgbF(float(centres[i].r), float(centres[i].g), float(centres[i].b), 1.0f));
    return colors;
}

} // namespace CGImage

namespace ZEBImageRedaction {

namespace {

// Reads a pixel with coordinates pulled to the nearest edge, so x = -3 reads column 0. The image
// must not be empty and must hold 32-bit pixels.
QRgb clampedPixel(const QImage &image, int x, int y)
{
    x = std::clamp(x, 0, image.width() - 1);
    y = std::clamp(y, 0, image.height() - 1);
    return reinterpret_cast<const QRgb *>(image.constScanLine(y))[x];
}

bool isText(const Feature &feature)
{
    return feature.hint == QLatin1String("t");
}

bool isBlur(const QString &style)
{
    return style == QLatin1String("blur");
}

// Strength grows with the shorter side of the feature, and text gets more. For a side of 40,
// pixellation uses 12 for text and 4 otherwise, while blur uses 18 and 7.
double featureStrength(const Feature &feature, double extentMin, const QString &style)
{
    const double a = extentMin * (isText(feature) ? 0.3 : 0.1);
    if (!isBlur(style))
        return a;
    return a * (isText(feature) ? 1.5 : 1.75);
}

// Any style other than "blur" pixellates.
QImage applyFilter(const QImage &image, double strength, const QString &style)
{
    return isBlur(style) ? discBlur(image, strength) : hexagonalPixellate(image, strength);
}

// A region of the picture, its edges repeating beyond the picture.
QImage clampedRegion(const QImage &image, const QRect &rect)
{
    QImage region(rect.size(), QImage::Format_ARGB32_Premultiplied);
    if (region.isNull())
        return {};
    for (int y = 0; y < rect.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(region.scanLine(y));
        for (int x = 0; x < rect.width(); ++x)
            row[x] = clampedPixel(image, rect.x() + x, rect.y() + y);
    }
    return region;
}

} // namespace

QImage hexagonalPixellate(const QImage &source, double scale)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Written as a negated comparison so that NaN is caught too. Scales below 1 return the
    // converted image unfiltered.
    if (image.isNull() || !(scale >= 1) || !std::isfinite(scale))
        return image;
    // Two rectangular lattices offset by half a cell make a hexagonal one;
    // each pixel takes the colour at the nearest centre.
    const double dx = scale;
    // With this height, the centre of the offset lattice lies exactly one scale away from its
    // neighbours, the same distance as along a row, which makes the cells regular hexagons.
    const double dy = scale * std::sqrt(3.0);
    QImage output(image.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(output.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // At scale 10, the pixel (7, 3) has the candidates (10, 0) and (5, 8.66). Their
            // squared distances are 18 and about 36, so it takes the colour at (10, 0).
            const double ax = std::round(x / dx) * dx;
            const double ay = std::round(y / dy) * dy;
            const double bx = (std::floor(x / dx) + 0.5) * dx;
            const double by = (std::floor(y / dy) + 0.5) * dy;
            const double da = (x - ax) * (x - ax) + (y - ay) * (y - ay);
            const double db = (x - bx) * (x - bx) + (y - by) * (y - by);
            const double cx = da <= db ? ax : bx;
            const double cy = da <= db ? ay : by;
            // A centre can lie beyond the right or bottom edge, so the read is clamped.
            row[x] = clampedPixel(image, int(std::floor(cx)), int(std::floor(cy)));
        }
    }
    output.setColorSpace(source.colorSpace());
    return output;
}

QImage discBlur(const QImage &source, double radius)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The cap of 512 limits how far the extended rows and the loop over the disc can grow.
    const int r = int(std::lround(std::min(radius, 512.0)));
    if (image.isNull() || !(radius >= 1) || !std::isfinite(radius))
        return image;
    const int w = image.width();
    const int h = image.height();
    // Prefix sums per row over the row extended by r on each side, so every
    // disc row is one subtraction.
    const int ew = w + 2 * r;
    // Each row has one entry more than the extended row has pixels, because entry i holds the sum
    // of the pixels before i. The four sums are alpha, red, green and blue.
    std::vector<std::array<quint64, 4>> prefix(size_t(h) * size_t(ew + 1));
    for (int y = 0; y < h; ++y) {
        auto *row = &prefix[size_t(y) * size_t(ew + 1)];
        row[0] = {0, 0, 0, 0};
        for (int x = 0; x < ew; ++x) {
            const QRgb p = clampedPixel(image, x - r, y);
            row[x + 1] = {row[x][0] + qAlpha(p), row[x][1] + qRed(p), row[x][2] + qGreen(p), row[x][3] + qBlue(p)};
        }
    }
    std::vector<int> halfWidth(size_t(2 * r + 1));
    // Half the width of the disc at each height: for a radius of 5, the row 3 away from the centre
    // reaches sqrt(25 - 9) = 4 pixels to each side.
    for (int dy = -r; dy <= r; ++dy)
        halfWidth[size_t(dy + r)] = int(std::floor(std::sqrt(double(r) * r - double(dy) * dy)));
    QImage output(image.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        QRgb *out = reinterpret_cast<QRgb *>(output.scanLine(y));
        for (int x = 0; x < w; ++x) {
            quint64 sums[4] = {0, 0, 0, 0};
            quint64 count = 0;
            for (int dy = -r; dy <= r; ++dy) {
                // Rows are repeated at the top and bottom by clamping, while the extension by r
                // covers the left and right.
                const int sy = std::clamp(y + dy, 0, h - 1);
                const int hw = halfWidth[size_t(dy + r)];
                const auto *row = &prefix[size_t(sy) * size_t(ew + 1)];
                // Shifted by r into the extended row. For x = 0, r = 5 and a half width of 4, the
                // range runs from 1 to 10 and covers 9 pixels. At the last x with the full half
                // width, to equals ew, the last entry of the row.
                const int from = x - hw + r;
                const int to = x + hw + r + 1;
                for (int c = 0; c < 4; ++c)
                    sums[c] += row[to][c] - row[from][c];
                count += quint64(to - from);
            }
            // Averaging premultiplied values weights each colour by its alpha, so transparent
            // pixels add no colour of their own. As no colour sum exceeds the alpha sum, the
            // result stays valid premultiplied data.
            out[x] = qRgba(int(sums[1] / count), int(sums[2] / count), int(sums[3] / count), int(sums[0] / count));
        }
    }
    output.setColorSpace(source.colorSpace());
    return output;
}

// Uses the average feature size, from text features alone if there are any. Text frames of 100 by
// 20 and 60 by 20 average 80 by 20, so the result is 40 * 20 / 100 = 8, with a floor of 7. Without
// usable features the picture decides: 800 by 450 gives 600 * 5 / 100 = 30, with a floor of 10.
double baseStrength(const QList<Feature> &features, QSizeF imageSize)
{
    QList<Feature> taken;
    for (const Feature &feature : features) {
        if (isText(feature))
            taken.append(feature);
    }
    if (taken.isEmpty())
        taken = features;
    double widths = 0;
    double heights = 0;
    for (const Feature &feature : taken) {
        widths += feature.frame.width();
        heights += feature.frame.height();
    }
    if (!taken.isEmpty() && widths >= 1 && heights >= 1) {
        const double n = double(taken.size());
        return std::max(std::sqrt((widths / n) * (heights / n)) * 20 / 100, 7.0);
    }
    return std::max(10.0, std::sqrt(imageSize.width() * imageSize.height()) * 5 / 100);
}

// A feature other than text gets its own pass only if that is at least as strong as the one over
// the full picture. When pixellating with a base of 10, a shorter side of 80 gives 8 and is
// skipped, while 120 gives 12 and qualifies.
bool featureGetsOwnRedaction(const Feature &feature, double base, const QString &style)
{
    if (isText(feature))
        return true;
    const double whole = isBlur(style) ? base * 1.5 : base;
    const double own = featureStrength(feature, std::min(feature.frame.width(), feature.frame.height()), style);
    return !(whole > own);
}

std::optional<ZEBImage> redacting(const ZEBImage &image, const QList<Feature> &features, const QString &style)
{
    const QImage bitmap = image.bitmap().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull())
        return std::nullopt;
    const double b = baseStrength(features, image.size());
    // The factor of 1.5 for blur is the same one featureGetsOwnRedaction() applies to the base;
    // change both together or the comparison no longer matches what is drawn.
    const QImage whole = applyFilter(bitmap, isBlur(style) ? b * 1.5 : b, style);
    if (whole.isNull())
        return std::nullopt;
    if (features.isEmpty())
        return ZEBImage(image.size(), QList<QImage>{whole});

    struct Entry {
        QRectF frame; // points, y down
        QImage image;
    };
    QList<Entry> entries;
    for (const Feature &feature : features) {
        // Cut in pixels and drawn in points with the same values, as the
        // frame is given.
        const QRectF flipped(feature.frame.x(), bitmap.height() - feature.frame.y() - feature.frame.height(),
                             feature.frame.width(), feature.frame.height());
        // Rounds outwards to whole pixels, so the cut covers the full frame. In a bitmap 100 high,
        // a frame with y 10 and height 20 starts at 70 from the top.
        const QRect cut = flipped.toAlignedRect();
        // Empty cuts have nothing to filter, and the upper limit bounds the memory of a region.
        // Skipped features are still covered by the filtered full picture.
        if (cut.width() < 1 || cut.height() < 1 || cut.width() > 16384 || cut.height() > 16384
            || !featureGetsOwnRedaction(feature, b, style))
            continue;
        // A frame may reach past the picture; the region then repeats the edge pixels there
        // instead of holding undefined ones.
        const QImage region = clampedRegion(bitmap, cut);
        if (region.isNull())
            continue;
        const double strength = featureStrength(feature, std::min(cut.width(), cut.height()), style);
        const QImage redacted = applyFilter(region, strength, style);
        if (!redacted.isNull())
            entries.append({QRectF(feature.frame.x(), image.size().height() - feature.frame.y() - feature.frame.height(),
                                   feature.frame.width(), feature.frame.height()),
                            redacted});
    }
    // The filtered full picture goes down first and the cuts over it in the order of the features,
    // so where two overlap the later one is on top.
    return ZEBImageDrawing::useAsTemplateForNewImage(image, image.size(), false, [&](QPainter &painter) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(QRectF(QPointF(0, 0), image.size()), whole);
        for (const Entry &entry : entries)
            painter.drawImage(entry.frame, entry.image);
    });
}

} // namespace ZEBImageRedaction
