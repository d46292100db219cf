#pragma once

// The links every entry point is tried with, and what the app does with each:
// one table, so every entry (and a request arriving from another computer)
// follows the same rule.
#include "platform/links/ZEBLinkSchemes.h"

#include <QString>
#include <QUrl>

namespace ZEBLinkPolicyCases {

struct Case
{
    const char *link;
    ZEBLinkSchemes::Route route;
    // When set, the link is padded with letters to this many characters.
    qsizetype length = 0;
    // When set, what the refusal message says instead of naming the scheme.
    const char *says = nullptr;
};

using R = ZEBLinkSchemes::Route;

inline constexpr Case cases[] = {
    {"https://example.org/file.zip", R::Transfer},
    {"HTTP://example.org/file.zip", R::Transfer},
    {"https://example.org/Quarterly%20report.pdf", R::Transfer},
    // Every other scheme goes to the desktop's application for it.
    {"mailto:someone@example.org", R::Application},
    {"sftp://files.example.org/x.iso", R::Application},
    {"ssh://host.example.org", R::Application},
    {"magnet:?xt=urn:btih:abc&dn=x.mkv", R::Application},
    {"ftp://files.example.org/x.iso", R::Application},
    {"example-app://open/item.42", R::Application},
    // What runs code or reaches local or packaged content is refused.
    {"javascript:alert(1)//.x", R::Refused},
    {"JavaScript:alert(1)//.x", R::Refused},
    {"vbscript:msgbox(1)//.x", R::Refused},
    {"data:text/html,<b>x</b>.x", R::Refused},
    {"file:///etc/passwd.txt", R::Refused},
    {"blob:https://example.org/5c1e0f7a-9d2b", R::Refused},
    {"filesystem:https://example.org/temporary/x.txt", R::Refused},
    {"about:blank#x.y", R::Refused},
    {"jar:file:///tmp/a.jar!/x.class", R::Refused},
    {"qrc:/model/macModels.json", R::Refused},
    {"view-source:https://example.org/x.html", R::Refused},
    // The app's own scheme would come straight back to the app.
    {"zebcrvnmac://add?u=x.y", R::Refused},
    // Cut short, a link leads somewhere else: refused whole.
    {"https://example.org/long/", R::Refused, 100 * 1024},
    // A server name whose Punycode decodes to nothing valid names no server.
    {"https://xn--pokxncvks.example/file.zip", R::Refused, 0, "not a link"},
    {"http://www.xn--pokxncvks.org/", R::Refused, 0, "not a link"},
    {"ftp://xn--a.example.org/x.iso", R::Refused, 0, "not a link"},
};

inline QString text(const Case &c)
{
    QString link = QString::fromUtf8(c.link);
    if (c.length > link.size())
        link += QString(c.length - link.size(), QLatin1Char('a'));
    return link;
}

inline bool accepted(const Case &c)
{
    return c.route != R::Refused;
}

// What the refusal message names: the scheme, or the longest length taken.
inline QString refusalNames(const Case &c)
{
    if (c.says)
        return QString::fromUtf8(c.says);
    if (c.length > 0)
        return QString::number(ZEBLinkSchemes::maxLinkLength);
    return QUrl(text(c)).scheme();
}

// A link the desktop hands to the app opens the add sheet whole when it is
// refused only as a stored link (the app's own scheme, a link too long): the
// sheet says why and saves nothing.
inline bool opensSheetToBeRefused(const Case &c)
{
    const ZEBLinkSchemes::Refusal why = ZEBLinkSchemes::refusalOf(QUrl(text(c)));
    return why == ZEBLinkSchemes::Refusal::OwnScheme || why == ZEBLinkSchemes::Refusal::TooLong;
}

} // namespace ZEBLinkPolicyCases
