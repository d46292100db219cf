// The file of request-list changes a quit could not write, as a damaged disk
// or another program could leave it: decoded, and each change it gives
// encoded again and decoded to the same.

#include "platform/requests/ZEBUnwrittenRows.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto changes = ZEBUnwrittenRows::decode(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const auto again = ZEBUnwrittenRows::decode(ZEBUnwrittenRows::encode(changes));
    if (again.size() != changes.size())
        std::abort();
    for (size_t i = 0; i < changes.size(); ++i) {
        if (again[i].list != changes[i].list || again[i].record != changes[i].record || again[i].data != changes[i].data
            || again[i].removed() != changes[i].removed())
            std::abort();
    }
    return 0;
}
