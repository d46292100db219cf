#include "platform/keychain/ZEBKeychain.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <condition_variable>
#include <functional>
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
        m_context.moveToThread(&m_thread);
    }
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

struct Outcome
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    ZEBKeychain::Status status = ZEBKeychain::Status::failed;
    QByteArray secret;
};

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

// Starts a job on the keychain thread and waits for it; a job still running
// when the time is up finishes unobserved.
std::shared_ptr<Outcome> run(std::function<QKeychain::Job *()> makeJob, int timeoutMs)
{
    auto outcome = std::make_shared<Outcome>();
    if (QThread::currentThread() == keychainThread().context()->thread()) {
        qWarning("keychain used from its own thread");
        return outcome;
    }
    QMetaObject::invokeMethod(keychainThread().context(), [outcome, makeJob = std::move(makeJob)] {
        QKeychain::Job *job = makeJob();
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, job, [outcome](QKeychain::Job *finished) {
            std::lock_guard lock(outcome->mutex);
            outcome->status = statusOf(finished->error());
            if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished); read && outcome->status == ZEBKeychain::Status::ok)
                outcome->secret = read->binaryData();
            outcome->finished = true;
            outcome->done.notify_all();
        });
        job->start();
    });
    std::unique_lock lock(outcome->mutex);
    if (!outcome->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return outcome->finished; }))
        outcome->status = ZEBKeychain::Status::failed;
    return outcome;
}

} // namespace

namespace ZEBKeychain {

ReadResult readSecret(const QString &service, const QString &key, int timeoutMs)
{
    const auto outcome = run(
        [service, key]() -> QKeychain::Job * {
            auto *job = new QKeychain::ReadPasswordJob(service);
            job->setKey(key);
            return job;
        },
        timeoutMs);
    std::lock_guard lock(outcome->mutex);
    if (!outcome->finished)
        return {};
    return {outcome->status, outcome->secret};
}

Status writeSecret(const QString &service, const QString &key, const QByteArray &secret, int timeoutMs)
{
    const auto outcome = run(
        [service, key, secret]() -> QKeychain::Job * {
            auto *job = new QKeychain::WritePasswordJob(service);
            job->setKey(key);
            job->setBinaryData(secret);
            return job;
        },
        timeoutMs);
    std::lock_guard lock(outcome->mutex);
    return outcome->finished ? outcome->status : Status::failed;
}

Status deleteSecret(const QString &service, const QString &key, int timeoutMs)
{
    const auto outcome = run(
        [service, key]() -> QKeychain::Job * {
            auto *job = new QKeychain::DeletePasswordJob(service);
            job->setKey(key);
            return job;
        },
        timeoutMs);
    std::lock_guard lock(outcome->mutex);
    return outcome->finished ? outcome->status : Status::failed;
}

} // namespace ZEBKeychain
