/*
 * Enlarges bitmaps with swscale's Lanczos filter, either directly on the caller's thread or
 * through a serial queue. The queued form runs the same synchronous method on the worker and
 * passes its result to the completion. Input is checked before any scaler is made, and each failed
 * stage has its own error value.
 */
#include "libraries/base/media/Upscaler.h"
#include "libraries/base/media/ZEBSwscale.h"
#include "platform/program/ZEBProgram.h"

#include "platform/dispatch/ZEBDispatchQueue.h"

#include <QColorSpace>

#include <atomic>
#include <cmath>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Atomic because the worker reads it while another thread may switch it.
std::atomic<Upscaler::Backend> g_backend{Upscaler::Backend::Present};

} // namespace

void Upscaler::setBackendForTesting(Backend backend)
{
    g_backend = backend;
}

std::shared_ptr<Upscaler> Upscaler::newUpscaler()
{
    // The constructor is private, so make_shared cannot be used here.
    return std::shared_ptr<Upscaler>(new Upscaler());
}

Upscaler::~Upscaler() = default;

bool Upscaler::canUpscale() const
{
    return g_backend == Backend::Present;
}

ZEBDispatchQueue &Upscaler::queue()
{
    // Kept for the process's life: a worker must not be joined at exit while
    // a request still runs on it.
    static ZEBDispatchQueue *const worker =
        new ZEBDispatchQueue(QStringLiteral("upscaler"), ZEBDispatchQueue::Kind::Serial, 1);
    return *worker;
}

Upscaler::Result Upscaler::upscaleSynchronized(const QImage &image, double scale, QSizeF size) const
{
    if (image.width() < 1 || image.height() < 1)
        return UpscalerError::invalidImageDimensions;
    // Read once, so both checks below judge the same value.
    const Backend backend = g_backend;
    if (backend == Backend::Absent)
        return UpscalerError::noDevice;
    if (backend == Backend::Unsupported)
        return UpscalerError::gpuUnsupported;
    // A scale or size that means nothing can never name a larger picture.
    if (!std::isfinite(scale) || scale <= 0 || !std::isfinite(size.width()) || !std::isfinite(size.height())
        || size.width() > 1e5 || size.height() > 1e5)
        return UpscalerError::wrongOutputSize;
    const long targetWidth = std::lround(size.width());
    const long targetHeight = std::lround(size.height());
    // Refused only if neither side grows beyond the point size. An image of 200 x 100 pixels at
    // scale 2 measures 100 x 50 points: a target of 100 x 50 is refused, 100 x 51 and 101 x 50 are
    // accepted.
    if (!(std::lround(image.height() / scale) < targetHeight) && std::lround(image.width() / scale) >= targetWidth)
        return UpscalerError::wrongOutputSize;
    // Still possible after the check above, as one larger side suffices there: 300 x 0.4 rounds to
    // a height of 0.
    if (targetWidth < 1 || targetHeight < 1)
        return UpscalerError::outputTextureCreationFailed;

    // Premultiplied alpha keeps the colour of transparent pixels from bleeding into their
    // neighbours when the filter mixes them.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull())
        return UpscalerError::textureLoadingFailed;
    // Qt's 32-bit formats lie in memory as blue, green, red, alpha.
    SwsContext *scaler = sws_getContext(source.width(), source.height(), AV_PIX_FMT_BGRA, int(targetWidth),
                                        int(targetHeight), AV_PIX_FMT_BGRA,
                                        SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!scaler)
        return UpscalerError::spatialUpscalerCreationFailed;
    const QImage padded = ZEBSwscale::paddedSource(source);
    if (padded.isNull()) {
        sws_freeContext(scaler);
        return UpscalerError::textureLoadingFailed;
    }
    // These pointers reach into the padded image, which must therefore live until scaling has
    // finished.
    const uint8_t *in[1] = {padded.constBits()};
    const int inStride[1] = {int(padded.bytesPerLine())};
    QImage output = ZEBSwscale::scaleToImage(scaler, in, inStride, source.height(), QSize(int(targetWidth), int(targetHeight)),
                                             QImage::Format_ARGB32_Premultiplied);
    sws_freeContext(scaler);
    if (output.isNull())
        return UpscalerError::upscalingFailed;
    // The scaler sees bare bytes, so the colour space has to be carried over by hand.
    output.setColorSpace(image.colorSpace());
    qCDebug(lcTrace, "------- resimg data: %d %d", output.width(), output.height());
    return output;
}

void Upscaler::upscale(const QImage &image, double scale, QSizeF size, Completion completion)
{
    // A waiting request does not keep its upscaler alive. Once it starts, the strong reference
    // holds the upscaler until the completion has returned.
    std::weak_ptr<const Upscaler> weak = weak_from_this();
    queue().async([weak, image, scale, size, completion = std::move(completion)] {
        const auto strong = weak.lock();
        Result result = strong ? strong->upscaleSynchronized(image, scale, size) : Result(UpscalerError::noDevice);
        if (completion)
            completion(std::move(result));
    });
}
