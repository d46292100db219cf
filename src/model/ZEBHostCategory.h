#pragma once

#include "model/ZEBDeviceType.h"

#include <QString>

#include <optional>

// This Mac's identity as the device records use it. The salted inputs are
// hashed into the digests that recognise a stored device record as this Mac,
// so the salt texts must never change and must be the same in every process.
namespace ZEBHostCategory {

// The serial number inside fixed salt texts; nullopt when there is none.
std::optional<QString> currentHostSerialNumber();
// The hardware address inside fixed salt texts (46 characters; all-zero bytes
// when there is no physical interface); nullopt when interfaces cannot be listed.
std::optional<QString> currentHostMACAddress();
// The salted text of a serial number; nullopt for an empty one.
std::optional<QString> saltedSerialNumber(const QString &serial);
// The salted text of six hardware-address bytes.
QString saltedHardwareAddress(const QByteArray &sixBytes);

// Lower-case hex SHA-256 of the UTF-8 text; "" for an empty or absent input.
QString identityDigest(const std::optional<QString> &saltedInput);
// The digest every machine without a network card shares.
QString allZeroHardwareAddressDigest();

// The product name of this machine, or a null string.
QString macModelString();
// The model family's display name, or a null string.
QString macModelHumanReadableString(const QString &modelString);
QString macModelHumanReadableString();
ZEBDeviceType macModel();

// The name the user gave this machine, else its host name.
QString localizedHostName();
QString userLoginName();

} // namespace ZEBHostCategory
