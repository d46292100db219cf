#pragma once

#include <QString>
#include <QUrl>

// The maker's fixed pages, each built once on first use.
QUrl halvornMacAppStoreDeveloperPageURL();
QUrl halvornWebsiteURL();
QUrl halvornStoreURL();
QUrl halvornPrivacyPolicyURL();
QUrl halvornTermsOfServiceURL();
QUrl halvornBlogURL();
QUrl halvornContactURL();
// Where the maker shows the companion apps that send links from phones and
// tablets.
QUrl halvornCompanionAppsPageURL();

// The record store is the app's own, so the pages about it are the maker's
// too: what to check when the store does not answer as it should, and how to
// make room when it is full.
QUrl recordStoreStatusPageURL();
QUrl recordStoreFullHelpURL();

// Where support mail goes.
QString halvornSupportMailAddress();

// Store and subscription-platform links for an identifier, inserted as given.
// Nothing on Linux opens the store schemes; the links are still offered to
// hosts that show or hand them on.
QUrl macAppStoreAppURL(const QString &identifier);
QUrl iosAppStoreAppURL(const QString &identifier);
QUrl macAppStoreReviewURL(const QString &identifier);
QUrl setappWebsiteAppPageURL(const QString &identifier);
QUrl setappInAppAppPageURL(const QString &identifier);
