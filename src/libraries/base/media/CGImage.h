#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>
#include <utility>

// Raw-bitmap helpers: a JPEG round trip that tells the size on disk, the
// pixel bytes as stored, and exact equality.
namespace CGImage {

// The image after encoding as JPEG at `quality` (0 to 1) and decoding again,
// and the encoded byte count. When encoding or decoding fails: the image
// itself with its raw byte count.
std::pair<QImage, qint64> jpegCompressed(const QImage &image, double quality);

// The bytes of the bitmap, row padding included; none for a null image.
std::optional<QByteArray> pixelData(const QImage &image);

// True when size, depth, row length, pixel layout and colour space agree and
// the pixel bytes are the same. Unreadable pixels compare unequal.
bool equals(const QImage &a, const QImage &b);

} // namespace CGImage
