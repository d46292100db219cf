#include "libraries/base/media/ZEBImage.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <cmath>

namespace {

constexpr double kInchesPerMeter = 39.37007874015748;

QByteArray writerFormat(const QString &typeIdentifier)
{
    if (typeIdentifier == QLatin1String("public.png"))
        return "png";
    if (typeIdentifier == QLatin1String("public.jpeg"))
        return "jpeg";
    if (typeIdentifier == QLatin1String("public.tiff"))
        return "tiff";
    if (typeIdentifier == QLatin1String("com.microsoft.bmp"))
        return "bmp";
    return {};
}

} // namespace

std::optional<ZEBImage> ZEBImage::fromData(const QByteArray &data)
{
    QImage image;
    if (data.isEmpty() || !image.loadFromData(data) || image.isNull())
        return std::nullopt;
    double dpiX = image.dotsPerMeterX() / kInchesPerMeter;
    double dpiY = image.dotsPerMeterY() / kInchesPerMeter;
    if (dpiX < 1 || dpiY < 1)
        dpiX = dpiY = 72;
    return ZEBImage(QSizeF(image.width() * 72 / dpiX, image.height() * 72 / dpiY), {image});
}

std::optional<QByteArray> ZEBImage::altRepresentation(const QString &typeIdentifier, double compression,
                                                      const std::optional<QImage> &bitmap, bool derez,
                                                      const QMap<QString, QString> &attributes) const
{
    const QByteArray format = writerFormat(typeIdentifier);
    if (format.isEmpty() || (m_representations.isEmpty() && !bitmap))
        return std::nullopt;
    QImage image = bitmap ? *bitmap : m_representations.first();
    if (image.isNull())
        return std::nullopt;
    const bool jpeg = format == "jpeg";
    if (jpeg)
        image = image.convertToFormat(QImage::Format_RGB32);
    else if (image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_ARGB32);

    double dpi = 72;
    if (!derez && m_size.width() > 0)
        dpi = m_representations.isEmpty() ? 72 : m_representations.first().width() / m_size.width() * 72;
    image.setDotsPerMeterX(int(std::lround(dpi * kInchesPerMeter)));
    image.setDotsPerMeterY(int(std::lround(dpi * kInchesPerMeter)));

    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(int(std::lround(qBound(0.0, compression, 1.0) * 100)));
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        writer.setText(it.key(), it.value());
    if (!writer.write(image))
        return std::nullopt;
    return data;
}
