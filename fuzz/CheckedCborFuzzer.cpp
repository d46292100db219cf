// Feeds arbitrary bytes to the one decoder every stored or received CBOR goes
// through. Whatever it accepts must be safe to use in full, and what this app
// writes from it must be accepted again.

#include "platform/cbor/ZEBCheckedCbor.h"

#include <QCborArray>
#include <QCborMap>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), qsizetype(size));
    QString why;
    const std::optional<QCborValue> value = ZEBCheckedCbor::decode(data, &why);
    if (!value) {
        if (why.isEmpty())
            std::abort();
        return 0;
    }
    // The uses that crash on a broken value, on the whole and on every part
    // a reader may take out of it alone.
    (void)value->toDiagnosticNotation();
    std::vector<QCborValue> parts{*value};
    while (!parts.empty()) {
        const QCborValue part = std::move(parts.back());
        parts.pop_back();
        (void)part.toVariant();
        (void)part.toJsonValue();
        (void)part.toUrl();
        (void)part.toDateTime();
        (void)part.toUuid();
        (void)part.toRegularExpression();
        if (part.isArray()) {
            for (const QCborValue &item : part.toArray())
                parts.push_back(item);
        } else if (part.isMap()) {
            const QCborMap map = part.toMap();
            for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
                parts.push_back(it.key());
                parts.push_back(it.value());
            }
        } else if (part.isTag()) {
            parts.push_back(part.taggedValue());
        }
    }
    if (!ZEBCheckedCbor::decode(value->toCbor()))
        std::abort();
    if (ZEBCheckedCbor::decodeMap(data).has_value() != value->isMap()
        || ZEBCheckedCbor::decodeArray(data).has_value() != value->isArray())
        std::abort();
    return 0;
}
