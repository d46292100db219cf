#pragma once

#include <QString>

// The registrable domain of a host ("example.co.uk" for "www.example.co.uk"),
// by the public suffix list the system ships. Used to keep a site's own
// cookies apart from those of the other sites its pages reached.
namespace ZEBRegistrableDomain {

// The registrable domain of the host, in ASCII (punycode) form; an IP address
// is its own; empty for a public suffix, an empty host, or when the list is
// missing and the host is not an IP address.
QString of(const QString &host);

// Whether a cookie's domain (host-only or with a leading dot) lies within the
// registrable domain of the site's host: that domain itself or one below it.
// Without the list only the host and the domains above it count, which a
// browser never lets be a public suffix.
bool cookieBelongsToSite(const QString &cookieDomain, const QString &siteHost);

// Reads another list (tests); empty restores the system's.
void setListPathForTesting(const QString &path);

} // namespace ZEBRegistrableDomain
