#pragma once

#include "platform/transfer/ZEBResponseProbe.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// How a link check reads what a server and a page tell it: the same rules in
// the app, which asks for a link's header first, and in the page-check
// program, which loads what the header leaves open.
namespace ZEBLinkCheckRules {

// The desktop browser the check presents itself as.
QByteArray userAgent();
// What a browser's address bar asks for; servers that pick a representation
// by it answer the probe as they would answer the page.
QByteArray navigationAccept();

bool isWebScheme(const QUrl &url);
// Schemes a page loads by itself; Chromium hands every other one to the
// desktop's handler, which a check must never reach.
bool loadsInPage(const QUrl &url);
bool isNoLink(const QUrl &url);

// The MIME type of a Content-Type value: lower case, without parameters.
QString mediaType(const QByteArray &contentType);
// The name a file shown inline (text, image) would be saved under when the
// response names none: its last path component, else its host.
QString suggestedFilenameForShownFile(const QUrl &url);
// Whether a response's header alone says that the link is a file: a
// successful answer asked to be saved (an attachment, or a disposition of
// unknown kind), or of a type other than a page. Anything else (an error, no content, a page, a type left to sniffing)
// is for the page to judge.
bool headerTellsAFile(const ZEBResponseProbe::Response &response);
// The name a file answer suggests: the server's Content-Disposition name,
// else the link's, which gets the type's usual extension when it has none.
QString suggestedFilenameForResponse(const ZEBResponseProbe::Response &response);

// Whether the first meta http-equiv instruction inside the markup's head
// asks for a refresh, i.e. the page is about to move on by itself.
bool markupHeadAsksForRefresh(const QString &markup);

// Where a refresh instruction's content ("5; url=/next") leads, read as a
// browser reads it, relative to the page's link; the page itself when it
// names no link, nothing when the content is not a refresh.
QUrl refreshTarget(const QString &content, const QUrl &pageURL);

} // namespace ZEBLinkCheckRules
