#pragma once

#include <QString>

// The URL-loading error numbers the download engine decides by (the numbers of
// the platform the app was first written for). Every transfer error carries
// one of them as its code, in ZEBURLError::domain.
namespace ZEBURLError {

inline const QString domain = QStringLiteral("NSURLErrorDomain");
// User-info key of the resume data an interrupted transfer left (QByteArray).
inline const QString resumeDataKey = QStringLiteral("NSURLSessionDownloadTaskResumeData");
// User-info key of the HTTP status of a refused response (int).
inline const QString statusCodeKey = QStringLiteral("statusCode");
// User-info key of the system's error number (errno) of a write to the file
// that failed (int), with CannotWriteToFile.
inline const QString posixErrorKey = QStringLiteral("posixError");

enum Code {
    Unknown = -1,
    Cancelled = -999,
    BadURL = -1000,
    TimedOut = -1001,
    UnsupportedURL = -1002,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    DNSLookupFailed = -1006,
    HTTPTooManyRedirects = -1007,
    ResourceUnavailable = -1008,
    NotConnectedToInternet = -1009,
    BadServerResponse = -1011,
    SecureConnectionFailed = -1200,
    ServerCertificateUntrusted = -1202,
    CannotCreateFile = -3000,
    CannotWriteToFile = -3003,
};

} // namespace ZEBURLError
