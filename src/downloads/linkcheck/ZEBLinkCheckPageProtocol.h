#pragma once

#include <QByteArray>
#include <QCborValue>
#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>

#include <optional>

// What the app and its page-check program say to each other over the
// program's standard input and output: CBOR messages, each preceded by its
// length (ZEBIPCFraming). The app asks
//   {"op": "check", "id": n, "url": ..., "userAgent": ..., "accept": ...,
//    "cookies": [{"name", "value", "domain", "path", "secure", "httpOnly", "expires"}...],
//    "pages": [links where the app already found a page]}
//   {"op": "cancel", "id": n}
// and the program answers
//   {"id": n, "for": <the link asked about>, "verdict": ..., "url", "title", "mime"}
// with one final verdict per check ("file", "page", "failed", "unreachable",
// "cancelled") after any number of "awaitingRefresh" reports. Each side
// trusts nothing of the other's messages beyond what these functions accept.
namespace ZEBLinkCheckPageProtocol {

// Answers carry a link, a title and a type, never more.
constexpr quint32 kMaxAnswerFrameBytes = 256 * 1024;

struct Request {
    quint64 id = 0;
    QUrl url;
    QByteArray userAgent;
    QByteArray accept;
    QList<QNetworkCookie> cookies;
    // Where the app's header probe found a page (after redirects).
    QList<QUrl> pageURLs;
};

enum class Verdict {
    File,            // a file at url, named title
    Page,            // a page titled title
    Failed,          // the navigation failed after its response
    Unreachable,     // nothing came back, or the check could not run
    AwaitingRefresh, // not final: a page titled title is shown and asks for a refresh
    Cancelled,       // final: the app gave up on the check
};

struct Answer {
    quint64 id = 0;
    QUrl forURL;
    Verdict verdict = Verdict::Unreachable;
    QUrl url;
    QString title; // null when none
    QString mimeType; // null when none
};

bool isFinal(Verdict verdict);

// The cookies a request can carry: one the page program would not accept
// (a field beyond its limits) is left out rather than failing the check.
QList<QNetworkCookie> sendableCookies(const QList<QNetworkCookie> &cookies);

QCborValue encodeRequest(const Request &request);
QCborValue encodeCancel(quint64 id);
QCborValue encodeAnswer(const Answer &answer);

// What the program was asked. A check whose id is readable but whose other
// fields are not comes back with ok false, so that it can still be answered.
struct Incoming {
    enum class Kind { Check, Cancel, Unreadable } kind = Kind::Unreadable;
    bool ok = false;
    Request request; // for a check (its id alone when not ok)
    quint64 id = 0;  // for a cancel
};
Incoming decodeIncoming(const QCborValue &message);

// An answer as the app reads it; nothing when it is not one.
std::optional<Answer> decodeAnswer(const QCborValue &message);

// The check an answer speaks of, read even when the rest of the answer
// cannot be taken, so that only that check fails.
struct AnswerTarget {
    quint64 id = 0;
    QUrl forURL;
};
std::optional<AnswerTarget> answerTarget(const QCborValue &message);

// The answer as the app will take it. The title is the page's own, so any
// website chooses it: it is cut to the app's limit and loses its control
// characters. A type beyond the limits is left out. What the app would still
// refuse (a file at a link off the web or too long) says "unreachable".
Answer sendableAnswer(Answer answer);

} // namespace ZEBLinkCheckPageProtocol
