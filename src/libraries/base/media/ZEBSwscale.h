#pragma once

#include <QImage>

struct AVFrame;
struct SwsContext;

// libswscale writes whole vector blocks, past the end of a row and of the
// last row; these helpers give it padded buffers and hand back exact images.
namespace ZEBSwscale {

// The source rows converted into a new image of `size` and `format` (a
// 32-bit format whose bytes lie as blue, green, red, alpha).
QImage scaleToImage(SwsContext *context, const uint8_t *const source[], const int sourceStride[], int sourceHeight,
                    QSize size, QImage::Format format);

// A 32-bit image padded for reading as a source.
QImage paddedSource(const QImage &image);

// A decoded frame as an RGB32 image of its own size; null on failure.
QImage frameToImage(const AVFrame *frame, int flags);

} // namespace ZEBSwscale
