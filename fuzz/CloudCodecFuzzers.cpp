// One source, several targets: the store's readers of record fields,
// key-value values, push envelopes and subscription info, each fed arbitrary
// bytes as a damaged row or a hostile push would bring them. Whatever is
// accepted must be safe to use and written back as it was read.

#include "platform/cloud/ZEBCloudCodec.h"
#include "platform/cloud/ZEBCloudSubscription.h"

#include <QVariant>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void readFields(const QByteArray &data)
{
    const std::optional<QVariantMap> fields = ZEBCloudCodec::decodeFields(data);
    if (!fields)
        return;
    // What the store hands to the app goes back into it on the next save.
    const QByteArray again = ZEBCloudCodec::encodeFields(*fields);
    check(ZEBCloudCodec::decodeFields(again).has_value());
}

void readValue(const QByteArray &data)
{
    const std::optional<QVariant> value = ZEBCloudCodec::decodeValue(data);
    if (!value || !value->isValid())
        return;
    (void)value->toString();
    (void)value->toList();
    (void)value->toMap();
    check(ZEBCloudCodec::decodeValue(ZEBCloudCodec::encodeValue(*value)).has_value());
}

void readEnvelope(const QByteArray &data)
{
    const ZEBCloudCodec::Envelope envelope = ZEBCloudCodec::decodeEnvelope(data);
    if (!envelope.valid)
        return;
    check(!envelope.originDevice.isNull());
    const QByteArray again = ZEBCloudCodec::encodeEnvelope(envelope.originDevice, envelope.kind, envelope.userInfo);
    check(ZEBCloudCodec::decodeEnvelope(again).valid);
}

void readNotificationInfo(const QByteArray &data)
{
    const std::optional<ZEBCloudNotificationInfo> info = ZEBCloudSubscription::decodeNotificationInfo(data);
    if (!info)
        return;
    ZEBCloudSubscription subscription(QStringLiteral("s"), QStringLiteral("T"), QStringLiteral("TRUEPREDICATE"), 7);
    subscription.setNotificationInfo(*info);
    check(ZEBCloudSubscription::decodeNotificationInfo(subscription.encodedNotificationInfo()).has_value());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), qsizetype(size));
    CORVANE_CLOUD_READER(data);
    return 0;
}
