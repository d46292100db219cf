/*
 * Turns record fields, key-value values and push messages into CBOR bytes and back. Writing goes
 * through toCbor and reading through normalised, a recursive pair that moves dates to UTC in both
 * directions. Stored or received bytes are checked by ZEBCheckedCbor before normalised sees them,
 * and damage comes back as an empty optional or as an envelope that is not valid. A push is built
 * by composePush, wrapped by encodeEnvelope and opened again by decodeEnvelope. The damage already
 * logged is remembered between calls, behind a mutex.
 */
#include "platform/cloud/ZEBCloudCodec.h"

#include "platform/cbor/ZEBCheckedCbor.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QCryptographicHash>
#include <QDateTime>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>
#include <QUuid>

Q_LOGGING_CATEGORY(lcCloudRecords, "corvane.cloud.records")

namespace ZEBCloudCodec {

namespace {

// The type id is compared as it is, with no attempt at conversion, so maps, floats and invalid
// values end in the default branch and are refused.
bool isSupportedScalar(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
    case QMetaType::QDateTime:
    case QMetaType::QByteArray:
        return true;
    default:
        return false;
    }
}

// Lists go one level deep: items are held to isSupportedScalar, so a list inside a list is
// refused, while an empty list passes.
bool isSupportedField(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        const QVariantList list = value.toList();
        for (const auto &item : list) {
            if (!isSupportedScalar(item))
                return false;
        }
        return true;
    }
    return isSupportedScalar(value);
}

// Integers come back as qint64 and dates as UTC, whatever went in.
QVariant normalised(const QCborValue &value)
{
    if (value.isInteger())
        return QVariant(qint64(value.toInteger()));
    if (value.isDateTime())
        return QVariant(value.toDateTime().toUTC());
    // Containers are walked here instead of being left to toVariant, so that a date deep inside is
    // moved to UTC like one at the top.
    if (value.isArray()) {
        QVariantList list;
        for (const auto &item : value.toArray())
            list.append(normalised(item));
        return list;
    }
    if (value.isMap()) {
        QVariantMap map;
        const QCborMap cbor = value.toMap();
        for (auto it = cbor.constBegin(); it != cbor.constEnd(); ++it)
            map.insert(it.key().toString(), normalised(it.value()));
        return map;
    }
    return value.toVariant();
}

// Dates are moved to UTC before encoding, so 14:00 at +02:00 and 12:00 UTC, the same instant, are
// both written as 12:00 UTC. Lists and maps are rebuilt item by item because a date may sit inside
// them; the other types are left to Qt's own conversion.
QCborValue toCbor(const QVariant &value)
{
    if (value.typeId() == QMetaType::QDateTime)
        return QCborValue(value.toDateTime().toUTC());
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        QCborArray array;
        for (const auto &item : value.toList())
            array.append(toCbor(item));
        return array;
    }
    if (value.typeId() == QMetaType::QVariantMap) {
        QCborMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.constBegin(); it != source.constEnd(); ++it)
            map.insert(it.key(), toCbor(it.value()));
        return map;
    }
    return QCborValue::fromVariant(value);
}

QVariantMap copyKeys(const QVariantMap &fields, const QStringList &keys)
{
    QVariantMap result;
    for (const auto &key : keys) {
        const auto found = fields.constFind(key);
        if (found != fields.constEnd())
            result.insert(key, *found);
    }
    return result;
}

// Gives one text per key, in the order of the keys, because the arguments of a localised text are
// matched by position. With the keys name and city and only city set to Oslo, the result is an
// empty text followed by Oslo; leaving out the missing one would move Oslo to the first place.
QVariantList argumentValues(const QVariantMap &fields, const QStringList &keys)
{
    QVariantList values;
    for (const auto &key : keys)
        values.append(fields.value(key).toString());
    return values;
}

// Measures the user info alone; the origin and kind that encodeEnvelope adds are not counted
// against kMaxPushBytes.
int encodedSize(const QVariantMap &userInfo)
{
    return int(toCbor(userInfo).toCbor().size());
}

} // namespace

// QVariantMap iterates in key order, so among several unsupported values the one with the smallest
// key is named, whatever the order of insertion.
QString unsupportedFieldKey(const QVariantMap &fields)
{
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        if (!isSupportedField(it.value()))
            return it.key();
    }
    return {};
}

QByteArray encodeFields(const QVariantMap &fields)
{
    return toCbor(fields).toCbor();
}

std::optional<QVariantMap> decodeFields(const QByteArray &bytes)
{
    // Has to come before decodeMap, which gives nothing for empty input: a record without fields
    // would otherwise look damaged.
    if (bytes.isEmpty())
        return QVariantMap();
    const std::optional<QCborMap> map = ZEBCheckedCbor::decodeMap(bytes);
    if (!map)
        return std::nullopt;
    return normalised(*map).toMap();
}

QByteArray encodeValue(const QVariant &value)
{
    return toCbor(value).toCbor();
}

std::optional<QVariant> decodeValue(const QByteArray &bytes)
{
    // Any encoded value takes at least one byte, even an empty list, so zero bytes cannot be
    // confused with a value that was stored.
    if (bytes.isEmpty())
        return QVariant();
    const std::optional<QCborValue> value = ZEBCheckedCbor::decode(bytes);
    if (!value)
        return std::nullopt;
    return normalised(*value);
}

void reportDamaged(const QString &what, const QString &name, const QByteArray &bytes)
{
    static QMutex mutex;
    static QSet<QByteArray> reported;
    // The zero bytes keep the parts apart: without them "ab" named "c" and "a" named "bc" would
    // give the same hash. The content is part of the key, so new damage under a known name is
    // logged again, and an entry stays at 32 bytes however large the blob is.
    const QByteArray key = QCryptographicHash::hash(what.toUtf8() + '\0' + name.toUtf8() + '\0' + bytes,
                                                    QCryptographicHash::Sha256);
    {
        // Lookup and insert share one lock, so two threads meeting the same damage log it once.
        // The lock ends before the message is written.
        QMutexLocker locker(&mutex);
        // Bounded: a store full of damage must not grow this without end.
        if (reported.size() > 10000)
            reported.clear();
        if (reported.contains(key))
            return;
        reported.insert(key);
    }
    // The name comes from the store: quoted and escaped, it cannot forge log lines.
    qCWarning(lcCloudRecords) << "skipped the damaged" << qUtf8Printable(what) << name;
}

std::optional<ZEBCloudSubscription> storedSubscription(ZEBCloudSubscription subscription, const QByteArray &info)
{
    const std::optional<ZEBCloudNotificationInfo> decoded = ZEBCloudSubscription::decodeNotificationInfo(info);
    if (!decoded) {
        reportDamaged(QStringLiteral("subscription"), subscription.subscriptionID(), info);
        return std::nullopt;
    }
    subscription.setNotificationInfo(*decoded);
    return subscription;
}

// Builds the complete push first and measures it, then cuts in two steps if it is over the limit:
// the record's fields go first, the alert's arguments second. The subscription id, record name and
// reason survive both.
QVariantMap composePush(const ZEBCloudSubscription &subscription, int reason, const QString &recordName,
                        const QVariantMap &fields)
{
    const ZEBCloudNotificationInfo &info = subscription.notificationInfo();
    QVariantMap aps;
    if (info.shouldSendContentAvailable)
        aps.insert(QStringLiteral("content-available"), 1);
    QVariantMap alert;
    // Arguments are added only along with their key. When no text or action key is set, the alert
    // stays empty and is left out of aps altogether.
    auto addText = [&](const char *keyName, const QString &key, const char *argsName, const QStringList &args) {
        if (key.isEmpty())
            return;
        alert.insert(QLatin1String(keyName), key);
        if (!args.isEmpty())
            alert.insert(QLatin1String(argsName), argumentValues(fields, args));
    };
    addText("loc-key", info.alertLocalizationKey, "loc-args", info.alertLocalizationArgs);
    addText("title-loc-key", info.titleLocalizationKey, "title-loc-args", info.titleLocalizationArgs);
    addText("subtitle-loc-key", info.subtitleLocalizationKey, "subtitle-loc-args", info.subtitleLocalizationArgs);
    if (!info.alertActionLocalizationKey.isEmpty())
        alert.insert(QStringLiteral("action-loc-key"), info.alertActionLocalizationKey);
    if (!alert.isEmpty())
        aps.insert(QStringLiteral("alert"), alert);
    if (info.shouldBadge)
        aps.insert(QStringLiteral("badge"), 1);

    QVariantMap query;
    query.insert(QStringLiteral("sid"), subscription.subscriptionID());
    query.insert(QStringLiteral("rid"), recordName);
    query.insert(QStringLiteral("fo"), reason);
    // Desired keys that the record lacks are skipped, unlike in argumentValues, since these are
    // looked up by name and not by position.
    const QVariantMap desired = copyKeys(fields, info.desiredKeys);
    if (!desired.isEmpty())
        query.insert(QStringLiteral("af"), desired);

    QVariantMap ck;
    ck.insert(QStringLiteral("nid"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    ck.insert(QStringLiteral("qry"), query);

    QVariantMap userInfo;
    userInfo.insert(QStringLiteral("aps"), aps);
    userInfo.insert(QStringLiteral("ck"), ck);
    if (encodedSize(userInfo) <= kMaxPushBytes)
        return userInfo;

    // Too big: the receiver falls back to fetching; keep what identifies the change.
    query.remove(QStringLiteral("af"));
    // The maps hold copies of each other, so a change to query reaches userInfo only once it is
    // put back into ck, and ck into userInfo. Without both inserts the old fields would still be
    // sent.
    ck.insert(QStringLiteral("qry"), query);
    ck.insert(QStringLiteral("p"), 1);
    userInfo.insert(QStringLiteral("ck"), ck);
    // Reached when the alert itself is large. A loc-args text of 5000 letters keeps the size above
    // 4096 even without "af"; the arguments are then dropped and the keys stay.
    if (encodedSize(userInfo) > kMaxPushBytes && aps.contains(QStringLiteral("alert"))) {
        QVariantMap shortAlert = aps.value(QStringLiteral("alert")).toMap();
        for (const char *args : {"loc-args", "title-loc-args", "subtitle-loc-args"})
            shortAlert.remove(QLatin1String(args));
        aps.insert(QStringLiteral("alert"), shortAlert);
        userInfo.insert(QStringLiteral("aps"), aps);
    }
    return userInfo;
}

QByteArray encodeEnvelope(const QString &originDevice, PushKind kind, const QVariantMap &userInfo)
{
    QCborMap map;
    map.insert(QStringLiteral("o"), originDevice);
    map.insert(QStringLiteral("k"), kind == PushKind::KeyValue ? QStringLiteral("kv") : QStringLiteral("rec"));
    // A key-value push carries no content: userInfo is ignored for it, and decodeEnvelope asks for
    // no "u" in that case.
    if (kind == PushKind::Record)
        map.insert(QStringLiteral("u"), toCbor(userInfo));
    return QCborValue(map).toCbor();
}

// Sets valid last, once the checks for the kind have passed. A rejected envelope may already hold
// an origin or user info, so read valid before the other fields.
Envelope decodeEnvelope(const QByteArray &bytes)
{
    Envelope envelope;
    const std::optional<QCborMap> decoded = ZEBCheckedCbor::decodeMap(bytes);
    if (!decoded)
        return envelope;
    const QCborMap &map = *decoded;
    const QCborValue origin = map.value(QStringLiteral("o"));
    const QString kind = map.value(QStringLiteral("k")).toString();
    if (!origin.isString())
        return envelope;
    envelope.originDevice = origin.toString();
    if (kind == QLatin1String("kv")) {
        envelope.kind = PushKind::KeyValue;
        envelope.valid = true;
        return envelope;
    }
    if (kind != QLatin1String("rec"))
        return envelope;
    const QCborValue userInfo = map.value(QStringLiteral("u"));
    if (!userInfo.isMap())
        return envelope;
    envelope.userInfo = normalised(userInfo).toMap();
    // toMap gives an empty map for a missing or mistyped step, so a break anywhere along this path
    // shows up as an empty sid and is refused by the test below.
    const QVariantMap query = envelope.userInfo.value(QStringLiteral("ck")).toMap().value(QStringLiteral("qry")).toMap();
    if (!envelope.userInfo.contains(QStringLiteral("aps")) || query.value(QStringLiteral("sid")).toString().isEmpty()
        || query.value(QStringLiteral("rid")).toString().isEmpty())
        return envelope;
    envelope.kind = PushKind::Record;
    envelope.valid = true;
    return envelope;
}

} // namespace ZEBCloudCodec
