#include "platform/links/ZEBLinkSchemes.h"

#include "platform/strings/ZEBStrings.h"
#include "platform/workspace/ZEBApplicationRegistry.h"

#include <QDesktopServices>

#include <unicode/uidna.h>

#include <algorithm>
#include <vector>

namespace ZEBLinkSchemes {

QString ownScheme()
{
    return QStringLiteral("zebcrvnmac");
}

QStringList transferSchemes()
{
    return {QStringLiteral("http"), QStringLiteral("https")};
}

QStringList refusedSchemes()
{
    return {
        QStringLiteral("javascript"),  // script run by whatever renders it
        QStringLiteral("vbscript"),    // the same, for the older script engines
        QStringLiteral("data"),        // carries its own content: a page, a script or a program inline
        QStringLiteral("file"),        // a file on the computer that opens it
        QStringLiteral("blob"),        // memory of the page that made it; elsewhere only a way to confuse a handler
        QStringLiteral("filesystem"),  // a browser's sandboxed files of some origin
        QStringLiteral("about"),       // a browser's own pages and settings
        QStringLiteral("jar"),         // a file inside a local or remote archive, loaded as code by Java handlers
        QStringLiteral("qrc"),         // resources packaged inside a Qt program, this one included
        QStringLiteral("view-source"), // wraps another link, refused or not, for a browser to load
    };
}

Route routeOfScheme(const QString &scheme)
{
    const QString lower = scheme.toLower();
    if (lower.isEmpty() || lower == ownScheme() || refusedSchemes().contains(lower))
        return Route::Refused;
    if (transferSchemes().contains(lower))
        return Route::Transfer;
    return Route::Application;
}

namespace {

// The schemes whose hosts the URL Standard reads as domain names.
bool hasDomainHost(const QString &scheme)
{
    return transferSchemes().contains(scheme) || scheme == QLatin1String("ftp") || scheme == QLatin1String("ws")
        || scheme == QLatin1String("wss");
}

// The URL Standard's domain to ASCII (UTS 46, non-transitional, with the
// bidirectional and joiner rules, neither hyphens nor DNS lengths checked):
// a label whose Punycode decodes to nothing valid ("xn--pokxncvks") makes the
// host, and so the link, invalid. Addresses in brackets are no domain.
bool isValidDomain(const QString &host)
{
    if (host.isEmpty() || host.startsWith(QLatin1Char('[')) || host.contains(QLatin1Char(':')))
        return true;
    static const UIDNA *const processor = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA *made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII
                                          | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                      &status);
        if (U_SUCCESS(status))
            return static_cast<const UIDNA *>(made);
        uidna_close(made);
        return static_cast<const UIDNA *>(nullptr);
    }();
    if (!processor)
        return false;
    constexpr uint32_t notChecked = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
        | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
        | UIDNA_ERROR_HYPHEN_3_4;
    std::vector<UChar> out(size_t(host.size()) * 4 + 64);
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    uidna_nameToASCII(processor, reinterpret_cast<const UChar *>(host.utf16()), int32_t(host.size()), out.data(),
                      int32_t(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR)
        return false; // longer than any host a link holds whole
    return U_SUCCESS(status) && (info.errors & ~notChecked) == 0;
}

} // namespace

Refusal refusalOf(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return Refusal::NotALink;
    const QString scheme = url.scheme().toLower();
    if (scheme == ownScheme())
        return Refusal::OwnScheme;
    if (routeOfScheme(scheme) == Route::Refused)
        return Refusal::Scheme;
    if (url.toString(QUrl::FullyEncoded).size() > maxLinkLength)
        return Refusal::TooLong;
    // A web link must say which server it reaches.
    if (routeOfScheme(scheme) == Route::Transfer && url.host().isEmpty())
        return Refusal::NotALink;
    if (hasDomainHost(scheme) && !isValidDomain(url.host(QUrl::FullyEncoded)))
        return Refusal::NotALink;
    return Refusal::None;
}

Route routeOf(const QUrl &url)
{
    return refusalOf(url) == Refusal::None ? routeOfScheme(url.scheme()) : Route::Refused;
}

bool isWebLink(const QUrl &url)
{
    return routeOf(url) == Route::Transfer;
}

namespace {

QString messageFor(Refusal refusal, const QString &schemeOfLink)
{
    QString scheme = schemeOfLink.left(32);
    if (scheme.isEmpty())
        scheme = QStringLiteral("?");
    switch (refusal) {
    case Refusal::OwnScheme:
        return ZEBStrings::localized(QStringLiteral("LinkOwnSchemeRefused")).replace(QLatin1String("%@"), scheme);
    case Refusal::TooLong:
        return ZEBStrings::localized(QStringLiteral("LinkTooLong"))
            .replace(QLatin1String("%@"), QString::number(maxLinkLength));
    case Refusal::NotALink:
        return ZEBStrings::localized(QStringLiteral("LinkNotUsable"));
    case Refusal::Scheme:
    case Refusal::None:
        break;
    }
    return ZEBStrings::localized(QStringLiteral("LinkSchemeRefused")).replace(QLatin1String("%@"), scheme);
}

} // namespace

QString refusalMessage(const QUrl &url)
{
    return messageFor(refusalOf(url), url.scheme());
}

QString refusalMessage(Refusal refusal, const QString &scheme)
{
    return messageFor(refusal, scheme);
}

QString refusalMessageForText(const QString &text)
{
    // A sentence with a colon in it is no link of a strange scheme.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isSpace(); }))
        return {};
    const QUrl url(trimmed);
    if (!url.isValid() || url.scheme().isEmpty())
        return {};
    const Refusal refusal = refusalOf(url);
    if (refusal == Refusal::Scheme || refusal == Refusal::OwnScheme)
        return messageFor(refusal, url.scheme());
    // A link whose server name is no domain looks like a link to the eye.
    if (refusal == Refusal::NotALink && hasDomainHost(url.scheme().toLower())
        && !isValidDomain(url.host(QUrl::FullyEncoded)))
        return messageFor(refusal, url.scheme());
    // Judged on the text as given, which may grow when it is encoded.
    if (refusal == Refusal::TooLong || trimmed.size() > maxLinkLength)
        return messageFor(Refusal::TooLong, url.scheme());
    return {};
}

bool openWebLink(const QUrl &url)
{
    if (!isWebLink(url))
        return false;
    return QDesktopServices::openUrl(url);
}

bool openLink(const QUrl &url)
{
    switch (routeOf(url)) {
    case Route::Transfer:
        return openWebLink(url);
    case Route::Application:
        break;
    case Route::Refused:
        return false;
    }
    const auto handler = ZEBApplicationRegistry::defaultApplicationForURIScheme(url.scheme());
    return handler && ZEBApplicationRegistry::launchApplicationWithURIs(handler->desktopFile, {url.toString(QUrl::FullyEncoded)});
}

} // namespace ZEBLinkSchemes
