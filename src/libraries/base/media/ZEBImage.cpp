/*
 * Turns encoded bytes into a picture measured in points, and such a picture back into PNG, JPEG,
 * TIFF, HEIC or PDF bytes. Decoding tries Qt's readers first and libheif second. The bitmap
 * encoders all run through altRepresentation, which picks a format, takes a bitmap, lays the
 * caller's attributes over computed properties and hands the result to libheif or QImageWriter.
 * PDF output has its own path, because a drawing handler can paint straight onto the page without
 * becoming pixels first.
 */
#include "libraries/base/media/ZEBImage.h"

#include "libraries/base/media/ZEBContentType.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <libheif/heif.h>

#include <cmath>
#include <cstring>
#include <memory>

// These five names also form the test in altRepresentation that keeps encoder settings out of the
// text entries. A name added here has to be added there, or its value ends up as text in the file.
const QString ZEBImage::kCompressionQuality = QStringLiteral("kCGImageDestinationLossyCompressionQuality");
const QString ZEBImage::kHasAlpha = QStringLiteral("HasAlpha");
const QString ZEBImage::kIPTCDictionary = QStringLiteral("{IPTC}");
const QString ZEBImage::kDPIWidth = QStringLiteral("DPIWidth");
const QString ZEBImage::kDPIHeight = QStringLiteral("DPIHeight");

namespace {

constexpr double kInchesPerMeter = 39.37007874015748;

// Gives the format name for the encoder, or an empty array when nothing can write the type. The
// names compared here match in any letter case; other types are looked up by MIME type among the
// image writers Qt has, and the first format offered wins.
QByteArray writerFormat(const QString &typeIdentifier)
{
    const QString lower = typeIdentifier.toLower();
    if (lower == QLatin1String("public.png"))
        return "png";
    if (lower == QLatin1String("public.jpeg"))
        return "jpeg";
    if (lower == QLatin1String("public.tiff"))
        return "tiff";
    if (lower == QLatin1String("com.microsoft.bmp"))
        return "bmp";
    // altRepresentation compares against this "heic" to choose encodeHEIC, so the two spellings
    // must stay equal.
    if (lower == QLatin1String("public.heic"))
        return "heic";
    const auto type = ZEBContentType::fromIdentifier(typeIdentifier);
    if (!type || type->mimeType().isEmpty())
        return {};
    const QList<QByteArray> formats = QImageWriter::imageFormatsForMimeType(type->mimeType().toLatin1());
    return formats.isEmpty() ? QByteArray() : formats.first();
}

// These deleters let unique_ptr free the libheif objects on every early return. A raw out-pointer
// is wrapped only after the call that fills it has succeeded.
struct HeifContextDeleter {
    void operator()(heif_context *context) const { heif_context_free(context); }
};
struct HeifImageDeleter {
    void operator()(heif_image *image) const { heif_image_release(image); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle *handle) const { heif_image_handle_release(handle); }
};
struct HeifEncoderDeleter {
    void operator()(heif_encoder *encoder) const { heif_encoder_release(encoder); }
};

// Write callback for heif_context_write; userData must be the QByteArray handed to that call. It
// appends, so output delivered in several pieces stays whole.
heif_error appendToByteArray(heif_context *, const void *data, size_t size, void *userData)
{
    static_cast<QByteArray *>(userData)->append(static_cast<const char *>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Copies the pixels into a libheif image, compresses that with an HEVC encoder and collects the
// file in memory. The first libheif step that fails ends it with none, for instance when the
// library has no HEVC encoder.
std::optional<QByteArray> encodeHEIC(const QImage &source, double quality, bool alpha)
{
    // These 8-bit interleaved layouts match libheif's RGBA and RGB byte for byte, which is what
    // allows the plain row copies below.
    const QImage image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (image.isNull())
        return std::nullopt;
    std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
    heif_encoder *rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_encoder, HeifEncoderDeleter> encoder(rawEncoder);
    // libheif takes 0 to 100: a quality of 0.85 becomes 85, and 1.4 is first cut to 1 and becomes
    // 100.
    heif_encoder_set_lossy_quality(encoder.get(), int(std::lround(qBound(0.0, quality, 1.0) * 100)));
    heif_image *rawImage = nullptr;
    if (heif_image_create(image.width(), image.height(), heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &rawImage)
            .code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, HeifImageDeleter> heifImage(rawImage);
    if (heif_image_add_plane(heifImage.get(), heif_channel_interleaved, image.width(), image.height(), 8).code
        != heif_error_Ok)
        return std::nullopt;
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(heifImage.get(), heif_channel_interleaved, &stride);
    const size_t rowBytes = size_t(image.width()) * (alpha ? 4 : 3);
    // Rows go one at a time because the two sides pad differently. QImage aligns rows to 4 bytes,
    // so 5 RGB pixels are 15 bytes of data in a 16-byte row, while libheif reports a stride of its
    // own.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(plane + size_t(y) * size_t(stride), image.constScanLine(y), rowBytes);
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), heifImage.get(), encoder.get(), nullptr, &rawHandle).code
        != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);
    QByteArray data;
    heif_writer writer{1, appendToByteArray};
    if (heif_context_write(context.get(), &writer, &data).code != heif_error_Ok || data.isEmpty())
        return std::nullopt;
    return data;
}

QImage decodeHEIC(const QByteArray &data)
{
    // A look at no more than 64 leading bytes. Only a definite no stops here; an uncertain answer
    // goes on to the real parse.
    if (heif_check_filetype(reinterpret_cast<const uint8_t *>(data.constData()), int(qMin<qsizetype>(data.size(), 64)))
        == heif_filetype_no)
        return {};
    std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
    // The context reads from the caller's bytes without copying them, so data has to outlive it.
    // It does, as the context is freed when this function returns.
    if (heif_context_read_from_memory_without_copy(context.get(), data.constData(), size_t(data.size()), nullptr).code
        != heif_error_Ok)
        return {};
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);
    heif_image *rawImage = nullptr;
    // Asking for interleaved RGBA makes libheif convert whatever the file stores to the 4 bytes
    // per pixel of Format_RGBA8888.
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code
        != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, HeifImageDeleter> decoded(rawImage);
    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    if (!plane || width <= 0 || height <= 0)
        return {};
    QImage image(width, height, QImage::Format_RGBA8888);
    if (image.isNull())
        return {};
    // The copy gives the QImage pixels of its own; the decoded buffer is released on return.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), plane + size_t(y) * size_t(stride), size_t(width) * 4);
    return image;
}

} // namespace

std::optional<ZEBImage> ZEBImage::fromData(const QByteArray &data)
{
    if (data.isEmpty())
        return std::nullopt;
    QImage image;
    // libheif sees only data that Qt could not load, so a HEIC plugin installed for Qt takes
    // precedence.
    if (!image.loadFromData(data) || image.isNull())
        image = decodeHEIC(data);
    if (image.isNull())
        return std::nullopt;
    double dpiX = image.dotsPerMeterX() / kInchesPerMeter;
    double dpiY = image.dotsPerMeterY() / kInchesPerMeter;
    // A density below 1 on either axis counts as missing and resets both, which makes points equal
    // pixels.
    if (dpiX < 1 || dpiY < 1)
        dpiX = dpiY = 72;
    // 200 pixels at 5669 dots per metre (143.99 per inch) come out as about 100.005 points, so
    // callers must expect fractional sizes.
    return ZEBImage(QSizeF(image.width() * 72 / dpiX, image.height() * 72 / dpiY), {image});
}

QSize ZEBImage::firstPixelSize() const
{
    if (!m_representations.isEmpty())
        return m_representations.first().size();
    // Rounding up keeps the last partial point: a drawing of 10.2 × 5 points needs 11 × 5 pixels.
    if (m_handler)
        return QSize(int(std::ceil(m_size.width())), int(std::ceil(m_size.height())));
    return {};
}

QImage ZEBImage::bitmap() const
{
    if (!m_representations.isEmpty())
        return m_representations.first();
    if (!m_handler)
        return {};
    const QSize pixels = firstPixelSize();
    if (pixels.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // The handler gets the exact point size, not the rounded-up pixel size. When it reports
    // failure, the half-drawn canvas is dropped.
    if (!m_handler(painter, QRectF(QPointF(0, 0), m_size)))
        return {};
    return image;
}

std::optional<QByteArray> ZEBImage::altRepresentation(const QString &typeIdentifier, double compression,
                                                      const std::optional<QImage> &bitmap, bool derez,
                                                      const QVariantMap &attributes) const
{
    if (!hasRepresentation())
        return std::nullopt;
    const QByteArray format = writerFormat(typeIdentifier);
    if (format.isEmpty())
        return std::nullopt;
    // A bitmap passed in replaces only the pixels. The density below still comes from the
    // picture's own pixel and point sizes.
    QImage image = bitmap ? *bitmap : this->bitmap();
    if (image.isNull())
        return std::nullopt;

    const QSize pixels = firstPixelSize();
    QVariantMap properties;
    properties.insert(kCompressionQuality, compression);
    properties.insert(kHasAlpha, typeIdentifier.toLower() != QLatin1String("public.jpeg"));
    properties.insert(kIPTCDictionary, attributes);
    // 200 pixels across 100 points give 144 dots per inch.
    properties.insert(kDPIWidth, derez ? QVariant(72) : QVariant(72.0 * pixels.width() / m_size.width()));
    properties.insert(kDPIHeight, derez ? QVariant(72) : QVariant(72.0 * pixels.height() / m_size.height()));
    // The attributes go in last so that they replace the computed values of the same name.
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        properties.insert(it.key(), it.value());

    const double quality = properties.value(kCompressionQuality).toDouble();
    const bool alpha = properties.value(kHasAlpha).toBool();
    // HEIC needs both the property and a bitmap that has an alpha channel before it stores alpha.
    if (format == "heic")
        return encodeHEIC(image, quality, alpha && image.hasAlphaChannel());

    if (!alpha)
        image = image.convertToFormat(QImage::Format_RGB32);
    // Zero means that the image's density is left as it is. That covers an attribute that is no
    // number, and the infinity or NaN that a zero point size yields above. 144 dots per inch
    // become 5669 per metre.
    const auto dotsPerMeter = [](const QVariant &dpi) {
        bool ok = false;
        const double value = dpi.toDouble(&ok);
        return ok && std::isfinite(value) && value > 0 ? int(std::lround(value * kInchesPerMeter)) : 0;
    };
    if (const int x = dotsPerMeter(properties.value(kDPIWidth)))
        image.setDotsPerMeterX(x);
    if (const int y = dotsPerMeter(properties.value(kDPIHeight)))
        image.setDotsPerMeterY(y);

    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(int(std::lround(qBound(0.0, quality, 1.0) * 100)));
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        if (it.key() != kCompressionQuality && it.key() != kHasAlpha && it.key() != kDPIWidth
            && it.key() != kDPIHeight && it.key() != kIPTCDictionary)
            writer.setText(it.key(), it.value().toString());
    }
    if (!writer.write(image) || data.isEmpty())
        return std::nullopt;
    return data;
}

std::optional<QByteArray> ZEBImage::PNGRepresentation() const
{
    // PNG is lossless, so the quality given here costs no picture detail.
    return altRepresentation(QStringLiteral("public.png"), 1.0);
}

std::optional<QByteArray> ZEBImage::JPEGRepresentation(double compression, const std::optional<QImage> &bitmap,
                                                       bool derez, const QVariantMap &attributes) const
{
    return altRepresentation(QStringLiteral("public.jpeg"), compression, bitmap, derez, attributes);
}

std::optional<QByteArray> ZEBImage::TIFFRepresentation(double compression, const std::optional<QImage> &bitmap,
                                                       bool derez, const QVariantMap &attributes) const
{
    return altRepresentation(QStringLiteral("public.tiff"), compression, bitmap, derez, attributes);
}

std::optional<QByteArray> ZEBImage::HEICRepresentation(double compression, const std::optional<QImage> &bitmap,
                                                       bool derez, const QVariantMap &attributes) const
{
    return altRepresentation(QStringLiteral("public.heic"), compression, bitmap, derez, attributes);
}

std::optional<QByteArray> ZEBImage::PDFRepresentation(const std::optional<QVariantMap> &attributes,
                                                      const QVariantMap &writeOptions) const
{
    Q_UNUSED(writeOptions);
    // Written as a negated comparison so that a NaN side is refused too.
    if (!hasRepresentation() || !(m_size.width() > 0) || !(m_size.height() > 0))
        return std::nullopt;
    // When there are bitmaps the first one is used, and the handler only when there are none.
    const QImage image = m_representations.isEmpty() ? QImage() : m_representations.first();
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block destroys the painter and the writer before the bytes are looked at.
        QPdfWriter writer(&buffer);
        // At 72 units per inch one unit is one point, so the page rectangle below can use the
        // picture's size directly. Page size and margins are set before the painter begins, so
        // they hold for the first page.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(m_size, QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        if (attributes) {
            if (attributes->contains(QStringLiteral("Title")))
                writer.setTitle(attributes->value(QStringLiteral("Title")).toString());
            if (attributes->contains(QStringLiteral("Creator")))
                writer.setCreator(attributes->value(QStringLiteral("Creator")).toString());
        }
        QPainter painter;
        if (!painter.begin(&writer))
            return std::nullopt;
        const QRectF page(QPointF(0, 0), m_size);
        bool drawn = true;
        // A bitmap is embedded with its own pixels and stretched over the page, while a handler
        // paints on the PDF device itself.
        if (!image.isNull())
            painter.drawImage(page, image);
        else
            drawn = m_handler(painter, page);
        painter.end();
        if (!drawn)
            return std::nullopt;
    }
    if (data.isEmpty())
        return std::nullopt;
    return data;
}
