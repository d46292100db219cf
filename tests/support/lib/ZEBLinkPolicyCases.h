#pragma once

// The links every entry point is tried with, and what the app does with each:
// one table, so every entry (and a request arriving from another computer)
// follows the same rule.
#include "platform/links/ZEBLinkSchemes.h"

#include <QString>

namespace ZEBLinkPolicyCases {

struct Case
{
    const char *link;
    ZEBLinkSchemes::Route route;
};

using R = ZEBLinkSchemes::Route;

inline constexpr Case cases[] = {
    {"https://example.org/file.zip", R::Transfer},
    {"HTTP://example.org/file.zip", R::Transfer},
    {"https://example.org/Quarterly%20report.pdf", R::Transfer},
    {"ftp://files.example.org/x.iso", R::Application},
    {"ftps://files.example.org/x.iso", R::Application},
    {"magnet:?xt=urn:btih:abc&dn=x.mkv", R::Application},
    {"javascript:alert(1)//.x", R::Refused},
    {"vbscript:msgbox(1)//.x", R::Refused},
    {"data:text/html,<b>x</b>.x", R::Refused},
    {"jar:file:///tmp/a.jar!/x.class", R::Refused},
    {"qrc:/model/macModels.json", R::Refused},
    {"smb://server.example.org/share/x.exe", R::Refused},
    {"ssh://host.example.org", R::Refused},
    {"telnet://host.example.org", R::Refused},
    {"apt:sl.deb", R::Refused},
    {"file:///etc/passwd.txt", R::Refused},
    {"zebcrvnmac://add?u=x.y", R::Refused},
};

inline QString text(const Case &c)
{
    return QString::fromUtf8(c.link);
}

inline bool accepted(const Case &c)
{
    return c.route != R::Refused;
}

} // namespace ZEBLinkPolicyCases
