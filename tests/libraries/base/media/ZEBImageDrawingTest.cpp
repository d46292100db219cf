/*
 * Exercises upscaling, drawing operations on images, and pixel analysis on small synthetic
 * pictures whose right answer can be worked out by hand. The helpers build solid pictures, put a
 * red mark in one corner to follow turns and crops, and turn an upscaler result into an optional
 * error. Image sizes are in points while representations are in pixels, so many checks look at
 * both. The upscaler backend is switched for testing through a static call, so a test that changes
 * it has to put it back to Present.
 */
#include "libraries/base/media/CGImageAnalysis.h"
#include "libraries/base/media/Upscaler.h"
#include "libraries/base/media/ZEBImageDrawing.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <mutex>

#include "ZEBTestSupport.h"

using namespace ZEBImageDrawing;
using UpscalerError = Upscaler::UpscalerError;

namespace {

// A solid picture, so that after scaling the sampled colour must still be the fill colour. The
// premultiplied format suits painting with QPainter.
QImage filled(int width, int height, QColor color = Qt::red)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Marks the top-left pixel block of a picture so turns can be followed.
ZEBImage marked(int width, int height)
{
    QImage image = filled(width, height, Qt::blue);
    // The painter is a temporary that ends with this statement, so painting is finished before the
    // picture is handed to the ZEBImage.
    QPainter(&image).fillRect(0, 0, 10, 10, Qt::red);
    return ZEBImage(QSizeF(width, height), {image});
}

// Gives no value for a successful result, so a table row can state success as std::nullopt and
// compare it directly.
std::optional<UpscalerError> errorOf(const Upscaler::Result &result)
{
    if (const auto *error = std::get_if<UpscalerError>(&result))
        return *error;
    return std::nullopt;
}

} // namespace

// Runs the argument checks with a working backend first and then swaps the backend under the same
// upscaler. The combinations with two things wrong show which check wins.
TEST(UpscalerTest, ChecksComeInTheirOrder)
{
    const auto upscaler = Upscaler::newUpscaler();
    EXPECT_TRUE(upscaler->canUpscale());
    // The target has to exceed the source in at least one direction, measured in points. 100x100
    // to 100x100 is refused, but one more point in either side is enough. 200x200 pixels at scale
    // 2 are 100x100 points, so 150x150 counts as growth. A scale of zero or NaN and an infinite
    // target are refused as a wrong output size.
    const struct {
        QSize pixels;
        double scale;
        QSizeF target;
        std::optional<UpscalerError> error;
    } cases[] = {
        {{0, 0}, 1, {10, 10}, UpscalerError::invalidImageDimensions},
        {{100, 100}, 1, {100, 100}, UpscalerError::wrongOutputSize},
        {{100, 100}, 1, {100, 101}, std::nullopt},
        {{100, 100}, 1, {101, 100}, std::nullopt},
        {{200, 200}, 2, {150, 150}, std::nullopt},
        {{100, 100}, 0, {150, 150}, UpscalerError::wrongOutputSize},
        {{100, 100}, 1, {qInf(), 150}, UpscalerError::wrongOutputSize},
        {{100, 100}, std::nan(""), {150, 150}, UpscalerError::wrongOutputSize},
    };
    for (const auto &c : cases) {
        // filled is skipped for the 0x0 row, which passes a null image instead.
        const QImage image = c.pixels.isEmpty() ? QImage() : filled(c.pixels.width(), c.pixels.height());
        const auto result = upscaler->upscaleSynchronized(image, c.scale, c.target);
        EXPECT_EQ(errorOf(result), c.error) << c.pixels.width() << "x" << c.pixels.height() << " to " << c.target.width();
        if (!c.error) {
            const QImage &output = std::get<QImage>(result);
            // The output has the target's numbers as its pixel size: the scale 2 row ends at
            // 150x150 pixels, not 300x300.
            EXPECT_EQ(output.size(), c.target.toSize());
            EXPECT_EQ(output.pixelColor(output.width() / 2, output.height() / 2), QColor(Qt::red));
        }
    }

    // The upscaler was created while the backend was present, yet it answers according to the new
    // setting, so the backend is looked up at the time of the call.
    Upscaler::setBackendForTesting(Upscaler::Backend::Unsupported);
    EXPECT_FALSE(upscaler->canUpscale());
    EXPECT_EQ(errorOf(upscaler->upscaleSynchronized(filled(10, 10), 1, QSizeF(20, 20))), UpscalerError::gpuUnsupported);
    // Both the picture and the backend are unusable here; the dimension error is reported, so the
    // picture is checked before the backend.
    EXPECT_EQ(errorOf(upscaler->upscaleSynchronized(QImage(), 1, QSizeF(20, 20))), UpscalerError::invalidImageDimensions);
    Upscaler::setBackendForTesting(Upscaler::Backend::Absent);
    EXPECT_EQ(errorOf(upscaler->upscaleSynchronized(filled(10, 10), 1, QSizeF(20, 20))), UpscalerError::noDevice);
    // The setting outlives this test, and the ones that follow need a working backend.
    Upscaler::setBackendForTesting(Upscaler::Backend::Present);
}

// Queues four requests and drops the upscaler at once. Each request must still get its callback,
// in the order of queuing, even when it can no longer be carried out.
TEST(UpscalerTest, QueuedRequestsCompleteInOrder)
{
    auto upscaler = Upscaler::newUpscaler();
    std::mutex mutex;
    QList<int> order;
    QList<std::optional<UpscalerError>> errors;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop variable changes before a callback may
        // run; the lists and the mutex are captured by reference. The widths differ per request,
        // from 20 to 23 pixels.
        upscaler->upscale(filled(20 + i, 20), 1, QSizeF(40 + i, 40), [&, i](Upscaler::Result result) {
            std::lock_guard lock(mutex);
            order.append(i);
            errors.append(errorOf(result));
        });
    }
    upscaler.reset();
    // A callback appends to both lists under one lock. Once four entries are seen here with the
    // lock held, errors is complete too and can be read without it.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        std::lock_guard lock(mutex);
        return order.size() == 4;
    }));
    EXPECT_EQ(order, (QList<int>{0, 1, 2, 3}));
    // The requests left after the upscaler went away end with noDevice.
    EXPECT_EQ(errors.last(), UpscalerError::noDevice);
}

TEST(ImageDrawingTest, SizesRoundOrTruncateAndKeepDensity)
{
    // 400x200 pixels for 200x100 points, a density of 2.
    const ZEBImage image(QSizeF(200, 100), {filled(400, 200)});
    // resized cuts fractions off, 100.9x50.9 becoming 100x50, while useAsTemplateForNewImage
    // rounds the same size to 101x51.
    EXPECT_EQ(resized(image, QSizeF(100.9, 50.9), false)->size(), QSizeF(100, 50));
    EXPECT_EQ(useAsTemplateForNewImage(image, QSizeF(100.9, 50.9), false, [](QPainter &) {})->size(), QSizeF(101, 51));
    // With false the density of 2 is kept, so 50x25 points carry 100x50 pixels; with true there is
    // one pixel per point.
    EXPECT_EQ(resized(image, QSizeF(50, 25), false)->representations().first().size(), QSize(100, 50));
    EXPECT_EQ(resized(image, QSizeF(50, 25), true)->representations().first().size(), QSize(50, 25));
    // An infinite target, a source less than one point wide and a source without representations
    // all give no image.
    EXPECT_FALSE(resized(image, QSizeF(qInf(), 5), false));
    EXPECT_FALSE(resized(ZEBImage(QSizeF(0.5, 1), {filled(1, 1)}), QSizeF(5, 5), false));
    EXPECT_FALSE(resized(ZEBImage(QSizeF(5, 5), QList<QImage>{}), QSizeF(5, 5), false));

    const auto upscaled = resized(ZEBImage(QSizeF(20, 20), {filled(20, 20)}), QSizeF(40, 40), false, true);
    ASSERT_TRUE(upscaled);
    EXPECT_EQ(upscaled->representations().first().pixelColor(20, 20), QColor(Qt::red));

    const ZEBImage wide(QSizeF(400, 200), {filled(400, 200)});
    // Fitting uses the smaller of the two ratios and does not enlarge. For 100x100 the ratios are
    // 0.25 and 0.5, giving 100x50; for 1000x100 they are 2.5 and 0.5, giving 200x100; for
    // 1000x1000 the size stays as it is.
    const struct {
        QSizeF bounds;
        QSizeF size;
    } fits[] = {{{1000, 1000}, {400, 200}}, {{100, 100}, {100, 50}}, {{1000, 100}, {200, 100}}};
    for (const auto &c : fits)
        EXPECT_EQ(scaledToFit(wide, c.bounds, false).size(), c.size) << c.bounds.width();

    // Filling takes the larger ratio, 0.5, so the result overhangs at 200x100 unless the crop flag
    // cuts it to the bounds.
    EXPECT_EQ(scaledToFill(wide, QSizeF(100, 100), false).size(), QSizeF(200, 100));
    const ZEBImage filledCrop = scaledToFill(marked(400, 200), QSizeF(100, 100), true);
    EXPECT_EQ(filledCrop.size(), QSizeF(100, 100));
    // Drawn from x = -50: the marked corner (10 pixels at half size) is cut off.
    const QImage drawn = filledCrop.bitmap();
    EXPECT_EQ(drawn.pixelColor(0, 0), QColor(Qt::blue));
}

TEST(ImageDrawingTest, RotationsAndPoints)
{
    const auto turned = rotated(marked(300, 100), ImageRotation::clockwise);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->size(), QSizeF(100, 300));
    // Clockwise, the top-left corner goes to the top right.
    const QImage pixels = turned->representations().first();
    // The turned picture is 100 pixels wide, so the 10 pixel mark now covers x 90 to 99 at the
    // top.
    EXPECT_EQ(pixels.pixelColor(95, 5), QColor(Qt::red));
    EXPECT_EQ(pixels.pixelColor(5, 5), QColor(Qt::blue));
    const auto back = rotated(marked(300, 100), ImageRotation::counterClockwise);
    // Counter-clockwise the same corner ends at the bottom left, in rows 290 to 299 of 300.
    EXPECT_EQ(back->representations().first().pixelColor(5, 295), QColor(Qt::red));

    // Points have their origin at the lower left and the size passed is the one before the turn.
    // Clockwise, (x, y) goes to (y, width - x): the lower left corner (0, 0) becomes the upper
    // left (0, 300), and (300, 100) becomes (100, 0).
    EXPECT_EQ(rotatedPoint(QPointF(0, 0), ImageRotation::clockwise, QSizeF(300, 100)), QPointF(0, 300));
    EXPECT_EQ(rotatedPoint(QPointF(300, 100), ImageRotation::clockwise, QSizeF(300, 100)), QPointF(100, 0));
    EXPECT_EQ(rotatedPoint(QPointF(0, 0), ImageRotation::counterClockwise, QSizeF(300, 100)), QPointF(100, 0));
    EXPECT_EQ(imageRotationFromRawValue(1), ImageRotation::counterClockwise);
    // A raw value that matches no rotation gives an empty optional instead of a default turn.
    EXPECT_FALSE(imageRotationFromRawValue(2));

    // Crop rectangles have their origin at the lower left.
    const auto corner = crop(marked(100, 100), QRectF(0, 90, 10, 10));
    // From y = 90 to 100 above the bottom edge are pixel rows 0 to 9, which is where the red mark
    // sits.
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->size(), QSizeF(10, 10));
    EXPECT_EQ(corner->representations().first().pixelColor(5, 5), QColor(Qt::red));
}

TEST(ImageDrawingTest, DensityTintAndCheckerBoard)
{
    const ZEBImage retina(QSizeF(100, 50), {filled(200, 100)});
    // With true the point size decides and pixels are dropped to 100x50; with false the 200x100
    // pixels stay and the point size grows to match them.
    EXPECT_EQ(deretinized(retina, true)->representations().first().size(), QSize(100, 50));
    const auto grown = deretinized(retina, false);
    EXPECT_EQ(grown->size(), QSizeF(200, 100));
    EXPECT_EQ(grown->representations().first().size(), QSize(200, 100));
    // One pixel per point already, so there is nothing to convert and no image comes back.
    EXPECT_FALSE(deretinized(ZEBImage(QSizeF(100, 50), {filled(100, 50)}), true));

    const auto tint = tinted(ZEBImage(QSizeF(10, 10), {filled(10, 10, Qt::transparent)}), Qt::green);
    ASSERT_TRUE(tint);
    // The tint follows the picture's alpha: a transparent pixel stays transparent, while an opaque
    // one takes the tint colour completely.
    EXPECT_EQ(tint->bitmap().pixelColor(5, 5).alpha(), 0);
    EXPECT_EQ(tinted(marked(20, 20), Qt::green)->bitmap().pixelColor(5, 5), QColor(Qt::green));

    // Positions 2 and 15 lie in different halves of the 20 wide board. The diagonal pair shares
    // the first colour and the neighbour has the second; the third colour does not show at these
    // points.
    const QImage board = checkerBoard({Qt::red, Qt::blue, Qt::green}, 20).bitmap();
    EXPECT_EQ(board.pixelColor(2, 2), QColor(Qt::red));
    EXPECT_EQ(board.pixelColor(15, 15), QColor(Qt::red));
    EXPECT_EQ(board.pixelColor(15, 2), QColor(Qt::blue));
    const QImage plain = checkerBoard({Qt::red}, 20).bitmap();
    // A single colour cannot form a pattern, and the board then does not show that colour at this
    // point.
    EXPECT_NE(plain.pixelColor(2, 2), QColor(Qt::red));

    for (const ZEBImage &symbol : {standardInterfaceImageForSorting(), standardInterfaceImageForCrop(),
                                   standardInterfaceImageForRecognizedQRCode()}) {
        const QImage picture = symbol.bitmap();
        ASSERT_FALSE(picture.isNull());
        // Looks for one pixel that is not fully transparent and leaves both loops as soon as it is
        // found, since an empty drawing would still have a valid size.
        bool inked = false;
        for (int y = 0; y < picture.height() && !inked; ++y) {
            for (int x = 0; x < picture.width() && !inked; ++x)
                inked = qAlpha(picture.pixel(x, y)) > 0;
        }
        EXPECT_TRUE(inked);
    }
}

TEST(ImageAnalysisTest, TrimmingFindsTheContent)
{
    QImage image = filled(100, 100, Qt::transparent);
    // Covers x 10 to 59 and y 20 to 79 of 100, which leaves 40 on the right and 20 at the bottom.
    QPainter(&image).fillRect(10, 20, 50, 60, Qt::red);
    const auto trimmed = CGImage::trimmingTransparency(image, 0, 1);
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->topInset, 20);
    EXPECT_EQ(trimmed->rightInset, 40);
    EXPECT_EQ(trimmed->bottomInset, 20);
    EXPECT_EQ(trimmed->leftInset, 10);
    EXPECT_EQ(trimmed->image.size(), QSize(50, 60));

    // With a third argument of 2 the insets are still given in pixels of the full picture, 10 and
    // 20, not 5 and 10. An argument of 0 is refused.
    const auto halved = CGImage::trimmingTransparency(image, 0, 2);
    ASSERT_TRUE(halved);
    EXPECT_EQ(halved->leftInset, 10);
    EXPECT_EQ(halved->topInset, 20);

    // With no content there is no box to trim to, so the result is empty rather than a zero-sized
    // picture.
    EXPECT_FALSE(CGImage::trimmingTransparency(filled(10, 10, Qt::transparent), 0, 1));
    EXPECT_FALSE(CGImage::trimmingTransparency(image, 0, 0));
    const auto full = CGImage::trimmingTransparency(filled(10, 10), 0, 1);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->image.size(), QSize(10, 10));
    EXPECT_EQ(full->leftInset + full->topInset + full->rightInset + full->bottomInset, 0);

    QImage faint = filled(10, 10, Qt::transparent);
    faint.setPixelColor(5, 5, QColor(255, 0, 0, 200));
    faint.setPixelColor(2, 2, Qt::red);
    // Only alpha above the threshold counts as content. At 254 the pixel with alpha 200 is ignored
    // and the opaque one remains, giving 1x1; counting both would give a 4x4 box from (2, 2) to
    // (5, 5).
    const auto opaqueOnly = CGImage::trimmingTransparency(faint, 254, 1);
    ASSERT_TRUE(opaqueOnly);
    EXPECT_EQ(opaqueOnly->image.size(), QSize(1, 1));
}

TEST(ImageAnalysisTest, PaletteIsMostFrequentFirst)
{
    QImage image = filled(40, 40, Qt::red);
    QPainter(&image).fillRect(0, 30, 40, 10, Qt::blue);
    // A transparent stripe never counts.
    QPainter(&image).fillRect(0, 0, 40, 2, QColor(0, 255, 0, 100));
    // The seed steers the random part of the clustering, so several are tried: the order must come
    // from frequency, not from the seed. Red fills far more rows than the 10 blue ones.
    for (const quint32 seed : {1u, 2u, 3u, 4u}) {
        const QList<QColor> palette = CGImage::colorPalette(image, 2, 5, 20, seed);
        ASSERT_EQ(palette.size(), 2) << seed;
        EXPECT_GT(palette.at(0).redF(), 0.95f);
        EXPECT_GT(palette.at(1).blueF(), 0.95f);
        EXPECT_LT(palette.at(0).greenF(), 0.05f);
    }
    EXPECT_TRUE(CGImage::colorPalette(image, 0, 5, 20).isEmpty());
    EXPECT_TRUE(CGImage::colorPalette(filled(10, 10, Qt::transparent), 2, 5, 20).isEmpty());
    // Asking for three colours of a one-coloured picture gives one entry, without duplicates or
    // padding.
    EXPECT_EQ(CGImage::colorPalette(filled(10, 10), 3, 5, 10, 7u).size(), 1);
}

TEST(ImageAnalysisTest, RedactionStrengths)
{
    using namespace ZEBImageRedaction;
    // Without features the strength depends on the picture size alone, 20 for 400x400 and 10 for
    // 100x100. The features below bring the 400x400 value down to about 12.65.
    EXPECT_DOUBLE_EQ(baseStrength({}, QSizeF(400, 400)), 20);
    EXPECT_DOUBLE_EQ(baseStrength({}, QSizeF(100, 100)), 10);
    const QList<Feature> features{{QRectF(0, 0, 100, 20), QStringLiteral("t")},
                                  {QRectF(0, 50, 300, 20), QStringLiteral("t")},
                                  {QRectF(200, 200, 60, 60), QStringLiteral("face")}};
    const double b = baseStrength(features, QSizeF(400, 400));
    EXPECT_NEAR(b, 12.65, 0.01);
    // The 60x60 face is served by the base strength, while the text box only 20 high needs a
    // redaction of its own.
    EXPECT_FALSE(featureGetsOwnRedaction(features.at(2), b, QStringLiteral("pixellate")));
    EXPECT_TRUE(featureGetsOwnRedaction(features.at(0), b, QStringLiteral("pixellate")));

    // Left half red, right half blue: the blur mixes them at the border, the
    // pixellation never does.
    QImage halves = filled(100, 100, Qt::red);
    QPainter(&halves).fillRect(50, 0, 50, 100, Qt::blue);
    const ZEBImage image(QSizeF(100, 100), {halves});
    const auto blurred = redacting(image, {}, QStringLiteral("blur"));
    // The filter name is case-sensitive: with a capital B the result is pixellated, not blurred.
    const auto pixellated = redacting(image, {}, QStringLiteral("Blur"));
    ASSERT_TRUE(blurred && pixellated);
    // x = 50 is the first blue column, right at the border, so a blur must bring in clearly
    // visible amounts of both colours.
    const QColor mixed = blurred->representations().first().pixelColor(50, 50);
    EXPECT_GT(mixed.red(), 40);
    EXPECT_GT(mixed.blue(), 40);
    const QColor tile = pixellated->representations().first().pixelColor(50, 50);
    EXPECT_TRUE(tile == QColor(Qt::red) || tile == QColor(Qt::blue));

    const auto withText = redacting(image, {{QRectF(0, 0, 40, 20), QStringLiteral("t")}}, QStringLiteral("blur"));
    ASSERT_TRUE(withText);
    EXPECT_EQ(withText->size(), QSizeF(100, 100));
}
