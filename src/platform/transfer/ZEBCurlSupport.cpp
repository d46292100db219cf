/*
 * Bridges the program's types and libcurl: it sets up a handle for a URL, hands it cookies, maps
 * its failures to URL error codes and collects response header lines. The functions keep no state
 * of their own; what lasts between calls lives in the handle or in the caller's variables.
 */
#include "platform/transfer/ZEBCurlSupport.h"

#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/transfer/ZEBURLError.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QUrl>

#include <cerrno>

void ZEBCurlSupport::setRequestBasics(CURL *easy, const QUrl &url)
{
    // libcurl keeps its own copy of every text option.
    curl_easy_setopt(easy, CURLOPT_URL, url.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // A 21st redirect fails with CURLE_TOO_MANY_REDIRECTS, which urlErrorCode maps to its own
    // error.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have a list of their own, so a server cannot send the transfer on to another
    // scheme such as file or ftp.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

// Builds the seven tab-separated fields of a Netscape cookie line. A secure session cookie a=b for
// domain .d with no path gives .d, TRUE, /, TRUE, 0, a, b.
QByteArray ZEBCurlSupport::netscapeLine(const QNetworkCookie &cookie)
{
    const QByteArray name = cookie.name();
    const QByteArray value = cookie.value();
    const QByteArray domain = cookie.domain().toUtf8();
    for (const QByteArray *part : {&name, &value, &domain}) {
        // A tab would shift the fields after it and a line break would end the line early, so such
        // a cookie yields an empty line and loadCookies skips it.
        if (part->contains('\t') || part->contains('\n') || part->contains('\r'))
            return {};
    }
    const bool subdomains = domain.startsWith('.');
    const qint64 expiry = cookie.isSessionCookie() ? 0 : cookie.expirationDate().toSecsSinceEpoch();
    QByteArray line;
    if (cookie.isHttpOnly())
        line += "#HttpOnly_";
    line += domain + '\t' + (subdomains ? "TRUE" : "FALSE") + '\t'
        + (cookie.path().isEmpty() ? QByteArray("/") : cookie.path().toUtf8()) + '\t'
        + (cookie.isSecure() ? "TRUE" : "FALSE") + '\t' + QByteArray::number(expiry) + '\t' + name + '\t' + value;
    return line;
}

void ZEBCurlSupport::loadCookies(CURL *easy, ZEBCookieStorage *storage)
{
    loadCookies(easy, storage ? storage->cookies() : QList<QNetworkCookie>());
}

void ZEBCurlSupport::loadCookies(CURL *easy, const QList<QNetworkCookie> &cookies)
{
    // This option switches on the handle's cookie engine even when the list is empty, so cookies
    // set by a redirecting answer can be sent with the next request.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    for (const QNetworkCookie &cookie : cookies) {
        const QByteArray line = netscapeLine(cookie);
        if (!line.isEmpty())
            curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.constData());
    }
}

int ZEBCurlSupport::urlErrorCode(CURLcode code, long osErrno, bool writeFailed)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return ZEBURLError::TimedOut;
    case CURLE_COULDNT_CONNECT:
        // The system error is looked at only here: it tells a machine with no route to the network
        // from a host that does not answer.
        return osErrno == ENETUNREACH ? ZEBURLError::NotConnectedToInternet : ZEBURLError::CannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ZEBURLError::DNSLookupFailed;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return ZEBURLError::NetworkConnectionLost;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ZEBURLError::UnsupportedURL;
    case CURLE_URL_MALFORMAT:
        return ZEBURLError::BadURL;
    case CURLE_TOO_MANY_REDIRECTS:
        return ZEBURLError::HTTPTooManyRedirects;
    case CURLE_PEER_FAILED_VERIFICATION:
        return ZEBURLError::ServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return ZEBURLError::SecureConnectionFailed;
    case CURLE_WRITE_ERROR:
        // libcurl reports this code whenever the write callback does not accept all the data, so
        // the caller has to say whether a file write really failed.
        return writeFailed ? ZEBURLError::CannotWriteToFile : ZEBURLError::Unknown;
    default:
        return ZEBURLError::Unknown;
    }
}


bool ZEBCurlSupport::isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Adds one raw header line to the map; current carries the last field's name from call to call, so
// a folded line finds its field. "Foo: a" and then " b" store "a b" under foo. A repeated field
// replaces the earlier value.
QByteArray ZEBCurlSupport::addHeaderLine(QMap<QByteArray, QByteArray> &headers, QByteArray &current,
                                         const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    if (!line.isEmpty() && (line.front() == ' ' || line.front() == '\t')) {
        const auto field = headers.find(current);
        if (current.isEmpty() || field == headers.end() || trimmed.isEmpty())
            return current;
        *field = field->isEmpty() ? trimmed : *field + ' ' + trimmed;
        return current;
    }
    const qsizetype colon = trimmed.indexOf(':');
    // Status lines and the blank line that ends the headers come here. Clearing the name keeps a
    // later folded line from joining an unrelated field; fields already in the map stay.
    if (colon <= 0) {
        current.clear();
        return current;
    }
    current = trimmed.left(colon).trimmed().toLower();
    headers.insert(current, trimmed.mid(colon + 1).trimmed());
    return current;
}
