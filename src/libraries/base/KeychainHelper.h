#pragma once

#include <QString>

#include <optional>

// One user name and password per service name in the user's keychain. The
// service alone finds the item. Calls block until the keychain answers.
class KeychainHelper
{
public:
    struct Credentials
    {
        QString service;
        QString username;
        QString password;
        bool operator==(const Credentials &) const = default;
    };

    // Updates the service's item when one can be read, else adds one.
    static bool keychainSave(const QString &service, const QString &username, const QString &password);
    // False when the service has no item.
    static bool keychainUpdate(const QString &service, const QString &username, const QString &password);
    static std::optional<Credentials> keychainGetUsernameAndPassword(const QString &service);
    // False when the service has no item.
    static bool keychainDelete(const QString &service);

private:
    KeychainHelper() = delete;
};
