#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>

#include <curl/curl.h>

class QNetworkCookie;
class QUrl;
class ZEBCookieStorage;

// What the transfers and the response probe share in talking to libcurl.
namespace ZEBCurlSupport {
// What every request of ours sets: the link, no signals, redirects followed
// (at most 20) and only to http and https, and through an HTTPS proxy the
// tunnel's own "200 Connection established" kept out of the answer's headers.
void setRequestBasics(CURL *easy, const QUrl &url);
// One Netscape cookie-file line; empty for a cookie that cannot be written as one.
QByteArray netscapeLine(const QNetworkCookie &cookie);
// Turns the handle's cookie engine on and loads the storage's cookies into it
// (none when storage is nullptr). The engine then sends each cookie only to
// the hosts its domain covers, also after a redirect; never a Cookie header
// of our own.
void loadCookies(CURL *easy, ZEBCookieStorage *storage);
// The same for cookies held in memory rather than in a storage.
void loadCookies(CURL *easy, const QList<QNetworkCookie> &cookies);
// The ZEBURLError code for a libcurl result; osErrno is the handle's
// CURLINFO_OS_ERRNO, writeFailed whether our own write callback failed.
int urlErrorCode(CURLcode code, long osErrno, bool writeFailed);
// Adds one line of an answer's header block, as libcurl hands it over, to
// `headers` (names lower-case, values trimmed). A line that starts with a
// space or tab continues the field before it, `current`: an obsolete fold,
// which reads as one space. Returns the name of the field the line made or
// continued (empty for none), which becomes `current`.
QByteArray addHeaderLine(QMap<QByteArray, QByteArray> &headers, QByteArray &current, const QByteArray &line);
// The answers libcurl follows to their Location.
bool isRedirectStatus(int status);
} // namespace ZEBCurlSupport
