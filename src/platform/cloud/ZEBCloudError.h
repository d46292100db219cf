#pragma once

#include "platform/error/ZEBError.h"

// Errors of the record store. The numeric codes are the ones callers test, so
// they never change; every store error uses ZEBCloudErrorDomain.
inline const QString ZEBCloudErrorDomain = QStringLiteral("CKErrorDomain");

enum ZEBCloudErrorCode : int {
    ZEBCloudErrorInternal = 1,               // unexpected backend failure
    ZEBCloudErrorPartialFailure = 2,         // some items failed; see the item errors
    ZEBCloudErrorNetworkUnavailable = 3,     // cannot reach the store
    ZEBCloudErrorNetworkFailure = 4,         // connection lost or timed out
    ZEBCloudErrorServiceUnavailable = 6,     // server refusing; retry-after set
    ZEBCloudErrorRequestRateLimited = 7,     // throttled; retry-after set
    ZEBCloudErrorNotAuthenticated = 9,       // no account configured or login refused
    ZEBCloudErrorUnknownItem = 11,           // missing record or subscription
    ZEBCloudErrorInvalidArguments = 12,      // e.g. a record name over 255 characters
    ZEBCloudErrorServerRecordChanged = 14,   // stale change tag, or insert of an existing name
    ZEBCloudErrorServerRejectedRequest = 15,
    ZEBCloudErrorZoneBusy = 23,              // lock or serialization conflict; retry-after set
    ZEBCloudErrorQuotaExceeded = 25,
    ZEBCloudErrorLimitExceeded = 27,         // more than 400 items in one operation
    ZEBCloudErrorManagedAccountRestricted = 32,
    ZEBCloudErrorServerResponseLost = 34,    // the outcome of a commit is unknown
};

namespace ZEBCloudErrors {

// An error of the store's domain. A positive retryAfterSeconds sets the hint.
ZEBError make(int code, const QString &message = {}, double retryAfterSeconds = 0);

// Code 2 with one item error per entry, in the given order.
ZEBError partialFailure(const std::vector<std::pair<QString, ZEBError>> &items);

} // namespace ZEBCloudErrors
