#include "platform/cbor/ZEBCheckedCbor.h"

#include <QCborStreamReader>
#include <QFile>

#include <algorithm>

namespace ZEBCheckedCbor {

namespace {

bool refuse(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

// Walks the raw bytes once without recursion: the nesting limit, truncation,
// lengths that point past the end, invalid UTF-8 and trailing bytes are all
// caught here, before QCborValue (which recurses and trusts what it reads)
// ever sees the input.
bool wellFormed(const QByteArray &data, int maxNesting, QString *why)
{
    QCborStreamReader reader(data);
    int depth = 0;
    int topLevelItems = 0;
    while (reader.lastError() == QCborError::NoError) {
        if (!reader.hasNext()) {
            if (depth == 0)
                break;
            if (!reader.leaveContainer())
                break;
            --depth;
            continue;
        }
        if (depth == 0 && !reader.isTag() && ++topLevelItems > 1)
            return refuse(why, QStringLiteral("bytes after the end of the item"));
        if (reader.isContainer()) {
            if (++depth > maxNesting)
                return refuse(why, QStringLiteral("nested too deeply"));
            if (!reader.enterContainer())
                break;
            continue;
        }
        reader.next();
    }
    if (reader.lastError() != QCborError::NoError)
        return refuse(why, reader.lastError().toString());
    if (depth != 0 || topLevelItems != 1)
        return refuse(why, QStringLiteral("truncated"));
    if (reader.currentOffset() != data.size())
        return refuse(why, QStringLiteral("bytes after the end of the item"));
    return true;
}

} // namespace

std::optional<QCborValue> decode(const QByteArray &bytes, QString *why, int maxNesting)
{
    if (bytes.isEmpty()) {
        refuse(why, QStringLiteral("no data"));
        return std::nullopt;
    }
    if (!wellFormed(bytes, maxNesting, why))
        return std::nullopt;
    QCborParserError error;
    QCborValue value = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError) {
        refuse(why, error.errorString());
        return std::nullopt;
    }
    return value;
}

std::optional<QCborMap> decodeMap(const QByteArray &bytes, QString *why)
{
    const std::optional<QCborValue> value = decode(bytes, why);
    if (value && !value->isMap())
        refuse(why, QStringLiteral("not a map"));
    return value && value->isMap() ? std::optional(value->toMap()) : std::nullopt;
}

std::optional<QCborArray> decodeArray(const QByteArray &bytes, QString *why)
{
    const std::optional<QCborValue> value = decode(bytes, why);
    if (value && !value->isArray())
        refuse(why, QStringLiteral("not an array"));
    return value && value->isArray() ? std::optional(value->toArray()) : std::nullopt;
}

std::optional<QCborValue> readFile(const QString &path, qint64 maxBytes, QString *why)
{
    QFile file(path);
    if (!file.exists()) {
        if (why)
            why->clear();
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        refuse(why, file.errorString());
        return std::nullopt;
    }
    if (file.size() > maxBytes) {
        refuse(why, QStringLiteral("larger than %1 bytes").arg(maxBytes));
        return std::nullopt;
    }
    // The file can grow between the size check and the read; read in pieces,
    // so that a small file does not cost a buffer of the bound.
    QByteArray bytes;
    while (bytes.size() <= maxBytes) {
        const QByteArray piece = file.read(std::min<qint64>(maxBytes + 1 - bytes.size(), 64 * 1024));
        if (piece.isEmpty())
            break;
        bytes += piece;
    }
    if (bytes.size() > maxBytes) {
        refuse(why, QStringLiteral("larger than %1 bytes").arg(maxBytes));
        return std::nullopt;
    }
    return decode(bytes, why);
}

} // namespace ZEBCheckedCbor
