#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Blocking access to the user's keychain (the desktop's Secret Service).
// Each call runs its job on the keychain thread while the caller waits, at
// most `timeoutMs`; the caller's thread runs no event loop meanwhile, so no
// other code of the caller's runs in between. Secrets are never written
// anywhere else: without a Secret Service every call fails.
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

} // namespace ZEBKeychain
