#pragma once

#include "platform/error/ZEBError.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkCookie>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class ZEBCookieStorage;

// Asks a server what a link leads to without downloading it: one GET,
// following redirects (http and https only), that hangs up as soon as the
// final response's header has arrived. The socket's receive window is kept
// small, so the body bytes a server can push before the hang-up stay within
// kReceiveWindowBytes, whatever the file's size. Cookies of the cookie storage
// go along through libcurl's cookie engine (each only to its own hosts);
// cookies the servers set are not kept.
//
// Runs on a thread of its own; the completion comes exactly once, on the main
// thread, unless the probe is destroyed first (which aborts it at once).
class ZEBResponseProbe : public QObject
{
    Q_OBJECT
public:
    static constexpr int kReceiveWindowBytes = 16 * 1024;

    struct Request {
        QUrl url;
        QByteArray userAgent;
        QList<QPair<QByteArray, QByteArray>> headers;
        ZEBCookieStorage *cookieStorage = nullptr; // nullptr: the cookies below
        QList<QNetworkCookie> cookies;
        long connectTimeoutSeconds = 60;
    };

    struct Response {
        // False when no final response arrived (no connection, TLS failure,
        // a redirect to another scheme, too many redirects, aborted).
        bool answered = false;
        int statusCode = 0;
        QUrl url; // the link that gave the final response, after redirects
        // Header fields of the final response, names in lower case; a field
        // sent twice keeps its last value.
        QMap<QByteArray, QByteArray> headers;
        ZEBError error; // set when not answered
    };

    using Completion = std::function<void(const Response &response)>;

    ZEBResponseProbe(Request request, Completion completion, QObject *parent = nullptr);
    ~ZEBResponseProbe() override;

    void start();

private:
    struct Worker;
    Request m_request;
    Completion m_completion;
    std::shared_ptr<Worker> m_worker;
};
