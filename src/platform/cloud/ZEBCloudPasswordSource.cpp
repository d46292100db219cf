#include "platform/cloud/ZEBCloudPasswordSource.h"

#include "platform/cloud/ZEBCloudError.h"
#include "platform/keychain/ZEBKeychain.h"

#include <qt6keychain/keychain.h>

ZEBCloudKeychainPasswordSource::ZEBCloudKeychainPasswordSource(QString service) : m_service(std::move(service))
{
}

void ZEBCloudKeychainPasswordSource::fetchPassword(
    const QString &account, std::function<void(const std::optional<QString> &, const ZEBError &)> completion)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account);
    QObject::connect(job, &QKeychain::Job::finished, job, [completion = std::move(completion)](QKeychain::Job *finished) {
        auto *read = static_cast<QKeychain::ReadPasswordJob *>(finished);
        if (read->error() == QKeychain::NoError)
            completion(read->textData(), {});
        else if (read->error() == QKeychain::EntryNotFound)
            completion(std::nullopt, {});
        else
            completion(std::nullopt, ZEBCloudErrors::make(ZEBCloudErrorNotAuthenticated, QStringLiteral("the keychain is not available")));
    });
    job->start();
}

std::optional<QString> ZEBCloudKeychainPasswordSource::readPassword(const QString &account)
{
    // A keychain that does not answer soon must not hold up the store's thread.
    const ZEBKeychain::ReadResult read = ZEBKeychain::readSecret(m_service, account, 10000);
    switch (read.status) {
    case ZEBKeychain::Status::ok:
        return QString::fromUtf8(read.secret);
    case ZEBKeychain::Status::notFound:
        return QString();
    case ZEBKeychain::Status::failed:
        break;
    }
    return std::nullopt;
}

void ZEBCloudKeychainPasswordSource::storePassword(const QString &service, const QString &account, const QString &password,
                                                   std::function<void(const ZEBError &)> completion)
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account);
    job->setTextData(password);
    QObject::connect(job, &QKeychain::Job::finished, job, [completion = std::move(completion)](QKeychain::Job *finished) {
        if (!completion)
            return;
        if (finished->error() == QKeychain::NoError)
            completion({});
        else
            completion(ZEBCloudErrors::make(ZEBCloudErrorNotAuthenticated, QStringLiteral("the keychain did not store the password")));
    });
    job->start();
}
