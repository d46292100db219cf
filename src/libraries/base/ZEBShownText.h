#pragma once

#include <QString>
#include <QUrl>

// Names, texts, hosts and links as the interface shows them, by the one rule
// of ZEBReadableText: a name from outside (a server, a page, another
// computer) may carry characters that make it read other than it is, or as
// nothing at all. A name is kept the way it is shown, so what is stored is
// what the user saw; a link keeps every character, made visible.
namespace ZEBShownText {

// A name as it reads: the misleading characters left out, line and paragraph
// separators a space.
QString name(const QString &name);

// The name of what a link fetches, as shown: the name as it reads when that
// leaves more than blanks, else the link's host, else the link itself. Never
// empty, so every list row and menu entry has something to read and click.
QString name(const QString &name, const QUrl &link);

// A text of several lines (release notes, a message): each line as a name reads.
QString text(const QString &text);

// A host as shown, label by label, by the rule of ZEBShownHost: a label of
// other scripts shows in its letters when they cannot pass for another
// label, else in its ASCII form ("xn--…"), whichever form it came in. Empty
// for a link without a host.
QString host(const QUrl &url);
QString host(const QString &host);

// Where a link leads, as shown: its user name, the host as host() shows it,
// and its port ("me@例え.テスト:8080"). A user name that could pass for
// another (a look-alike "аpple.com" before the real host) shows its letters
// beyond ASCII percent-encoded, as the link sends them. The password is left
// out. Empty for a link without a host.
QString authority(const QUrl &url);

// A link's text with its misleading characters percent-encoded (visible, and
// still the same link when it is edited and saved), its host shown as host()
// shows it and its user name as authority() shows it.
QString link(const QString &linkText);
QString link(const QUrl &url);

// A link where it is only read, never edited: a list row, a tooltip, a menu
// entry, a notification, a log line. Its absolute text (escapes as sent, so
// it names exactly what is fetched) as link() shows it, without the password:
// the link itself keeps that for the download, and no text shows it.
QString readOnlyLink(const QUrl &url);

} // namespace ZEBShownText
