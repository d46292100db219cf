#pragma once

#include "platform/error/ZEBError.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <vector>

class ZEBCloudDatabase;

// The user's key-value store, shared by all of the user's devices through the
// database. Reads and writes work on a local copy at once; writes go to the
// database on the next turn of the main loop, and synchronize() also pulls
// what others wrote. Last writer wins per key.
//
// Values: text, integers, doubles, bools, bytes, dates, lists and maps.
// didChangeExternally fires on the main thread for values another device
// changed (reason ServerChange) and for the values of the first pull
// (InitialSyncChange); never for this device's own writes.
class ZEBCloudKeyValueStore : public QObject
{
    Q_OBJECT
public:
    enum ChangeReason {
        ServerChange = 0,
        InitialSyncChange = 1,
        QuotaViolationChange = 2,
        AccountChange = 3,
    };
    Q_ENUM(ChangeReason)

    // Follows the database's key-value pushes while it is registered for pushes.
    explicit ZEBCloudKeyValueStore(ZEBCloudDatabase *database, QObject *parent = nullptr);
    // With a cache file (0600): the values, and changes not yet written, survive
    // a restart, so they are there at launch and offline and go out later.
    ZEBCloudKeyValueStore(ZEBCloudDatabase *database, const QString &cachePath, QObject *parent = nullptr);

    // $XDG_DATA_HOME/<app group>/CloudKeyValueStore.cbor
    static QString defaultCachePath();

    QVariantMap dictionaryRepresentation() const { return m_values; }
    QVariant object(const QString &key) const { return m_values.value(key); }
    QString string(const QString &key) const;     // "" when absent or not text
    qint64 longLong(const QString &key) const;    // 0 when absent
    double doubleValue(const QString &key) const; // 0 when absent
    bool boolValue(const QString &key) const;     // false when absent
    QByteArray data(const QString &key) const;
    QVariantList array(const QString &key) const;
    QVariantMap dictionary(const QString &key) const;

    // An invalid value removes the key. A key the store cannot hold (empty,
    // longer than 255 characters, or with NUL in it) is refused: false, and
    // *error (code 12) says why; nothing is queued.
    bool setObject(const QString &key, const QVariant &value, ZEBError *error = nullptr);
    bool removeObject(const QString &key, ZEBError *error = nullptr) { return setObject(key, QVariant(), error); }

    // Why the store cannot hold this key; empty when it can.
    static QString keyProblem(const QString &key);

    // Sends local changes, then reads the database. Returns at once (true);
    // the optional completion runs on the main thread when both are done.
    bool synchronize(std::function<void(const ZEBError &error)> completion = {});

signals:
    void didChangeExternally(ZEBCloudKeyValueStore::ChangeReason reason, const QStringList &changedKeys);

private:
    void scheduleWrite();
    void runSynchronize();
    void pull();
    void finish(const ZEBError &error);
    void loadCache();
    void saveCache() const;

    QPointer<ZEBCloudDatabase> m_database;
    QString m_cachePath;
    QVariantMap m_values;
    QHash<QString, QVariant> m_pending;         // local changes not yet written; invalid = removal
    QHash<QString, QByteArray> m_seenStamps;    // per key: what the last pull saw
    bool m_pulledOnce = false;
    bool m_running = false;
    bool m_again = false;
    bool m_writeScheduled = false;
    std::vector<std::function<void(const ZEBError &)>> m_waiting;
};
