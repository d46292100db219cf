/*
 * Turns a QImage into the bytes of an image or PDF file, wholly in memory. The bitmap functions
 * pass through representationForFileType, which picks a Qt format name and lets encode do the
 * writing; PDF is painted onto a page instead. dataForPboardType sits on top and maps a clipboard
 * type to one of these. An empty array is the one sign of failure, so callers must test for it.
 */
#include "model/rules/ZEBImageCategory.h"

#include "model/rules/ZEBTypeIdentifiers.h"

#include <QBuffer>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>
#include <QPdfWriter>

namespace ZEBImageCategory {

namespace {

// The format is checked against the installed Qt writers first, so an absent plugin gives an empty
// array. Without lossy, compression is ignored.
QByteArray encode(const QImage &image, const QByteArray &format, double compression, bool lossy)
{
    if (image.isNull() || !QImageWriter::supportedImageFormats().contains(format))
        return {};
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // Adding 0.5 rounds to the nearest whole quality: 0.756 becomes 76. Factors outside 0 to 1 are
    // clamped, so 1.7 gives 100.
    if (lossy)
        writer.setQuality(qBound(0, int(compression * 100 + 0.5), 100));
    // JPEG has no alpha: flatten onto white as the platform's bitmap conversion does.
    QImage source = image;
    if (format == "jpeg" && image.hasAlphaChannel()) {
        source = QImage(image.size(), QImage::Format_RGB32);
        // A new QImage has undefined pixels, so the fill must come before the drawing.
        source.fill(Qt::white);
        QPainter painter(&source);
        painter.drawImage(0, 0, image);
    }
    // A failed write may leave part of a file in data, so an empty array is returned instead.
    if (!writer.write(source))
        return {};
    return data;
}

} // namespace

QByteArray representationForFileType(const QImage &image, BitmapFileType fileType, double compression)
{
    switch (fileType) {
    case BitmapFileType::TIFF: return encode(image, "tiff", compression, false);
    case BitmapFileType::BMP: return encode(image, "bmp", compression, false);
    case BitmapFileType::GIF: return encode(image, "gif", compression, false);
    case BitmapFileType::JPEG: return encode(image, "jpeg", compression, true);
    case BitmapFileType::PNG: return encode(image, "png", compression, false);
    case BitmapFileType::JPEG2000: return encode(image, "jp2", compression, true);
    }
    return {};
}

QByteArray JPEGRepresentationWithCompression(const QImage &image, double compression)
{
    return representationForFileType(image, BitmapFileType::JPEG, compression);
}

QByteArray JPEG2000RepresentationWithCompression(const QImage &image, double compression)
{
    return representationForFileType(image, BitmapFileType::JPEG2000, compression);
}

QByteArray PNGRepresentation(const QImage &image)
{
    // The factor has no effect here, as PNG is encoded without lossy.
    return representationForFileType(image, BitmapFileType::PNG, 1.0);
}

QByteArray GIFRepresentation(const QImage &image)
{
    return representationForFileType(image, BitmapFileType::GIF, 1.0);
}

QByteArray BMPRepresentation(const QImage &image)
{
    return representationForFileType(image, BitmapFileType::BMP, 1.0);
}

QByteArray PDFRepresentation(const QImage &image)
{
    if (image.isNull())
        return {};
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block ends the painter and then the writer, which completes the PDF before
        // data is returned.
        QPdfWriter writer(&buffer);
        // At 72 dpi one unit is one point, so a 300 x 200 image fills a page of 300 x 200 points.
        writer.setResolution(72);
        writer.setPageMargins(QMarginsF());
        writer.setPageSize(QPageSize(QSizeF(image.width(), image.height()), QPageSize::Point));
        QPainter painter(&writer);
        painter.drawImage(QRectF(0, 0, image.width(), image.height()), image);
    }
    return data;
}

QByteArray dataForPboardType(const QImage &image, const QString &type)
{
    QString mime = type;
    if (!type.contains(QLatin1Char('/'))) {
        // A type identifier: the first MIME type that conforms to it, in the order we can write.
        mime.clear();
        // The comparison is for equality, so a broader identifier that none of the five maps to
        // leaves mime empty.
        for (const char *candidate : {"image/png", "image/tiff", "image/jpeg", "image/bmp", "application/pdf"}) {
            if (ZEBTypeIdentifiers::identifierForMimeType(QLatin1String(candidate)) == type) {
                mime = QLatin1String(candidate);
                break;
            }
        }
    }
    // Resolves MIME aliases to their main name; an unknown or empty name comes back empty and ends
    // in the final return.
    mime = QMimeDatabase().mimeTypeForName(mime).name();
    if (mime == QLatin1String("image/png"))
        return PNGRepresentation(image);
    if (mime == QLatin1String("image/tiff"))
        return representationForFileType(image, BitmapFileType::TIFF, 1.0);
    if (mime == QLatin1String("image/jpeg"))
        return JPEGRepresentationWithCompression(image, 1.0);
    if (mime == QLatin1String("image/bmp"))
        return BMPRepresentation(image);
    if (mime == QLatin1String("application/pdf"))
        return PDFRepresentation(image);
    return {};
}

} // namespace ZEBImageCategory
