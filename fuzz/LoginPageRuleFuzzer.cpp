// Feeds arbitrary header values to the rule that decides, before a page
// loads, whether the site-login window shows it: whatever a server sends, a
// page passes only as text whose announced length, if any, is a number no
// larger than the limit.

#include "app/sitelogin/ZEBLoginPageRule.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    // Content-Type, a line break, Content-Length.
    const QByteArray input(reinterpret_cast<const char *>(bytes), qsizetype(size));
    const qsizetype split = input.indexOf('\n');
    const QByteArray type = split < 0 ? input : input.left(split);
    const QByteArray length = split < 0 ? QByteArray() : input.mid(split + 1);
    if (!ZEBLoginPageRule::mayBeShown(type, length))
        return 0;
    if (!type.toLower().contains("text/"))
        std::abort();
    const QByteArray announced = length.trimmed();
    if (!announced.isEmpty()) {
        bool number = true;
        for (const char c : announced)
            number = number && c >= '0' && c <= '9';
        if (!number || announced.size() > 7 || announced.toLongLong() > ZEBLoginPageRule::maxPageBytes)
            std::abort();
    }
    return 0;
}
