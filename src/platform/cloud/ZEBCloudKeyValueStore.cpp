/*
 * Keeps a local copy of the key-value pairs in step with the shared database. setObject() changes
 * m_values at once, queues the change in m_pending, saves the cache file and schedules a round. A
 * round writes what is pending, then pull() fetches the entries and merges those whose stamp is
 * new; a change still in m_pending wins over the fetched value. While m_running is set, a further
 * request only sets m_again, and finish() ends the round, runs the waiting completions and decides
 * whether another one follows.
 */
#include "platform/cloud/ZEBCloudKeyValueStore.h"

#include "platform/cbor/ZEBCheckedCbor.h"
#include "platform/cloud/ZEBCloudCodec.h"
#include "platform/cloud/ZEBCloudDatabase.h"
#include "platform/cloud/ZEBCloudError.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/files/ZEBScratchFolder.h"

#include "CorvaneBuildConfig.h"

#include <QCborMap>
#include <QLoggingCategory>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcCloudKeyValue, "corvane.cloud.keyvalue")

ZEBCloudKeyValueStore::ZEBCloudKeyValueStore(ZEBCloudDatabase *database, QObject *parent)
    : ZEBCloudKeyValueStore(database, QString(), parent)
{
}

ZEBCloudKeyValueStore::ZEBCloudKeyValueStore(ZEBCloudDatabase *database, const QString &cachePath, QObject *parent)
    : QObject(parent), m_database(database), m_cachePath(cachePath)
{
    // Loaded first, because the unsent changes it brings back decide below whether a write is
    // scheduled.
    loadCache();
    if (database)
        connect(database, &ZEBCloudDatabase::keyValuesChangedRemotely, this, [this] { synchronize(); });
    if (!m_pending.isEmpty())
        scheduleWrite(); // left over from the last run

}

QString ZEBCloudKeyValueStore::defaultCachePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
         + QStringLiteral("/" CORVANE_GROUP_ID "/CloudKeyValueStore.cbor");
}

namespace {

// Far above what the app keeps there; a bigger file is not this cache.
constexpr qint64 kMaxCacheBytes = 16 * 1024 * 1024;

// Each value is stored as the codec's byte string, not as nested CBOR, so loadCache() can skip a
// single damaged value and keep the rest.
QCborMap encodeMap(const QVariantMap &values)
{
    QCborMap map;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        map.insert(it.key(), ZEBCloudCodec::encodeValue(it.value()));
    return map;
}

} // namespace

void ZEBCloudKeyValueStore::loadCache()
{
    if (m_cachePath.isEmpty())
        return;
    // An unreadable cache is dropped, and a damaged value in it skipped: the
    // next pull fills the values again.
    QString why;
    const std::optional<QCborValue> read = ZEBCheckedCbor::readFile(m_cachePath, kMaxCacheBytes, &why);
    // Without a cache the store starts empty and m_pulledOnce stays false, so the next pull counts
    // as the first one.
    if (!read) {
        if (!why.isEmpty())
            qCWarning(lcCloudKeyValue) << "the cached values are unreadable and are fetched again:" << why;
        return;
    }
    // toMap() gives an empty map for a missing or mistyped entry, so a cache that lacks a section
    // still loads the others.
    const QCborMap cache = read->toMap();
    const QCborMap values = cache.value(QStringLiteral("values")).toMap();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const std::optional<QVariant> value = ZEBCloudCodec::decodeValue(it.value().toByteArray());
        if (!value)
            ZEBCloudCodec::reportDamaged(QStringLiteral("cached value"), it.key().toString(), it.value().toByteArray());
        else if (value->isValid())
            m_values.insert(it.key().toString(), *value);
    }
    const QCborMap pending = cache.value(QStringLiteral("pending")).toMap();
    for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
        // A cache written before keys were checked may hold one the database refuses.
        if (!keyProblem(it.key().toString()).isEmpty())
            continue;
        // Unlike in the values above, an invalid variant is kept here: it stands for a removal
        // that still has to be sent.
        const std::optional<QVariant> value = ZEBCloudCodec::decodeValue(it.value().toByteArray());
        if (!value)
            ZEBCloudCodec::reportDamaged(QStringLiteral("unsent value"), it.key().toString(), it.value().toByteArray());
        else
            m_pending.insert(it.key().toString(), *value);
    }
    // With the stamps restored, the first pull after a restart passes over entries that have not
    // changed since the last run.
    const QCborMap stamps = cache.value(QStringLiteral("seen")).toMap();
    for (auto it = stamps.constBegin(); it != stamps.constEnd(); ++it)
        m_seenStamps.insert(it.key().toString(), it.value().toByteArray());
    m_pulledOnce = cache.value(QStringLiteral("pulled")).toBool();
}

// Rewrites the whole file from the four members that loadCache() fills. A failure on the way
// returns quietly, and the store goes on with the copy in memory.
void ZEBCloudKeyValueStore::saveCache() const
{
    if (m_cachePath.isEmpty())
        return;
    QCborMap pending;
    // A removal has no value to encode; the empty byte string keeps its key in the file.
    for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it)
        pending.insert(it.key(), it.value().isValid() ? ZEBCloudCodec::encodeValue(it.value()) : QByteArray());
    QCborMap stamps;
    for (auto it = m_seenStamps.constBegin(); it != m_seenStamps.constEnd(); ++it)
        stamps.insert(it.key(), it.value());
    QCborMap cache;
    cache.insert(QStringLiteral("values"), encodeMap(m_values));
    cache.insert(QStringLiteral("pending"), pending);
    cache.insert(QStringLiteral("seen"), stamps);
    cache.insert(QStringLiteral("pulled"), m_pulledOnce);

    const QString folder = QFileInfo(m_cachePath).absolutePath();
    // mkpath() makes the folders above, and the last one is left to ensurePrivateFolder().
    if (!QDir().mkpath(QFileInfo(folder).absolutePath()) || !ZEBScratchFolder::ensurePrivateFolder(folder))
        return;
    // QSaveFile writes to a temporary file and replaces the old cache only in commit(), so an
    // interrupted save leaves the previous one whole.
    QSaveFile file(m_cachePath);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Set before the contents are written, so that they are not readable by others even for a
    // moment.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QCborValue(cache).toCbor());
    file.commit();
}

QString ZEBCloudKeyValueStore::string(const QString &key) const
{
    const QVariant value = m_values.value(key);
    // The type is checked because QVariant would turn a number into text: a stored 42 reads as ""
    // here, not as "42".
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

qint64 ZEBCloudKeyValueStore::longLong(const QString &key) const
{
    // QVariant converts where it can: the text "12" reads as 12, and text that is no number as 0.
    return m_values.value(key).toLongLong();
}

double ZEBCloudKeyValueStore::doubleValue(const QString &key) const
{
    return m_values.value(key).toDouble();
}

bool ZEBCloudKeyValueStore::boolValue(const QString &key) const
{
    // A number is true unless it is zero; text is false when it is empty, "0" or "false".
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

QString ZEBCloudKeyValueStore::keyProblem(const QString &key)
{
    if (key.isEmpty())
        return QStringLiteral("a key-value store key must not be empty");
    // size() counts UTF-16 units, so a character outside the basic plane, such as an emoji, counts
    // as two.
    if (key.size() > ZEBCloudDatabase::kMaxNameLength)
        return QStringLiteral("a key-value store key must be at most %1 characters (this one has %2)")
            .arg(ZEBCloudDatabase::kMaxNameLength)
            .arg(key.size());
    if (key.contains(QChar(0)))
        return QStringLiteral("a key-value store key must not contain NUL");
    return {};
}

bool ZEBCloudKeyValueStore::setObject(const QString &key, const QVariant &value, ZEBError *error)
{
    // One key the database refuses would fail every later batch with it.
    if (const QString problem = keyProblem(key); !problem.isEmpty()) {
        qCWarning(lcCloudKeyValue) << "refused:" << problem;
        if (error)
            *error = ZEBCloudErrors::make(ZEBCloudErrorInvalidArguments, problem);
        return false;
    }
    // Stored the way it will come back from the database (qint64, UTC dates).
    const std::optional<QVariant> decoded =
        value.isValid() ? ZEBCloudCodec::decodeValue(ZEBCloudCodec::encodeValue(value)) : QVariant();
    // Only a valid value can fail here, since a removal bypasses the codec. Both refusals come
    // before m_values and m_pending are touched, so a refused call changes nothing.
    if (!decoded) {
        const QString problem = QStringLiteral("a value nested too deeply for the key-value store");
        qCWarning(lcCloudKeyValue) << "refused:" << problem;
        if (error)
            *error = ZEBCloudErrors::make(ZEBCloudErrorInvalidArguments, problem);
        return false;
    }
    const QVariant &normalised = *decoded;
    if (normalised.isValid())
        m_values.insert(key, normalised);
    else
        m_values.remove(key);
    // One entry per key, so only the latest change is sent: setting a key to 1 and then to 2
    // before the write sends 2. A removal is queued as an invalid value.
    m_pending.insert(key, normalised);
    // Saved before the write is even scheduled, so the change survives if the app ends first.
    saveCache();
    scheduleWrite();
    return true;
}

void ZEBCloudKeyValueStore::scheduleWrite()
{
    // Changes made in the same turn share one write: ten setObject() calls queue one task.
    if (m_writeScheduled)
        return;
    m_writeScheduled = true;
    ZEBDispatch::main(this, [this] {
        // Cleared before synchronize(), so that a change made from then on can schedule a write of
        // its own.
        m_writeScheduled = false;
        synchronize();
    });
}

bool ZEBCloudKeyValueStore::synchronize(std::function<void(const ZEBError &)> completion)
{
    if (completion)
        m_waiting.push_back(std::move(completion));
    if (m_running) {
        // However many requests arrive during a round, they add up to one more round after it.
        m_again = true;
        return true;
    }
    runSynchronize();
    return true;
}

void ZEBCloudKeyValueStore::runSynchronize()
{
    if (!m_database) {
        // Nothing can be sent: keep the changes and say so, or the retry in
        // finish() would start this again forever.
        finish(ZEBCloudErrors::make(ZEBCloudErrorNotAuthenticated, QStringLiteral("no record store")));
        return;
    }
    m_running = true;
    if (m_pending.isEmpty()) {
        pull();
        return;
    }
    QList<ZEBCloudKeyValueEntry> entries;
    // Taking the changes out leaves m_pending free for those made while the write is under way;
    // the copy in sending is what a failed write puts back.
    const QHash<QString, QVariant> sending = std::exchange(m_pending, {});
    for (auto it = sending.constBegin(); it != sending.constEnd(); ++it)
        entries.append({it.key(), it.value(), {}, {}});
    // The database may answer after this store is gone.
    m_database->writeKeyValues(entries, [this, self = QPointer(this), sending](const ZEBError &error) {
        if (!self)
            return;
        if (error) {
            // Keep what failed for the next attempt, unless it was changed again since.
            for (auto it = sending.constBegin(); it != sending.constEnd(); ++it) {
                // If a key was sent as 1 and set to 2 before the write failed, m_pending holds 2,
                // and putting 1 back would undo the newer change.
                if (!m_pending.contains(it.key()))
                    m_pending.insert(it.key(), it.value());
            }
            finish(error);
            return;
        }
        // Pulls only after a successful write, so what is fetched is not older than what was just
        // sent.
        pull();
    });
}

void ZEBCloudKeyValueStore::pull()
{
    if (!m_database) {
        // Nothing can be sent: keep the changes and say so, or the retry in
        // finish() would start this again forever.
        finish(ZEBCloudErrors::make(ZEBCloudErrorNotAuthenticated, QStringLiteral("no record store")));
        return;
    }
    const QString ownDevice = m_database->deviceID();
    m_database->fetchKeyValues([this, self = QPointer(this), ownDevice](const QList<ZEBCloudKeyValueEntry> &entries,
                                                                        const ZEBError &error) {
        if (!self)
            return;
        if (error) {
            finish(error);
            return;
        }
        // Read before m_pulledOnce is set below; it selects the reason of the signal and which
        // keys are reported.
        const bool initial = !m_pulledOnce;
        QStringList changed;
        for (const auto &entry : entries) {
            // Time and device together identify a version: a change at 1700000000000 ms from
            // device "d1" gives "1700000000000/d1". A key not seen before yields an empty stamp,
            // which cannot match because of the slash.
            const QByteArray stamp = QByteArray::number(entry.modificationDate.toMSecsSinceEpoch()) + '/'
                                   + entry.originDevice.toUtf8();
            if (m_seenStamps.value(entry.key) == stamp)
                continue;
            // Recorded even if the entry is then passed over, so the same version is not examined
            // again in the next pull.
            m_seenStamps.insert(entry.key, stamp);
            // A local change not yet written wins; it goes out with the next write.
            if (m_pending.contains(entry.key))
                continue;
            const QVariant current = m_values.value(entry.key);
            // An entry that matches the local copy, such as this device's own write coming back,
            // needs no update and no signal. Validity is compared too, to tell a removal from a
            // value.
            if (current == entry.value && current.isValid() == entry.value.isValid())
                continue;
            if (entry.value.isValid())
                m_values.insert(entry.key, entry.value);
            else
                m_values.remove(entry.key);
            // In the first pull every value that differs is reported, whichever device wrote it;
            // later only those of other devices.
            if (initial || entry.originDevice != ownDevice)
                changed.append(entry.key);
        }
        m_pulledOnce = true;
        // Also takes the changes just sent out of the file's pending section, so they are not sent
        // again after a restart.
        saveCache();
        // Emitted before finish(), while m_running is still set: a slot that calls synchronize()
        // asks for another round instead of starting one inside this one.
        if (!changed.isEmpty())
            emit didChangeExternally(initial ? InitialSyncChange : ServerChange, changed);
        finish({});
    });
}

void ZEBCloudKeyValueStore::finish(const ZEBError &error)
{
    m_running = false;
    // The list is moved out first, because a completion may call synchronize() and add to
    // m_waiting during the loop.
    auto waiting = std::exchange(m_waiting, {});
    for (auto &completion : waiting)
        completion(error);
    if (m_again || !m_pending.isEmpty()) {
        // After an error, pending changes alone do not start a new round, or an unreachable
        // database would be asked in an endless loop; they wait for the next request. After a
        // success they go out at once, and a request made during the round is honoured in both
        // cases.
        const bool retry = m_again || !error;
        m_again = false;
        if (retry)
            runSynchronize();
    }
}
