#pragma once

#include <QString>

// The desktop's Secret Service for this test process and the programs it
// starts: gnome-keyring, unlocked, on the process's private D-Bus session
// (ZEBTestPrivateBus), with its keyrings in a folder of its own. Started on
// first call, once per process, before anything else in the process uses the
// session bus; it runs until the process ends, as the bus does.
namespace ZEBTestSecretService {

// False (and why) when it could not start.
bool start(QString *why = nullptr);
// Stores or replaces a secret, as a user does with the desktop's tools.
bool store(const QString &service, const QString &account, const QString &secret);

} // namespace ZEBTestSecretService
