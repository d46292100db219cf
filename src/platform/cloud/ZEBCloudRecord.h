#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// One record of the store: a type, a name unique across types, fields, and the
// system fields the store sets (dates on the store's clock at millisecond
// precision, and a change tag that is new on every save).
//
// Field values: QString, qint64 (any integer), double, bool, QDateTime,
// QByteArray, or a QVariantList of those. An invalid QVariant means "absent",
// which differs from an empty string: setObject(key, QVariant()) removes the
// key, setObject(key, QString()) stores "".
//
// A record remembers which keys were set on it since it was made or fetched;
// a save writes only those keys and keeps every other stored field.
class ZEBCloudRecord
{
public:
    ZEBCloudRecord() = default;
    // A new local record. An empty name lets the store choose an upper-case UUID.
    explicit ZEBCloudRecord(QString recordType, QString recordName = {});

    bool isNull() const { return m_recordType.isEmpty(); }

    const QString &recordType() const { return m_recordType; }
    const QString &recordName() const { return m_recordName; }

    // Present fields only.
    const QVariantMap &fields() const { return m_fields; }
    QStringList allKeys() const { return m_fields.keys(); }
    bool hasKey(const QString &key) const { return m_fields.contains(key); }
    // The value, or an invalid QVariant when the key is absent.
    QVariant object(const QString &key) const { return m_fields.value(key); }
    void setObject(const QString &key, const QVariant &value);
    void removeObject(const QString &key) { setObject(key, QVariant()); }

    // Keys set or removed since the record was made or last came from the store.
    const QSet<QString> &changedKeys() const { return m_changedKeys; }

    // Null on a record that has never been saved.
    const QDateTime &creationDate() const { return m_creationDate; }
    const QDateTime &modificationDate() const { return m_modificationDate; }
    // Empty on a record that has never been saved. A save with a tag succeeds
    // only while the stored record still carries that tag.
    const QString &changeTag() const { return m_changeTag; }

    // Used by the store when it hands out a stored record.
    static ZEBCloudRecord stored(const QString &recordType, const QString &recordName, const QVariantMap &fields,
                                 qint64 creationMs, qint64 modificationMs, const QString &changeTag);

private:
    QString m_recordType;
    QString m_recordName;
    QVariantMap m_fields;
    QSet<QString> m_changedKeys;
    QDateTime m_creationDate;
    QDateTime m_modificationDate;
    QString m_changeTag;
};

Q_DECLARE_METATYPE(ZEBCloudRecord)
