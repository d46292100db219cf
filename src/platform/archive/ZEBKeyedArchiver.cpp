/*
 * Turns an object or a value tree into CBOR bytes in one pass, without an intermediate tree. Every
 * nested object gets a child archiver of its own: the object's encodeWithCoder() fills the child's
 * buffer through the typed calls, and the child's entries are then copied, as a map, into the
 * parent's output. Nesting levels are passed down on the way. A failure sets m_failed, which
 * climbs from child to parent; the bytes written so far may then be incomplete, and wrapRoot()
 * drops them for empty data.
 */
#include "platform/archive/ZEBKeyedArchiver.h"

#include "platform/archive/ZEBArchiveClassRegistry.h"
#include "platform/archive/ZEBArchiveFormat.h"

#include <QCborValue>
#include <QDebug>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

using namespace ZEBArchiveFormat;

// The bytes are exactly those QCborValue::toCbor() gives for the same tree
// (stored archives are compared and read by older versions), written
// straight into a buffer: building the tree first cost more than the rest of
// saving the download lists.

namespace {

// The values are the CBOR major types, which fill the top three bits of an item's first byte.
enum Major : quint8 { Unsigned = 0, Negative = 1, Bytes = 2, Text = 3, Array = 4, Map = 5, Tag = 6 };

// Writes the shortest head for the value: below 24 it sits in the low five bits, otherwise 24 to
// 27 announce 1, 2, 4 or 8 big-endian bytes. A text of 500 bytes gets 0x60 | 25 = 0x79, then 0x01
// 0xf4.
void appendHead(QByteArray &out, Major major, quint64 value)
{
    const char type = char(major << 5);
    if (value < 24) {
        out.append(char(type | char(value)));
    } else if (value <= 0xff) {
        out.append(char(type | 24));
        out.append(char(value));
    } else if (value <= 0xffff) {
        out.append(char(type | 25));
        const quint16 big = qToBigEndian(quint16(value));
        out.append(reinterpret_cast<const char *>(&big), 2);
    } else if (value <= 0xffffffffULL) {
        out.append(char(type | 26));
        const quint32 big = qToBigEndian(quint32(value));
        out.append(reinterpret_cast<const char *>(&big), 4);
    } else {
        out.append(char(type | 27));
        const quint64 big = qToBigEndian(value);
        out.append(reinterpret_cast<const char *>(&big), 8);
    }
}

// CBOR stores a negative number n as -1 - n, which is the bitwise complement in two's complement.
// -500 becomes 499, written 0x39 0x01 0xf3. The complement also works for the smallest qint64,
// where a negation would overflow.
void appendInteger(QByteArray &out, qint64 value)
{
    if (value >= 0)
        appendHead(out, Unsigned, quint64(value));
    else
        appendHead(out, Negative, ~quint64(value)); // -1 - value
}

// The size counts UTF-8 bytes, not characters; a head that disagrees with the bytes after it would
// shift the reading of the rest of the archive.
void appendText(QByteArray &out, const char *utf8, qsizetype size)
{
    appendHead(out, Text, quint64(size));
    out.append(utf8, size);
}

void appendText(QByteArray &out, const QByteArray &utf8)
{
    appendText(out, utf8.constData(), utf8.size());
}

void appendText(QByteArray &out, const QString &text)
{
    appendText(out, text.toUtf8());
}

void appendBytes(QByteArray &out, const QByteArray &bytes)
{
    appendHead(out, Bytes, quint64(bytes.size()));
    out.append(bytes);
}

void appendBool(QByteArray &out, bool value)
{
    // True and false are the CBOR simple values 21 and 20 under major type 7, each one byte long.
    out.append(char(value ? 0xf5 : 0xf4));
}

void appendDouble(QByteArray &out, double value)
{
    // Every NaN is written as the one quiet NaN.
    if (std::isnan(value))
        value = std::numeric_limits<double>::quiet_NaN();
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    // 0xfb announces a 64-bit float. The full width is kept even where a shorter float would hold
    // the value, so a double takes nine bytes.
    out.append(char(0xfb));
    const quint64 big = qToBigEndian(bits);
    out.append(reinterpret_cast<const char *>(&big), 8);
}

void appendStringArray(QByteArray &out, const QStringList &strings)
{
    appendHead(out, Array, quint64(strings.size()));
    for (const QString &string : strings)
        appendText(out, string);
}

// 253402300800000 ms is 10000-01-01T00:00:00Z.
constexpr qint64 kFirstMSecsPastYear9999 = 253402300800000LL;

// "yyyy-MM-ddTHH:mm:ss.zzzZ" of a UTC instant in 1970..9999, as
// QDateTime::toString(Qt::ISODateWithMs) gives it.
void appendISODate(QByteArray &out, qint64 msecs)
{
    // The caller passes no negative msecs, so the truncating division and remainder need no
    // correction.
    const qint64 days = msecs / 86400000;
    qint64 rest = msecs % 86400000;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const qint64 z = days + 719468;
    // The shift by 719468 moves the start to 0000-03-01, and 146097 days make up a 400-year cycle.
    // For 1970-01-01, days is 0 and z is 719468, which gives era 4 and dayOfEra 135080.
    const qint64 era = z / 146097;
    const qint64 dayOfEra = z - era * 146097;
    // The divisions take the leap days out before dividing by 365. With dayOfEra 135080 this is
    // (135080 - 92 + 3 - 0) / 365 = 369, and dayOfYear becomes 306.
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Years start in March here, so a leap day comes last and the month lengths fit one formula.
    // dayOfYear 306 gives mp 10 and day 1.
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    // mp 0 is March, so 10 and 11 are January and February, which belong to the next calendar
    // year. In the example mp 10 gives month 1, and the year is 369 + 1600 + 1 = 1970.
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const int year = int(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    const int hour = int(rest / 3600000);
    rest %= 3600000;
    const int minute = int(rest / 60000);
    rest %= 60000;
    const int second = int(rest / 1000);
    const int milli = int(rest % 1000);

    char text[24];
    // Fills the digits from the right with leading zeros, so 7 in three places becomes "007".
    // Higher digits that do not fit would be lost, which is why the year must stay below 10000.
    const auto put = [&text](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i) {
            text[at + i] = char('0' + value % 10);
            value /= 10;
        }
    };
    put(0, year, 4);
    text[4] = '-';
    put(5, month, 2);
    text[7] = '-';
    put(8, day, 2);
    text[10] = 'T';
    put(11, hour, 2);
    text[13] = ':';
    put(14, minute, 2);
    text[16] = ':';
    put(17, second, 2);
    text[19] = '.';
    put(20, milli, 3);
    text[23] = 'Z';
    appendText(out, text, 24);
}

// Stored as seconds since 1970 under tag 1, which QCborValue keeps as an ISO
// text under tag 0 for the years 0 to 9999.
void appendDate(QByteArray &out, const QDateTime &date)
{
    const double seconds = double(date.toMSecsSinceEpoch()) / 1000.0;
    // Multiplying the fractional seconds back may miss the whole millisecond by a tiny amount;
    // round() restores it where a plain cast could drop one.
    const double msecs = std::round(seconds * 1000);
    if (msecs >= 0 && msecs < double(kFirstMSecsPastYear9999)) {
        appendHead(out, Tag, quint64(QCborKnownTags::DateTimeString));
        appendISODate(out, qint64(msecs));
        return;
    }
    // Dates before 1970 or after 9999 are outside what appendISODate() can write, so Qt encodes
    // them.
    out.append(QCborValue(QCborKnownTags::UnixTime_t, QCborValue(seconds)).toCbor());
}

// QCborValue keeps a link as its strictly parsed form with the reserved
// characters decoded, or as given when that does not parse.
void appendURL(QByteArray &out, const QByteArray &encoded)
{
    const QString text = QString::fromUtf8(encoded);
    const QUrl strict(text, QUrl::StrictMode);
    appendHead(out, Tag, quint64(QCborKnownTags::Url));
    appendText(out, strict.isValid() ? strict.toString(QUrl::DecodeReserved).toUtf8() : text.toUtf8());
}

} // namespace

// The value begins at the current end of the buffer. Whatever is appended until the matching
// endValue() counts as the value, so two pairs on one archiver must not overlap.
qsizetype ZEBKeyedArchiver::beginValue()
{
    return m_buffer.size();
}

void ZEBKeyedArchiver::endValue(const QString &key, qsizetype offset)
{
    // appendMap() writes the class name under this key itself. A second entry would be a repeated
    // key, which the unarchiver refuses, so the whole archive fails here instead.
    if (key == ClassKey) {
        qWarning() << "ZEBKeyedArchiver: the key" << key << "is reserved";
        m_failed = true;
        return;
    }
    const qsizetype length = m_buffer.size() - offset;
    // When a key is written again, its entry is pointed at the new bytes. The old ones stay in
    // m_buffer but are not copied, since appendMap() copies by offset and length. Keys in
    // m_entries thus stay unique, as the unarchiver demands.
    for (Entry &entry : m_entries) {
        if (entry.key == key) {
            entry.offset = offset;
            entry.length = length;
            return;
        }
    }
    m_entries.push_back({key, offset, length});
}

void ZEBKeyedArchiver::encodeString(const QString &key, const QString &value)
{
    const qsizetype at = beginValue();
    appendText(m_buffer, value);
    endValue(key, at);
}

void ZEBKeyedArchiver::encodeBool(const QString &key, bool value)
{
    const qsizetype at = beginValue();
    appendBool(m_buffer, value);
    endValue(key, at);
}

void ZEBKeyedArchiver::encodeInt64(const QString &key, qint64 value)
{
    const qsizetype at = beginValue();
    appendInteger(m_buffer, value);
    endValue(key, at);
}

void ZEBKeyedArchiver::encodeDouble(const QString &key, double value)
{
    const qsizetype at = beginValue();
    appendDouble(m_buffer, value);
    endValue(key, at);
}

void ZEBKeyedArchiver::encodeDate(const QString &key, const QDateTime &value)
{
    if (!value.isValid())
        return;
    const qsizetype at = beginValue();
    appendDate(m_buffer, value);
    endValue(key, at);
}

void ZEBKeyedArchiver::encodeURL(const QString &key, const QUrl &value)
{
    if (value.isEmpty() || !value.isValid())
        return;
    // A link Qt cannot parse would be written as one the decoder refuses,
    // and with it the whole archive; it is left out like an empty one.
    const QByteArray encoded = value.toEncoded();
    if (!QUrl::fromEncoded(encoded).isValid())
        return;
    const qsizetype at = beginValue();
    appendURL(m_buffer, encoded);
    endValue(key, at);
}

void ZEBKeyedArchiver::encodeData(const QString &key, const QByteArray &value)
{
    const qsizetype at = beginValue();
    appendBytes(m_buffer, value);
    endValue(key, at);
}

void ZEBKeyedArchiver::encodeStringArray(const QString &key, const QStringList &value)
{
    const qsizetype at = beginValue();
    appendStringArray(m_buffer, value);
    endValue(key, at);
}

void ZEBKeyedArchiver::encodeObject(const QString &key, const ZEBSecureCoding *value)
{
    if (!value)
        return;
    const qsizetype at = beginValue();
    // m_level is the level of the object being written, so an object in one of its fields lies one
    // deeper.
    appendObject(m_buffer, *value, m_level + 1);
    endValue(key, at);
}

void ZEBKeyedArchiver::encodeObjects(const QString &key, const std::vector<ZEBCodingPtr> &values)
{
    // The array head states the number of elements and comes before them, so the null pointers
    // must be counted out first. If all are null, an empty array is written and the key is still
    // present.
    qsizetype count = 0;
    for (const ZEBCodingPtr &object : values)
        count += object ? 1 : 0;
    const qsizetype at = beginValue();
    appendHead(m_buffer, Array, quint64(count));
    for (const ZEBCodingPtr &object : values) {
        // The array itself takes level m_level + 1, so its elements are at m_level + 2.
        if (object)
            appendObject(m_buffer, *object, m_level + 2);
    }
    endValue(key, at);
}

void ZEBKeyedArchiver::encodeValue(const QString &key, const QVariant &value)
{
    // An invalid variant leaves the key absent. Inside a list or a dictionary it would make
    // appendValue() fail the whole archive.
    if (!value.isValid())
        return;
    const qsizetype at = beginValue();
    appendValue(m_buffer, value, m_level + 1);
    endValue(key, at);
}

void ZEBKeyedArchiver::appendMap(QByteArray &out, const QString &className) const
{
    // The extra pair is $class. The head must match the pairs that follow, so nothing may be
    // skipped in the loop.
    appendHead(out, Map, quint64(m_entries.size() + 1));
    appendText(out, ClassKey);
    appendText(out, className);
    for (const Entry &entry : m_entries) {
        appendText(out, entry.key);
        out.append(m_buffer.constData() + entry.offset, entry.length);
    }
}

void ZEBKeyedArchiver::appendObject(QByteArray &out, const ZEBSecureCoding &object, int level)
{
    if (level > MaxNesting) {
        m_failed = true;
        return;
    }
    // The child starts with an empty buffer and entry list, so the object's keys cannot mix with
    // those of the object around it.
    ZEBKeyedArchiver child;
    child.m_level = level;
    object.encodeWithCoder(child);
    // The container around this object may already have counted it in its head, so returning
    // without output leaves that container incomplete. Passing the failure on is what keeps such
    // bytes out of an archive.
    if (child.m_failed) {
        m_failed = true;
        return;
    }
    child.appendMap(out, object.archiveClassName());
}

void ZEBKeyedArchiver::appendValue(QByteArray &out, const QVariant &value, int level)
{
    if (level > MaxNesting) {
        m_failed = true;
        return;
    }
    const int type = value.metaType().id();
    // The id of a custom type is not a compile-time constant, so it cannot be a case label below.
    if (type == qMetaTypeId<ZEBCodingPtr>()) {
        const ZEBCodingPtr object = value.value<ZEBCodingPtr>();
        // A null object is an error here, while encodeObjects() leaves nulls out: a list around it
        // has already written its head with this element counted.
        if (object)
            appendObject(out, *object, level);
        else
            m_failed = true;
        return;
    }
    switch (type) {
    case QMetaType::QString:
        appendText(out, value.toString());
        return;
    case QMetaType::Bool:
        appendBool(out, value.toBool());
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
        appendInteger(out, value.toLongLong());
        return;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Above the int64 range CBOR would need an unsigned integer that no
        // typed read can return; keep the magnitude as a double instead.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            appendDouble(out, double(value.toULongLong()));
        else
            appendInteger(out, value.toLongLong());
        return;
    case QMetaType::Float:
    case QMetaType::Double:
        appendDouble(out, value.toDouble());
        return;
    case QMetaType::QDateTime:
        // An invalid date has no encoding, so the break leads to the failure at the end.
        // encodeDate() differs: it just omits the key.
        if (value.toDateTime().isValid()) {
            appendDate(out, value.toDateTime());
            return;
        }
        break;
    case QMetaType::QUrl:
        // As with dates, an empty link fails the archive here, although encodeURL() would omit it.
        if (!value.toUrl().isEmpty()) {
            appendURL(out, value.toUrl().toEncoded());
            return;
        }
        break;
    case QMetaType::QByteArray:
        appendBytes(out, value.toByteArray());
        return;
    case QMetaType::QStringList:
        appendStringArray(out, value.toStringList());
        return;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        appendHead(out, Array, quint64(list.size()));
        for (const QVariant &element : list)
            appendValue(out, element, level + 1);
        return;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        // A hash is converted to a map, which sorts the keys, so equal contents give the same
        // bytes whatever the hash order.
        const QVariantMap map = value.toMap();
        appendHead(out, Map, 2);
        appendText(out, ClassKey);
        appendText(out, ZEBArchiveClasses::Dictionary);
        appendText(out, DictionaryKey);
        appendHead(out, Map, quint64(map.size()));
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            appendText(out, it.key());
            // The NS.dict map lies one level below its wrapper and the entries one below that. For
            // a root dictionary at level 2, the entries are at 4; TreeCheck counts the same way.
            appendValue(out, it.value(), level + 2);
        }
        return;
    }
    default:
        break;
    }
    qWarning() << "ZEBKeyedArchiver: cannot archive a value of type" << value.metaType().name();
    m_failed = true;
}

QByteArray ZEBKeyedArchiver::wrapRoot(const ZEBKeyedArchiver &archiver, const QByteArray &root)
{
    // This is where a failure anywhere in the tree becomes empty data, so callers of
    // archivedData() must take an empty result as an error.
    if (archiver.m_failed)
        return {};
    QByteArray archive;
    archive.reserve(root.size() + 40);
    appendHead(archive, Map, 3);
    appendText(archive, ArchiverKey);
    appendText(archive, ArchiverName);
    appendText(archive, VersionKey);
    appendInteger(archive, Version);
    appendText(archive, RootKey);
    archive.append(root);
    return archive;
}

QByteArray ZEBKeyedArchiver::archivedData(const ZEBSecureCoding &root)
{
    ZEBKeyedArchiver archiver;
    QByteArray value;
    // The archive's own map is level 1, so the root is at level 2.
    archiver.appendObject(value, root, 2);
    return wrapRoot(archiver, value);
}

QByteArray ZEBKeyedArchiver::archivedData(const std::vector<ZEBCodingPtr> &rootArray)
{
    ZEBKeyedArchiver archiver;
    qsizetype count = 0;
    for (const ZEBCodingPtr &object : rootArray)
        count += object ? 1 : 0;
    QByteArray array;
    appendHead(array, Array, quint64(count));
    for (const ZEBCodingPtr &object : rootArray) {
        // The root array is at level 2 and its objects at 3. Null pointers are left out, as in
        // encodeObjects().
        if (object)
            archiver.appendObject(array, *object, 3);
    }
    return wrapRoot(archiver, array);
}

QByteArray ZEBKeyedArchiver::archivedData(const QVariant &root)
{
    ZEBKeyedArchiver archiver;
    // An invalid root gives the same empty data as a failure.
    if (!root.isValid())
        return {};
    QByteArray value;
    archiver.appendValue(value, root, 2);
    return wrapRoot(archiver, value);
}
