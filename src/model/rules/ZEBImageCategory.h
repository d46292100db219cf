#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Turning images into file data.
namespace ZEBImageCategory {

enum class BitmapFileType { TIFF, BMP, GIF, JPEG, PNG, JPEG2000 };

// The image as a file of that type with the compression factor (0 to 1; it
// sets the quality of lossy types). Nothing for a null image or a type no
// installed writer produces (GIF and JPEG 2000 usually).
QByteArray representationForFileType(const QImage &image, BitmapFileType fileType, double compression);
QByteArray JPEGRepresentationWithCompression(const QImage &image, double compression);
QByteArray JPEG2000RepresentationWithCompression(const QImage &image, double compression);
QByteArray PNGRepresentation(const QImage &image);
QByteArray GIFRepresentation(const QImage &image);
QByteArray BMPRepresentation(const QImage &image);

// The image as data of a clipboard type, named by type identifier
// ("public.png", "com.adobe.pdf") or MIME type; nothing for other types.
QByteArray dataForPboardType(const QImage &image, const QString &type);
QByteArray PDFRepresentation(const QImage &image);

} // namespace ZEBImageCategory
