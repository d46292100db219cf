#pragma once

#include "platform/archive/ZEBSecureCoding.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <vector>

// Writes a keyed archive in CBOR (RFC 8949). The archive is
//   {"$archiver": "ZEBKeyedArchiver", "$version": 1, "root": <value>}
// where an object is a map {"$class": <name>, <key>: <value>...}, a dictionary
// is {"$class": "NSDictionary", "NS.dict": {<text key>: <value>...}}, dates are
// tag 1 (seconds since 1970 as a double), URLs tag 32, data byte strings.
// Integers, doubles and bools written by the typed calls are primitives of
// their object; inside arrays and dictionaries they stand for NSNumber.
// archivedData() returns empty data when the tree holds a value type it
// cannot store or is nested deeper than the unarchiver accepts.
class ZEBKeyedArchiver
{
public:
    ZEBKeyedArchiver() = default;

    // Archives one object, an array of objects, or a QVariant tree of plain
    // values, QVariantList, QVariantMap and ZEBCodingPtr.
    static QByteArray archivedData(const ZEBSecureCoding &root);
    static QByteArray archivedData(const std::vector<ZEBCodingPtr> &rootArray);
    static QByteArray archivedData(const QVariant &root);

    // A null string is written as "".
    void encodeString(const QString &key, const QString &value);
    void encodeBool(const QString &key, bool value);
    void encodeInt64(const QString &key, qint64 value);
    void encodeDouble(const QString &key, double value);
    // A null date, an empty or invalid URL and a null object are not written
    // (the key stays absent).
    void encodeDate(const QString &key, const QDateTime &value);
    void encodeURL(const QString &key, const QUrl &value);
    void encodeData(const QString &key, const QByteArray &value);
    void encodeStringArray(const QString &key, const QStringList &value);
    void encodeObject(const QString &key, const ZEBSecureCoding *value);
    void encodeObjects(const QString &key, const std::vector<ZEBCodingPtr> &values);
    // Any QVariant the static archivedData(QVariant) accepts.
    void encodeValue(const QString &key, const QVariant &value);

private:
    // The object's values are written straight into one buffer; an entry
    // names its key and where its encoded value lies. A key written twice
    // keeps its first place and takes the last value.
    struct Entry
    {
        QString key;
        qsizetype offset;
        qsizetype length;
    };
    // Starts a value for key in m_buffer; finish with endValue().
    qsizetype beginValue();
    void endValue(const QString &key, qsizetype offset);
    // `level` is the nesting level a container made for the value would
    // have. Both append to out, and set m_failed for what they cannot store.
    void appendValue(QByteArray &out, const QVariant &value, int level);
    void appendObject(QByteArray &out, const ZEBSecureCoding &object, int level);
    // The object map: $class first, then the entries in order.
    void appendMap(QByteArray &out, const QString &className) const;
    static QByteArray wrapRoot(const ZEBKeyedArchiver &archiver, const QByteArray &root);

    QByteArray m_buffer;
    std::vector<Entry> m_entries;
    int m_level = 2; // the root of an archive sits inside the archive's own map
    bool m_failed = false;
};
