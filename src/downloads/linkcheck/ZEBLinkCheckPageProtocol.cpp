/*
 * Turns the requests, cancels and answers of the page check into CBOR maps and reads them back.
 * The reading side is strict: small read helpers check the type, length and characters of a field,
 * and a decoder refuses the message when a field it needs fails. The writing side tests itself
 * against those same decoders: sendableCookies and sendableAnswer encode a value and decode it
 * again to learn whether the other side would take it, and the client does so with a whole request
 * before sending it. An encoder and its decoder must therefore change together. No state is kept
 * between calls.
 */
#include "downloads/linkcheck/ZEBLinkCheckPageProtocol.h"

#include "downloads/linkcheck/ZEBLinkCheckRules.h"

#include <QCborArray>
#include <QCborMap>
#include <QDateTime>

#include <algorithm>

namespace {

// Generous for anything real, small enough that no field can make either
// side hold much.
constexpr qsizetype kMaxURLLength = 32 * 1024;
// Text limits count UTF-16 units, so a title takes at most 12288 bytes in UTF-8. With two encoded
// links of 32768 characters and a type of at most 768 bytes, the text of an answer stays at 78592
// bytes, well inside the 262144 of kMaxAnswerFrameBytes. Do that sum again when raising a limit.
constexpr qsizetype kMaxTitleLength = 4096;
constexpr qsizetype kMaxTypeLength = 256;
constexpr qsizetype kMaxHeaderValueLength = 1024;
constexpr qsizetype kMaxCookies = 3000;
constexpr qsizetype kMaxCookieFieldLength = 8192;
// The list is not cut to this count: 64 links pass, 65 make decodeIncoming refuse the whole
// request.
constexpr qsizetype kMaxPageURLs = 64;

const QString kOp = QStringLiteral("op");
const QString kId = QStringLiteral("id");
const QString kURL = QStringLiteral("url");
// In an answer this is the link the check was asked about, sent back so that the app can compare
// it with the check of that id; "url" is where a file was found.
const QString kFor = QStringLiteral("for");
const QString kVerdict = QStringLiteral("verdict");
const QString kTitle = QStringLiteral("title");
const QString kMime = QStringLiteral("mime");

struct VerdictName {
    ZEBLinkCheckPageProtocol::Verdict verdict;
    const char *name;
};
// Read in both directions: encodeAnswer looks up the name, decodeAnswer the verdict. A verdict
// without a row here would be encoded with no verdict at all, and decodeAnswer would refuse the
// answer.
const VerdictName kVerdictNames[] = {
    {ZEBLinkCheckPageProtocol::Verdict::File, "file"},
    {ZEBLinkCheckPageProtocol::Verdict::Page, "page"},
    {ZEBLinkCheckPageProtocol::Verdict::Failed, "failed"},
    {ZEBLinkCheckPageProtocol::Verdict::Unreachable, "unreachable"},
    {ZEBLinkCheckPageProtocol::Verdict::AwaitingRefresh, "awaitingRefresh"},
    {ZEBLinkCheckPageProtocol::Verdict::Cancelled, "cancelled"},
};

std::optional<quint64> readId(const QCborValue &value)
{
    // Ids start at 1, so 0 is refused. The encoders write an id as qint64; one above the signed
    // range would arrive negative and be refused here too.
    if (!value.isInteger() || value.toInteger() <= 0)
        return std::nullopt;
    return quint64(value.toInteger());
}

// A web link, or nothing.
std::optional<QUrl> readWebURL(const QCborValue &value)
{
    if (!value.isString() || value.toString().size() > kMaxURLLength)
        return std::nullopt;
    // Strict parsing refuses a malformed link instead of repairing it, so the encoders have to
    // write their links fully encoded.
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!url.isValid() || !ZEBLinkCheckRules::isWebScheme(url) || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Covers the controls below the space, DEL and the range 0x80 to 0x9f. Both readText and
// sendableText use it, so what the one refuses the other has already dropped.
bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Absent is a null string; present, a string within the limit without
// control characters.
std::optional<QString> readText(const QCborValue &value, qsizetype maxLength)
{
    // The caller gets three results: no value for a refused field, a null string for an absent
    // one, a string otherwise. An explicit CBOR null is not undefined and is refused.
    if (value.isUndefined())
        return QString();
    if (!value.isString())
        return std::nullopt;
    QString text = value.toString();
    if (text.size() > maxLength)
        return std::nullopt;
    for (const QChar c : text) {
        if (isControl(c.unicode()))
            return std::nullopt;
    }
    // A present but empty text must not come back as a null string, which would read as absent.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

// A header value: printable ASCII only, so it can never add a header line.
std::optional<QByteArray> readHeaderValue(const QCborValue &value)
{
    if (!value.isByteArray() || value.toByteArray().size() > kMaxHeaderValueLength)
        return std::nullopt;
    const QByteArray bytes = value.toByteArray();
    for (const char c : bytes) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed. Line breaks
        // and tabs lie below 0x20 and are refused.
        if (uchar(c) < 0x20 || uchar(c) > 0x7e)
            return std::nullopt;
    }
    return bytes;
}

// A page's title as the app takes it: white-space controls read as a space,
// other controls and halves of characters go (a script may set any string),
// and the text ends within the limit without splitting a character in two.
QString sendableText(const QString &text, qsizetype maxLength)
{
    if (text.isNull())
        return text;
    // Starts empty but not null, so that a title made only of dropped characters still counts as a
    // title.
    QString clean(QLatin1String(""));
    clean.reserve(std::min(text.size(), maxLength));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // A pair needs two units: with 4095 of 4096 used it no longer fits, and the title ends
            // at 4095 rather than with half a character.
            if (clean.size() + 2 > maxLength)
                break;
            clean.append(c);
            clean.append(text.at(++i));
            continue;
        }
        if (clean.size() >= maxLength)
            break;
        const char16_t u = c.unicode();
        // These are controls as well, so they must be tested before isControl, which would drop
        // them and join the words around them. A carriage return and line feed become two spaces.
        if (u == u'\t' || u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r')
            clean.append(QLatin1Char(' '));
        else if (!isControl(u) && !c.isSurrogate())
            clean.append(c);
    }
    return clean;
}

// A missing key and one that holds undefined read the same in readText, so a null text comes back
// null.
QCborValue textOrUndefined(const QString &text)
{
    return text.isNull() ? QCborValue(QCborSimpleType::Undefined) : QCborValue(text);
}

QCborMap encodeCookie(const QNetworkCookie &cookie)
{
    QCborMap map;
    map.insert(QStringLiteral("name"), cookie.name());
    map.insert(QStringLiteral("value"), cookie.value());
    map.insert(QStringLiteral("domain"), cookie.domain());
    map.insert(QStringLiteral("path"), cookie.path());
    map.insert(QStringLiteral("secure"), cookie.isSecure());
    map.insert(QStringLiteral("httpOnly"), cookie.isHttpOnly());
    // A session cookie gets no expiry key, and decodeCookie then sets no date, which keeps it a
    // session cookie. Other dates travel as milliseconds since the epoch.
    if (!cookie.isSessionCookie())
        map.insert(QStringLiteral("expires"), cookie.expirationDate().toMSecsSinceEpoch());
    return map;
}

std::optional<QNetworkCookie> decodeCookie(const QCborValue &value)
{
    if (!value.isMap())
        return std::nullopt;
    const QCborMap map = value.toMap();
    const QCborValue name = map.value(QStringLiteral("name"));
    const QCborValue cookieValue = map.value(QStringLiteral("value"));
    const std::optional<QString> domain = readText(map.value(QStringLiteral("domain")), kMaxCookieFieldLength);
    const std::optional<QString> path = readText(map.value(QStringLiteral("path")), kMaxCookieFieldLength);
    const QCborValue secure = map.value(QStringLiteral("secure"));
    const QCborValue httpOnly = map.value(QStringLiteral("httpOnly"));
    const QCborValue expires = map.value(QStringLiteral("expires"));
    // The value may be empty, the name may not. An absent domain was read as a null string and
    // fails the empty test; an absent path is accepted.
    if (!name.isByteArray() || name.toByteArray().isEmpty() || name.toByteArray().size() > kMaxCookieFieldLength
        || !cookieValue.isByteArray() || cookieValue.toByteArray().size() > kMaxCookieFieldLength || !domain
        || domain->isEmpty() || !path || !secure.isBool() || !httpOnly.isBool()
        || !(expires.isUndefined() || expires.isInteger()))
        return std::nullopt;
    QNetworkCookie cookie(name.toByteArray(), cookieValue.toByteArray());
    cookie.setDomain(*domain);
    cookie.setPath(*path);
    cookie.setSecure(secure.toBool());
    cookie.setHttpOnly(httpOnly.toBool());
    if (expires.isInteger())
        cookie.setExpirationDate(QDateTime::fromMSecsSinceEpoch(expires.toInteger(), Qt::UTC));
    return cookie;
}

} // namespace

namespace ZEBLinkCheckPageProtocol {

bool isFinal(Verdict verdict)
{
    return verdict != Verdict::AwaitingRefresh;
}

QList<QNetworkCookie> sendableCookies(const QList<QNetworkCookie> &cookies)
{
    QList<QNetworkCookie> sendable;
    for (const QNetworkCookie &cookie : cookies) {
        // One refused cookie makes decodeIncoming refuse the whole request, so each is tried alone
        // through the same decoder first.
        if (decodeCookie(encodeCookie(cookie)))
            sendable.append(cookie);
    }
    return sendable;
}

// Checks nothing itself; the result has to pass decodeIncoming to be of use. The two header values
// go out as byte strings, the type readHeaderValue asks for.
QCborValue encodeRequest(const Request &request)
{
    QCborArray cookies;
    for (const QNetworkCookie &cookie : request.cookies)
        cookies.append(encodeCookie(cookie));
    QCborArray pages;
    for (const QUrl &url : request.pageURLs)
        pages.append(url.toString(QUrl::FullyEncoded));
    QCborMap map;
    map.insert(kOp, QStringLiteral("check"));
    map.insert(kId, qint64(request.id));
    map.insert(kURL, request.url.toString(QUrl::FullyEncoded));
    map.insert(QStringLiteral("userAgent"), request.userAgent);
    map.insert(QStringLiteral("accept"), request.accept);
    map.insert(QStringLiteral("cookies"), cookies);
    map.insert(QStringLiteral("pages"), pages);
    return map;
}

QCborValue encodeCancel(quint64 id)
{
    QCborMap map;
    map.insert(kOp, QStringLiteral("cancel"));
    map.insert(kId, qint64(id));
    return map;
}

QCborValue encodeAnswer(const Answer &answer)
{
    QCborMap map;
    map.insert(kId, qint64(answer.id));
    map.insert(kFor, answer.forURL.toString(QUrl::FullyEncoded));
    for (const VerdictName &entry : kVerdictNames) {
        if (entry.verdict == answer.verdict)
            map.insert(kVerdict, QString::fromLatin1(entry.name));
    }
    // The key is left out when there is no link; decodeAnswer asks for it only with a file.
    if (!answer.url.isEmpty())
        map.insert(kURL, answer.url.toString(QUrl::FullyEncoded));
    map.insert(kTitle, textOrUndefined(answer.title));
    map.insert(kMime, textOrUndefined(answer.mimeType));
    return map;
}

Incoming decodeIncoming(const QCborValue &message)
{
    Incoming incoming;
    if (!message.isMap())
        return incoming;
    const QCborMap map = message.toMap();
    // The id comes first: without one, no answer could name the check.
    const std::optional<quint64> id = readId(map.value(kId));
    if (!id)
        return incoming;
    const QCborValue op = map.value(kOp);
    if (op == QCborValue(QStringLiteral("cancel"))) {
        incoming.kind = Incoming::Kind::Cancel;
        incoming.id = *id;
        incoming.ok = true;
        return incoming;
    }
    if (op != QCborValue(QStringLiteral("check")))
        return incoming;
    // Kind and id are set before the other fields are read, so each refusal below still returns
    // them.
    incoming.kind = Incoming::Kind::Check;
    incoming.request.id = *id;

    const std::optional<QUrl> url = readWebURL(map.value(kURL));
    const std::optional<QByteArray> userAgent = readHeaderValue(map.value(QStringLiteral("userAgent")));
    const std::optional<QByteArray> accept = readHeaderValue(map.value(QStringLiteral("accept")));
    const QCborValue cookies = map.value(QStringLiteral("cookies"));
    const QCborValue pages = map.value(QStringLiteral("pages"));
    if (!url || !userAgent || !accept || !cookies.isArray() || cookies.toArray().size() > kMaxCookies
        || !pages.isArray() || pages.toArray().size() > kMaxPageURLs)
        return incoming;
    // Filled apart and moved over only when every cookie and link was taken, so a refused check
    // carries nothing but its id.
    Request request;
    request.id = *id;
    request.url = *url;
    request.userAgent = *userAgent;
    request.accept = *accept;
    for (const QCborValue &value : cookies.toArray()) {
        const std::optional<QNetworkCookie> cookie = decodeCookie(value);
        if (!cookie)
            return incoming;
        request.cookies.append(*cookie);
    }
    for (const QCborValue &value : pages.toArray()) {
        const std::optional<QUrl> page = readWebURL(value);
        if (!page)
            return incoming;
        request.pageURLs.append(*page);
    }
    incoming.request = std::move(request);
    incoming.ok = true;
    return incoming;
}

std::optional<AnswerTarget> answerTarget(const QCborValue &message)
{
    if (!message.isMap())
        return std::nullopt;
    const QCborMap map = message.toMap();
    // The same two fields, read by the same helpers, as in decodeAnswer. When they cannot be read,
    // the client cannot tell which check is meant and ends the program.
    const std::optional<quint64> id = readId(map.value(kId));
    const std::optional<QUrl> forURL = readWebURL(map.value(kFor));
    if (!id || !forURL)
        return std::nullopt;
    return AnswerTarget{*id, *forURL};
}

Answer sendableAnswer(Answer answer)
{
    answer.title = sendableText(answer.title, kMaxTitleLength);
    // A bad type costs only the type; the verdict stands. It has to go before the trial below,
    // which would otherwise refuse the whole answer for it.
    if (!readText(textOrUndefined(answer.mimeType), kMaxTypeLength))
        answer.mimeType = QString();
    // Title and type pass by now, so for a readable id and asked link only a file's own link can
    // fail, such as a blob link. Both of those are kept, since the app finds the check by them.
    if (!decodeAnswer(encodeAnswer(answer))) {
        answer.verdict = Verdict::Unreachable;
        answer.url = QUrl();
        answer.title = QString();
        answer.mimeType = QString();
    }
    return answer;
}

std::optional<Answer> decodeAnswer(const QCborValue &message)
{
    if (!message.isMap())
        return std::nullopt;
    const QCborMap map = message.toMap();
    const std::optional<quint64> id = readId(map.value(kId));
    const std::optional<QUrl> forURL = readWebURL(map.value(kFor));
    const std::optional<QString> title = readText(map.value(kTitle), kMaxTitleLength);
    const std::optional<QString> mimeType = readText(map.value(kMime), kMaxTypeLength);
    if (!id || !forURL || !title || !mimeType)
        return std::nullopt;
    const QCborValue verdictValue = map.value(kVerdict);
    std::optional<Verdict> verdict;
    for (const VerdictName &entry : kVerdictNames) {
        if (verdictValue == QCborValue(QString::fromLatin1(entry.name)))
            verdict = entry.verdict;
    }
    // A missing or unknown verdict name refuses the answer; there is no default.
    if (!verdict)
        return std::nullopt;
    Answer answer;
    answer.id = *id;
    answer.forURL = *forURL;
    answer.verdict = *verdict;
    answer.title = *title;
    answer.mimeType = *mimeType;
    // A file must say where it is; nothing else needs a link of its own.
    if (*verdict == Verdict::File) {
        // For other verdicts a link in the message is neither checked nor passed on, and
        // answer.url stays empty.
        const std::optional<QUrl> url = readWebURL(map.value(kURL));
        if (!url)
            return std::nullopt;
        answer.url = *url;
    }
    return answer;
}

} // namespace ZEBLinkCheckPageProtocol
