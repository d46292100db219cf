/*
 * Builds errors in the store's domain; partialFailure() goes through make() and then attaches the
 * items' own errors.
 */
#include "platform/cloud/ZEBCloudError.h"

namespace ZEBCloudErrors {

ZEBError make(int code, const QString &message, double retryAfterSeconds)
{
    ZEBError error(ZEBCloudErrorDomain, code, message);
    if (retryAfterSeconds > 0)
        error.setRetryAfterSeconds(retryAfterSeconds);
    return error;
}

ZEBError partialFailure(const std::vector<std::pair<QString, ZEBError>> &items)
{
    // An empty list still gives code 2, so callers check for failed items first.
    ZEBError error = make(ZEBCloudErrorPartialFailure, QStringLiteral("some items failed"));
    for (const auto &[item, itemError] : items)
        error.addItemError(item, itemError);
    return error;
}

} // namespace ZEBCloudErrors
