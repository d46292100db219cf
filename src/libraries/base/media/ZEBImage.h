#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QSizeF>
#include <QString>

#include <optional>

// A picture of a size in points with one or more bitmaps of it.
class ZEBImage
{
public:
    ZEBImage() = default;
    ZEBImage(QSizeF pointSize, QList<QImage> representations)
        : m_size(pointSize), m_representations(std::move(representations))
    {
    }

    // Decodes image data; the point size follows the data's resolution (72
    // dots per inch when it names none). None when the data is no picture.
    static std::optional<ZEBImage> fromData(const QByteArray &data);

    QSizeF size() const { return m_size; }
    const QList<QImage> &representations() const { return m_representations; }

    // The picture encoded as `typeIdentifier` ("public.png", "public.jpeg",
    // "public.tiff", "com.microsoft.bmp") at `compression` quality (0 to 1).
    // `bitmap` replaces the first representation; `derez` writes 72 dots per
    // inch instead of the representation's own resolution. Transparency is
    // kept except in JPEG. `attributes` become text entries of the file.
    // None when there is no bitmap or the encoding fails.
    std::optional<QByteArray> altRepresentation(const QString &typeIdentifier, double compression,
                                                const std::optional<QImage> &bitmap = std::nullopt, bool derez = false,
                                                const QMap<QString, QString> &attributes = {}) const;

private:
    QSizeF m_size;
    QList<QImage> m_representations;
};
