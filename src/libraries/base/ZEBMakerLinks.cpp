/*
 * Hands out the maker's web and store links as QUrl values, and the support mail address as plain
 * text. Each URL passes through one strict parser that stops the process on malformed text, so
 * callers need not test the result for validity. The fixed pages are parsed once and kept, while
 * links that take an identifier are built anew on every call.
 */
#include "libraries/base/ZEBMakerLinks.h"

#include "libraries/base/ZEBAppIdentity.h"

namespace {

// The fixed texts and the identifiers hosts pass in must always make a link;
// anything else is a fault of the program, not of the user.
QUrl linkFrom(const QString &text)
{
    // Strict mode refuses text that the default tolerant mode would repair, such as a stray space.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        qFatal("not a valid link: %s", qPrintable(text));
    return url;
}

const QString kAppStoreHost = QStringLiteral("apps.apple.com");

} // namespace

QUrl halvornMacAppStoreDeveloperPageURL()
{
    // The static is set up on the first call, even when several threads call at once; later calls
    // copy the same QUrl.
    static const QUrl url = linkFrom(QStringLiteral("macappstore://apps.apple.com/developer/halvorn"));
    return url;
}

QUrl halvornWebsiteURL()
{
    static const QUrl url = linkFrom(QStringLiteral("https://halvorn.at"));
    return url;
}

QUrl halvornStoreURL()
{
    static const QUrl url = linkFrom(QStringLiteral("https://halvorn.at/store"));
    return url;
}

QUrl halvornPrivacyPolicyURL()
{
    static const QUrl url = linkFrom(QStringLiteral("https://halvorn.at/privacypolicy/"));
    return url;
}

QUrl halvornTermsOfServiceURL()
{
    static const QUrl url = linkFrom(QStringLiteral("https://halvorn.at/tos/"));
    return url;
}

QUrl halvornBlogURL()
{
    static const QUrl url = linkFrom(QStringLiteral("https://blog.halvorn.at/"));
    return url;
}

QUrl halvornCompanionAppsPageURL()
{
    static const QUrl url = linkFrom(QStringLiteral("https://halvorn.at/corvane/apps/"));
    return url;
}

QUrl halvornContactURL()
{
    static const QUrl url = linkFrom(QStringLiteral("https://halvorn.at/contact/"));
    return url;
}

QUrl recordStoreStatusPageURL()
{
    static const QUrl url = linkFrom(QStringLiteral("https://halvorn.at/corvane/help/sync/status/"));
    return url;
}

QUrl recordStoreFullHelpURL()
{
    static const QUrl url = linkFrom(QStringLiteral("https://halvorn.at/corvane/help/sync/full/"));
    return url;
}

QString halvornSupportMailAddress()
{
    return QStringLiteral("support@halvorn.at");
}

QUrl macAppStoreAppURL(const QString &identifier)
{
    // Both placeholders are filled in one pass, so a "%1" inside the identifier is not expanded
    // again. Identifier 123 gives the path /app/id123 and the query mt=12.
    return linkFrom(QStringLiteral("https://%1/app/id%2?mt=12").arg(kAppStoreHost, identifier));
}

QUrl iosAppStoreAppURL(const QString &identifier)
{
    return linkFrom(QStringLiteral("https://%1/app/id%2?mt=8").arg(kAppStoreHost, identifier));
}

QUrl macAppStoreReviewURL(const QString &identifier)
{
    return linkFrom(QStringLiteral("macappstore://%1/app/id%2?mt=12&action=write-review").arg(kAppStoreHost, identifier));
}

QUrl setappWebsiteAppPageURL(const QString &identifier)
{
    // The identifier goes in unescaped, so an ampersand in it would start another query item.
    return linkFrom(QStringLiteral("https://go.setapp.com/stp/halvorn?refAppID=") + identifier);
}

QUrl setappInAppAppPageURL(const QString &identifier)
{
    return linkFrom(QStringLiteral("setappdiscovery://open_collection?should_launch=0&app_id=%1&sender=%2")
                        .arg(identifier, NSApplication::appName()));
}
