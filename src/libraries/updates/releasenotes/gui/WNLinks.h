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

// Opens an "other" link with the system when that is safe: never a local
// file, never a link without a scheme. Returns whether it was handed over.
bool openWithSystem(const QUrl &url);

} // namespace WNLinks
