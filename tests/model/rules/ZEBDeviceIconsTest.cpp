/*
 * Draws small pictures pixel by pixel and checks what the image functions make of them: trimming
 * transparent edges, fitting into a size, picking and caching icons by device type number, and
 * encoding to file formats. The trimming function is checked on its own first and then used to
 * build the expected pictures for the icon test, so a change to it can show up in both places.
 */
#include "model/rules/ZEBHostDeviceIcons.h"
#include "model/rules/ZEBImageCategory.h"

#include <QImage>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The fill is needed because a new QImage holds undefined pixels.
QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// QRect's bottom() and right() are the last row and column inside, so the loops include them:
// QRect(2, 3, 8, 4) paints columns 2 to 9 and rows 3 to 6. The rectangle must lie within the
// image.
void fillRect(QImage &image, QRect rect, QRgb colour)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            image.setPixel(x, y, colour);
}

// The rectangle of pixels that are not fully transparent.
QRect contentRect(const QImage &image)
{
    // Starts as a null rectangle, which a union ignores; a fully transparent image therefore gives
    // a null result.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

TEST(ImageTrimming, TrimsFitsAndPadsSmallImages)
{
    using ZEBHostCategory::imageWithAlphaEdgesTrimmedFromImage;
    const QRgb red = qRgba(255, 0, 0, 255), faint = qRgba(0, 0, 255, 100);

    QImage single = canvas(5, 4);
    single.setPixel(3, 1, red);
    const QImage one = imageWithAlphaEdgesTrimmedFromImage(single, {}, false, false);
    ASSERT_EQ(one.size(), QSize(1, 1));
    EXPECT_EQ(one.pixel(0, 0), red);

    QImage mixed = canvas(6, 5);
    mixed.setPixel(1, 0, faint);
    mixed.setPixel(4, 3, red);
    // The two pixels span columns 1 to 4 and rows 0 to 3, so 4 by 4. With the third argument true,
    // the faint pixel (alpha 100) no longer counts and only the red one is left.
    EXPECT_EQ(imageWithAlphaEdgesTrimmedFromImage(mixed, {}, false, false).size(), QSize(4, 4));
    EXPECT_EQ(imageWithAlphaEdgesTrimmedFromImage(mixed, {}, true, false).size(), QSize(1, 1));

    EXPECT_EQ(imageWithAlphaEdgesTrimmedFromImage(canvas(7, 3), {}, false, false).size(), QSize(7, 3))
        << "nothing to keep: the image comes back untrimmed";

    QImage opaque(6, 6, QImage::Format_RGB32);
    opaque.fill(Qt::white);
    // An image without an alpha channel comes back as it is, even though a smaller square was
    // asked for; the equal cache key shows that it was not redrawn.
    EXPECT_EQ(imageWithAlphaEdgesTrimmedFromImage(opaque, QSizeF(2, 2), false, true).cacheKey(), opaque.cacheKey());
    EXPECT_TRUE(imageWithAlphaEdgesTrimmedFromImage(QImage(), QSizeF(2, 2), false, true).isNull());

    QImage wide = canvas(12, 10);
    // The content is 8 by 4. Fitting it into 4 by 4 halves it to 4 by 2, and the square then
    // leaves (4 - 2) / 2 = 1 empty row above it.
    fillRect(wide, QRect(2, 3, 8, 4), red);
    const QImage fitted = imageWithAlphaEdgesTrimmedFromImage(wide, QSizeF(4, 4), false, false);
    EXPECT_EQ(fitted.size(), QSize(4, 2)) << "scaled down keeping the aspect ratio";
    const QImage square = imageWithAlphaEdgesTrimmedFromImage(wide, QSizeF(4, 4), false, true);
    EXPECT_EQ(square.size(), QSize(4, 4));
    EXPECT_EQ(contentRect(square), QRect(0, 1, 4, 2)) << "centred on the square";

    const QImage unscaled = imageWithAlphaEdgesTrimmedFromImage(wide, QSizeF(100, 100), false, true);
    EXPECT_EQ(unscaled.size(), QSize(8, 8)) << "a larger target never enlarges";
    // The square takes the content's longer side, 8, and not the target's 100, which leaves (8 -
    // 4) / 2 = 2 rows above.
    EXPECT_EQ(contentRect(unscaled), QRect(0, 2, 8, 4));

    QImage tall = canvas(9, 9);
    fillRect(tall, QRect(4, 0, 1, 9), red);
    // The factor is 3 / 9, which would make the width a third of a pixel; it is kept at 1.
    EXPECT_EQ(imageWithAlphaEdgesTrimmedFromImage(tall, QSizeF(6, 3), false, false).size(), QSize(1, 3))
        << "the height limits a tall picture";
}

TEST(DeviceIcons, FallBackCacheAndPick)
{
    using namespace ZEBHostCategory;
    // The expected picture is fitted to 64 for a side of 32: icons are made at twice the side
    // asked for.
    const QImage genericMac = imageWithAlphaEdgesTrimmedFromImage(iconForDeviceTypeIdentifier("com.apple.mac"),
                                                                  QSizeF(64, 64), false, false);
    ASSERT_FALSE(genericMac.isNull());
    EXPECT_EQ(deviceIconForType(350, 32, false), genericMac);
    const QImage phone = imageWithAlphaEdgesTrimmedFromImage(iconForDeviceTypeIdentifier("com.apple.iphone-x-2"),
                                                             QSizeF(64, 64), false, false);
    EXPECT_EQ(deviceIconForType(650, 32, false), phone);
    EXPECT_NE(deviceIconForType(100, 32, false), genericMac);

    const QImage first = deviceIconForType(5, 16, true);
    // The cache tells sides apart: the same type and side share one image, while 20 instead of 16
    // gives another.
    EXPECT_EQ(first.cacheKey(), deviceIconForType(5, 16, true).cacheKey());
    EXPECT_NE(first.cacheKey(), deviceIconForType(5, 20, true).cacheKey());
    EXPECT_EQ(first.width(), first.height());
    EXPECT_LE(first.width(), 32);
    EXPECT_GT(deviceIconForType(5, 0, false).width(), 32) << "no side, no fitting";

    const QImage display = templateMacIconForType(350);
    EXPECT_EQ(display.text("template"), "1");
    // A type number that is not known gets the same picture as 350.
    EXPECT_EQ(display, templateMacIconForType(9999));
    EXPECT_EQ(display.cacheKey(), templateMacIconForType(350).cacheKey());
    EXPECT_NE(templateMacIconForType(303), display);

    // Types that share a picture, and families whose generations look apart:
    // Mac Pro 2019, the tablet without home button, and the three phones.
    const std::vector<std::vector<quint64>> sameTemplate = {
        {0},     {1, 50, 99},  {100, 199}, {700, 799}, {200, 300}, {301}, {302}, {303},
        {400, 404, 406, 499},  {405},                {500},      {600}, {601, 602}, {603},
        {304, 350, 800, 9999},
    };
    // Compares each group with each group, itself included: two types must have equal pictures
    // exactly when they are in the same group. This catches both a lost distinction and a picture
    // that should be shared but is not.
    for (size_t a = 0; a < sameTemplate.size(); ++a) {
        for (size_t b = 0; b < sameTemplate.size(); ++b) {
            for (quint64 x : sameTemplate[a])
                for (quint64 y : sameTemplate[b])
                    EXPECT_EQ(templateMacIconForType(x) == templateMacIconForType(y), a == b) << x << " and " << y;
        }
    }
}

TEST(ImageData, EncodesTheTypesItCanWrite)
{
    using namespace ZEBImageCategory;
    QImage image = canvas(4, 3);
    image.setPixel(1, 1, qRgba(10, 200, 30, 255));

    const QByteArray png = PNGRepresentation(image);
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    const QImage back = QImage::fromData(png, "PNG");
    // PNG is lossless, so the pixel must come back exactly. For JPEG, which is not, only the
    // leading bytes and the size are checked.
    EXPECT_EQ(back.pixel(1, 1), qRgba(10, 200, 30, 255));
    EXPECT_TRUE(JPEGRepresentationWithCompression(image, 0.1).startsWith("\xFF\xD8"));
    EXPECT_GT(JPEGRepresentationWithCompression(image, 1.0).size(), 0);
    EXPECT_TRUE(BMPRepresentation(image).startsWith("BM"));
    EXPECT_TRUE(PNGRepresentation(QImage()).isEmpty());

    EXPECT_EQ(dataForPboardType(image, "public.png"), png);
    // The uniform type identifier and the MIME type lead to the same bytes.
    EXPECT_EQ(dataForPboardType(image, "image/png"), png);
    EXPECT_TRUE(dataForPboardType(image, "com.adobe.pdf").startsWith("%PDF"));
    // A type that an image cannot be written as gives empty data.
    EXPECT_TRUE(dataForPboardType(image, "public.plain-text").isEmpty());
}
