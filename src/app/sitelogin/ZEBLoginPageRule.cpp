#include "app/sitelogin/ZEBLoginPageRule.h"

namespace ZEBLoginPageRule {

bool mayBeShown(const QByteArray &contentType, const QByteArray &contentLength)
{
    if (!contentType.toLower().contains("text/"))
        return false;
    const QByteArray length = contentLength.trimmed();
    if (length.isEmpty())
        return true;
    for (const char c : length) {
        if (c < '0' || c > '9')
            return false; // a length no engine would believe either
    }
    // More digits than any length up to the limit has: over it, whatever its value.
    return length.size() <= 7 && length.toLongLong() <= maxPageBytes;
}

} // namespace ZEBLoginPageRule
