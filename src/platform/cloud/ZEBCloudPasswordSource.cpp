/*
 * Translates keychain results into the answers of a password source: a password, none stored, or
 * no answer. The callback and the blocking reader express the last two differently, so their
 * results must not be mixed up. Passwords are stored and read as UTF-8.
 */
#include "platform/cloud/ZEBCloudPasswordSource.h"

#include "platform/cloud/ZEBCloudError.h"
#include "platform/keychain/ZEBKeychain.h"

ZEBCloudKeychainPasswordSource::ZEBCloudKeychainPasswordSource(QString service) : m_service(std::move(service))
{
}

void ZEBCloudKeychainPasswordSource::fetchPassword(
    const QString &account, std::function<void(const std::optional<QString> &, const ZEBError &)> completion)
{
    ZEBKeychain::readSecret(m_service, account, nullptr, [completion = std::move(completion)](const ZEBKeychain::ReadResult &read) {
        switch (read.status) {
        case ZEBKeychain::Status::ok:
            // Called without a check, so the caller must pass a completion; an empty std::function
            // would throw here.
            completion(QString::fromUtf8(read.secret), {});
            return;
        case ZEBKeychain::Status::notFound:
            completion(std::nullopt, {});
            return;
        case ZEBKeychain::Status::failed:
            break;
        }
        // Reached only when the keychain failed, and told apart from "none stored" by the error,
        // as both pass nullopt.
        completion(std::nullopt, ZEBCloudErrors::make(ZEBCloudErrorNetworkUnavailable,
                                                      QStringLiteral("the keyring (Secret Service) is not available")));
    });
}

std::optional<QString> ZEBCloudKeychainPasswordSource::readPassword(const QString &account)
{
    // A keychain that does not answer soon must not hold up the store's thread.
    const ZEBKeychain::ReadResult read = ZEBKeychain::readSecret(m_service, account, 10000);
    switch (read.status) {
    case ZEBKeychain::Status::ok:
        return QString::fromUtf8(read.secret);
    case ZEBKeychain::Status::notFound:
        // Nothing stored is an empty string here, because nullopt already means that the keychain
        // gave no answer.
        return QString();
    case ZEBKeychain::Status::failed:
        break;
    }
    return std::nullopt;
}

void ZEBCloudKeychainPasswordSource::storePassword(const QString &service, const QString &account, const QString &password,
                                                   std::function<void(const ZEBError &)> completion)
{
    ZEBKeychain::writeSecret(service, account, password.toUtf8(), nullptr, [completion = std::move(completion)](ZEBKeychain::Status status) {
        // Looked at only once the keychain has answered, so the password is written even when
        // nobody waits for the result.
        if (!completion)
            return;
        if (status == ZEBKeychain::Status::ok)
            completion({});
        else
            completion(ZEBCloudErrors::make(ZEBCloudErrorNotAuthenticated, QStringLiteral("the keychain did not store the password")));
    });
}
