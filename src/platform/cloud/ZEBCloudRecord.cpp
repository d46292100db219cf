/*
 * Edits go through one setter that updates the values and the changed keys together, while a
 * stored record is rebuilt with no changed keys.
 */
#include "platform/cloud/ZEBCloudRecord.h"

ZEBCloudRecord::ZEBCloudRecord(QString recordType, QString recordName)
    : m_recordType(std::move(recordType)), m_recordName(std::move(recordName))
{
}

void ZEBCloudRecord::setObject(const QString &key, const QVariant &value)
{
    if (value.isValid())
        m_fields.insert(key, value);
    else
        m_fields.remove(key);
    // Noted for removals too, so a removed key shows up in changedKeys() but not in fields().
    m_changedKeys.insert(key);
}

ZEBCloudRecord ZEBCloudRecord::stored(const QString &recordType, const QString &recordName, const QVariantMap &fields,
                                      qint64 creationMs, qint64 modificationMs, const QString &changeTag)
{
    ZEBCloudRecord record(recordType, recordName);
    // Assigned directly, because setObject() would mark each loaded key as changed.
    record.m_fields = fields;
    record.m_creationDate = QDateTime::fromMSecsSinceEpoch(creationMs, Qt::UTC);
    record.m_modificationDate = QDateTime::fromMSecsSinceEpoch(modificationMs, Qt::UTC);
    record.m_changeTag = changeTag;
    return record;
}
