/*
 * Decides from a link, a response's headers or a page's markup whether a file or a page is meant,
 * under which name a file is saved and where a refresh leads. The functions keep no state between
 * calls and load nothing themselves. For a response, the content disposition is asked first and
 * the media type second, both for the verdict and for the name.
 */
#include "downloads/linkcheck/ZEBLinkCheckRules.h"

#include "platform/transfer/ZEBContentDisposition.h"

#include <QMimeDatabase>
#include <QStringList>

namespace {

// The first of the written forms that occurs anywhere in text[from, to), at its
// first occurrence; -1 when none does. Letter case is ignored.
qsizetype firstOfForms(const QString &text, const QStringList &forms, qsizetype from, qsizetype to,
                       qsizetype *matchedLength)
{
    // The order of the forms counts before their place in the text: with "<head" listed first, "<
    // head><head>" gives 7, not 0.
    const QStringView range = QStringView(text).mid(from, to - from);
    for (const QString &form : forms) {
        const qsizetype at = range.indexOf(form, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            *matchedLength = form.size();
            // The find is relative to the range, so the start is added back to give an index into
            // the whole text.
            return from + at;
        }
    }
    return -1;
}

} // namespace

namespace ZEBLinkCheckRules {

// The page check sends this and navigationAccept as header values: both must stay printable ASCII
// of at most 1024 bytes, or decodeIncoming refuses each request.
QByteArray userAgent()
{
    return QByteArrayLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                             "Version/17.4.1 Safari/605.1.15");
}

QByteArray navigationAccept()
{
    return QByteArrayLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
}

bool isWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Besides web links, these are the schemes a page can show without an outside program; others,
// such as mailto, give false.
bool loadsInPage(const QUrl &url)
{
    if (isWebScheme(url))
        return true;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("about") || scheme == QLatin1String("data") || scheme == QLatin1String("blob");
}

// Also true for the empty link that refreshTarget returns when the content asks for no refresh.
bool isNoLink(const QUrl &url)
{
    return url.isEmpty() || !url.isValid();
}

QString mediaType(const QByteArray &contentType)
{
    // Parameters are cut off and case is evened out: "Text/HTML; charset=utf-8" gives "text/html".
    // A missing header gives an empty string.
    const qsizetype semicolon = contentType.indexOf(';');
    return QString::fromLatin1(semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
}

QString suggestedFilenameForShownFile(const QUrl &url)
{
    // The path /a/my%20file.pdf gives "my file.pdf"; /a/ has no last part and falls back to the
    // host, then to a fixed name, so the result is never empty.
    QString name = url.fileName(QUrl::FullyDecoded);
    if (name.isEmpty())
        name = url.host();
    if (name.isEmpty())
        name = QStringLiteral("download");
    return name;
}

bool headerTellsAFile(const ZEBResponseProbe::Response &response)
{
    const int status = response.statusCode;
    // Only a success can be a file, and 204 and 205 carry no content.
    if (status < 200 || status >= 300 || status == 204 || status == 205)
        return false;
    // Asked before the type, so that an HTML document sent as a download still counts as a file.
    if (ZEBContentDisposition::asksToBeSaved(response.headers.value("content-disposition")))
        return true;
    const QString type = mediaType(response.headers.value("content-type"));
    // Without a type the header tells nothing, and the answer is no.
    return !type.isEmpty() && !type.contains(QLatin1String("text/html"));
}

QString suggestedFilenameForResponse(const ZEBResponseProbe::Response &response)
{
    const QString named = ZEBContentDisposition::filename(response.headers.value("content-disposition"));
    if (!named.isEmpty())
        return named;
    QString name = suggestedFilenameForShownFile(response.url);
    const QString type = mediaType(response.headers.value("content-type"));
    // A name with any dot is left alone, the host as fallback included, and octet-stream tells
    // nothing about the kind. The path /report with application/pdf gives "report.pdf"; a type the
    // database does not know adds nothing.
    if (!name.contains(QLatin1Char('.')) && !type.isEmpty() && type != QLatin1String("application/octet-stream")) {
        const QString suffix = QMimeDatabase().mimeTypeForName(type).preferredSuffix();
        if (!suffix.isEmpty())
            name += QLatin1Char('.') + suffix;
    }
    return name;
}

bool markupHeadAsksForRefresh(const QString &markup)
{
    static const QStringList headStarts = {QStringLiteral("<head"), QStringLiteral("< head")};
    static const QStringList headEnds = {QStringLiteral("</head"), QStringLiteral("< /head"),
                                         QStringLiteral("</ head"), QStringLiteral("< / head")};
    static const QStringList metaStarts = {QStringLiteral("<meta http-equiv"), QStringLiteral("< meta http-equiv"),
                                           QStringLiteral("< meta  http-equiv"), QStringLiteral("<meta  http-equiv")};
    if (markup.isEmpty())
        return false;
    qsizetype length = 0;
    const qsizetype headStart = firstOfForms(markup, headStarts, 0, markup.size(), &length);
    if (headStart < 0)
        return false;
    // Without an end of the head the answer is no, so markup cut off inside the head never asks
    // for a refresh.
    const qsizetype headEnd = firstOfForms(markup, headEnds, headStart, markup.size(), &length);
    if (headEnd < 0)
        return false;
    const qsizetype metaStart = firstOfForms(markup, metaStarts, headStart, headEnd, &length);
    if (metaStart < 0)
        return false;
    // The length is that of the meta form, as each search overwrites it. What is looked through
    // starts right after "http-equiv" and ends with the next ">".
    const qsizetype instructionStart = metaStart + length;
    const qsizetype instructionEnd = markup.indexOf(QLatin1Char('>'), instructionStart);
    if (instructionEnd < 0)
        return false;
    return QStringView(markup)
               .mid(instructionStart, instructionEnd + 1 - instructionStart)
               .contains(QLatin1String("refresh"), Qt::CaseInsensitive);
}

// An empty link means no refresh, pageURL a reload of the page itself, anything else the target.
// The time must be there but is not returned: "5" gives pageURL, "url=a.html" gives an empty link.
QUrl refreshTarget(const QString &content, const QUrl &pageURL)
{
    const auto isSpace = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
    };
    qsizetype at = 0;
    const qsizetype end = content.size();
    const auto skipSpaces = [&] {
        while (at < end && isSpace(content.at(at)))
            ++at;
    };
    skipSpaces();
    const qsizetype timeStart = at;
    while (at < end && (content.at(at).isDigit() || content.at(at) == u'.'))
        ++at;
    if (at == timeStart)
        return {};
    if (at == end)
        return pageURL;
    // The time must end cleanly: "5x" is no refresh, while "5 a.html" is one even without a
    // separator.
    if (!isSpace(content.at(at)) && content.at(at) != u';' && content.at(at) != u',')
        return {};
    skipSpaces();
    if (at < end && (content.at(at) == u';' || content.at(at) == u','))
        ++at;
    skipSpaces();
    if (at == end)
        return pageURL;
    if (QStringView(content).mid(at, 3).compare(QLatin1String("url"), Qt::CaseInsensitive) == 0) {
        const qsizetype beforeName = at;
        at += 3;
        skipSpaces();
        if (at < end && content.at(at) == u'=') {
            ++at;
            skipSpaces();
        } else {
            // The letters were the start of the target itself: "5; urls.html" leads to urls.html.
            at = beforeName;
        }
    }
    QStringView target = QStringView(content).mid(at);
    if (!target.isEmpty() && (target.front() == u'"' || target.front() == u'\'')) {
        const QChar quote = target.front();
        target = target.mid(1);
        // Text after the closing quote is dropped; without a closing quote the rest is the target.
        const qsizetype closing = target.indexOf(quote);
        if (closing >= 0)
            target = target.left(closing);
    }
    return pageURL.resolved(QUrl(target.toString().trimmed()));
}

} // namespace ZEBLinkCheckRules
