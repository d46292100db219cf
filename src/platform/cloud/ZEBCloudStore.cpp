/*
 * Gives the main thread an asynchronous database whose work is done on a worker thread. An
 * operation is posted as a task; the worker runs the tasks in order on the engine and sends each
 * result back through ZEBDispatch::main to the caller's completion. Tasks may be posted before the
 * engine exists and wait until the constructor's start step, which can depend on a password, has
 * built it and launched the worker. Pushes come the other way, from a listener's thread through a
 * check of the envelope to a signal on the main thread.
 */
#include "platform/cloud/ZEBCloudStore.h"

#include "platform/cloud/ZEBCloudCodec.h"
#include "platform/cloud/ZEBCloudEngine.h"
#include "platform/cloud/ZEBCloudPostgresBackend.h"
#include "platform/cloud/ZEBCloudSQLiteBackend.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <QLoggingCategory>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(lcCloudStore, "corvane.cloud.store")

struct ZEBCloudStore::Private
{
    ZEBCloudStoreConfiguration configuration;
    QString deviceID;

    std::unique_ptr<ZEBCloudEngine> engine; // used on the worker thread only once started
    std::thread worker;
    // Guards tasks and stopping, which the worker shares with the threads that post.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void(ZEBCloudEngine &)>> tasks;
    bool stopping = false;
    bool started = false;

    // This and the next two fields are used by the store's methods and by blocks sent to the main
    // thread, not by the worker. They have no lock, so registration has to stay on the main
    // thread.
    bool registered = false;
    int registration = 0; // tells a stale listener set-up from the current one
    std::shared_ptr<ZEBCloudPushListener> listener;
    // False once the store is gone; pushes and set-ups still in flight check it.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    void runWorker()
    {
        for (;;) {
            std::function<void(ZEBCloudEngine &)> task;
            {
                std::unique_lock lock(mutex);
                // The predicate covers a task posted before the wait began as well as wake-ups
                // without a cause.
                wake.wait(lock, [&] { return stopping || !tasks.empty(); });
                // Tested before the queue is, so tasks still waiting at shutdown are dropped and
                // their completions do not run.
                if (stopping)
                    return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            // Runs without the lock, so post() does not wait behind a slow operation and a task
            // may itself post another.
            task(*engine);
        }
    }
};

ZEBCloudStore::ZEBCloudStore(ZEBCloudStoreConfiguration configuration, QObject *parent)
    : ZEBCloudDatabase(parent), d(std::make_unique<Private>())
{
    d->configuration = std::move(configuration);
    d->deviceID = d->configuration.deviceID.isEmpty() ? ZEBCloudStoreConfiguration::defaultDeviceID() : d->configuration.deviceID;
    if (d->configuration.backend == ZEBCloudStoreConfiguration::Backend::SQLite && d->configuration.sqlitePath.isEmpty())
        d->configuration.sqlitePath = ZEBCloudStoreConfiguration::defaultSQLitePath();

    // Builds the engine before the thread, because runWorker() dereferences it. Runs inside the
    // constructor or later from the password callback. A null password stands for one that could
    // not be read, an empty string for none; SQLite uses neither.
    auto start = [this](const std::optional<QString> &password) {
        std::unique_ptr<ZEBCloudBackend> backend;
        if (d->configuration.backend == ZEBCloudStoreConfiguration::Backend::PostgreSQL) {
            ZEBCloudPostgresBackend::PasswordReader reread;
            if (const std::shared_ptr<ZEBCloudPasswordSource> source = d->configuration.passwordSource) {
                const QString account = ZEBCloudStoreConfiguration::keychainAccount(d->configuration.connectionString);
                // Holds its own reference to the source and a copy of the account, so it does not
                // depend on the store being there when the backend calls it.
                reread = [source, account] { return source->readPassword(account); };
            }
            backend = std::make_unique<ZEBCloudPostgresBackend>(
                d->configuration.connectionString, password, d->configuration.busyTimeoutMs,
                d->configuration.operationTimeoutMs, d->configuration.pushChannelCheckMs, std::move(reread),
                ZEBCloudPostgresBackend::LoginRetry{d->configuration.loginRetryFirstMs, d->configuration.loginRetryMaxMs});
        } else {
            backend = std::make_unique<ZEBCloudSQLiteBackend>(d->configuration.sqlitePath, d->configuration.busyTimeoutMs);
        }
        d->engine = std::make_unique<ZEBCloudEngine>(std::move(backend), d->deviceID);
        {
            std::lock_guard lock(d->mutex);
            d->started = true;
        }
        d->worker = std::thread([this] { d->runWorker(); });
        // A registration made before the worker existed was only noted; it is carried out now that
        // started is true.
        if (d->registered)
            registerForPushes();
    };

    const bool needsPassword = d->configuration.backend == ZEBCloudStoreConfiguration::Backend::PostgreSQL
                            && d->configuration.passwordSource;
    // In these cases the worker is running before the constructor returns.
    if (!needsPassword) {
        start(QString());
        return;
    }
    // Operations queue up until the keychain answered.
    QPointer<ZEBCloudStore> guard(this);
    d->configuration.passwordSource->fetchPassword(
        ZEBCloudStoreConfiguration::keychainAccount(d->configuration.connectionString),
        [guard, start](const std::optional<QString> &password, const ZEBError &error) {
            // The answer may come after the store is gone, and start uses a plain this, so the
            // guard has to be tested first.
            if (!guard)
                return;
            // Only "no such item" means there is no password; a keyring that
            // failed is asked again before each login.
            if (error) {
                qCWarning(lcCloudStore) << "no password from the keychain:" << error.description();
                start(std::nullopt);
                return;
            }
            // No error and no value means there is no such item, passed on as an empty string in
            // contrast to the null above.
            start(password.value_or(QString()));
        });
}

// Pushes are cut off before the worker is. The alive flag goes down first, because releasing the
// listener can wait for a callback under way, which then finds the flag false and sends nothing
// on.
ZEBCloudStore::~ZEBCloudStore()
{
    *d->alive = false;
    d->listener.reset();
    {
        // With the lock held, the worker cannot test stopping, miss this change and then sleep
        // through the notification.
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_all();
    // There is no thread if the password has not arrived yet. Otherwise this waits for the running
    // task to end, as it uses the engine.
    if (d->worker.joinable())
        d->worker.join();
}

const ZEBCloudStoreConfiguration &ZEBCloudStore::configuration() const
{
    return d->configuration;
}

QString ZEBCloudStore::deviceID() const
{
    return d->deviceID;
}

// Takes tasks whether or not the worker is running; the queue holds them until it is. The
// notification follows the unlock, so the woken thread need not wait for the mutex.
void ZEBCloudStore::post(std::function<void(ZEBCloudEngine &)> task)
{
    {
        std::lock_guard lock(d->mutex);
        d->tasks.push_back(std::move(task));
    }
    d->wake.notify_one();
}

void ZEBCloudStore::fetchRecords(const QStringList &recordNames, const std::optional<QStringList> &desiredKeys,
                                 RecordsCompletion completion)
{
    // The arguments are copied into the task, as the caller's references may be gone by the time
    // it runs.
    post([this, recordNames, desiredKeys, completion = std::move(completion)](ZEBCloudEngine &engine) {
        // Held by a shared_ptr, so copying the block for the main thread does not copy the
        // records.
        auto result = std::make_shared<ZEBCloudEngine::FetchResult>(engine.fetchRecords(recordNames, desiredKeys));
        ZEBDispatch::main(this, [result, completion] {
            if (completion)
                completion(result->records, result->error);
        });
    });
}

void ZEBCloudStore::modifyRecords(const QList<ZEBCloudRecord> &recordsToSave, const QStringList &recordNamesToDelete,
                                  PerRecordSaveBlock perRecordSave, ModifyCompletion completion)
{
    post([this, recordsToSave, recordNamesToDelete, perRecordSave = std::move(perRecordSave),
               completion = std::move(completion)](ZEBCloudEngine &engine) {
        auto result = std::make_shared<ZEBCloudEngine::ModifyResult>(engine.modifyRecords(recordsToSave, recordNamesToDelete));
        ZEBDispatch::main(this, [result, perRecordSave, completion] {
            // The records are reported one by one before the completion, within the same block, so
            // nothing else on the main thread comes between them.
            if (perRecordSave) {
                for (const auto &[record, error] : result->perRecord)
                    perRecordSave(record, error);
            }
            if (completion)
                completion(result->saved, result->deleted, result->error);
        });
    });
}

// Fetches one page. To go on, the caller passes the cursor it got in the completion to a further
// call.
void ZEBCloudStore::continueQuery(const ZEBCloudQueryCursor &cursor, QueryRecordBlock recordBlock, QueryCompletion completion)
{
    // Read on the calling thread, so the task carries a copy and does not touch the configuration.
    const int pageSize = d->configuration.queryPageSize;
    post([this, cursor, pageSize, recordBlock = std::move(recordBlock), completion = std::move(completion)](
                  ZEBCloudEngine &engine) {
        auto result = std::make_shared<ZEBCloudEngine::QueryResult>(engine.query(cursor, pageSize));
        ZEBDispatch::main(this, [result, recordBlock, completion] {
            if (recordBlock) {
                for (const auto &record : result->records)
                    recordBlock(record);
            }
            if (completion)
                completion(result->cursor, result->error);
        });
    });
}

void ZEBCloudStore::fetchAllSubscriptions(SubscriptionsCompletion completion)
{
    post([this, completion = std::move(completion)](ZEBCloudEngine &engine) {
        auto result = std::make_shared<ZEBCloudEngine::SubscriptionsResult>(engine.fetchAllSubscriptions());
        ZEBDispatch::main(this, [result, completion] {
            if (completion)
                completion(result->subscriptions, result->error);
        });
    });
}

void ZEBCloudStore::modifySubscriptions(const QList<ZEBCloudSubscription> &subscriptionsToSave, const QStringList &idsToDelete,
                                        ModifySubscriptionsCompletion completion)
{
    post([this, subscriptionsToSave, idsToDelete, completion = std::move(completion)](ZEBCloudEngine &engine) {
        // The same result type serves fetchAllSubscriptions(), which does not pass on deleted.
        auto result = std::make_shared<ZEBCloudEngine::SubscriptionsResult>(
            engine.modifySubscriptions(subscriptionsToSave, idsToDelete));
        ZEBDispatch::main(this, [result, completion] {
            if (completion)
                completion(result->subscriptions, result->deleted, result->error);
        });
    });
}

void ZEBCloudStore::accountStatus(AccountStatusCompletion completion)
{
    post([this, completion = std::move(completion)](ZEBCloudEngine &engine) {
        const auto [status, error] = engine.accountStatus();
        // The captures are written out because C++17 does not let a lambda capture structured
        // bindings by name alone.
        ZEBDispatch::main(this, [status = status, error = error, completion] {
            if (completion)
                completion(status, error);
        });
    });
}

void ZEBCloudStore::fetchKeyValues(KeyValuesCompletion completion)
{
    post([this, completion = std::move(completion)](ZEBCloudEngine &engine) {
        auto result = std::make_shared<ZEBCloudEngine::KeyValuesResult>(engine.fetchKeyValues());
        ZEBDispatch::main(this, [result, completion] {
            if (completion)
                completion(result->entries, result->error);
        });
    });
}

// One error stands for the whole list; there is no report per entry.
void ZEBCloudStore::writeKeyValues(const QList<ZEBCloudKeyValueEntry> &entries, ErrorCompletion completion)
{
    post([this, entries, completion = std::move(completion)](ZEBCloudEngine &engine) {
        const ZEBError error = engine.writeKeyValues(entries);
        ZEBDispatch::main(this, [error, completion] {
            if (completion)
                completion(error);
        });
    });
}

// Queued like any operation, so it comes after those posted earlier and cannot close the
// connection in the middle of one.
void ZEBCloudStore::dropConnection()
{
    post([](ZEBCloudEngine &engine) { engine.backend().dropConnection(); });
}

// Notes the wish and starts the set-up; listeningChanged(true) follows once the listener is in
// place. Until then isRegisteredForPushes() is true and isListening() false. A second call in that
// time starts another set-up, and the earlier one is dropped when it arrives.
void ZEBCloudStore::registerForPushes()
{
    d->registered = true;
    if (d->listener || !d->started)
        return; // listening already, or set up when the worker starts
    // Registering gives 1, unregistering makes it 2 and registering again 3. A set-up that arrives
    // with 1 then no longer matches and is refused.
    const int registration = ++d->registration;
    const std::shared_ptr<std::atomic<bool>> alive = d->alive;
    const QString deviceID = d->deviceID;
    // Pushes arrive on the listener's thread. Only well-formed envelopes of
    // other devices go on; their content was composed by a store from its
    // own rows, and the channel is the user's own.
    auto deliver = [this, alive, deviceID](const QByteArray &bytes) {
        const ZEBCloudCodec::Envelope envelope = ZEBCloudCodec::decodeEnvelope(bytes);
        if (!envelope.valid) {
            ZEBCloudCodec::reportDamaged(QStringLiteral("push"), QString(), bytes);
            return;
        }
        // The listener passes on this store's own pushes too, so they are filtered out here by
        // device ID.
        if (envelope.originDevice == deviceID || !*alive)
            return;
        ZEBDispatch::main([this, alive, envelope] {
            // Tested again on the main thread: the store may have been destroyed or unregistered
            // while the block was waiting.
            if (!*alive || !d->registered)
                return;
            if (envelope.kind == ZEBCloudCodec::PushKind::KeyValue)
                emit keyValuesChangedRemotely();
            else
                emit pushReceived(envelope.userInfo);
        });
    };
    // The number keeps a listener from an earlier registration from raising the signal for the
    // current one.
    auto restored = [this, alive, registration] {
        if (!*alive)
            return;
        ZEBDispatch::main([this, alive, registration] {
            if (*alive && d->registered && registration == d->registration)
                emit pushesMayHaveBeenMissed();
        });
    };
    post([this, registration, alive, deliver, restored](ZEBCloudEngine &engine) {
        // The schema must exist before the listener reads it; a failure here
        // only means the listener keeps retrying on its own.
        try {
            engine.backend().beginOperation();
            engine.backend().open();
        } catch (const ZEBCloudBackendFailure &) {
        }
        // Made on the worker, because the backend is used there.
        std::shared_ptr<ZEBCloudPushListener> listener = engine.backend().makeListener(deliver, restored);
        ZEBDispatch::main([this, registration, alive, listener] {
            // A set-up that comes too late is not stored; the listener then ends when the last
            // block holding it is gone.
            if (!*alive || !d->registered || registration != d->registration || d->listener)
                return;
            // Stored before the signal, so a slot that asks isListening() gets true.
            d->listener = listener;
            emit listeningChanged(true);
        });
    });
}

// Raising the number makes a set-up still on its way fail its check. The signal is sent only if a
// listener was in place.
void ZEBCloudStore::unregisterForPushes()
{
    d->registered = false;
    ++d->registration;
    if (d->listener) {
        d->listener.reset();
        emit listeningChanged(false);
    }
}

bool ZEBCloudStore::isRegisteredForPushes() const
{
    return d->registered;
}

// Tells whether the listener has been handed over, which comes later than the wish that
// isRegisteredForPushes() reports.
bool ZEBCloudStore::isListening() const
{
    return d->listener != nullptr;
}
