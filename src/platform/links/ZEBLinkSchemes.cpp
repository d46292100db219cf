#include "platform/links/ZEBLinkSchemes.h"

#include "platform/strings/ZEBStrings.h"

#include <QDesktopServices>

#include <algorithm>

namespace ZEBLinkSchemes {

QStringList transferSchemes()
{
    return {QStringLiteral("http"), QStringLiteral("https")};
}

QStringList applicationSchemes()
{
    return {QStringLiteral("ftp"), QStringLiteral("ftps"), QStringLiteral("magnet")};
}

Route routeOfScheme(const QString &scheme)
{
    const QString lower = scheme.toLower();
    if (transferSchemes().contains(lower))
        return Route::Transfer;
    if (applicationSchemes().contains(lower))
        return Route::Application;
    return Route::Refused;
}

Route routeOf(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return Route::Refused;
    const Route route = routeOfScheme(url.scheme());
    // A magnet link names its content, not a place; every other accepted
    // link must say which server it reaches.
    if (route != Route::Refused && url.scheme().compare(QLatin1String("magnet"), Qt::CaseInsensitive) != 0
        && url.host().isEmpty())
        return Route::Refused;
    return route;
}

bool isWebLink(const QUrl &url)
{
    return routeOf(url) == Route::Transfer;
}

QString refusalMessage(const QUrl &url)
{
    QString scheme = url.scheme().left(32);
    if (scheme.isEmpty())
        scheme = QStringLiteral("?");
    return ZEBStrings::localized(QStringLiteral("LinkSchemeRefused")).replace(QLatin1String("%@"), scheme);
}

QString refusalMessageForText(const QString &text)
{
    // A sentence with a colon in it is no link of a strange scheme.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isSpace(); }))
        return {};
    const QUrl url(trimmed);
    if (!url.isValid() || url.scheme().isEmpty() || isAccepted(url))
        return {};
    return refusalMessage(url);
}

bool openWebLink(const QUrl &url)
{
    if (!isWebLink(url))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace ZEBLinkSchemes
