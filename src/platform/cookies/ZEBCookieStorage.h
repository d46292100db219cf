#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QUrl>

#include <memory>

// The one cookie storage of the app group, shared by every process of this
// user: a SQLite file (0600) in the app-group folder (0700). Cookies are login
// sessions, so their values are never logged.
//
// Domain convention (as QNetworkCookieJar): a domain with a leading dot
// (".example.com") also matches subdomains; one without ("example.com") is a
// host-only cookie and matches that host alone. Expired cookies are never
// returned and are dropped when set.
//
// Every method is thread-safe; cookiesChanged is emitted on the object's
// thread after any change made through this object, and after
// checkForExternalChanges() finds changes made by another process.
class ZEBCookieStorage : public QObject
{
    Q_OBJECT
public:
    // The app group's storage: $XDG_CONFIG_HOME/<group id>/Cookies.sqlite.
    static ZEBCookieStorage &shared();
    static QString sharedDatabasePath();

    explicit ZEBCookieStorage(const QString &databasePath, QObject *parent = nullptr);
    ~ZEBCookieStorage() override;

    QString databasePath() const;
    bool isOpen() const;

    QList<QNetworkCookie> cookies() const;
    // The cookies a request to url would carry (domain, path and secure
    // matching), longest path first.
    QList<QNetworkCookie> cookiesForURL(const QUrl &url) const;

    // As browsers do, a domain keeps at most maxCookiesPerDomain cookies and
    // the storage maxCookies; beyond that the longest unchanged go first, so a
    // flood of cookies from one answer cannot burden every later request.
    static constexpr int maxCookiesPerDomain = 180;
    static constexpr int maxCookies = 3000;

    // Stores a cookie, replacing one with the same name, domain and path. A
    // cookie without a domain is refused (use setCookiesFromURL); an expired
    // cookie deletes its stored twin.
    void setCookie(const QNetworkCookie &cookie);
    void setCookies(const QList<QNetworkCookie> &cookies);
    // Cookies a response from url set: an empty domain becomes url's host
    // (host-only), an empty path the default path of url; a domain that url's
    // host may not set (another site) is refused.
    void setCookiesFromURL(const QList<QNetworkCookie> &cookies, const QUrl &url);

    // Whether a cookie for domain may be stored when no response set it (a
    // cookie synced from another device): the rule setCookiesFromURL applies
    // for a site setting its own cookie, so never a bare top-level domain or
    // a public suffix.
    static bool acceptsCookieDomain(const QString &domain);

    void deleteCookie(const QNetworkCookie &cookie); // by name, domain and path
    // False when the cookies could not all be removed: another program held
    // the file past `busyWaitMs` (-1: the storage's usual wait), or the file
    // is not open.
    bool deleteAllCookies(int busyWaitMs = -1);

    // Emits cookiesChanged when another process changed the file since the last look.
    void checkForExternalChanges();

signals:
    void cookiesChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
