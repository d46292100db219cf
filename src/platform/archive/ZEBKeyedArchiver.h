#pragma once

#include "platform/archive/ZEBSecureCoding.h"

#include <QByteArray>
#include <QCborMap>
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

    // The encoded object map so far (used by the archive itself).
    const QCborMap &map() const { return m_map; }

private:
    void put(const QString &key, const QCborValue &value);
    // `level` is the nesting level a container made for the value would have.
    QCborValue valueFor(const QVariant &value, int level);
    QCborValue objectFor(const ZEBSecureCoding &object, int level);
    static QByteArray wrapRoot(ZEBKeyedArchiver &archiver, const QCborValue &root);

    QCborMap m_map;
    int m_level = 2; // the root of an archive sits inside the archive's own map
    bool m_failed = false;
};
