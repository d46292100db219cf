/*
 * Stores one user name and password per service as a small CBOR map in the keychain, and reads it
 * back. Saving first tries to read the item and then takes the update or the plain write, both of
 * which end in the same write(). Reading accepts an item only when it decodes and holds both
 * texts, whereas update and delete ask just whether the keychain could read it.
 */
#include "libraries/base/KeychainHelper.h"

#include "platform/cbor/ZEBCheckedCbor.h"
#include "platform/keychain/ZEBKeychain.h"

#include <QCborMap>
#include <QCborValue>

namespace {

// Every item of a service sits under this one key, so the service alone finds it.
const QString kItemKey = QStringLiteral("at.halvorn.KeychainHelper");

QByteArray encode(const QString &username, const QString &password)
{
    // keychainGetUsernameAndPassword() looks up these same two keys; renaming one makes items
    // already stored unreadable to it.
    QCborMap map;
    map.insert(QStringLiteral("account"), username);
    map.insert(QStringLiteral("password"), password);
    return map.toCborValue().toCbor();
}

bool write(const QString &service, const QString &username, const QString &password)
{
    return ZEBKeychain::writeSecret(service, kItemKey, encode(username, password)) == ZEBKeychain::Status::ok;
}

} // namespace

bool KeychainHelper::keychainSave(const QString &service, const QString &username, const QString &password)
{
    // An item that exists but does not decode counts as absent here and goes straight to write().
    if (keychainGetUsernameAndPassword(service))
        return keychainUpdate(service, username, password);
    return write(service, username, password);
}

bool KeychainHelper::keychainUpdate(const QString &service, const QString &username, const QString &password)
{
    const ZEBKeychain::ReadResult existing = ZEBKeychain::readSecret(service, kItemKey);
    if (existing.status != ZEBKeychain::Status::ok)
        return false;
    return write(service, username, password);
}

std::optional<KeychainHelper::Credentials> KeychainHelper::keychainGetUsernameAndPassword(const QString &service)
{
    const ZEBKeychain::ReadResult read = ZEBKeychain::readSecret(service, kItemKey);
    if (read.status != ZEBKeychain::Status::ok)
        return std::nullopt;
    const std::optional<QCborMap> decoded = ZEBCheckedCbor::decodeMap(read.secret);
    if (!decoded)
        return std::nullopt;
    const QCborMap &map = *decoded;
    const QCborValue account = map.value(QStringLiteral("account"));
    const QCborValue password = map.value(QStringLiteral("password"));
    // A missing key yields an undefined value, which fails isString(); an empty text passes.
    if (!account.isString() || !password.isString())
        return std::nullopt;
    return Credentials{service, account.toString(), password.toString()};
}

bool KeychainHelper::keychainDelete(const QString &service)
{
    if (ZEBKeychain::readSecret(service, kItemKey).status != ZEBKeychain::Status::ok)
        return false;
    return ZEBKeychain::deleteSecret(service, kItemKey) == ZEBKeychain::Status::ok;
}
