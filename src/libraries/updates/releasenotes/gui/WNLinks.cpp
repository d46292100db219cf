/*
 * Sorts a release-note link by scheme and path extension and derives from the resulting class
 * which symbol and tooltip its button gets. The app's own scheme comes from the shared app info,
 * and both the classification and the shake link depend on it. Links that go outside the app are
 * left to the link policy, so this code keeps no list of accepted schemes of its own.
 */
#include "libraries/updates/releasenotes/gui/WNLinks.h"

#include "libraries/base/ZEBLibraryAppInfo.h"
#include "platform/links/ZEBLinkSchemes.h"

#include <QFileInfo>
#include <QStringList>

namespace WNLinks {

WNLinkClass classify(const QUrl &url)
{
    const auto info = ZEBLibraryAppInfo::shared();
    const std::optional<QString> appScheme = info ? info->urlScheme() : std::nullopt;
    const QString scheme = url.scheme().toLower();
    // No scheme on either side also counts as the app's own.
    if ((appScheme && !appScheme->isEmpty() && scheme == appScheme->toLower()) || ((!appScheme || appScheme->isEmpty()) && scheme.isEmpty()))
        return WNLinkClass::inApp;
    // This test comes after the app's own scheme, so a link that matches that scheme is in-app
    // before its extension is looked at.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return WNLinkClass::other;
    // Only the path counts, not the query: a path ending in "/Demo.MOV" followed by "?x=1" yields
    // "mov" and so a video. A path without a suffix yields an empty text, matches neither list and
    // ends as a web page.
    const QString extension = QFileInfo(url.path()).suffix().toLower();
    static const QStringList videos{QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4v")};
    static const QStringList images{QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                                    QStringLiteral("tiff"), QStringLiteral("heic"), QStringLiteral("heif"),
                                    QStringLiteral("webp"), QStringLiteral("gif")};
    if (videos.contains(extension))
        return WNLinkClass::video;
    if (images.contains(extension))
        return WNLinkClass::image;
    return WNLinkClass::webPage;
}

QString symbolName(WNLinkClass linkClass)
{
    // There is no default label, so a compiler that checks enum switches can report a class added
    // later.
    switch (linkClass) {
    case WNLinkClass::inApp:
        return QStringLiteral("scope");
    case WNLinkClass::video:
        return QStringLiteral("film");
    case WNLinkClass::image:
        return QStringLiteral("photo");
    case WNLinkClass::webPage:
    case WNLinkClass::other:
        break;
    }
    return QStringLiteral("link");
}

QString tooltipKey(WNLinkClass linkClass)
{
    switch (linkClass) {
    case WNLinkClass::inApp:
        return QStringLiteral("WhatsNew_MoreButtonTooltip_ShowInApp");
    case WNLinkClass::video:
        return QStringLiteral("WhatsNew_MoreButtonTooltip_ShowVideo");
    case WNLinkClass::image:
        return QStringLiteral("WhatsNew_MoreButtonTooltip_ShowImage");
    case WNLinkClass::webPage:
    case WNLinkClass::other:
        break;
    }
    return QStringLiteral("WhatsNew_MoreButtonTooltip_LearnMore");
}

QString shakeHostWord()
{
    return QStringLiteral("wiggle");
}

QString shakeLinkText()
{
    const auto info = ZEBLibraryAppInfo::shared();
    // Without an app scheme the text becomes "://wiggle".
    const QString scheme = info && info->urlScheme() ? *info->urlScheme() : QString();
    return scheme + QStringLiteral("://") + shakeHostWord();
}

bool opensWithSystem(const QUrl &url)
{
    return ZEBLinkSchemes::isAccepted(url);
}

bool openWithSystem(const QUrl &url)
{
    return ZEBLinkSchemes::openLink(url);
}

} // namespace WNLinks
