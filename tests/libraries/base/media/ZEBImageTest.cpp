/*
 * Checks writing images to several formats, comparing and compressing raw bitmaps, and reading or
 * changing what image files store about resolution and orientation. Most tests build a small solid
 * bitmap, pass it through an encoder or a temporary file, and decode the result with Qt to judge
 * it independently. Point size and pixel size are kept apart throughout: their ratio gives the
 * stored resolution, 72 dpi for each pixel per point. File tests use a QTemporaryDir, which
 * removes its contents when the test ends.
 */
#include "libraries/base/media/CGImage.h"
#include "libraries/base/media/ZEBImage.h"
#include "platform/error/ZEBError.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The format is a parameter because the equality tests depend on it; the default has an alpha
// channel.
QImage bitmap(int width, int height, QColor color = Qt::red, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(width, height, format);
    image.fill(color);
    return image;
}

// Qt keeps the resolution in dots per metre, and one metre is 39.37 inches. Data that cannot be
// loaded leaves a null image and gives 0.
double dpiOf(const QByteArray &data)
{
    QImage image;
    image.loadFromData(data);
    return image.dotsPerMeterX() / 39.37007874015748;
}

// Writes the picture with the given resolution and returns its path. A dpi of 0 or less leaves the
// resolution the picture already has. The setters work on a copy, so one bitmap can be written
// several times with different values.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QImage &image, double dpi, const char *format)
{
    QImage copy = image;
    if (dpi > 0) {
        // Whole dots per metre are all that can be set: 144 dpi becomes 5669, which reads back as
        // about 143.99. Code that looks for 144 has to allow for this.
        copy.setDotsPerMeterX(int(std::lround(dpi * 39.37007874015748)));
        copy.setDotsPerMeterY(int(std::lround(dpi * 39.37007874015748)));
    }
    const QString path = dir.filePath(name);
    EXPECT_TRUE(copy.save(path, format));
    return path;
}

} // namespace

// 400 pixels over 200 points is a density of 2, hence 2 * 72 = 144 dpi. Derezzing changes only the
// stored resolution to 72; the pixels stay at 400x200.
TEST(ZEBImageEncodingTest, RetinaBitmapIsStoredAtItsResolutionUnlessDerezzed)
{
    const ZEBImage image(QSizeF(200, 100), {bitmap(400, 200)});
    const auto png = image.PNGRepresentation();
    ASSERT_TRUE(png);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(*png, "PNG"));
    EXPECT_EQ(decoded.size(), QSize(400, 200));
    EXPECT_NEAR(dpiOf(*png), 144, 0.05);

    const auto derezzed = image.altRepresentation(QStringLiteral("public.png"), 1.0, std::nullopt, true);
    ASSERT_TRUE(derezzed);
    QImage small;
    ASSERT_TRUE(small.loadFromData(*derezzed, "PNG"));
    EXPECT_EQ(small.size(), QSize(400, 200));
    EXPECT_NEAR(dpiOf(*derezzed), 72, 0.05);
}

// An image without representations gives an empty optional in every format tried, not empty data.
// A type that names no known format does the same even when there is a picture.
TEST(ZEBImageEncodingTest, NothingToWriteGivesNoData)
{
    const ZEBImage empty(QSizeF(10, 10), QList<QImage>{});
    EXPECT_FALSE(empty.PNGRepresentation());
    EXPECT_FALSE(empty.JPEGRepresentation(0.8));
    EXPECT_FALSE(empty.TIFFRepresentation(1));
    EXPECT_FALSE(empty.HEICRepresentation(0.8));
    EXPECT_FALSE(empty.PDFRepresentation());
    const ZEBImage one(QSizeF(4, 4), {bitmap(4, 4)});
    EXPECT_FALSE(one.altRepresentation(QStringLiteral("public.no-such-kind"), 1));
}

TEST(ZEBImageEncodingTest, JPEGNeverCarriesAlphaWhateverTheCaseOfItsName)
{
    const ZEBImage image(QSizeF(8, 8), {bitmap(8, 8, QColor(255, 0, 0, 100))});
    // The type is matched without regard to case. If the upper-case spelling missed the JPEG
    // handling, the alpha of 100 in the source could get through or the type be refused.
    for (const QString &type : {QStringLiteral("public.jpeg"), QStringLiteral("PUBLIC.JPEG")}) {
        const auto data = image.altRepresentation(type, 0.9);
        ASSERT_TRUE(data) << type.toStdString();
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(*data));
        EXPECT_FALSE(decoded.hasAlphaChannel());
    }
    const auto png = image.PNGRepresentation();
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(*png));
    EXPECT_TRUE(decoded.hasAlphaChannel());
}

TEST(ZEBImageEncodingTest, AttributesReplaceComputedPropertiesAndBecomeText)
{
    const ZEBImage image(QSizeF(200, 100), {bitmap(400, 200)});
    // Only the width resolution is overridden, so the height keeps the computed 144. A key that is
    // no known property ends up as a text entry of the PNG.
    const auto data = image.altRepresentation(QStringLiteral("public.png"), 1, std::nullopt, false,
                                              {{ZEBImage::kDPIWidth, 300}, {QStringLiteral("Author"), QStringLiteral("Ana")}});
    ASSERT_TRUE(data);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(*data));
    EXPECT_NEAR(decoded.dotsPerMeterX() / 39.37007874015748, 300, 0.05);
    EXPECT_NEAR(decoded.dotsPerMeterY() / 39.37007874015748, 144, 0.05);
    EXPECT_EQ(decoded.text(QStringLiteral("Author")), QStringLiteral("Ana"));
}

TEST(ZEBImageEncodingTest, HintIsWrittenInsteadOfThePicture)
{
    const ZEBImage image(QSizeF(4, 4), {bitmap(4, 4, Qt::red)});
    const auto data = image.PNGRepresentation();
    // The hint takes the place of the picture completely, including its size: 6x5 blue pixels are
    // written although the image is 4x4 and red.
    const auto hinted = image.altRepresentation(QStringLiteral("public.png"), 1, bitmap(6, 5, Qt::blue));
    ASSERT_TRUE(data && hinted);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(*hinted));
    EXPECT_EQ(decoded.size(), QSize(6, 5));
    EXPECT_EQ(decoded.pixelColor(0, 0), QColor(Qt::blue));
}

TEST(ZEBImageEncodingTest, HEICAndTIFFAndDrawnPicturesDecodeBack)
{
    const ZEBImage image(QSizeF(32, 16), {bitmap(64, 32, QColor(0, 200, 0))});
    const auto heic = image.HEICRepresentation(0.9);
    ASSERT_TRUE(heic);
    // The file begins with a box whose first four bytes are its length, followed by the type
    // "ftyp" at offset 4.
    EXPECT_EQ(heic->mid(4, 4), QByteArray("ftyp"));
    const auto back = ZEBImage::fromData(*heic);
    ASSERT_TRUE(back);
    const QImage pixels = back->representations().first();
    EXPECT_EQ(pixels.size(), QSize(64, 32));
    const QColor centre = pixels.pixelColor(32, 16);
    // HEIC is lossy, so the colour is compared with a margin and sampled in the middle, away from
    // the edges.
    EXPECT_NEAR(centre.green(), 200, 12);
    EXPECT_LT(centre.red(), 20);

    const auto tiff = image.TIFFRepresentation(1);
    ASSERT_TRUE(tiff);
    QImage fromTiff;
    ASSERT_TRUE(fromTiff.loadFromData(*tiff, "TIFF"));
    EXPECT_EQ(fromTiff.size(), QSize(64, 32));

    // This image has a drawing function instead of a bitmap. Encoding has to call it, and it is
    // rendered at one pixel per point, 10x6.
    const ZEBImage drawn(QSizeF(10, 6), [](QPainter &painter, const QRectF &rect) {
        painter.fillRect(rect, Qt::blue);
        return true;
    });
    const auto png = drawn.PNGRepresentation();
    ASSERT_TRUE(png);
    QImage fromDrawing;
    ASSERT_TRUE(fromDrawing.loadFromData(*png));
    EXPECT_EQ(fromDrawing.size(), QSize(10, 6));
    EXPECT_EQ(fromDrawing.pixelColor(5, 3), QColor(Qt::blue));
}

// The search for the title passes a length of 8 explicitly, because its first byte is zero and
// would end a plain C string at once.
TEST(ZEBImageEncodingTest, PDFHasOnePageOfThePointSize)
{
    const ZEBImage image(QSizeF(200, 100), {bitmap(400, 200)});
    const auto pdf = image.PDFRepresentation(QVariantMap{{QStringLiteral("Title"), QStringLiteral("Card")}});
    ASSERT_TRUE(pdf);
    EXPECT_TRUE(pdf->startsWith("%PDF-"));
    // The page is measured in points, so it is 200x100 and not the bitmap's 400x200. The text is
    // matched exactly, including the six decimals.
    EXPECT_TRUE(pdf->contains("/MediaBox [0 0 200.000000 100.000000]"));
    EXPECT_TRUE(pdf->contains("/Count 1"));
    // The title is stored as UTF-16.
    EXPECT_TRUE(pdf->contains(QByteArray("\0C\0a\0r\0d", 8)));
}

TEST(CGImageTest, JpegRoundTripTellsTheEncodedSize)
{
    QImage image = bitmap(64, 64, Qt::white);
    // The black square adds edges to the white picture, so the two qualities have something to
    // encode differently.
    QPainter(&image).fillRect(10, 10, 20, 20, Qt::black);
    const auto [small, smallSize] = CGImage::jpegCompressed(image, 0.1);
    const auto [large, largeSize] = CGImage::jpegCompressed(image, 1.0);
    EXPECT_EQ(small.size(), QSize(64, 64));
    EXPECT_FALSE(small.hasAlphaChannel());
    EXPECT_GT(smallSize, 100);
    EXPECT_LT(smallSize, largeSize);

    // A null picture comes back as it is with a size of 0, since nothing was encoded.
    const auto [same, rawSize] = CGImage::jpegCompressed(QImage(), 0.5);
    EXPECT_TRUE(same.isNull());
    EXPECT_EQ(rawSize, 0);
}

TEST(CGImageTest, EqualityComparesHeaderThenBytes)
{
    const QImage a = bitmap(4, 3, Qt::red, QImage::Format_RGB32);
    EXPECT_TRUE(CGImage::equals(a, a.copy()));
    EXPECT_FALSE(CGImage::equals(a, bitmap(4, 3, Qt::blue, QImage::Format_RGB32)));
    // The colours are the same here, but the pixel format belongs to the header and differs, which
    // is enough to be unequal.
    EXPECT_FALSE(CGImage::equals(a, a.convertToFormat(QImage::Format_ARGB32)));
    EXPECT_FALSE(CGImage::equals(a, QImage()));
    // Null images are not equal to anything, not even to each other.
    EXPECT_FALSE(CGImage::equals(QImage(), QImage()));

    // The same pixels with a wider row stride.
    QByteArray padded(5 * 4 * 3, '\0');
    // Rows of 4 pixels take 16 bytes but start 20 bytes apart. The QImage only borrows the buffer,
    // so padded has to outlive it.
    QImage wide(reinterpret_cast<uchar *>(padded.data()), 4, 3, 5 * 4, QImage::Format_RGB32);
    wide.fill(Qt::red);
    EXPECT_EQ(wide.pixelColor(3, 2), a.pixelColor(3, 2));
    EXPECT_FALSE(CGImage::equals(a, wide));

    QImage tagged = a.copy();
    // Setting the colour space attaches a tag without converting pixels, so the difference that
    // counts here is in the header alone.
    tagged.setColorSpace(QColorSpace::DisplayP3);
    EXPECT_FALSE(CGImage::equals(a, tagged));

    const auto bytes = CGImage::pixelData(a);
    ASSERT_TRUE(bytes);
    // 4 pixels of 4 bytes in 3 rows make 48 bytes.
    EXPECT_EQ(bytes->size(), 4 * 4 * 3);
}

// The pixel size is divided only when the resolution is a whole multiple of 72. 144 is twice 72
// and turns 200x100 into 100x50, 216 is three times and gives 66.67x33.33, while 300 / 72 is about
// 4.17, so the pixel size is kept.
TEST(ZEBImageFileTest, DisplaySizeFollowsOnlyWholeMultiplesOfSeventyTwo)
{
    QTemporaryDir dir;
    const QImage pixels = bitmap(200, 100, Qt::red, QImage::Format_RGB32);
    const struct {
        double dpi;
        const char *format;
        QSizeF size;
    } cases[] = {
        {144, "PNG", {100, 50}}, {300, "PNG", {200, 100}}, {72, "PNG", {200, 100}},
        {216, "JPEG", {200.0 / 3, 100.0 / 3}}, {144, "TIFF", {100, 50}},
    };
    int n = 0;
    for (const auto &c : cases) {
        // The counter keeps the names distinct, since two rows may share a format and would
        // otherwise overwrite each other's file.
        const QString path = writeFile(dir, QStringLiteral("f%1.%2").arg(n++).arg(QString::fromLatin1(c.format).toLower()),
                                       pixels, c.dpi, c.format);
        const auto size = ZEBImage::dimensionsOfImageFile(QUrl::fromLocalFile(path), false);
        ASSERT_TRUE(size) << c.dpi << c.format;
        EXPECT_NEAR(size->width(), c.size.width(), 0.01) << c.dpi << c.format;
        EXPECT_NEAR(size->height(), c.size.height(), 0.01) << c.dpi << c.format;
    }

    // Without a stored resolution only a load measures it.
    const QString bare = writeFile(dir, QStringLiteral("bare.bmp"), pixels, 72, "BMP");
    // The second argument allows loading the picture. Without it the missing resolution leaves the
    // size unknown; with it the decoded picture gives 200x100.
    const auto unmeasured = ZEBImage::dimensionsOfImageFile(QUrl::fromLocalFile(bare), false);
    const auto loaded = ZEBImage::dimensionsOfImageFile(QUrl::fromLocalFile(bare), true);
    EXPECT_FALSE(unmeasured);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->toSize(), QSize(200, 100));

    // A URL that is not a local file gives no size, even when loading is allowed.
    EXPECT_FALSE(ZEBImage::dimensionsOfImageFile(QUrl(QStringLiteral("https://example.com/a.png")), true));
}

TEST(ZEBImageFileTest, OrientationIsReadFromHintOrFileAndRewrittenSafely)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("o.jpg"), bitmap(20, 10, Qt::red, QImage::Format_RGB32), 72, "JPEG");
    const QUrl url = QUrl::fromLocalFile(path);
    EXPECT_FALSE(ZEBImage::orientationOfImage(url));

    // Valid orientations run from 1 to 8, so the values just outside both ends are refused.
    for (const int bad : {0, 9})
        EXPECT_FALSE(ZEBImage::setOrientation(bad, QUrl::fromLocalFile(dir.filePath(QStringLiteral("absent.jpg")))));

    ASSERT_TRUE(ZEBImage::setOrientation(6, url));
    EXPECT_EQ(ZEBImage::orientationOfImage(url), 6);
    // Orientation 6 means a quarter turn for display, but only the tag is rewritten: the stored
    // size is still 20x10 and not 10x20. The second call then replaces the tag that the first one
    // wrote.
    EXPECT_EQ(QImageReader(path).size(), QSize(20, 10));
    ASSERT_TRUE(ZEBImage::setOrientation(3, url));
    EXPECT_EQ(ZEBImage::orientationOfImage(url), 3);

    const QVariantMap tiffOnly{{QStringLiteral("{TIFF}"), QVariantMap{{QStringLiteral("Orientation"), 8}}}};
    // The file does not exist, so the 8 can only come from the properties passed in.
    EXPECT_EQ(ZEBImage::orientationOfImage(QUrl::fromLocalFile(dir.filePath(QStringLiteral("absent"))), tiffOnly), 8);
    const QVariantMap iptcOnly{{QStringLiteral("{IPTC}"), QVariantMap{{QStringLiteral("ImageOrientation"), 5}}}};
    // The file itself says 3 by now, so a result of 5 shows that the passed properties win over
    // the file.
    EXPECT_EQ(ZEBImage::orientationOfImage(url, iptcOnly), 5);

    // A file no encoder can rewrite stays byte for byte as it was.
    const QString junk = dir.filePath(QStringLiteral("junk.jpg"));
    const QByteArray junkBytes("\xFF\xD8\xFF\xE0 not really a picture", 28);
    {
        // The inner scope closes the file and so flushes it before setOrientation opens the same
        // path.
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(junkBytes);
    }
    EXPECT_FALSE(ZEBImage::setOrientation(6, QUrl::fromLocalFile(junk)));
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), junkBytes);
}

TEST(ZEBImageFileTest, HighResolutionFromStoredDPIOrFromTheLoadedPicture)
{
    QTemporaryDir dir;
    const QImage pixels = bitmap(40, 20, Qt::red, QImage::Format_RGB32);
    // 143.6 is close enough to 144 to count as high resolution, and 216 counts as well; 72 is the
    // ordinary density.
    EXPECT_TRUE(ZEBImage::isHighDPIImage(QUrl::fromLocalFile(writeFile(dir, QStringLiteral("a.png"), pixels, 143.6, "PNG"))));
    EXPECT_TRUE(ZEBImage::isHighDPIImage(QUrl::fromLocalFile(writeFile(dir, QStringLiteral("b.png"), pixels, 216, "PNG"))));
    EXPECT_FALSE(ZEBImage::isHighDPIImage(QUrl::fromLocalFile(writeFile(dir, QStringLiteral("c.png"), pixels, 72, "PNG"))));

    const QString junk = dir.filePath(QStringLiteral("junk.png"));
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("nothing");
    // The text must reach the disk before the path is read again, as file stays in scope until the
    // end of the test.
    file.close();
    try {
        ZEBImage::isHighDPIImage(QUrl::fromLocalFile(junk));
        // Reached only if the call returns. A file that cannot be read must raise an error,
        // because false would wrongly mean an ordinary picture.
        ADD_FAILURE() << "no error";
    } catch (const ZEBError &error) {
        EXPECT_EQ(error.domain(), QStringLiteral("atHalvornGlintpane2"));
        EXPECT_EQ(error.code(), 4417);
    }

    // Without a file the ratio of pixels to points decides. 250 / 100 = 2.5 is not a whole density
    // and is refused, 200 / 100.7 is about 1.99 and still passes as 2, and 300 / 100 = 3 passes
    // too.
    EXPECT_FALSE(ZEBImage(QSizeF(100, 50), {bitmap(250, 125)}).isHighDPIImage());
    EXPECT_TRUE(ZEBImage(QSizeF(100.7, 50), {bitmap(200, 100)}).isHighDPIImage());
    EXPECT_TRUE(ZEBImage(QSizeF(100, 50), {bitmap(300, 150)}).isHighDPIImage());

    // An empty optional and a path without a file both give no image, so callers can pass on an
    // unset value without checking it first.
    EXPECT_FALSE(ZEBImage::imageIfPossible(std::optional<QUrl>()));
    EXPECT_FALSE(ZEBImage::imageIfPossible(std::optional<QString>(dir.filePath(QStringLiteral("none.png")))));
    const auto lazy = ZEBImage::imageIfPossible(std::optional<QUrl>(QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.png")))));
    ASSERT_TRUE(lazy);
    EXPECT_EQ(lazy->bitmap().pixelColor(1, 1), QColor(Qt::red));
}
