#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// The one rule for which links the app takes from outside, applied where a
// link enters (add sheet, share tool, intents, Services, the app's own link
// scheme, a second launch, internet-location files) and again when a request
// arrives from another computer:
//   http, https        downloaded by the engine;
//   ftp, ftps, magnet  handed to the desktop's application for that scheme;
//   anything else      refused: never stored, sent or opened.
// Schemes that run code, read local or packaged files or reach other services
// (javascript:, data:, file:, jar:, qrc:, smb:, ssh:, apt:, the app's own
// scheme, ...) must never reach a desktop handler on a link a stranger chose.
namespace ZEBLinkSchemes {

enum class Route { Refused, Transfer, Application };

Route routeOfScheme(const QString &scheme);
Route routeOf(const QUrl &url);

inline bool isAccepted(const QUrl &url) { return routeOf(url) != Route::Refused; }

// http or https with a host: the only links the interface opens in a browser.
bool isWebLink(const QUrl &url);

QStringList transferSchemes();
QStringList applicationSchemes();

// The message shown when a link is refused for its scheme.
QString refusalMessage(const QUrl &url);
// For text typed or shared as a link: the refusal message when it reads as
// one word with a scheme the app does not take, else nothing.
QString refusalMessageForText(const QString &text);

// Opens a web link in the desktop's browser; anything else is not opened
// and gives false.
bool openWebLink(const QUrl &url);

} // namespace ZEBLinkSchemes
