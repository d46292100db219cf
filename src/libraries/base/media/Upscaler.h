#pragma once

#include <QImage>
#include <QSizeF>

#include <functional>
#include <memory>
#include <variant>

class ZEBDispatchQueue;

// Enlarges a bitmap with a Lanczos filter on the processor. Queued requests
// run one at a time on a single worker shared by all upscalers (an upscaler
// may be released on it, so it cannot own it).
class Upscaler : public std::enable_shared_from_this<Upscaler>
{
public:
    enum class UpscalerError {
        noDevice,
        invalidImageDimensions,
        wrongOutputSize,
        spatialUpscalerCreationFailed,
        textureLoadingFailed,
        outputTextureCreationFailed,
        bufferCreationFailed,
        upscalingFailed,
        upscaledImageCreationFailed,
        gpuUnsupported,
    };
    using Result = std::variant<QImage, UpscalerError>;
    using Completion = std::function<void(Result)>;

    // Whether the scaling backend is there and able; tests switch it.
    enum class Backend { Present, Unsupported, Absent };
    static void setBackendForTesting(Backend backend);

    static std::shared_ptr<Upscaler> newUpscaler();
    ~Upscaler();

    bool canUpscale() const;

    // The image enlarged to `size` pixels. `scale` is the image's pixels per
    // point; the target must be larger than the image's point size in height,
    // or else in width.
    Result upscaleSynchronized(const QImage &image, double scale, QSizeF size) const;
    // The same on the upscaler's worker; completions run there, in the order
    // of the requests. A request whose upscaler is gone ends with noDevice.
    void upscale(const QImage &image, double scale, QSizeF size, Completion completion);

private:
    Upscaler() = default;
    static ZEBDispatchQueue &queue();
};
