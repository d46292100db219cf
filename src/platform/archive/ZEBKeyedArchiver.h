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
class ZEBKeyedArchiver
{
public:
    // Archives one object, an array of objects, or a QVariant tree of plain
    // values, QVariantList, QVariantMap and ZEBCodingPtr.
    static QByteArray archivedData(const ZEBSecureCoding &root);
    static QByteArray archivedData(const std::vector<ZEBCodingPtr> &rootArray);
    static QByteArray archivedData(const QVariant &root);

    void encodeString(const QString &key, const QString &value);
    void encodeBool(const QString &key, bool value);
    void encodeInt64(const QString &key, qint64 value);
    void encodeDouble(const QString &key, double value);
    // A null date is not written (the key stays absent).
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
    QCborMap m_map;
};
