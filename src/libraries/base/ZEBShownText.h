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

// A link's text with those characters percent-encoded: visible, and still
// the same link when it is edited and saved.
QString link(const QString &linkText);
QString link(const QUrl &url);

} // namespace ZEBShownText
