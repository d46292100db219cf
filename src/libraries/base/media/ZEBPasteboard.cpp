/*
 * Turns clipboard or drop data into pasteboard items and sums up what could be imported from them.
 * fromMimeData renames MIME formats to type identifiers and stores their bytes in items that keep
 * the order in which types were added. importableDataProfile walks the types of such items once
 * and raises flags, never clearing one. The two meet in the identifiers and in the encoded file
 * URLs, which one writes and the other parses, so a change to either form must be made on both
 * sides.
 */
#include "libraries/base/media/ZEBPasteboard.h"

#include "libraries/base/media/AVURLAsset.h"
#include "libraries/base/media/ZEBContentType.h"

#include <QBuffer>
#include <QImage>
#include <QMimeData>

// None only when the type is not offered: an empty value gives an empty text, and invalid UTF-8
// turns into replacement characters.
std::optional<QString> ZEBPasteboardItem::string(const QString &type) const
{
    const std::optional<QByteArray> value = data(type);
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(*value);
}

void ZEBStaticPasteboardItem::add(const QString &type, const QByteArray &value)
{
    // Adding a type again replaces its value but keeps its place, so types() lists no type twice.
    if (!m_values.contains(type))
        m_types << type;
    m_values.insert(type, value);
}

std::optional<QByteArray> ZEBStaticPasteboardItem::data(const QString &type) const
{
    const auto it = m_values.constFind(type);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

std::shared_ptr<ZEBStaticPasteboard> ZEBStaticPasteboard::fromMimeData(const QMimeData &mimeData)
{
    QList<std::shared_ptr<const ZEBPasteboardItem>> items;
    for (const QUrl &url : mimeData.urls()) {
        auto item = std::make_shared<ZEBStaticPasteboardItem>();
        item->add(url.isLocalFile() ? NSPasteboardType::FileURL : NSPasteboardType::URL, url.toEncoded());
        items << item;
    }
    auto rest = std::make_shared<ZEBStaticPasteboardItem>();
    for (const QString &format : mimeData.formats()) {
        // The URLs already became items of their own above.
        if (format == QLatin1String("text/uri-list"))
            continue;
        if (format == QLatin1String("application/x-qt-image")) {
            // An image set in-process; the desktop would hand it over as PNG.
            const QImage image = qvariant_cast<QImage>(mimeData.imageData());
            QByteArray png;
            QBuffer buffer(&png);
            if (!image.isNull() && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"))
                rest->add(QStringLiteral("public.png"), png);
            continue;
        }
        // Other formats with this prefix are Qt's own and have no meaning as pasteboard types.
        if (format.startsWith(QLatin1String("application/x-qt-")))
            continue;
        // Parameters are dropped for the lookup, so "text/plain;charset=utf-8" and "text/plain"
        // both become the text type, and the later one's value stays.
        const QString base = format.section(QLatin1Char(';'), 0, 0).trimmed();
        QString type = base;
        if (base == QLatin1String("text/plain"))
            type = NSPasteboardType::String;
        else if (base == QLatin1String("application/rtf"))
            type = NSPasteboardType::RTF;
        else if (const auto identifier = ZEBContentType::identifierForMimeType(base))
            type = *identifier;
        // The bytes must be fetched under the full format name, parameters included.
        rest->add(type, mimeData.data(format));
    }
    // Without this test, data holding only URLs would gain an item that offers nothing.
    if (!rest->types().isEmpty())
        items << rest;
    return std::make_shared<ZEBStaticPasteboard>(items);
}

namespace ZEBPasteboardImport {

std::optional<GLPImportablePasteboardInfo> importableDataProfile(const ZEBPasteboard &pasteboard)
{
    const auto items = pasteboard.pasteboardItems();
    if (!items || items->isEmpty())
        return std::nullopt;
    GLPImportablePasteboardInfo info;
    const ZEBContentType image = ZEBContentType::image();
    for (const auto &item : *items) {
        for (const QString &type : item->types()) {
            // No `continue` here: the promised content type contains this prefix too and must
            // still reach the next check to tell images from videos.
            if (!info.hasPromiseFiles && type.contains(NSPasteboardType::PromisedFilePrefix))
                info.hasPromiseFiles = true;

            // The type only says that a promise exists; what was promised is named in its value.
            if (type == NSPasteboardType::PromisedFileContentType) {
                const auto value = item->string(type);
                const auto promised = value ? ZEBContentType::fromIdentifier(*value) : std::nullopt;
                if (promised) {
                    if (promised->conformsTo(image)) {
                        if (!info.hasPromiseImageFiles) {
                            info.hasPromiseImageFiles = true;
                            continue;
                        }
                    } else if (AVURLAsset::canReadUTI(*promised, true)) {
                        if (!info.hasPromiseVideoFiles) {
                            info.hasPromiseVideoFiles = true;
                            continue;
                        }
                    }
                }
            }

            // Here the type itself names the format of the data, as "public.png" does. Once the
            // flag is set, further image types fall through and are dropped at the file URL test.
            if (!info.hasImageData) {
                const auto offered = ZEBContentType::fromIdentifier(type);
                if (offered && offered->conformsTo(image)) {
                    info.hasImageData = true;
                    continue;
                }
            }

            if (!info.hasStrings
                && (type == NSPasteboardType::RTFD || type == NSPasteboardType::RTF || type == NSPasteboardType::String)) {
                info.hasStrings = true;
                continue;
            }

            // Once both kinds of files are known, further files change nothing worth a look.
            if (info.hasImageFiles && info.hasVideoFiles)
                continue;
            if (type != NSPasteboardType::FileURL)
                continue;
            const auto text = item->string(type);
            if (!text)
                continue;
            // Strict parsing matches the percent-encoded form that fromMimeData stores; malformed
            // text is skipped rather than repaired.
            const QUrl url(*text, QUrl::StrictMode);
            if (!url.isValid() || !url.isLocalFile())
                continue;
            const auto kind = ZEBContentType::ofFile(url.toLocalFile());
            if (!kind)
                continue;
            if (kind->conformsTo(image)) {
                if (!info.hasImageFiles)
                    info.hasImageFiles = true;
            } else if (AVURLAsset::canReadUTI(*kind, true)) {
                if (!info.hasVideoFiles)
                    info.hasVideoFiles = true;
            } else if (!info.hasFolders && kind->conformsTo(ZEBContentType::folder())
                       && !kind->conformsTo(ZEBContentType::package())) {
                info.hasFolders = true;
            }
        }
    }
    return info;
}

} // namespace ZEBPasteboardImport
