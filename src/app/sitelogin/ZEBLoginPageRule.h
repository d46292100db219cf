#pragma once

#include <QByteArray>

// Which pages the site-login window shows, judged from the header of the
// answer alone, before any of the page loads.
namespace ZEBLoginPageRule {

// The largest page shown.
inline constexpr qint64 maxPageBytes = 2097152;

// Text, of at most maxPageBytes by its Content-Length; a length the server
// does not announce passes, one that is no number does not.
bool mayBeShown(const QByteArray &contentType, const QByteArray &contentLength);

} // namespace ZEBLoginPageRule
