/*
 * Validates subscriptions, tests records against their predicates and converts notification info
 * to and from CBOR. Validation and matching both go through parsePredicate(), so a predicate that
 * passes the check is one that matches() can evaluate. Encoding and decoding are a pair that must
 * agree on the short map keys.
 */
#include "platform/cloud/ZEBCloudSubscription.h"

#include "platform/cbor/ZEBCheckedCbor.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QRegularExpression>

namespace {

constexpr int kMaxIdentifierLength = 255;

struct ParsedPredicate {
    bool valid = false;
    bool always = false;
    QString key;
    qint64 value = 0;
};

// Anything but the two known forms comes back with valid still false. "type == 3" gives key "type"
// and value 3; "type == 3 AND size == 1" is refused because the pattern must cover the whole text.
ParsedPredicate parsePredicate(const QString &text)
{
    ParsedPredicate parsed;
    if (text == QLatin1String("TRUEPREDICATE")) {
        parsed.valid = parsed.always = true;
        return parsed;
    }
    // At most 18 digits are allowed, so the number fits a qint64 and toLongLong() cannot overflow.
    // The expression is static so that it is compiled once, not on each match.
    static const QRegularExpression comparison(QRegularExpression::anchoredPattern(
        QStringLiteral("\\s*([A-Za-z_][A-Za-z0-9_]*)\\s*==\\s*(-?[0-9]{1,18})\\s*")));
    const auto match = comparison.match(text);
    if (match.hasMatch()) {
        parsed.valid = true;
        parsed.key = match.captured(1);
        parsed.value = match.captured(2).toLongLong();
    }
    return parsed;
}

QCborArray toArray(const QStringList &list)
{
    QCborArray array;
    for (const auto &item : list)
        array.append(item);
    return array;
}

QStringList toStringList(const QCborValue &value)
{
    QStringList list;
    for (const auto &item : value.toArray())
        list.append(item.toString());
    return list;
}

} // namespace

QString ZEBCloudSubscription::validationProblem() const
{
    // size() counts UTF-16 units, so a character outside the basic plane uses up two of the 255.
    if (m_subscriptionID.isEmpty() || m_subscriptionID.size() > kMaxIdentifierLength || m_subscriptionID.contains(QChar(0)))
        return QStringLiteral("subscription ID must be 1 to 255 characters");
    if (m_recordType.isEmpty() || m_recordType.size() > kMaxIdentifierLength || m_recordType.contains(QChar(0)))
        return QStringLiteral("record type must be 1 to 255 characters");
    // The options are the bits 1, 2 and 4, so 1 to 7 covers exactly the non-empty combinations; 5
    // means creation and deletion.
    if (m_options <= 0 || m_options > 7)
        return QStringLiteral("options must combine create, update and delete");
    if (!parsePredicate(m_predicate).valid)
        return QStringLiteral("unsupported predicate");
    return {};
}

bool ZEBCloudSubscription::matches(const QVariantMap &fields) const
{
    const ParsedPredicate parsed = parsePredicate(m_predicate);
    if (!parsed.valid)
        return false;
    if (parsed.always)
        return true;
    // A field the record lacks yields an invalid QVariant, which ends in the default case and does
    // not match. Strings and booleans end there too; nothing is converted from text.
    const QVariant value = fields.value(parsed.key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong() == parsed.value;
    case QMetaType::Double:
        // Numbers stored as floating point match by value: 3.0 satisfies "type == 3", 3.5 does
        // not.
        return value.toDouble() == double(parsed.value);
    default:
        return false;
    }
}

QByteArray ZEBCloudSubscription::encodedNotificationInfo() const
{
    // These keys are the stored format. After a rename here or in decodeNotificationInfo(), older
    // data would still decode, but with that field silently at its default.
    QCborMap map;
    map.insert(QStringLiteral("ca"), m_info.shouldSendContentAvailable);
    map.insert(QStringLiteral("ak"), m_info.alertLocalizationKey);
    map.insert(QStringLiteral("aa"), toArray(m_info.alertLocalizationArgs));
    map.insert(QStringLiteral("tk"), m_info.titleLocalizationKey);
    map.insert(QStringLiteral("ta"), toArray(m_info.titleLocalizationArgs));
    map.insert(QStringLiteral("sk"), m_info.subtitleLocalizationKey);
    map.insert(QStringLiteral("sa"), toArray(m_info.subtitleLocalizationArgs));
    map.insert(QStringLiteral("ac"), m_info.alertActionLocalizationKey);
    map.insert(QStringLiteral("b"), m_info.shouldBadge);
    map.insert(QStringLiteral("dk"), toArray(m_info.desiredKeys));
    return QCborValue(map).toCbor();
}

std::optional<ZEBCloudNotificationInfo> ZEBCloudSubscription::decodeNotificationInfo(const QByteArray &bytes)
{
    // Only bytes that do not decode to a map give nothing. A missing key or a value of the wrong
    // type reads as false, an empty string or an empty list.
    const std::optional<QCborMap> decoded = ZEBCheckedCbor::decodeMap(bytes);
    if (!decoded)
        return std::nullopt;
    const QCborMap &map = *decoded;
    ZEBCloudNotificationInfo info;
    info.shouldSendContentAvailable = map.value(QStringLiteral("ca")).toBool();
    info.alertLocalizationKey = map.value(QStringLiteral("ak")).toString();
    info.alertLocalizationArgs = toStringList(map.value(QStringLiteral("aa")));
    info.titleLocalizationKey = map.value(QStringLiteral("tk")).toString();
    info.titleLocalizationArgs = toStringList(map.value(QStringLiteral("ta")));
    info.subtitleLocalizationKey = map.value(QStringLiteral("sk")).toString();
    info.subtitleLocalizationArgs = toStringList(map.value(QStringLiteral("sa")));
    info.alertActionLocalizationKey = map.value(QStringLiteral("ac")).toString();
    info.shouldBadge = map.value(QStringLiteral("b")).toBool();
    info.desiredKeys = toStringList(map.value(QStringLiteral("dk")));
    return info;
}
