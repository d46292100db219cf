#include "platform/cbor/ZEBCheckedCbor.h"

#include <QCborStreamReader>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

namespace ZEBCheckedCbor {

namespace {

bool refuse(QString *why, const QString &text)
{
    if (why)
        *why = text;
    return false;
}

// The whole text or byte string the reader stands on; the reader moves past
// it. Nothing when it is damaged (the walk then reports the reader's error).
template<typename Chunk>
std::optional<Chunk> readWhole(QCborStreamReader &reader)
{
    Chunk whole;
    for (;;) {
        const auto piece = [&reader] {
            if constexpr (std::is_same_v<Chunk, QString>)
                return reader.readString();
            else
                return reader.readByteArray();
        }();
        if (piece.status == QCborStreamReader::Error)
            return std::nullopt;
        if (piece.status == QCborStreamReader::EndOfString)
            return whole;
        whole += piece.data;
    }
}

std::optional<double> numberAt(const QCborStreamReader &reader)
{
    if (reader.isUnsignedInteger())
        return double(reader.toUnsignedInteger());
    if (reader.isNegativeInteger())
        return -1.0 - double(quint64(reader.toNegativeInteger()) - 1);
    if (reader.isFloat16())
        return double(float(reader.toFloat16()));
    if (reader.isFloat())
        return double(reader.toFloat());
    if (reader.isDouble())
        return reader.toDouble();
    return std::nullopt;
}

// Qt makes values of its own from some tags (a date, a link, a pattern, a
// UUID) and keeps content that does not fit them half-made: a link tag around
// an empty text holds no bytes, and turning it into JSON reads through
// nothing; a short UUID is padded with zeros, a date that does not parse stays
// a bare tag. Such content is refused, as is the wrong content of the other
// tags whose meaning is fixed (big numbers, base64 texts). A text or byte
// string the check reads is left behind (`consumed`); anything else is still
// the reader's current item.
bool tagContentFits(QCborStreamReader &reader, quint64 tag, bool *consumed, QString *why)
{
    const auto refused = [why, tag](const char *what) {
        return refuse(why, QStringLiteral("tag %1 around %2").arg(tag).arg(QLatin1String(what)));
    };
    *consumed = false;
    switch (tag) {
    case quint64(QCborKnownTags::DateTimeString):
    case quint64(QCborKnownTags::Url):
    case quint64(QCborKnownTags::Base64url):
    case quint64(QCborKnownTags::Base64):
    case quint64(QCborKnownTags::RegularExpression): {
        if (!reader.isString())
            return refused("something other than a text");
        const std::optional<QString> text = readWhole<QString>(reader);
        *consumed = true;
        if (!text)
            return true; // damaged: the walk says how
        bool fits = false;
        switch (tag) {
        case quint64(QCborKnownTags::DateTimeString): {
            // Qt reads the date as Latin-1: any other letter makes it no date.
            bool ascii = true;
            for (const QChar c : *text)
                ascii = ascii && c.unicode() < 0x80;
            fits = ascii && QDateTime::fromString(*text, Qt::ISODateWithMs).isValid();
            break;
        }
        case quint64(QCborKnownTags::Url):
            fits = !text->isEmpty() && QUrl(*text).isValid();
            break;
        case quint64(QCborKnownTags::Base64url):
        case quint64(QCborKnownTags::Base64): {
            const auto options = QByteArray::AbortOnBase64DecodingErrors
                | (tag == quint64(QCborKnownTags::Base64url) ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding);
            fits = bool(QByteArray::fromBase64Encoding(text->toLatin1(), options)) && text->toLatin1() == text->toUtf8();
            break;
        }
        default:
            fits = QRegularExpression(*text).isValid();
            break;
        }
        return fits || refused("a text that does not fit it");
    }
    case quint64(QCborKnownTags::UnixTime_t): {
        const std::optional<double> seconds = numberAt(reader);
        if (!seconds)
            return refused("something other than a number");
        // The bound keeps seconds * 1000 inside the 64-bit milliseconds Qt uses.
        const bool fits = std::isfinite(*seconds) && std::fabs(*seconds) < 9.2e15
            && QDateTime::fromMSecsSinceEpoch(qint64(std::round(*seconds * 1000)), Qt::UTC).isValid();
        return fits || refused("a number that is no date");
    }
    case quint64(QCborKnownTags::Uuid):
    case quint64(QCborKnownTags::PositiveBignum):
    case quint64(QCborKnownTags::NegativeBignum): {
        if (!reader.isByteArray())
            return refused("something other than bytes");
        const std::optional<QByteArray> bytes = readWhole<QByteArray>(reader);
        *consumed = true;
        if (!bytes)
            return true;
        return tag != quint64(QCborKnownTags::Uuid) || bytes->size() == 16 || refused("bytes that are not 16");
    }
    default:
        return true;
    }
}

// Walks the raw bytes once without recursion: the nesting limit, truncation,
// lengths that point past the end, invalid UTF-8 and trailing bytes are all
// caught here, before QCborValue (which recurses and trusts what it reads)
// ever sees the input.
// Tagged values whose content does not fit, as byte ranges of the input.
using Spans = QList<std::pair<qsizetype, qsizetype>>;

bool wellFormed(const QByteArray &data, int maxNesting, Spans *misfits, QString *why)
{
    QCborStreamReader reader(data);
    int depth = 0;
    int topLevelItems = 0;
    std::optional<quint64> wrappingTag; // the tag whose content comes next
    qsizetype tagStart = 0;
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
        if (const std::optional<quint64> tag = std::exchange(wrappingTag, std::nullopt)) {
            bool consumed = false;
            if (!tagContentFits(reader, *tag, &consumed, why)) {
                // A container or another tag inside has no end the walk knows yet.
                if (!misfits || (!consumed && (reader.isContainer() || reader.isTag())))
                    return false;
                if (!consumed)
                    reader.next();
                misfits->append({tagStart, reader.currentOffset()});
                continue;
            }
            if (consumed)
                continue;
        }
        if (reader.isTag()) {
            tagStart = reader.currentOffset();
            wrappingTag = quint64(reader.toTag());
            reader.next();
            continue;
        }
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

std::optional<QCborValue> decode(const QByteArray &bytes, QString *why, int maxNesting, Misfit misfit)
{
    if (bytes.isEmpty()) {
        refuse(why, QStringLiteral("no data"));
        return std::nullopt;
    }
    Spans misfits;
    if (!wellFormed(bytes, maxNesting, misfit == Misfit::Undefined ? &misfits : nullptr, why))
        return std::nullopt;
    // Each misfit tagged value becomes the one byte of "undefined".
    QByteArray patched;
    if (!misfits.isEmpty()) {
        qsizetype from = 0;
        for (const auto &[start, end] : misfits) {
            patched += bytes.mid(from, start - from);
            patched += char(0xf7);
            from = end;
        }
        patched += bytes.mid(from);
    }
    QCborParserError error;
    QCborValue value = QCborValue::fromCbor(misfits.isEmpty() ? bytes : patched, &error);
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
