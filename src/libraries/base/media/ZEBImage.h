#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class QPainter;
class QUrl;

// A picture of a size in points with one or more bitmaps of it, or with a
// handler that draws it at any size.
class ZEBImage
{
public:
    // Draws the picture into the rectangle; false when it could not.
    using DrawingHandler = std::function<bool(QPainter &, const QRectF &)>;

    ZEBImage() = default;
    ZEBImage(QSizeF pointSize, QList<QImage> representations)
        : m_size(pointSize), m_representations(std::move(representations))
    {
    }
    ZEBImage(QSizeF pointSize, DrawingHandler handler) : m_size(pointSize), m_handler(std::move(handler)) {}

    // Decodes image data (HEIC too); the point size follows the data's
    // resolution (72 dots per inch when it names none). None when the data is
    // no picture.
    static std::optional<ZEBImage> fromData(const QByteArray &data);

    QSizeF size() const { return m_size; }
    const QList<QImage> &representations() const { return m_representations; }
    bool hasRepresentation() const { return !m_representations.isEmpty() || bool(m_handler); }
    // The handler of a drawn picture; empty for one of bitmaps.
    const DrawingHandler &drawingHandler() const { return m_handler; }
    // The pixel size of the first representation; a drawn picture has one
    // pixel per point.
    QSize firstPixelSize() const;
    // The bitmap of the picture: the first representation, or the drawing
    // rendered at one pixel per point. A null image when there is neither.
    QImage bitmap() const;

    // Property names of the encoder; an attribute of the same name replaces
    // the value computed for it.
    static const QString kCompressionQuality;
    static const QString kHasAlpha;
    static const QString kIPTCDictionary;
    static const QString kDPIWidth;
    static const QString kDPIHeight;

    // The picture encoded as `typeIdentifier` ("public.png", "public.jpeg",
    // "public.tiff", "public.heic", or any type an image writer knows) at
    // `compression` quality (0 to 1). `bitmap` is written unchanged instead of
    // the picture's own; `derez` stores 72 dots per inch instead of the
    // representation's resolution (the pixels stay). `attributes` become text
    // entries of the file. None when there is nothing to write or the encoding
    // fails.
    std::optional<QByteArray> altRepresentation(const QString &typeIdentifier, double compression,
                                                const std::optional<QImage> &bitmap = std::nullopt, bool derez = false,
                                                const QVariantMap &attributes = {}) const;
    std::optional<QByteArray> PNGRepresentation() const;
    std::optional<QByteArray> JPEGRepresentation(double compression, const std::optional<QImage> &bitmap = std::nullopt,
                                                 bool derez = false, const QVariantMap &attributes = {}) const;
    std::optional<QByteArray> TIFFRepresentation(double compression, const std::optional<QImage> &bitmap = std::nullopt,
                                                 bool derez = false, const QVariantMap &attributes = {}) const;
    std::optional<QByteArray> HEICRepresentation(double compression, const std::optional<QImage> &bitmap = std::nullopt,
                                                 bool derez = false, const QVariantMap &attributes = {}) const;
    // A one-page PDF of the picture's point size. `attributes` take the
    // document's "Title" and "Creator"; `writeOptions` are accepted for
    // callers but the PDF writer has none to set.
    std::optional<QByteArray> PDFRepresentation(const std::optional<QVariantMap> &attributes = std::nullopt,
                                                const QVariantMap &writeOptions = {}) const;

    // File properties, read without decoding the pixels: "PixelWidth",
    // "PixelHeight", "DPIWidth", "DPIHeight" when the file names a resolution,
    // "Orientation" and "{TIFF}" -> "Orientation" when it names one. None when
    // the file is no readable picture.
    static std::optional<QVariantMap> propertiesOfImageFile(const QString &path);
    // The display size of a local picture file: one point per pixel, except
    // at exactly 72, 144 or 216 dots per inch (1x, 2x, 3x). Without a stored
    // resolution, the decoded picture's size when `loadIfNecessary`.
    static std::optional<QSizeF> dimensionsOfImageFile(const QUrl &url, bool loadIfNecessary);
    // The EXIF orientation (1 to 8) from `propsHint` when given, else from the
    // file.
    static std::optional<int> orientationOfImage(const QUrl &url, const std::optional<QVariantMap> &propsHint = std::nullopt);
    // Rewrites the file's orientation through a temporary file renamed over
    // it, so a failure leaves the file as it was.
    static bool setOrientation(int orientation, const QUrl &url);
    // Two or three times as many pixels across as points.
    bool isHighDPIImage() const;
    // True at a stored 144 or 216 dots per inch; without a stored resolution,
    // judged on the decoded picture. Throws a ZEBError ("atHalvornGlintpane2",
    // 4417) when the file can be neither measured nor loaded.
    static bool isHighDPIImage(const QUrl &url);
    // A picture that decodes the file when first asked for its bitmap; none
    // for none, a non-file URL or a path that does not exist.
    static std::optional<ZEBImage> imageIfPossible(const std::optional<QUrl> &url);
    static std::optional<ZEBImage> imageIfPossible(const std::optional<QString> &path);
    // Decodes a local file; none when it is no picture.
    static std::optional<ZEBImage> fromFile(const QString &path);

private:
    QSizeF m_size;
    QList<QImage> m_representations;
    DrawingHandler m_handler;
};
