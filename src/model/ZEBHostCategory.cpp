/*
 * Builds the salted texts and SHA-256 digests that identify this Mac, and maps its model
 * identifier to a display name and a device type. The raw values come from
 * ZEBHostIdentity::provider(), while the salting functions take theirs as parameters, so that
 * allZeroHardwareAddressDigest() can run fixed bytes through the same path as a real address.
 * identityDigest() accepts the optional results directly and turns an absent one into an empty
 * string.
 */
#include "model/ZEBHostCategory.h"

#include "libraries/base/ZEBDigests.h"
#include "model/ZEBCorvaneCommons.h"
#include "platform/identity/ZEBHostIdentity.h"


namespace {
// Salt texts of the identity inputs (fixed lengths 10/18 and 3/15/12, with
// ':' between address bytes). Changing any of them makes every Mac a new device.
constexpr char kSerialPrefix[] = "zEb#crVn.s";
constexpr char kSerialSuffix[] = "~serial.salt.2001!";
constexpr char kAddressLead[] = "m4C";
constexpr char kAddressMiddle[] = "|hw.addr.salt.#";
constexpr char kAddressTail[] = "!crvn~zeb.07";
constexpr char kAddressSeparator = ':';

QString threeBytes(const QByteArray &bytes, int from)
{
    // The caller must leave three bytes from `from` on. The quint8 cast keeps bytes of 0x80 and
    // above from turning into negative numbers, and the zero padding keeps two digits each: 0x0a,
    // 0x1b, 0xff give "0a:1b:ff".
    QStringList parts;
    for (int i = from; i < from + 3; ++i)
        parts << QStringLiteral("%1").arg(quint8(bytes.at(i)), 2, 16, QLatin1Char('0'));
    return parts.join(QLatin1Char(kAddressSeparator));
}
} // namespace

namespace ZEBHostCategory {

std::optional<QString> currentHostSerialNumber()
{
    return saltedSerialNumber(ZEBHostIdentity::provider().serialNumber());
}

std::optional<QString> saltedSerialNumber(const QString &serial)
{
    if (serial.isEmpty())
        return std::nullopt;
    return QLatin1String(kSerialPrefix) + serial + QLatin1String(kSerialSuffix);
}

QString saltedHardwareAddress(const QByteArray &sixBytes)
{
    // Any other length is replaced by six zero bytes, so both threeBytes() calls stay in bounds
    // and the text keeps its fixed length: 3 + 8 + 15 + 8 + 12 = 46 characters.
    const QByteArray bytes = sixBytes.size() == 6 ? sixBytes : QByteArray(6, '\0');
    return QLatin1String(kAddressLead) + threeBytes(bytes, 0) + QLatin1String(kAddressMiddle) + threeBytes(bytes, 3)
        + QLatin1String(kAddressTail);
}

std::optional<QString> currentHostMACAddress()
{
    const std::optional<QByteArray> address = ZEBHostIdentity::provider().hardwareAddress();
    if (!address)
        return std::nullopt;
    return saltedHardwareAddress(*address);
}

QString identityDigest(const std::optional<QString> &saltedInput)
{
    if (!saltedInput || saltedInput->isEmpty())
        return QStringLiteral("");
    return Data::sha256HexFrom(saltedInput->toUtf8());
}

QString allZeroHardwareAddressDigest()
{
    // Hashed on the first call and kept, since the input is constant.
    static const QString digest = identityDigest(saltedHardwareAddress(QByteArray(6, '\0')));
    return digest;
}

QString macModelString()
{
    const QString model = ZEBHostIdentity::provider().modelIdentifier();
    return model.isEmpty() ? QString() : model;
}

QString macModelHumanReadableString(const QString &model)
{
    struct Rule {
        const char *needle;
        const char *name;
    };
    static const Rule rules[] = {
        {"MacPro", "Mac Pro"},       {"PowerMac", "PowerMac"},       {"iMac", "iMac"},
        {"MacMini", "Mac Mini"},     {"MacBookPro", "MacBook Pro"}, {"MacBookAir", "MacBook Air"},
        {"MacBook", "MacBook"},      {"ADP", "Developer Transitioning Kit"},
    };
    if (model.isEmpty())
        return QString();
    // The first match wins, so longer names must stand before names they contain: "MacBookPro18,3"
    // also contains "MacBook" and would be named by that rule if it came first.
    for (const Rule &rule : rules) {
        if (model.contains(QLatin1String(rule.needle), Qt::CaseSensitive))
            return QString::fromLatin1(rule.name);
    }
    if (model.startsWith(QLatin1String("Mac1")))
        return QStringLiteral("Mac Studio");
    return QString();
}

QString macModelHumanReadableString()
{
    return macModelHumanReadableString(macModelString());
}

ZEBDeviceType macModel()
{
    // The colour of an iMac 2021 cannot be told here; it stays 205.
    return ZEBCorvaneCommons::deviceTypeForModelString(macModelString());
}

QString localizedHostName()
{
    return ZEBHostIdentity::provider().localizedHostName();
}

QString userLoginName()
{
    return ZEBHostIdentity::provider().userLoginName();
}

} // namespace ZEBHostCategory
