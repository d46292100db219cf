#pragma once

#include "platform/cloud/ZEBCloudSubscription.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// The store's own encodings: record fields and key-value values as CBOR, and
// the pushes it sends between clients. Internal to the store.
namespace ZEBCloudCodec {

// Empty when every value is a supported field type; otherwise the first
// offending key.
QString unsupportedFieldKey(const QVariantMap &fields);

QByteArray encodeFields(const QVariantMap &fields);
// Nothing when the blob is damaged or no map; no bytes are no fields.
std::optional<QVariantMap> decodeFields(const QByteArray &bytes);

// Any value of the key-value store (text, numbers, bools, bytes, dates, lists
// and maps of those). Nothing when the bytes are damaged; no bytes are a
// removed value (an invalid QVariant).
QByteArray encodeValue(const QVariant &value);
std::optional<QVariant> decodeValue(const QByteArray &bytes);

// Says in the log, once per damaged content, that `what` named `name` was
// skipped; a store read every few seconds would repeat it otherwise.
void reportDamaged(const QString &what, const QString &name, const QByteArray &bytes);

// A subscription as a backend read it, with its stored notification info;
// none, reported as damaged, when that info cannot be read. Left out, the
// subscription is missed and saved again whole by its owner.
std::optional<ZEBCloudSubscription> storedSubscription(ZEBCloudSubscription subscription, const QByteArray &info);

// The push user info of one subscription for one record change (see
// ZEBCloudDatabase::pushReceived). reason: 1 created, 2 updated, 3 deleted.
QVariantMap composePush(const ZEBCloudSubscription &subscription, int reason, const QString &recordName,
                        const QVariantMap &fields);

// Size above which a push loses its "af" fields.
constexpr int kMaxPushBytes = 4096;

enum class PushKind { Record, KeyValue };

// What travels between clients: the writing device, the kind and (for record
// pushes) the user info.
QByteArray encodeEnvelope(const QString &originDevice, PushKind kind, const QVariantMap &userInfo);
struct Envelope {
    bool valid = false;
    QString originDevice;
    PushKind kind = PushKind::Record;
    QVariantMap userInfo;
};
// Rejects anything that is not an envelope of the expected shape.
Envelope decodeEnvelope(const QByteArray &bytes);

} // namespace ZEBCloudCodec
