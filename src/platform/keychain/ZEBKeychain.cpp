/*
 * Runs keychain reads, writes and deletions as QtKeychain jobs on one dedicated thread. Both kinds
 * of call go through start(), which builds the job on that thread and turns its outcome into a
 * ReadResult. The blocking calls wait in run() on a shared Outcome, while the asynchronous ones
 * pass the result through onMainThread().
 */
#include "platform/keychain/ZEBKeychain.h"

#include "platform/dispatch/ZEBDispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// One thread, with its own event loop, on which every keychain job lives.
class KeychainThread
{
public:
    KeychainThread()
    {
        m_thread.setObjectName(QStringLiteral("keychain"));
        m_thread.start();
        // Calls invoked on the context run in its thread, so this move is what brings the jobs
        // there; calls queued before the event loop is up wait for it.
        m_context.moveToThread(&m_thread);
    }
    // The thread must have ended before the members go: the context is destroyed first, and Qt
    // aborts when a running QThread is destroyed.
    ~KeychainThread()
    {
        m_thread.quit();
        m_thread.wait();
    }
    QObject *context() { return &m_context; }

private:
    QThread m_thread;
    QObject m_context;
};

KeychainThread &keychainThread()
{
    static KeychainThread thread;
    return thread;
}

// Only a missing entry is told apart; a refused access or an absent backend both come out as
// failed.
ZEBKeychain::Status statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return ZEBKeychain::Status::ok;
    case QKeychain::EntryNotFound:
        return ZEBKeychain::Status::notFound;
    default:
        return ZEBKeychain::Status::failed;
    }
}

using Finished = std::function<void(const ZEBKeychain::ReadResult &)>;

// Starts a job on the keychain thread; `finished` runs there with its outcome.
void start(std::function<QKeychain::Job *()> makeJob, Finished finished)
{
    QMetaObject::invokeMethod(keychainThread().context(), [makeJob = std::move(makeJob), finished = std::move(finished)] {
        // The job is made here, not by the caller, so that it belongs to the keychain thread.
        QKeychain::Job *job = makeJob();
        // The job deletes itself after finishing, so the handler below copies out what it needs.
        job->setAutoDelete(true);
        // Without a keychain backend the job fails instead of storing the secret in plain text.
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job, [finished](QKeychain::Job *done) {
            ZEBKeychain::ReadResult result;
            result.status = statusOf(done->error());
            // The cast gives null for writes and deletions, whose result keeps an empty secret.
            if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done); read && result.status == ZEBKeychain::Status::ok)
                result.secret = read->binaryData();
            finished(result);
        });
        job->start();
    });
}

// Shared by the waiting caller and the job's handler, so a job that ends after the timeout still
// has somewhere valid to write.
struct Outcome
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    ZEBKeychain::ReadResult result;
};

// Starts a job and waits for it; a job still running when the time is up
// finishes unobserved.
ZEBKeychain::ReadResult run(std::function<QKeychain::Job *()> makeJob, int timeoutMs)
{
    // Waiting here would block the very event loop the job needs, and the call could only time
    // out.
    if (QThread::currentThread() == keychainThread().context()->thread()) {
        qWarning("keychain used from its own thread");
        return {};
    }
    auto outcome = std::make_shared<Outcome>();
    start(std::move(makeJob), [outcome](const ZEBKeychain::ReadResult &result) {
        std::lock_guard lock(outcome->mutex);
        outcome->result = result;
        outcome->finished = true;
        outcome->done.notify_all();
    });
    std::unique_lock lock(outcome->mutex);
    // The flag covers a job that finished before the wait began, as well as spurious wakeups.
    if (!outcome->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return outcome->finished; }))
        return {};
    return outcome->result;
}

// Hands a result to the main thread, unless the context died or the
// application is gone.
Finished onMainThread(const QObject *context, std::function<void(const ZEBKeychain::ReadResult &)> completion)
{
    QPointer<const QObject> guard(context);
    // A null guard alone cannot tell a context that was destroyed from one never given; without a
    // context the completion still runs.
    const bool hasContext = context != nullptr;
    return [guard, hasContext, completion = std::move(completion)](const ZEBKeychain::ReadResult &result) {
        if (!completion || !QCoreApplication::instance())
            return;
        ZEBDispatch::main([guard, hasContext, completion, result] {
            // Checked on the main thread just before the call, since the context may die while the
            // result is queued.
            if (!hasContext || guard)
                completion(result);
        });
    };
}

QKeychain::Job *readJob(const QString &service, const QString &key)
{
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setKey(key);
    return job;
}

QKeychain::Job *writeJob(const QString &service, const QString &key, const QByteArray &secret)
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setKey(key);
    job->setBinaryData(secret);
    return job;
}

} // namespace

namespace ZEBKeychain {

ReadResult readSecret(const QString &service, const QString &key, int timeoutMs)
{
    return run([service, key] { return readJob(service, key); }, timeoutMs);
}

// After a timeout this returns failed, yet the job goes on and may still store the secret.
Status writeSecret(const QString &service, const QString &key, const QByteArray &secret, int timeoutMs)
{
    return run([service, key, secret] { return writeJob(service, key, secret); }, timeoutMs).status;
}

Status deleteSecret(const QString &service, const QString &key, int timeoutMs)
{
    return run(
               [service, key]() -> QKeychain::Job * {
                   auto *job = new QKeychain::DeletePasswordJob(service);
                   job->setKey(key);
                   return job;
               },
               timeoutMs)
        .status;
}

void readSecret(const QString &service, const QString &key, const QObject *context,
                std::function<void(const ReadResult &)> completion)
{
    start([service, key] { return readJob(service, key); }, onMainThread(context, std::move(completion)));
}

void writeSecret(const QString &service, const QString &key, const QByteArray &secret, const QObject *context,
                 std::function<void(Status)> completion)
{
    start([service, key, secret] { return writeJob(service, key, secret); },
          onMainThread(context, [completion = std::move(completion)](const ReadResult &result) {
              // onMainThread() sees only this wrapper, which is never empty, so an empty
              // completion has to be caught here.
              if (completion)
                  completion(result.status);
          }));
}

} // namespace ZEBKeychain
