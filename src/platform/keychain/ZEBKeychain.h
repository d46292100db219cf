#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QObject;

// Access to the user's keychain (the desktop's Secret Service, through
// QtKeychain). QtKeychain queues every job of the process on one executor
// object that lives in the thread of the first job and needs an event loop
// there: a job started from any other thread corrupts it. So every job of the
// process runs on one keychain thread of ours, whoever asks.
//
// The blocking calls wait at most `timeoutMs` for the answer, on any thread
// but the keychain thread; the caller's thread runs no event loop meanwhile,
// so no other code of the caller's runs in between. The asynchronous calls
// answer on the main thread, unless `context` is destroyed first. Secrets are
// never written anywhere else: without a Secret Service every call fails.
namespace ZEBKeychain {

enum class Status { ok, notFound, failed };

struct ReadResult
{
    Status status = Status::failed;
    QByteArray secret;
};

constexpr int DefaultTimeoutMs = 30000;

ReadResult readSecret(const QString &service, const QString &key, int timeoutMs = DefaultTimeoutMs);
Status writeSecret(const QString &service, const QString &key, const QByteArray &secret, int timeoutMs = DefaultTimeoutMs);
Status deleteSecret(const QString &service, const QString &key, int timeoutMs = DefaultTimeoutMs);

void readSecret(const QString &service, const QString &key, const QObject *context,
                std::function<void(const ReadResult &)> completion);
void writeSecret(const QString &service, const QString &key, const QByteArray &secret, const QObject *context,
                 std::function<void(Status)> completion);

} // namespace ZEBKeychain
