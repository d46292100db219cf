#pragma once

#include <QString>
#include <QUrl>

// How a change line's link opens, by its scheme and path extension.
enum class WNLinkClass {
    inApp,   // the app's own URL scheme: handled by the app
    video,   // http(s) to a movie file: video popover
    image,   // http(s) to a picture: image popover
    webPage, // any other http(s) link: browser popover
    other,   // any other scheme: the system, unless it is a file or has no scheme
};

namespace WNLinks {

WNLinkClass classify(const QUrl &url);
// The symbol and the tooltip key of the more button for the class.
QString symbolName(WNLinkClass linkClass);
QString tooltipKey(WNLinkClass linkClass);

// The one link that shakes the release notes' window instead of opening:
// the app's scheme, "://" and this word, exactly.
QString shakeHostWord();
QString shakeLinkText();

// Whether openWithSystem hands the link over: the link policy
// (ZEBLinkSchemes) accepts it. A link it refuses gets no button.
bool opensWithSystem(const QUrl &url);
// Opens a link outside the app by the link policy: a web page in the
// browser, another accepted scheme with the desktop's handler for it, a
// refused one not at all. Returns whether it was handed over.
bool openWithSystem(const QUrl &url);

} // namespace WNLinks
