/*
 * Reads an image file's pixel size, resolution and orientation from its metadata and derives point
 * sizes and high-density checks from them. propertiesOfImageFile gathers the values into one map,
 * with the Exif resolution taken before the one in the file header, and the size, orientation and
 * density queries work from such a map. Decoding through fromFile is the fallback where a
 * resolution is missing. setOrientation is the one writer: it edits the metadata in memory and
 * then replaces the whole file.
 */
#include "libraries/base/media/ZEBImage.h"

#include "platform/error/ZEBError.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>
#include <QUrl>
#include <QtEndian>

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <mutex>

namespace {

constexpr double kInchesPerMeter = 39.37007874015748;
const QString kPixelWidth = QStringLiteral("PixelWidth");
const QString kPixelHeight = QStringLiteral("PixelHeight");
const QString kOrientation = QStringLiteral("Orientation");
const QString kTIFFDictionary = QStringLiteral("{TIFF}");
const QString kIPTCImageOrientation = QStringLiteral("ImageOrientation");

// The level is a process-wide setting of exiv2, so it is set once, and call_once makes concurrent
// first callers wait until it is in place. Call this before other exiv2 use, or its warnings go to
// stderr.
void quietExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

// The resolution of a PNG's pHYs chunk (metres) or a JPEG's JFIF header.
std::optional<std::pair<double, double>> headerResolution(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A PNG's pHYs chunk stands before the pixel data and a JFIF segment at the very start, so the
    // head is enough. A pHYs chunk beyond 64 KiB counts as absent.
    const QByteArray head = file.read(64 * 1024);
    const auto *bytes = reinterpret_cast<const uchar *>(head.constData());
    if (head.startsWith("\x89PNG\r\n\x1a\n")) {
        qsizetype offset = 8;
        while (offset + 8 <= head.size()) {
            const quint32 length = qFromBigEndian<quint32>(bytes + offset);
            const QByteArray type = head.mid(offset + 4, 4);
            if (type == "IDAT" || type == "IEND" || length > quint32(head.size()))
                break;
            // The nine data bytes are x and y as four bytes each, then the unit. The size test
            // keeps a chunk cut off by the read limit from being read past the end.
            if (type == "pHYs" && length == 9 && offset + 8 + 9 <= head.size()) {
                const quint32 x = qFromBigEndian<quint32>(bytes + offset + 8);
                const quint32 y = qFromBigEndian<quint32>(bytes + offset + 12);
                // Unit 1 is the metre; unit 0 states only an aspect ratio. 5669 pixels per metre
                // become about 143.99 dots per inch, which cleanDPI later turns into 144.
                if (bytes[offset + 16] != 1 || x == 0 || y == 0)
                    return std::nullopt;
                return std::pair(x / kInchesPerMeter, y / kInchesPerMeter);
            }
            // Length, type and checksum take four bytes each around the data: a 13-byte IHDR at
            // offset 8 puts the next chunk at 8 + 12 + 13 = 33.
            offset += 12 + qsizetype(length);
        }
        return std::nullopt;
    }
    // The two densities end at byte 17, hence the minimum of 18. A JPEG whose first segment is not
    // JFIF gets no resolution here.
    if (head.size() >= 18 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF && bytes[3] == 0xE0
        && head.mid(6, 5) == QByteArray("JFIF\0", 5)) {
        const int units = bytes[13];
        const double x = qFromBigEndian<quint16>(bytes + 14);
        const double y = qFromBigEndian<quint16>(bytes + 16);
        if (x <= 0 || y <= 0 || (units != 1 && units != 2))
            return std::nullopt;
        // Unit 1 is dots per inch, unit 2 dots per centimetre: 28 per centimetre become 71.12 per
        // inch.
        return units == 1 ? std::pair(x, y) : std::pair(x * 2.54, y * 2.54);
    }
    return std::nullopt;
}

// Turns pixels into points along one axis. Only 72, 144 and 216 dots per inch count as densities:
// 200 pixels are 100 points at 144 but stay 200 at 300. The exact comparison relies on cleanDPI
// having snapped near values.
double pointsPerPixelAxis(double pixels, double dpi)
{
    const double scale = (dpi == 72 || dpi == 144 || dpi == 216) ? dpi / 72 : 1;
    return pixels / scale;
}

std::optional<double> numberIn(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

// Stricter than numberIn, which takes whatever QVariant can convert to a double: here a text "6"
// or a double 6.0 gives none.
std::optional<int> integerIn(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toInt();
    default:
        return std::nullopt;
    }
}

// Image files have 72 or so dots per inch; a stored resolution that rounds to
// a whole number is meant as that number.
double cleanDPI(double dpi)
{
    // With 2835 pixels per metre, 72.009 becomes 72.01, lies within 0.02 of 72 and is returned as
    // 72. A value such as 72.5 comes back as it was.
    const double rounded = std::round(dpi * 100) / 100;
    return std::abs(rounded - std::round(rounded)) < 0.02 ? std::round(rounded) : dpi;
}

} // namespace

// None only when the reader cannot tell a size. Missing metadata just leaves out its keys, and the
// two resolution keys are set together or not at all.
std::optional<QVariantMap> ZEBImage::propertiesOfImageFile(const QString &path)
{
    QImageReader reader(path);
    // Width and height are those of the stored pixels: an orientation that asks for a quarter turn
    // does not swap them.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    QVariantMap properties{{kPixelWidth, size.width()}, {kPixelHeight, size.height()}};
    std::optional<std::pair<double, double>> dpi;
    quietExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        if (image.get()) {
            image->readMetadata();
            const Exiv2::ExifData &exif = image->exifData();
            const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            if (orientation != exif.end() && orientation->count() > 0) {
                const int value = int(orientation->toLong());
                properties.insert(kOrientation, value);
                properties.insert(kTIFFDictionary, QVariantMap{{kOrientation, value}});
            }
            const auto x = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
            const auto y = exif.findKey(Exiv2::ExifKey("Exif.Image.YResolution"));
            if (x != exif.end() && y != exif.end() && x->count() > 0 && y->count() > 0) {
                const auto unit = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
                // Exif unit 3 is the centimetre; a missing or different unit is taken as the inch.
                const double factor = (unit != exif.end() && unit->count() > 0 && unit->toLong() == 3) ? 2.54 : 1;
                if (x->toFloat() > 0 && y->toFloat() > 0)
                    dpi = std::pair(double(x->toFloat()) * factor, double(y->toFloat()) * factor);
            }
        }
    } catch (const std::exception &) {
        // Files exiv2 does not know keep the properties the reader gave.
    }
    // Also reached after an exception above, so a file exiv2 rejects can still get its resolution
    // from its header.
    if (!dpi)
        dpi = headerResolution(path);
    if (dpi) {
        properties.insert(ZEBImage::kDPIWidth, cleanDPI(dpi->first));
        properties.insert(ZEBImage::kDPIHeight, cleanDPI(dpi->second));
    }
    return properties;
}

std::optional<ZEBImage> ZEBImage::fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return fromData(file.readAll());
}

std::optional<QSizeF> ZEBImage::dimensionsOfImageFile(const QUrl &url, bool loadIfNecessary)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QString path = url.toLocalFile();
    if (const auto properties = propertiesOfImageFile(path)) {
        const auto width = numberIn(*properties, kPixelWidth);
        const auto height = numberIn(*properties, kPixelHeight);
        const auto dpiX = numberIn(*properties, kDPIWidth);
        const auto dpiY = numberIn(*properties, kDPIHeight);
        if (width && height && dpiX && dpiY)
            return QSizeF(pointsPerPixelAxis(*width, *dpiX), pointsPerPixelAxis(*height, *dpiY));
    }
    // Without a resolution for both axes the point size is known only after decoding, which the
    // caller may rule out.
    if (!loadIfNecessary)
        return std::nullopt;
    const auto image = fromFile(path);
    if (!image)
        return std::nullopt;
    return image->size();
}

std::optional<int> ZEBImage::orientationOfImage(const QUrl &url, const std::optional<QVariantMap> &propsHint)
{
    // A given hint replaces the file altogether: the URL is not consulted even when the hint holds
    // no orientation.
    std::optional<QVariantMap> properties = propsHint;
    if (!properties && url.isLocalFile())
        properties = propertiesOfImageFile(url.toLocalFile());
    if (!properties)
        return std::nullopt;
    if (const auto value = integerIn(*properties, kOrientation))
        return value;
    // An absent dictionary turns into an empty map, so the search simply moves on.
    // propertiesOfImageFile fills no IPTC entry, so that last step matters only for hints.
    if (const auto value = integerIn(properties->value(kTIFFDictionary).toMap(), kOrientation))
        return value;
    if (const auto value = integerIn(properties->value(kIPTCDictionary).toMap(), kIPTCImageOrientation))
        return value;
    return std::nullopt;
}

bool ZEBImage::setOrientation(int orientation, const QUrl &url)
{
    if (orientation < 1 || orientation > 8 || !url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray original = source.readAll();
    source.close();
    if (original.isEmpty())
        return false;
    QByteArray rewritten;
    quietExiv2();
    try {
        // exiv2 works on the bytes in memory, so writeMetadata leaves the file on disk alone. The
        // bytes in `original` must outlive the image, which refers to them.
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(original.constData()),
                                               long(original.size()));
        if (!image.get())
            return false;
        image->readMetadata();
        // A copy of the present entries, so that putting it back changes the orientation and keeps
        // the rest.
        Exiv2::ExifData exif = image->exifData();
        exif["Exif.Image.Orientation"] = uint16_t(orientation);
        image->setExifData(exif);
        image->writeMetadata();
        Exiv2::BasicIo &io = image->io();
        if (io.open() != 0)
            return false;
        // Writing the metadata can change the length, so it is asked for anew. A short read counts
        // as failure, since saving it would cut the picture off.
        const long size = long(io.size());
        Exiv2::DataBuf buffer = io.read(size);
        io.close();
        if (buffer.size_ != size || size <= 0)
            return false;
        rewritten = QByteArray(reinterpret_cast<const char *>(buffer.pData_), buffer.size_);
    } catch (const std::exception &) {
        return false;
    }
    // Written beside the file and renamed over it: a failure on the way leaves
    // the original bytes in place.
    QSaveFile output(path);
    if (!output.open(QIODevice::WriteOnly) || output.write(rewritten) != rewritten.size())
        return false;
    // The rename happens here; returning earlier discards the temporary file.
    return output.commit();
}

bool ZEBImage::isHighDPIImage() const
{
    if (m_representations.isEmpty() && !m_handler)
        return false;
    // Only widths are compared: 200 pixels over 100 points is high density, 150 over 100 is not.
    const int pixels = firstPixelSize().width();
    const int points = int(m_size.width());
    return pixels == 2 * points || pixels == 3 * points;
}

// A stored resolution decides without decoding. Throws when there is none and the file cannot be
// loaded, and for a URL that is not local.
bool ZEBImage::isHighDPIImage(const QUrl &url)
{
    const QString path = url.toLocalFile();
    if (const auto properties = url.isLocalFile() ? propertiesOfImageFile(path) : std::nullopt) {
        for (const QString &key : {kDPIWidth, kDPIHeight}) {
            if (const auto dpi = numberIn(*properties, key)) {
                // The first key found decides, so the height is looked at only without a width
                // resolution.
                const double rounded = std::round(*dpi);
                return rounded == 144 || rounded == 216;
            }
        }
    }
    const auto image = url.isLocalFile() ? fromFile(path) : std::nullopt;
    if (!image)
        throw ZEBError(QStringLiteral("atHalvornGlintpane2"), 4417);
    return image->isHighDPIImage();
}

std::optional<ZEBImage> ZEBImage::imageIfPossible(const std::optional<QUrl> &url)
{
    if (!url || !url->isLocalFile())
        return std::nullopt;
    return imageIfPossible(std::optional<QString>(url->toLocalFile()));
}

std::optional<ZEBImage> ZEBImage::imageIfPossible(const std::optional<QString> &path)
{
    if (!path || path->isEmpty() || !QFileInfo(*path).isFile())
        return std::nullopt;
    // Passing false keeps this call from decoding the file; without a known resolution a pixel
    // counts as a point.
    const auto size = dimensionsOfImageFile(QUrl::fromLocalFile(*path), false);
    const QSizeF pointSize = size ? *size : QSizeF(QImageReader(*path).size());
    const QString file = *path;
    // The file is decoded on the first draw and kept for the later ones.
    auto cache = std::make_shared<std::optional<QImage>>();
    return ZEBImage(pointSize, [file, cache](QPainter &painter, const QRectF &rect) {
        // An empty optional means not tried yet, a null image means the load failed. Failure is
        // kept too, so later draws return false without reading the file again. Copies of the
        // handler share the one cache.
        if (!*cache) {
            const auto image = fromFile(file);
            *cache = image ? image->representations().first() : QImage();
        }
        if ((*cache)->isNull())
            return false;
        painter.drawImage(rect, **cache);
        return true;
    });
}
