// Feeds arbitrary bytes to the one decoder every stored or received CBOR goes
// through. Whatever it accepts must be safe to use in full, and what this app
// writes from it must be accepted again.

#include "platform/cbor/ZEBCheckedCbor.h"

#include <cstdint>
#include <cstdlib>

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
    // The uses that crash on a broken value.
    (void)value->toVariant();
    (void)value->toDiagnosticNotation();
    if (!ZEBCheckedCbor::decode(value->toCbor()))
        std::abort();
    if (ZEBCheckedCbor::decodeMap(data).has_value() != value->isMap()
        || ZEBCheckedCbor::decodeArray(data).has_value() != value->isArray())
        std::abort();
    return 0;
}
