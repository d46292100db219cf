#include "platform/cloud/ZEBCloudKeyValueStore.h"

#include "platform/cloud/ZEBCloudCodec.h"
#include "platform/cloud/ZEBCloudDatabase.h"
#include "platform/dispatch/ZEBDispatch.h"

ZEBCloudKeyValueStore::ZEBCloudKeyValueStore(ZEBCloudDatabase *database, QObject *parent)
    : QObject(parent), m_database(database)
{
    if (database)
        connect(database, &ZEBCloudDatabase::keyValuesChangedRemotely, this, [this] { synchronize(); });
}

QString ZEBCloudKeyValueStore::string(const QString &key) const
{
    const QVariant value = m_values.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

qint64 ZEBCloudKeyValueStore::longLong(const QString &key) const
{
    return m_values.value(key).toLongLong();
}

double ZEBCloudKeyValueStore::doubleValue(const QString &key) const
{
    return m_values.value(key).toDouble();
}

bool ZEBCloudKeyValueStore::boolValue(const QString &key) const
{
    return m_values.value(key).toBool();
}

QByteArray ZEBCloudKeyValueStore::data(const QString &key) const
{
    const QVariant value = m_values.value(key);
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

QVariantList ZEBCloudKeyValueStore::array(const QString &key) const
{
    return m_values.value(key).toList();
}

QVariantMap ZEBCloudKeyValueStore::dictionary(const QString &key) const
{
    return m_values.value(key).toMap();
}

void ZEBCloudKeyValueStore::setObject(const QString &key, const QVariant &value)
{
    if (key.isEmpty())
        return;
    // Stored the way it will come back from the database (qint64, UTC dates).
    const QVariant normalised = value.isValid() ? ZEBCloudCodec::decodeValue(ZEBCloudCodec::encodeValue(value)) : QVariant();
    if (normalised.isValid())
        m_values.insert(key, normalised);
    else
        m_values.remove(key);
    m_pending.insert(key, normalised);
    scheduleWrite();
}

void ZEBCloudKeyValueStore::scheduleWrite()
{
    if (m_writeScheduled)
        return;
    m_writeScheduled = true;
    ZEBDispatch::main(this, [this] {
        m_writeScheduled = false;
        synchronize();
    });
}

bool ZEBCloudKeyValueStore::synchronize(std::function<void(const ZEBError &)> completion)
{
    if (completion)
        m_waiting.push_back(std::move(completion));
    if (m_running) {
        m_again = true;
        return true;
    }
    runSynchronize();
    return true;
}

void ZEBCloudKeyValueStore::runSynchronize()
{
    if (!m_database) {
        finish({});
        return;
    }
    m_running = true;
    if (m_pending.isEmpty()) {
        pull();
        return;
    }
    QList<ZEBCloudKeyValueEntry> entries;
    const QHash<QString, QVariant> sending = std::exchange(m_pending, {});
    for (auto it = sending.constBegin(); it != sending.constEnd(); ++it)
        entries.append({it.key(), it.value(), {}, {}});
    m_database->writeKeyValues(entries, [this, sending](const ZEBError &error) {
        if (error) {
            // Keep what failed for the next attempt, unless it was changed again since.
            for (auto it = sending.constBegin(); it != sending.constEnd(); ++it) {
                if (!m_pending.contains(it.key()))
                    m_pending.insert(it.key(), it.value());
            }
            finish(error);
            return;
        }
        pull();
    });
}

void ZEBCloudKeyValueStore::pull()
{
    if (!m_database) {
        finish({});
        return;
    }
    const QString ownDevice = m_database->deviceID();
    m_database->fetchKeyValues([this, ownDevice](const QList<ZEBCloudKeyValueEntry> &entries, const ZEBError &error) {
        if (error) {
            finish(error);
            return;
        }
        const bool initial = !m_pulledOnce;
        QStringList changed;
        for (const auto &entry : entries) {
            const QByteArray stamp = QByteArray::number(entry.modificationDate.toMSecsSinceEpoch()) + '/'
                                   + entry.originDevice.toUtf8();
            if (m_seenStamps.value(entry.key) == stamp)
                continue;
            m_seenStamps.insert(entry.key, stamp);
            // A local change not yet written wins; it goes out with the next write.
            if (m_pending.contains(entry.key))
                continue;
            const QVariant current = m_values.value(entry.key);
            if (current == entry.value && current.isValid() == entry.value.isValid())
                continue;
            if (entry.value.isValid())
                m_values.insert(entry.key, entry.value);
            else
                m_values.remove(entry.key);
            if (initial || entry.originDevice != ownDevice)
                changed.append(entry.key);
        }
        m_pulledOnce = true;
        if (!changed.isEmpty())
            emit didChangeExternally(initial ? InitialSyncChange : ServerChange, changed);
        finish({});
    });
}

void ZEBCloudKeyValueStore::finish(const ZEBError &error)
{
    m_running = false;
    auto waiting = std::exchange(m_waiting, {});
    for (auto &completion : waiting)
        completion(error);
    if (m_again || !m_pending.isEmpty()) {
        const bool retry = m_again || !error;
        m_again = false;
        if (retry)
            runSynchronize();
    }
}
