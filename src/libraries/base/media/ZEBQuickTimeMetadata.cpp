/*
 * Splits nested, size-prefixed boxes and pairs the key names of a metadata box with their decoded
 * values. Parsing works on one byte array with absolute offsets: children cuts a range into boxes,
 * itemsOfMeta joins names and values, and valueOf calls itemsOfMeta again for a nested dictionary.
 * movieBoxOfFile walks the same kind of headers on disk, so that just the movie box is loaded for
 * parseMovieBox. A size read from the data is checked against the end of its parent before it is
 * used.
 */
#include "libraries/base/media/ZEBQuickTimeMetadata.h"

#include <QFile>
#include <QVariantMap>
#include <QtEndian>

#include <cstring>
#include <optional>

namespace ZEBQuickTimeMetadata {

namespace {

// Both offsets count from the start of the array the box was found in, so a box is of use only
// together with that array.
struct Box {
    QByteArray type;
    qsizetype payload; // offset of the contents
    qsizetype end;
};

// The boxes directly inside data[begin, end).
QList<Box> children(const QByteArray &data, qsizetype begin, qsizetype end)
{
    QList<Box> boxes;
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    qsizetype offset = begin;
    while (offset + 8 <= end) {
        // The size includes the header. 1 means a 64-bit size follows the type, and 0 means the
        // box runs to the end of its parent.
        quint64 size = qFromBigEndian<quint32>(bytes + offset);
        qsizetype header = 8;
        if (size == 1) {
            if (offset + 16 > end)
                break;
            size = qFromBigEndian<quint64>(bytes + offset + 8);
            header = 16;
        } else if (size == 0) {
            size = quint64(end - offset);
        }
        // A size below the header length would stall the walk or put the payload past the box end;
        // one beyond the parent would read outside it. Boxes found before that point are kept.
        if (size < quint64(header) || size > quint64(end - offset))
            break;
        boxes.append({data.mid(offset + 4, 4), offset + header, offset + qsizetype(size)});
        offset += qsizetype(size);
    }
    return boxes;
}

std::optional<Box> child(const QByteArray &data, const Box &parent, const char *type)
{
    for (const Box &box : children(data, parent.payload, parent.end)) {
        if (box.type == type)
            return box;
    }
    return std::nullopt;
}

QVariant valueOf(const QByteArray &data, qsizetype begin, qsizetype end, int depth);

QList<Item> itemsOfMeta(const QByteArray &data, const Box &meta, int depth)
{
    // QuickTime's "meta" starts with its boxes; the ISO form has four bytes
    // of version and flags first.
    Box contents = meta;
    // With the payload at 100, QuickTime has the first box's type at 104. The ISO form has version
    // and flags at 100, the size at 104 and the type at 108, so the payload moves to 104.
    if (contents.payload + 8 <= contents.end && data.mid(contents.payload + 4, 4) != "hdlr"
        && data.mid(contents.payload + 4, 4) != "keys" && data.mid(contents.payload + 4, 4) != "ilst")
        contents.payload += 4;
    return [&] {
        QList<Item> items;
        const auto keys = child(data, contents, "keys");
        const auto list = child(data, contents, "ilst");
        if (!keys || !list || keys->payload + 8 > keys->end)
            return items;
        const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
        const quint32 count = qFromBigEndian<quint32>(bytes + keys->payload + 4);
        QList<QString> names;
        qsizetype offset = keys->payload + 8;
        // The stored count is just an upper bound; the end of the box stops the loop as well.
        for (quint32 i = 0; i < count && offset + 8 <= keys->end; ++i) {
            const quint32 size = qFromBigEndian<quint32>(bytes + offset);
            if (size < 8 || size > quint32(keys->end - offset))
                break;
            // An entry is a size, a four-byte namespace and the name, so a size of 20 gives a
            // 12-byte name.
            names.append(QString::fromUtf8(data.mid(offset + 8, size - 8)));
            offset += size;
        }
        for (const Box &entry : children(data, list->payload, list->end)) {
            // Inside "ilst" the four type bytes are a key number counted from 1, not text: 00 00
            // 00 02 means names.at(1).
            const quint32 index = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(entry.type.constData()));
            if (index < 1 || index > quint32(names.size()))
                continue;
            const auto value = child(data, entry, "data");
            if (!value)
                continue;
            items.append({names.at(qsizetype(index) - 1), valueOf(data, value->payload, value->end, depth)});
        }
        return items;
    }();
}

// A "data" box's contents: type indicator, locale, value.
QVariant valueOf(const QByteArray &data, qsizetype begin, qsizetype end, int depth)
{
    if (begin + 8 > end)
        return {};
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    // The top byte is masked off, leaving the 24-bit type code.
    const quint32 type = qFromBigEndian<quint32>(bytes + begin) & 0x00FFFFFF;
    const qsizetype start = begin + 8;
    const qsizetype length = end - start;
    switch (type) {
    case 1:
        return QString::fromUtf8(data.mid(start, length));
    case 21:
    case 22: {
        if (length < 1 || length > 8)
            return {};
        quint64 value = 0;
        for (qsizetype i = 0; i < length; ++i)
            value = (value << 8) | bytes[start + i];
        // Fills the upper bits of a negative signed value: the single byte FE gives -2 as type 21
        // but 254 as type 22. The length test avoids a shift by 64 bits, which is undefined.
        if (type == 21 && length < 8 && (bytes[start] & 0x80))
            value |= ~quint64(0) << (length * 8);
        return qint64(value);
    }
    case 23:
        if (length != 4)
            return {};
        return double(qFromBigEndian<float>(bytes + start));
    case 24:
        if (length != 8)
            return {};
        return qFromBigEndian<double>(bytes + start);
    case 28: {
        // Top-level values have depth 0 and each dictionary adds 1, so four nested levels are
        // decoded and a fifth gives an empty value. This bounds the recursion on hostile nesting.
        if (depth >= 4)
            return {};
        QVariantMap map;
        const Box nested{QByteArray("meta"), start, end};
        // If a key occurs twice, the later value replaces the earlier one in the map.
        for (const Item &item : itemsOfMeta(data, nested, depth + 1))
            map.insert(item.key, item.value);
        return map;
    }
    default:
        return data.mid(start, length);
    }
}

} // namespace

Movie parseMovieBox(const QByteArray &moovContents)
{
    Movie movie;
    for (const Box &box : children(moovContents, 0, moovContents.size())) {
        if (box.type == "meta") {
            movie.items += itemsOfMeta(moovContents, box, 0);
        } else if (box.type == "trak") {
            Track track;
            if (const auto media = child(moovContents, box, "mdia")) {
                if (const auto handler = child(moovContents, *media, "hdlr")) {
                    if (handler->payload + 12 <= handler->end)
                        track.handlerType = moovContents.mid(handler->payload + 8, 4);
                }
            }
            if (const auto meta = child(moovContents, box, "meta"))
                track.items = itemsOfMeta(moovContents, *meta, 0);
            // Added even without a handler or metadata, so positions in the list match the order
            // of the "trak" boxes.
            movie.tracks.append(track);
        }
    }
    return movie;
}

QByteArray movieBoxOfFile(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    qint64 offset = 0;
    const qint64 fileSize = file.size();
    while (offset + 8 <= fileSize) {
        if (!file.seek(offset))
            return {};
        // 16 bytes cover both header forms; near the end of the file 8 are enough for the short
        // one.
        const QByteArray header = file.read(16);
        if (header.size() < 8)
            return {};
        const auto *bytes = reinterpret_cast<const uchar *>(header.constData());
        quint64 size = qFromBigEndian<quint32>(bytes);
        qint64 headerSize = 8;
        if (size == 1) {
            if (header.size() < 16)
                return {};
            size = qFromBigEndian<quint64>(bytes + 8);
            headerSize = 16;
        } else if (size == 0) {
            size = quint64(fileSize - offset);
        }
        if (size < quint64(headerSize) || size > quint64(fileSize - offset))
            return {};
        if (header.mid(4, 4) == "moov") {
            // The limit is tested before reading, so an oversized box is not loaded into memory.
            if (qint64(size) - headerSize > limit || !file.seek(offset + headerSize))
                return {};
            return file.read(qint64(size) - headerSize);
        }
        // Other boxes are skipped by seeking, so large media data is not read.
        offset += qint64(size);
    }
    return {};
}

} // namespace ZEBQuickTimeMetadata
