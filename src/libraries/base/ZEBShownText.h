#pragma once

#include <QString>
#include <QUrl>

// Names and links as the interface shows them. A name or link comes from
// outside (a server, a page, another computer) and may carry characters that
// make it read other than it is: a right-to-left override turns
// "invoice\u202Efdp.exe" into "invoiceexe.pdf", a carriage return or a NUL
// cuts it short. What is stored stays as it came; only what is drawn changes.
namespace ZEBShownText {

// A name with its bidirectional formatting and control characters left out,
// so it reads as its plain letters in their stored order; line and paragraph
// separators show as a space.
QString name(const QString &name);

// The name of what a link fetches, as shown: the name as it reads when that
// leaves more than blanks, else the link's host, else the link itself. Never
// empty, so every list row and menu entry has something to read and click.
QString name(const QString &name, const QUrl &link);

// A link's host as shown; empty for a link without one.
QString host(const QUrl &url);

// A link's text with those characters percent-encoded: visible, and still
// the same link when it is edited and saved.
QString link(const QString &linkText);
QString link(const QUrl &url);

} // namespace ZEBShownText
