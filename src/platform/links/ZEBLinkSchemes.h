#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// The one rule for which links the app takes from outside, applied where a
// link enters (add sheet, paste, drop, share tool, intents, Services, the
// app's own link scheme, a second launch, internet-location files) and again
// when a request arrives from another computer:
//   http, https     downloaded by the engine (with a host);
//   refused schemes never stored, sent or opened (refusedSchemes());
//   the app's own   never stored: it would come straight back to the app;
//   anything else   handed to the desktop's application for its scheme
//                   (mailto:, sftp:, magnet:, zoommtg:, ...), whose rules
//                   may also take it.
// A link longer than maxLinkLength is refused whole: a link cut short leads
// somewhere else. A web or ftp link whose server name is no valid domain by
// the URL Standard (a label whose Punycode decodes to nothing valid) is no
// link.
namespace ZEBLinkSchemes {

enum class Route { Refused, Transfer, Application };

// Why a link is not taken.
enum class Refusal { None, NotALink, Scheme, OwnScheme, TooLong };

// The longest link taken and stored whole.
inline constexpr qsizetype maxLinkLength = 32767;

// The scheme the desktop opens the app with.
QString ownScheme();

QStringList transferSchemes();
// Schemes that run code or reach local or packaged content when handed to a
// handler.
QStringList refusedSchemes();

Route routeOfScheme(const QString &scheme);
Route routeOf(const QUrl &url);
Refusal refusalOf(const QUrl &url);

inline bool isAccepted(const QUrl &url) { return routeOf(url) != Route::Refused; }

// http or https with a host: the only links the interface opens in a browser.
bool isWebLink(const QUrl &url);

// The message shown when a link is refused for its scheme or its length.
QString refusalMessage(const QUrl &url);
// The message for a refusal already judged; the scheme names refused ones.
QString refusalMessage(Refusal refusal, const QString &scheme);
// For text typed or shared as a link: the refusal message when it reads as
// one word with a refused scheme, the app's own scheme, more characters than
// a link may have or a server name that is no valid domain, else nothing.
QString refusalMessageForText(const QString &text);

// Opens a web link in the desktop's browser; anything else is not opened
// and gives false.
bool openWebLink(const QUrl &url);

// Opens a link the interface shows by the rule above: a web link in the
// browser, a link of another accepted scheme with the desktop's application
// for that scheme (the link its one argument); a refused link not at all.
// False when nothing was started.
bool openLink(const QUrl &url);

} // namespace ZEBLinkSchemes
