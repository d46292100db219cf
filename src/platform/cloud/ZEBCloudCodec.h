#pragma once

#include "platform/cloud/ZEBCloudSubscription.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

// The store's own encodings: record fields and key-value values as CBOR, and
// the pushes it sends between clients. Internal to the store.
namespace ZEBCloudCodec {

// Empty when every value is a supported field type; otherwise the first
// offending key.
QString unsupportedFieldKey(const QVariantMap &fields);

QByteArray encodeFields(const QVariantMap &fields);
// An undecodable blob gives an empty map.
QVariantMap decodeFields(const QByteArray &bytes);

// Any value of the key-value store (text, numbers, bools, bytes, dates, lists
// and maps of those).
QByteArray encodeValue(const QVariant &value);
QVariant decodeValue(const QByteArray &bytes);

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
