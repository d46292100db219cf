/*
 * Checks a file-backed cookie store: the file's permissions and its sharing between instances,
 * which cookies a URL is given, which cookies a response may set, and how many are kept. Every
 * test opens its store in a temporary folder of its own, so no cookies carry over. Cookies are
 * built by one helper and mostly read back as lists of names, which makes the order of the results
 * part of what is checked.
 */
#include "platform/cookies/ZEBCookieStorage.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The path defaults to "/", so a test that wants the store to work out a path from the URL must
// pass an empty one.
QNetworkCookie cookie(const QByteArray &name, const QByteArray &value, const QString &domain, const QString &path = "/")
{
    QNetworkCookie c(name, value);
    c.setDomain(domain);
    c.setPath(path);
    return c;
}

// Keeps order and duplicates, so a comparison checks the sorting and size() counts cookies, not
// distinct names.
QStringList names(const QList<QNetworkCookie> &cookies)
{
    QStringList result;
    for (const auto &c : cookies)
        result << QString::fromUtf8(c.name());
    return result;
}

} // namespace

TEST(ZEBCookieStorage, PrivateFileSharedBetweenInstancesWithChangeSignal)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/group/Cookies.sqlite";
    // The group folder does not exist yet: opening the store has to create it as well as the file.
    ZEBCookieStorage a(path);
    ASSERT_TRUE(a.isOpen());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dir.path() + "/group").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    int changed = 0;
    QObject::connect(&a, &ZEBCookieStorage::cookiesChanged, [&] { ++changed; });
    a.setCookie(cookie("sid", "secret", ".example.com"));
    EXPECT_EQ(changed, 1);

    ZEBCookieStorage b(path); // another process's view of the same file
    int external = 0;
    QObject::connect(&b, &ZEBCookieStorage::cookiesChanged, [&] { ++external; });
    ASSERT_EQ(b.cookies().size(), 1);
    EXPECT_EQ(b.cookies().first().value(), "secret");
    a.setCookie(cookie("other", "1", "example.com"));
    // Called by hand, as no event loop runs here. The one signal must come from this check, not
    // from the earlier reads.
    b.checkForExternalChanges();
    EXPECT_EQ(external, 1);
    EXPECT_EQ(b.cookies().size(), 2);

    // The stored value is "secret" but an empty one is passed: a cookie is found for deletion
    // without regard to its value. The reads of b below see it gone without another check for
    // changes.
    a.deleteCookie(cookie("sid", "", ".example.com"));
    EXPECT_EQ(names(b.cookies()), QStringList{"other"});
    a.deleteAllCookies();
    EXPECT_TRUE(b.cookies().isEmpty());
}

TEST(ZEBCookieStorage, MatchesDomainPathSecureAndExpiry)
{
    QTemporaryDir dir;
    ZEBCookieStorage s(dir.path() + "/c.sqlite");
    QNetworkCookie secure = cookie("sec", "1", ".example.com");
    secure.setSecure(true);
    QNetworkCookie old = cookie("old", "1", ".example.com");
    old.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(-1));
    s.setCookies({cookie("dom", "1", ".example.com"), cookie("host", "1", "example.com"),
                  cookie("deep", "1", ".example.com", "/a/b"), secure, old, cookie("else", "1", ".other.org")});

    EXPECT_EQ(names(s.cookiesForURL(QUrl("http://example.com/"))), (QStringList{"dom", "host"}));
    // "host" has no leading dot and so stays with example.com itself. "deep" comes before "dom"
    // although it was set later, because the longer path goes first.
    EXPECT_EQ(names(s.cookiesForURL(QUrl("http://www.example.com/a/b/c"))), (QStringList{"deep", "dom"}));
    // /a/b must end at a slash to match, so /a/bc does not get "deep"; https lets "sec" through.
    EXPECT_EQ(names(s.cookiesForURL(QUrl("https://www.example.com/a/bc"))), (QStringList{"dom", "sec"}));
    EXPECT_TRUE(s.cookiesForURL(QUrl("http://notexample.com/")).isEmpty());
}

TEST(ZEBCookieStorage, ResponseCookiesScopedToTheirSite)
{
    QTemporaryDir dir;
    ZEBCookieStorage s(dir.path() + "/c.sqlite");
    const QUrl from("http://www.example.com/dir/page");
    s.setCookiesFromURL({cookie("hostonly", "1", "", ""), cookie("parent", "1", "example.com", "/"),
                         cookie("foreign", "1", ".evil.org"), cookie("tld", "1", ".com")},
                        from);
    EXPECT_EQ(names(s.cookiesForURL(from)), (QStringList{"hostonly", "parent"}));
    EXPECT_EQ(names(s.cookiesForURL(QUrl("http://api.example.com/dir/x"))), QStringList{"parent"});
    EXPECT_EQ(names(s.cookiesForURL(QUrl("http://www.example.com/other"))), QStringList{"parent"});

    const QUrl ip("http://127.0.0.1:8080/x");
    s.setCookiesFromURL({cookie("ip", "1", "")}, ip);
    EXPECT_EQ(names(s.cookiesForURL(ip)), QStringList{"ip"});
    // Hosts are compared as text: localhost gets nothing, even though it usually names the same
    // machine.
    EXPECT_TRUE(s.cookiesForURL(QUrl("http://localhost:8080/x")).isEmpty());

    // A public suffix is no parent a site may set cookies for.
    const QUrl shop("http://www.shop.co.uk/");
    s.setCookiesFromURL({cookie("suffix", "1", ".co.uk"), cookie("site", "1", "shop.co.uk")}, shop);
    EXPECT_EQ(names(s.cookiesForURL(shop)), QStringList{"site"});
    // Asks a sibling under co.uk, which would be sent the "suffix" cookie had it been accepted.
    EXPECT_TRUE(s.cookiesForURL(QUrl("http://other.co.uk/")).isEmpty());
}

TEST(ZEBCookieStorage, FloodIsCappedPerDomainAndInAllOldestFirst)
{
    QTemporaryDir dir;
    ZEBCookieStorage storage(dir.path() + "/Cookies.sqlite");
    const int perDomain = ZEBCookieStorage::maxCookiesPerDomain;

    // One answer setting far more than a domain may keep, host-only and for
    // the whole domain alike: the newest stay.
    QList<QNetworkCookie> flood;
    // Even numbers are host-only and odd ones cover the domain, but both count towards one limit.
    // With 50 too many, c0 to c49 have to go and c50 is the oldest left.
    for (int i = 0; i < perDomain + 50; ++i)
        flood << cookie("c" + QByteArray::number(i), "v", i % 2 ? ".example.com" : "example.com");
    storage.setCookies(flood);
    QStringList kept = names(storage.cookies());
    EXPECT_EQ(kept.size(), perDomain);
    EXPECT_FALSE(kept.contains("c0"));
    EXPECT_FALSE(kept.contains("c49"));
    EXPECT_TRUE(kept.contains("c50"));
    EXPECT_TRUE(kept.contains(QStringLiteral("c%1").arg(perDomain + 49)));

    // Setting an old cookie again makes it the newest.
    storage.setCookie(cookie("c50", "again", "example.com"));
    // The store is full, so this pushes out one cookie. c50 was just renewed under its own dotless
    // domain, which replaces it instead of adding one, and so c51 is now the oldest.
    storage.setCookie(cookie("late", "v", "example.com"));
    kept = names(storage.cookies());
    EXPECT_TRUE(kept.contains("c50"));
    EXPECT_FALSE(kept.contains("c51"));

    // Across many domains the total is capped as well.
    QList<QNetworkCookie> many;
    // The division rounds down, so the two extra domains give 101 to 200 cookies more than the
    // limit. If it were 3000, there would be 32 domains and 3200 cookies.
    const int domains = ZEBCookieStorage::maxCookies / 100 + 2;
    for (int d = 0; d < domains; ++d) {
        for (int i = 0; i < 100; ++i)
            many << cookie("m" + QByteArray::number(i), "v", QStringLiteral("site%1.example.org").arg(d));
    }
    storage.setCookies(many);
    kept = names(storage.cookies());
    EXPECT_EQ(kept.size(), ZEBCookieStorage::maxCookies);
    QStringList newest;
    // The names m0 to m99 repeat for every site, so only the domains tell which cookies were kept.
    for (const QNetworkCookie &c : storage.cookies())
        newest << c.domain();
    EXPECT_TRUE(newest.contains(QStringLiteral("site%1.example.org").arg(domains - 1)));
    EXPECT_FALSE(newest.contains(QStringLiteral("example.com")));
}
