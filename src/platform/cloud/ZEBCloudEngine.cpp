/*
 * Carries out the record store's operations against one backend and returns failures as values in
 * the result. Each public call checks its input, then runs its backend work through
 * withConnection() for reads or inTransaction() for writes, which turn a backend failure into one
 * error for the whole operation. Problems with a single item travel separately: they are collected
 * by name or ID and become a partial failure while the other items go through. Record writes also
 * publish pushes from inside their transaction, matched against the subscriptions loaded at its
 * start.
 */
#include "platform/cloud/ZEBCloudEngine.h"

#include "platform/cloud/ZEBCloudCodec.h"
#include "platform/cloud/ZEBCloudError.h"

#include <QSet>
#include <QUuid>

#include <algorithm>

namespace {

constexpr int kMaxName = ZEBCloudDatabase::kMaxNameLength;

// The first 16 hex digits of a random UUID. A tag is only compared for equality, so it carries no
// order: a newer tag is not a greater one.
QString newChangeTag()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(16);
}

// Names are text columns: PostgreSQL text cannot hold NUL, and one name must
// mean the same on both backends.
bool isValidName(const QString &name)
{
    return !name.isEmpty() && name.size() <= kMaxName && !name.contains(QChar(0));
}

// Unlike isValidName(), this lets an empty name pass, because saveOne() generates a name for a new
// record that has none. An empty result means no problem.
QString invalidNameProblem(const QString &name, const char *what)
{
    if (name.size() > kMaxName)
        return QStringLiteral("%1 longer than 255 characters").arg(QLatin1String(what));
    if (name.contains(QChar(0)))
        return QStringLiteral("%1 contains NUL").arg(QLatin1String(what));
    return {};
}

ZEBError itemError(int code, const QString &message)
{
    return ZEBCloudErrors::make(code, message);
}

// Nothing for a record whose fields are damaged: it is left out of what is
// read, so the rest can be used.
std::optional<ZEBCloudRecord> toRecord(const ZEBCloudStoredRecord &row,
                                       const std::optional<QStringList> &desiredKeys = std::nullopt)
{
    const std::optional<QVariantMap> all = ZEBCloudCodec::decodeFields(row.fields);
    if (!all) {
        ZEBCloudCodec::reportDamaged(QStringLiteral("record"), row.recordName, row.fields);
        return std::nullopt;
    }
    // Without desiredKeys every field is kept; an empty list keeps none. With fields {a, b} and
    // desired keys [b, c] the record gets only b: a key the record lacks is skipped and is no
    // error.
    QVariantMap fields;
    if (!desiredKeys) {
        fields = *all;
    } else {
        for (const auto &key : *desiredKeys) {
            const auto found = all->constFind(key);
            if (found != all->constEnd())
                fields.insert(key, *found);
        }
    }
    return ZEBCloudRecord::stored(row.recordType, row.recordName, fields, row.creationMs, row.modificationMs, row.changeTag);
}

// Opens the connection, runs fn inside one transaction, and turns a backend
// failure into the operation's error with everything rolled back.
template<typename Fn>
ZEBError inTransaction(ZEBCloudBackend &backend, Fn &&fn)
{
    // Stays false until begin() has returned, so a failure while connecting or beginning does not
    // roll back a transaction that never started. A failing fn() or commit() does roll back. Only
    // ZEBCloudBackendFailure is caught here, so fn has to handle any ItemFailure itself.
    bool begun = false;
    try {
        backend.beginOperation();
        backend.open();
        backend.begin();
        begun = true;
        fn();
        backend.commit();
        return {};
    } catch (const ZEBCloudBackendFailure &failure) {
        if (begun)
            backend.rollback();
        return failure.error;
    }
}

// The same steps without a transaction, for reads. fn hands its rows out through captured
// variables, so a caller must look at the returned error before it relies on them.
template<typename Fn>
ZEBError withConnection(ZEBCloudBackend &backend, Fn &&fn)
{
    try {
        backend.beginOperation();
        backend.open();
        fn();
        return {};
    } catch (const ZEBCloudBackendFailure &failure) {
        return failure.error;
    }
}

} // namespace

// Takes sole ownership of the backend, which must not be null because the operations dereference
// it unchecked. The device ID is stamped on the key-value rows and push envelopes this engine
// writes.
ZEBCloudEngine::ZEBCloudEngine(std::unique_ptr<ZEBCloudBackend> backend, QString deviceID)
    : m_backend(std::move(backend)), m_deviceID(std::move(deviceID))
{
}

// Sorts out repeated and invalid names first, loads the rest in one backend call, then reports
// each name that brought no record. Records that were found are returned even when the error is a
// partial failure.
ZEBCloudEngine::FetchResult ZEBCloudEngine::fetchRecords(const QStringList &recordNames,
                                                         const std::optional<QStringList> &desiredKeys)
{
    FetchResult result;
    QStringList wanted;
    std::vector<std::pair<QString, ZEBError>> items;
    for (const auto &name : recordNames) {
        if (wanted.contains(name))
            continue;
        if (!isValidName(name)) {
            items.emplace_back(name, itemError(ZEBCloudErrorInvalidArguments, QStringLiteral("invalid record name")));
            continue;
        }
        wanted.append(name);
    }
    // With no valid name left the store is not contacted at all, and the result holds just the
    // item errors, if there are any.
    if (!wanted.isEmpty()) {
        std::vector<ZEBCloudStoredRecord> rows;
        result.error = withConnection(*m_backend, [&] { rows = m_backend->loadRecords(wanted); });
        // A connection failure replaces the item errors gathered so far, since it applies to the
        // whole operation.
        if (result.error)
            return result;
        for (const auto &row : rows) {
            if (std::optional<ZEBCloudRecord> record = toRecord(row, desiredKeys))
                result.records.insert(row.recordName, *record);
        }
    }
    // Compares against the records actually built, not the rows loaded, so a record that
    // toRecord() left out as damaged is also reported as not found.
    for (const auto &name : wanted) {
        if (!result.records.contains(name))
            items.emplace_back(name, itemError(ZEBCloudErrorUnknownItem, QStringLiteral("record not found")));
    }
    if (!items.empty())
        result.error = ZEBCloudErrors::partialFailure(items);
    return result;
}

// Failures have two levels here. An ItemFailure undoes one item and the loop goes on; a backend
// failure passes through the inner handlers, rolls back the whole transaction and becomes the
// error of every record to save.
ZEBCloudEngine::ModifyResult ZEBCloudEngine::modifyRecords(const QList<ZEBCloudRecord> &recordsToSave,
                                                           const QStringList &recordNamesToDelete)
{
    ModifyResult result;
    // Saves and deletions count together: 250 saves with 150 deletions pass, one more item is
    // refused before the store is touched. Each record to save still gets its entry in perRecord,
    // so the caller can report on all of them.
    if (recordsToSave.size() + recordNamesToDelete.size() > ZEBCloudDatabase::kMaxItemsPerOperation) {
        result.error = ZEBCloudErrors::make(ZEBCloudErrorLimitExceeded, QStringLiteral("more than 400 items in one operation"));
        for (const auto &record : recordsToSave)
            result.perRecord.emplace_back(record, result.error);
        return result;
    }
    if (recordsToSave.isEmpty() && recordNamesToDelete.isEmpty())
        return result;

    // Outcomes are gathered in locals and moved into the result only after the commit. Filling the
    // result directly would list records as saved that a later rollback had undone.
    std::vector<std::pair<QString, ZEBError>> items;
    std::vector<std::pair<ZEBCloudRecord, ZEBError>> perRecord;
    QList<ZEBCloudRecord> saved;
    QStringList deleted;
    const ZEBError failure = inTransaction(*m_backend, [&] {
        const std::vector<ZEBCloudSubscription> subscriptions = m_backend->loadSubscriptions();
        // One timestamp serves the whole operation, so records created together share the same
        // dates.
        const qint64 now = m_backend->nowMs();
        for (const auto &record : recordsToSave) {
            // Each item gets its own savepoint, so its failure undoes only its own writes. If the
            // second of three records has a stale tag, the first and third are still saved,
            // perRecord has three entries and items has one, with code 14.
            m_backend->savepoint();
            try {
                ZEBCloudRecord stored = saveOne(record, now, subscriptions);
                m_backend->releaseSavepoint();
                perRecord.emplace_back(stored, ZEBError());
                saved.append(stored);
            } catch (const ItemFailure &item) {
                m_backend->rollbackToSavepoint();
                perRecord.emplace_back(record, item.error);
                items.emplace_back(record.recordName(), item.error);
            }
        }
        for (const auto &name : recordNamesToDelete) {
            m_backend->savepoint();
            try {
                deleteOne(name, subscriptions);
                m_backend->releaseSavepoint();
                deleted.append(name);
            } catch (const ItemFailure &item) {
                m_backend->rollbackToSavepoint();
                items.emplace_back(name, item.error);
            }
        }
    });
    if (failure) {
        // Nothing was applied: every record gets the operation's error.
        result.error = failure;
        for (const auto &record : recordsToSave)
            result.perRecord.emplace_back(record, failure);
        return result;
    }
    result.perRecord = std::move(perRecord);
    result.saved = std::move(saved);
    result.deleted = std::move(deleted);
    if (!items.empty())
        result.error = ZEBCloudErrors::partialFailure(items);
    return result;
}

// Stores one record and publishes its pushes, or throws ItemFailure. It must run inside the
// transaction and savepoint set up by modifyRecords(), which catches that exception.
ZEBCloudRecord ZEBCloudEngine::saveOne(const ZEBCloudRecord &record, qint64 nowMs,
                                       const std::vector<ZEBCloudSubscription> &subscriptions)
{
    if (!isValidName(record.recordType()))
        throw ItemFailure{itemError(ZEBCloudErrorInvalidArguments, QStringLiteral("record type must be 1 to 255 characters"))};
    if (const QString problem = invalidNameProblem(record.recordName(), "record name"); !problem.isEmpty())
        throw ItemFailure{itemError(ZEBCloudErrorInvalidArguments, problem)};
    for (const auto &key : record.changedKeys()) {
        if (!isValidName(key))
            throw ItemFailure{itemError(ZEBCloudErrorInvalidArguments, QStringLiteral("field key must be 1 to 255 characters"))};
    }
    if (const QString key = ZEBCloudCodec::unsupportedFieldKey(record.fields()); !key.isEmpty())
        throw ItemFailure{itemError(ZEBCloudErrorInvalidArguments, QStringLiteral("unsupported field value type"))};

    ZEBCloudStoredRecord row;
    QVariantMap fields;
    int reason = 0;
    // The change tag alone chooses the path: without one the record is inserted, with one it must
    // match the row already stored.
    if (record.changeTag().isEmpty()) {
        row.recordType = record.recordType();
        row.recordName = record.recordName().isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                                       : record.recordName();
        fields = record.fields();
        row.fields = ZEBCloudCodec::encodeFields(fields);
        row.creationMs = row.modificationMs = nowMs;
        row.changeTag = newChangeTag();
        // The insert itself tells whether the name is taken, so no lookup is needed beforehand.
        if (!m_backend->insertRecord(row))
            throw ItemFailure{itemError(ZEBCloudErrorServerRecordChanged, QStringLiteral("a record with this name exists"))};
        reason = 1;
    } else {
        std::optional<ZEBCloudStoredRecord> existing = m_backend->loadRecord(record.recordName(), true);
        if (!existing)
            throw ItemFailure{itemError(ZEBCloudErrorUnknownItem, QStringLiteral("record was deleted"))};
        // A different tag means someone saved the record after the caller read it. Stopping here
        // keeps the caller from overwriting that change unseen.
        if (existing->changeTag != record.changeTag())
            throw ItemFailure{itemError(ZEBCloudErrorServerRecordChanged, QStringLiteral("record changed on the server"))};
        if (existing->recordType != record.recordType())
            throw ItemFailure{itemError(ZEBCloudErrorInvalidArguments, QStringLiteral("record type differs from the stored one"))};
        // Starting from the stored row keeps what a save must not alter, such as the creation
        // date.
        row = *existing;
        // Damaged stored fields are replaced by what this save brings.
        fields = ZEBCloudCodec::decodeFields(existing->fields).value_or(QVariantMap());
        // Only changed keys are merged in, and a changed key that no longer has a value is
        // removed. Stored {a: 1, b: 2} with a set to 5 and b cleared becomes {a: 5}; a stored key
        // the caller did not touch stays as it is.
        for (const auto &key : record.changedKeys()) {
            if (record.hasKey(key))
                fields.insert(key, record.object(key));
            else
                fields.remove(key);
        }
        row.fields = ZEBCloudCodec::encodeFields(fields);
        // Keeps the modification date strictly increasing, even for two saves in the same
        // millisecond or after the clock went back: with 5000 stored and a current time of 4990,
        // the new value is 5001.
        row.modificationMs = std::max(nowMs, existing->modificationMs + 1);
        row.changeTag = newChangeTag();
        m_backend->updateRecord(row);
        reason = 2;
    }
    // The fields passed on are the merged ones, so subscriptions are matched against the whole
    // record as it now stands and not just against the changed keys.
    publishRecordPushes(subscriptions, row.recordType, reason, row.recordName, fields);
    // Decoding the bytes just written gives the caller the values as a later fetch would read
    // them, not the ones passed in.
    return ZEBCloudRecord::stored(row.recordType, row.recordName,
                                  ZEBCloudCodec::decodeFields(row.fields).value_or(QVariantMap()), row.creationMs,
                                  row.modificationMs, row.changeTag);
}

// No change tag is compared, so whichever version is stored gets deleted. The row is loaded before
// it is deleted, both to detect a missing record and to keep its type and last values for the
// pushes.
void ZEBCloudEngine::deleteOne(const QString &recordName, const std::vector<ZEBCloudSubscription> &subscriptions)
{
    if (!isValidName(recordName))
        throw ItemFailure{itemError(ZEBCloudErrorInvalidArguments, QStringLiteral("invalid record name"))};
    std::optional<ZEBCloudStoredRecord> existing = m_backend->loadRecord(recordName, true);
    if (!existing)
        throw ItemFailure{itemError(ZEBCloudErrorUnknownItem, QStringLiteral("record not found"))};
    m_backend->deleteRecord(recordName);
    // Receivers of a deletion get the last values, so they can tell what went.
    publishRecordPushes(subscriptions, existing->recordType, 3, recordName,
                        ZEBCloudCodec::decodeFields(existing->fields).value_or(QVariantMap()));
}

// Publishes one push for each subscription that matches, so a single change can produce several or
// none. The reason is 1 for created, 2 for updated and 3 for deleted.
void ZEBCloudEngine::publishRecordPushes(const std::vector<ZEBCloudSubscription> &subscriptions, const QString &recordType,
                                         int reason, const QString &recordName, const QVariantMap &fields)
{
    const int option = reason == 1 ? ZEBCloudSubscription::FiresOnRecordCreation
                     : reason == 2 ? ZEBCloudSubscription::FiresOnRecordUpdate
                                   : ZEBCloudSubscription::FiresOnRecordDeletion;
    for (const auto &subscription : subscriptions) {
        // A subscription fires only if it is for this record type, has the bit for this kind of
        // change set, and its own condition accepts the fields.
        if (subscription.recordType() != recordType || !(subscription.options() & option) || !subscription.matches(fields))
            continue;
        const QVariantMap userInfo = ZEBCloudCodec::composePush(subscription, reason, recordName, fields);
        m_backend->publishPush(ZEBCloudCodec::encodeEnvelope(m_deviceID, ZEBCloudCodec::PushKind::Record, userInfo));
    }
}

// Reads one batch, starting after the sequence number held in the cursor. A null cursor gives an
// empty result without contacting the store, and a null cursor in the result means the end was
// reached.
ZEBCloudEngine::QueryResult ZEBCloudEngine::query(const ZEBCloudQueryCursor &cursor, int defaultPageSize)
{
    QueryResult result;
    if (cursor.isNull())
        return result;
    // The lower bound of 1 also guarantees that a row is left for rows.back() below when another
    // batch follows.
    const int pageSize = cursor.resultsLimit() > 0 ? cursor.resultsLimit() : std::max(1, defaultPageSize);
    std::vector<ZEBCloudStoredRecord> rows;
    // One row more than the page tells whether another batch follows.
    result.error = withConnection(*m_backend, [&] {
        rows = m_backend->queryPage(cursor.recordType(), cursor.afterSequence(), pageSize + 1);
    });
    if (result.error)
        return result;
    // For a page size of 50, up to 51 rows are requested. If 51 arrive, the last is dropped and
    // the next batch begins after the 50th; with 50 or fewer this was the last batch.
    const bool more = int(rows.size()) > pageSize;
    if (more)
        rows.resize(size_t(pageSize));
    result.records.reserve(qsizetype(rows.size()));
    for (const auto &row : rows) {
        if (std::optional<ZEBCloudRecord> record = toRecord(row))
            result.records.append(*record);
    }
    // The position comes from the rows, not from the records built, so damaged rows are passed
    // over and a batch may hold fewer records than its page size yet have a successor. The
    // original limit is handed on, so a limit of 0 picks the default page size again next time.
    if (more)
        result.cursor = ZEBCloudQueryCursor(cursor.recordType(), rows.back().sequence, cursor.resultsLimit());
    return result;
}

ZEBCloudEngine::SubscriptionsResult ZEBCloudEngine::fetchAllSubscriptions()
{
    SubscriptionsResult result;
    std::vector<ZEBCloudSubscription> stored;
    result.error = withConnection(*m_backend, [&] { stored = m_backend->loadSubscriptions(); });
    for (const auto &subscription : stored)
        result.subscriptions.append(subscription);
    return result;
}

// Needs no savepoints, unlike modifyRecords(): a bad item is recognised before anything is written
// for it, and an unknown ID is reported by a return value.
ZEBCloudEngine::SubscriptionsResult ZEBCloudEngine::modifySubscriptions(const QList<ZEBCloudSubscription> &toSave,
                                                                        const QStringList &idsToDelete)
{
    SubscriptionsResult result;
    if (toSave.size() + idsToDelete.size() > ZEBCloudDatabase::kMaxItemsPerOperation) {
        result.error = ZEBCloudErrors::make(ZEBCloudErrorLimitExceeded, QStringLiteral("more than 400 items in one operation"));
        return result;
    }
    std::vector<std::pair<QString, ZEBError>> items;
    QList<ZEBCloudSubscription> saved;
    QStringList deleted;
    const ZEBError failure = inTransaction(*m_backend, [&] {
        for (const auto &subscription : toSave) {
            if (const QString problem = subscription.validationProblem(); !problem.isEmpty()) {
                items.emplace_back(subscription.subscriptionID(), itemError(ZEBCloudErrorInvalidArguments, problem));
                continue;
            }
            m_backend->upsertSubscription(subscription);
            saved.append(subscription);
        }
        for (const auto &id : idsToDelete) {
            if (!isValidName(id))
                items.emplace_back(id, itemError(ZEBCloudErrorInvalidArguments, QStringLiteral("invalid subscription ID")));
            else if (m_backend->deleteSubscription(id))
                deleted.append(id);
            else
                items.emplace_back(id, itemError(ZEBCloudErrorUnknownItem, QStringLiteral("subscription not found")));
        }
    });
    // The transaction was rolled back, so the lists gathered inside it no longer hold and are not
    // handed out.
    if (failure) {
        result.error = failure;
        return result;
    }
    result.subscriptions = std::move(saved);
    result.deleted = std::move(deleted);
    if (!items.empty())
        result.error = ZEBCloudErrors::partialFailure(items);
    return result;
}

ZEBCloudEngine::KeyValuesResult ZEBCloudEngine::fetchKeyValues()
{
    KeyValuesResult result;
    std::vector<ZEBCloudStoredKeyValue> rows;
    result.error = withConnection(*m_backend, [&] { rows = m_backend->loadKeyValues(); });
    for (const auto &row : rows) {
        const std::optional<QVariant> value = ZEBCloudCodec::decodeValue(row.value);
        // One unreadable entry is reported and skipped, so the others still reach the caller and
        // the result carries no error for it.
        if (!value) {
            ZEBCloudCodec::reportDamaged(QStringLiteral("key-value entry"), row.key, row.value);
            continue;
        }
        result.entries.append({row.key, *value, QDateTime::fromMSecsSinceEpoch(row.modificationMs, Qt::UTC),
                               row.originDevice});
    }
    return result;
}

// All or nothing, unlike the record operations: one invalid key refuses the whole list before the
// store is contacted, and there are no item errors.
ZEBError ZEBCloudEngine::writeKeyValues(const QList<ZEBCloudKeyValueEntry> &entries)
{
    if (entries.isEmpty())
        return {};
    for (const auto &entry : entries) {
        if (!isValidName(entry.key))
            return ZEBCloudErrors::make(ZEBCloudErrorInvalidArguments, QStringLiteral("key must be 1 to 255 characters"));
    }
    return inTransaction(*m_backend, [&] {
        const qint64 now = m_backend->nowMs();
        for (const auto &entry : entries) {
            // An invalid value marks a removed key. It still gets a row, with empty bytes, so the
            // removal has its own date and origin. The date and origin device in the entry passed
            // in are ignored in favour of the backend's time and this device.
            m_backend->writeKeyValue({entry.key, entry.value.isValid() ? ZEBCloudCodec::encodeValue(entry.value) : QByteArray(),
                                      now, m_deviceID});
        }
        // One push announces the whole write, however many entries it had, and it names no keys.
        m_backend->publishPush(ZEBCloudCodec::encodeEnvelope(m_deviceID, ZEBCloudCodec::PushKind::KeyValue, {}));
    });
}

// Opening the connection is the whole test, so the function passed in is empty. A refused login
// maps to NoAccount; other failures leave the status undetermined, and the error is returned with
// it.
std::pair<ZEBCloudAccountStatus, ZEBError> ZEBCloudEngine::accountStatus()
{
    const ZEBError error = withConnection(*m_backend, [] {});
    if (!error)
        return {ZEBCloudAccountStatus::Available, {}};
    if (error.code() == ZEBCloudErrorNotAuthenticated)
        return {ZEBCloudAccountStatus::NoAccount, error};
    return {ZEBCloudAccountStatus::CouldNotDetermine, error};
}
