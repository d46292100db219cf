/*
 * Sends the data operations through one gate, intercept(), which counts each call and then picks
 * an outcome: report the oldest queued failure, forward after the delay, or forward at once. An
 * operation hands the gate two closures, one that calls the wrapped database and one that reports
 * an error in the shape its own completion takes. deviceID(), dropConnection() and the push
 * registration calls skip the gate, so they are neither counted, delayed nor failed.
 */
#include "platform/cloud/ZEBCloudFaultInjectingDatabase.h"

#include "platform/cloud/ZEBCloudError.h"
#include "platform/dispatch/ZEBDispatch.h"

ZEBCloudFaultInjectingDatabase::ZEBCloudFaultInjectingDatabase(ZEBCloudDatabase *inner, QObject *parent)
    : ZEBCloudDatabase(parent), m_inner(inner)
{
    // Signal is chained to signal, so listeners connect to this wrapper and need not know the
    // wrapped database.
    connect(inner, &ZEBCloudDatabase::pushReceived, this, &ZEBCloudDatabase::pushReceived);
    connect(inner, &ZEBCloudDatabase::keyValuesChangedRemotely, this, &ZEBCloudDatabase::keyValuesChangedRemotely);
    connect(inner, &ZEBCloudDatabase::pushesMayHaveBeenMissed, this, &ZEBCloudDatabase::pushesMayHaveBeenMissed);
}

void ZEBCloudFaultInjectingDatabase::failNextOperation(int code, double retryAfterSeconds)
{
    // First in, first out: after calls with codes A and B, the next operation fails with A, the
    // one after it with B, and the third goes through.
    m_failures.push_back(ZEBCloudErrors::make(code, QStringLiteral("injected failure"), retryAfterSeconds));
}

void ZEBCloudFaultInjectingDatabase::intercept(std::function<void()> call, std::function<void(const ZEBError &)> fail)
{
    // Counted before the outcome is chosen, so failed and delayed operations count too.
    ++m_operationCount;
    if (!m_failures.empty()) {
        // A copy, because pop_front() destroys the element that front() refers to.
        const ZEBError error = m_failures.front();
        m_failures.pop_front();
        // Reported through the main loop, not from inside the caller's own call. This branch comes
        // before the delay is looked at, so an injected failure does not wait for m_delay.
        ZEBDispatch::main(this, [fail = std::move(fail), error] { fail(error); });
        return;
    }
    if (m_delay > 0) {
        // The wrapped database may be destroyed during the delay, and the closures use m_inner
        // without looking, so the check belongs here, when the timer fires.
        ZEBDispatch::after(m_delay, this, [this, call = std::move(call)] {
            if (m_inner)
                call();
        });
        return;
    }
    if (m_inner)
        call();
}

QString ZEBCloudFaultInjectingDatabase::deviceID() const
{
    return m_inner ? m_inner->deviceID() : QString();
}

void ZEBCloudFaultInjectingDatabase::fetchRecords(const QStringList &recordNames, const std::optional<QStringList> &desiredKeys,
                                                  RecordsCompletion completion)
{
    // The arguments are captured by value: a delayed call runs after the caller's references are
    // gone.
    intercept([=, this] { m_inner->fetchRecords(recordNames, desiredKeys, completion); },
              [completion](const ZEBError &error) {
                  if (completion)
                      completion({}, error);
              });
}

void ZEBCloudFaultInjectingDatabase::modifyRecords(const QList<ZEBCloudRecord> &recordsToSave,
                                                   const QStringList &recordNamesToDelete, PerRecordSaveBlock perRecordSave,
                                                   ModifyCompletion completion)
{
    intercept([=, this] { m_inner->modifyRecords(recordsToSave, recordNamesToDelete, perRecordSave, completion); },
              [recordsToSave, perRecordSave, completion](const ZEBError &error) {
                  // Failing a batch reports each record to save and then the whole batch, all with
                  // the same error. With three saves and two deletions, perRecordSave runs three
                  // times and completion once, with two empty results.
                  if (perRecordSave) {
                      for (const auto &record : recordsToSave)
                          perRecordSave(record, error);
                  }
                  if (completion)
                      completion({}, {}, error);
              });
}

void ZEBCloudFaultInjectingDatabase::continueQuery(const ZEBCloudQueryCursor &cursor, QueryRecordBlock recordBlock,
                                                   QueryCompletion completion)
{
    // recordBlock goes to the forwarding closure only, so an injected failure delivers no records.
    intercept([=, this] { m_inner->continueQuery(cursor, recordBlock, completion); },
              [completion](const ZEBError &error) {
                  if (completion)
                      completion({}, error);
              });
}

void ZEBCloudFaultInjectingDatabase::fetchAllSubscriptions(SubscriptionsCompletion completion)
{
    intercept([=, this] { m_inner->fetchAllSubscriptions(completion); },
              [completion](const ZEBError &error) {
                  if (completion)
                      completion({}, error);
              });
}

void ZEBCloudFaultInjectingDatabase::modifySubscriptions(const QList<ZEBCloudSubscription> &subscriptionsToSave,
                                                         const QStringList &idsToDelete,
                                                         ModifySubscriptionsCompletion completion)
{
    intercept([=, this] { m_inner->modifySubscriptions(subscriptionsToSave, idsToDelete, completion); },
              [completion](const ZEBError &error) {
                  if (completion)
                      completion({}, {}, error);
              });
}

void ZEBCloudFaultInjectingDatabase::registerForPushes()
{
    // Goes straight to the wrapped database, so a queued failure stays in the queue for the next
    // data operation.
    if (m_inner)
        m_inner->registerForPushes();
}

void ZEBCloudFaultInjectingDatabase::unregisterForPushes()
{
    if (m_inner)
        m_inner->unregisterForPushes();
}

bool ZEBCloudFaultInjectingDatabase::isRegisteredForPushes() const
{
    return m_inner && m_inner->isRegisteredForPushes();
}

void ZEBCloudFaultInjectingDatabase::accountStatus(AccountStatusCompletion completion)
{
    intercept([=, this] { m_inner->accountStatus(completion); },
              [completion](const ZEBError &error) {
                  // The error says nothing about the account itself, hence the undetermined
                  // status.
                  if (completion)
                      completion(ZEBCloudAccountStatus::CouldNotDetermine, error);
              });
}

void ZEBCloudFaultInjectingDatabase::fetchKeyValues(KeyValuesCompletion completion)
{
    intercept([=, this] { m_inner->fetchKeyValues(completion); },
              [completion](const ZEBError &error) {
                  if (completion)
                      completion({}, error);
              });
}

void ZEBCloudFaultInjectingDatabase::writeKeyValues(const QList<ZEBCloudKeyValueEntry> &entries, ErrorCompletion completion)
{
    intercept([=, this] { m_inner->writeKeyValues(entries, completion); },
              [completion](const ZEBError &error) {
                  if (completion)
                      completion(error);
              });
}

void ZEBCloudFaultInjectingDatabase::dropConnection()
{
    // Acts at once, even while delayed operations are still waiting to start.
    if (m_inner)
        m_inner->dropConnection();
}
