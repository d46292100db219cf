#pragma once

#include "platform/error/ZEBError.h"

#include <QString>

#include <functional>
#include <optional>

// Where the store gets the PostgreSQL password from. fetchPassword() is called
// on the main thread and completes there; nullopt with no error means "no
// password stored" (the store then connects without one); an error means the
// source could not answer (the store asks again before each login).
class ZEBCloudPasswordSource
{
public:
    virtual ~ZEBCloudPasswordSource() = default;
    virtual void fetchPassword(const QString &account,
                               std::function<void(const std::optional<QString> &password, const ZEBError &error)> completion) = 0;
    // Reads the password again, blocking, on any thread but the main one:
    // empty when none is stored, nullopt when the source cannot answer now.
    virtual std::optional<QString> readPassword(const QString & /*account*/) { return std::nullopt; }
};

// The user's keychain (Secret Service, through QtKeychain). There is no
// fallback to a file: without a keychain the store connects without a password.
class ZEBCloudKeychainPasswordSource final : public ZEBCloudPasswordSource
{
public:
    explicit ZEBCloudKeychainPasswordSource(QString service);
    void fetchPassword(const QString &account,
                       std::function<void(const std::optional<QString> &password, const ZEBError &error)> completion) override;
    std::optional<QString> readPassword(const QString &account) override;

    // Stores or replaces the password of an account (the settings UI uses it).
    static void storePassword(const QString &service, const QString &account, const QString &password,
                              std::function<void(const ZEBError &error)> completion);

private:
    QString m_service;
};
