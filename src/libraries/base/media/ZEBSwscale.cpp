/*
 * Runs libswscale on images that are 64 pixels wider and two rows taller than the picture, then
 * cuts the result to size. frameToImage builds a context for one frame and converts through
 * scaleToImage, while paddedSource prepares an image as input.
 */
#include "libraries/base/media/ZEBSwscale.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstring>
extern "C" {
}

namespace ZEBSwscale {

namespace {

constexpr int kPadPixels = 64;

} // namespace

QImage scaleToImage(SwsContext *context, const uint8_t *const source[], const int sourceStride[], int sourceHeight,
                    QSize size, QImage::Format format)
{
    if (!context || size.isEmpty())
        return {};
    QImage padded(size.width() + kPadPixels, size.height() + 2, format);
    if (padded.isNull())
        return {};
    uint8_t *target[1] = {padded.bits()};
    const int stride[1] = {int(padded.bytesPerLine())};
    // Fewer rows than asked for count as failure, so a partly filled image is not returned.
    if (sws_scale(context, source, sourceStride, 0, sourceHeight, target, stride) != size.height())
        return {};
    return padded.copy(0, 0, size.width(), size.height());
}

QImage paddedSource(const QImage &image)
{
    QImage padded(image.width() + kPadPixels, image.height() + 2, image.format());
    if (padded.isNull())
        return {};
    padded.fill(0);
    // Rows are copied singly because the strides differ: 100 pixels at 32 bits are 400 bytes, in a
    // padded row of 656.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(padded.scanLine(y), image.constScanLine(y), size_t(image.bytesPerLine()));
    return padded;
}

QImage frameToImage(const AVFrame *frame, int flags)
{
    SwsContext *context = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                         frame->height, AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
    if (!context)
        return {};
    QImage image = scaleToImage(context, frame->data, frame->linesize, frame->height, QSize(frame->width, frame->height),
                                QImage::Format_RGB32);
    // Reached on success and failure alike, so the context is freed either way.
    sws_freeContext(context);
    return image;
}

} // namespace ZEBSwscale
