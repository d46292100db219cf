/*
 * Sends a bitmap through JPEG in memory, copies its raw bytes and compares two bitmaps.
 * pixelData() serves the other two functions: its size is the byte count reported when JPEG fails,
 * and its bytes settle equality.
 */
#include "libraries/base/media/CGImage.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>

#include <cmath>

namespace CGImage {

std::pair<QImage, qint64> jpegCompressed(const QImage &image, double quality)
{
    const auto fallback = [&image] {
        const auto bytes = pixelData(image);
        return std::pair<QImage, qint64>(image, bytes ? bytes->size() : 0);
    };
    if (image.isNull())
        return fallback();
    QByteArray data;
    {
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        // The writer takes 0 to 100, so the clamped quality is scaled and rounded: 0.756 becomes
        // 76.
        writer.setQuality(int(std::lround(qBound(0.0, quality, 1.0) * 100)));
        // JPEG has no alpha channel, so the image is brought to an opaque format first.
        if (!writer.write(image.convertToFormat(QImage::Format_RGB32)) || data.isEmpty())
            return fallback();
    }
    QBuffer input(&data);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input, "jpeg");
    const QImage decoded = reader.read();
    if (decoded.isNull())
        return fallback();
    return {decoded, data.size()};
}

std::optional<QByteArray> pixelData(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    // Makes a deep copy, so the bytes outlive the image.
    return QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
}

bool equals(const QImage &a, const QImage &b)
{
    // Cheap properties come first and spare copying the pixels. Formats must match because equal
    // bytes mean different colours in different layouts.
    if (a.width() != b.width() || a.height() != b.height() || a.depth() != b.depth()
        || a.bytesPerLine() != b.bytesPerLine() || a.format() != b.format())
        return false;
    const QColorSpace spaceA = a.colorSpace();
    const QColorSpace spaceB = b.colorSpace();
    // Two images without a colour space agree on this point; one with and one without do not.
    if (spaceA.isValid() != spaceB.isValid() || (spaceA.isValid() && spaceA != spaceB))
        return false;
    const auto bytesA = pixelData(a);
    const auto bytesB = pixelData(b);
    return bytesA && bytesB && *bytesA == *bytesB;
}

} // namespace CGImage
