/*
 * Checks how a host's registrable domain is found from a public suffix list, and how that decides
 * whether a cookie belongs to a site. Each test first makes a ListFixture, which writes a small
 * list and points ZEBRegistrableDomain at it. That path is static state shared by all lookups, so
 * the fixture has to live as long as the test makes them.
 */
#include "platform/cookies/ZEBRegistrableDomain.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A few rules of each kind, as the system's list writes them.
struct ListFixture
{
    ListFixture()
    {
        QFile file(dir.filePath(QStringLiteral("list.dat")));
        file.open(QIODevice::WriteOnly);
        // uk and co.uk overlap, so the longer rule must win: a.b.example.co.uk gives
        // example.co.uk, not co.uk.
        file.write("// comment\ncom\nuk\nco.uk\n*.ck\n!www.ck\ngithub.io\n\n// ===END===\n");
        // Closing writes out the buffered text before anything reads the list by its name.
        file.close();
        ZEBRegistrableDomain::setListPathForTesting(file.fileName());
    }
    // The body runs before dir is destroyed, so the path is replaced while the list still exists.
    ~ListFixture() { ZEBRegistrableDomain::setListPathForTesting({}); }
    QTemporaryDir dir;
};

} // namespace

TEST(RegistrableDomain, ByTheListsRules)
{
    ListFixture list;
    // A host that is itself a suffix gives an empty result. An unlisted ending counts as a suffix
    // of one label, an IP address is returned whole, and case and a trailing dot are dropped.
    const std::pair<const char *, const char *> cases[] = {
        {"www.example.com", "example.com"},
        {"EXAMPLE.com.", "example.com"},
        {"a.b.example.co.uk", "example.co.uk"},
        {"co.uk", ""},
        {"x.y.ck", "x.y.ck"},   // wildcard: every y.ck is a suffix
        {"www.ck", "www.ck"},   // exception
        {"alice.github.io", "alice.github.io"},
        {"github.io", ""},
        {"host.unknowntld", "host.unknowntld"},
        {"127.0.0.1", "127.0.0.1"},
        {"", ""},
    };
    for (const auto &[host, registrable] : cases)
        EXPECT_EQ(ZEBRegistrableDomain::of(QString::fromUtf8(host)), QString::fromUtf8(registrable)) << host;
}

TEST(RegistrableDomain, ACookieBelongsToTheSiteOnlyWithinItsRegistrableDomain)
{
    ListFixture list;
    const struct {
        const char *cookie, *site;
        bool belongs;
    } cases[] = {
        {"example.com", "www.example.com", true},
        {".example.com", "www.example.com", true},
        {"login.example.com", "www.example.com", true},   // a sibling of the same site
        {"cdn.tracker.net", "www.example.com", false},    // an embedded frame's
        {"idp.example.org", "www.example.com", false},    // a redirect hop's
        {"alice.github.io", "bob.github.io", false},      // different sites on a shared suffix
        {"example.co.uk", "shop.example.co.uk", true},
        {"other.co.uk", "shop.example.co.uk", false},
        {"localhost", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"localhost", "localhost", true},
        {"", "www.example.com", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZEBRegistrableDomain::cookieBelongsToSite(QString::fromUtf8(c.cookie), QString::fromUtf8(c.site)), c.belongs)
            << c.cookie << " on " << c.site;

    // Without a list: the host and the domains above it only.
    ZEBRegistrableDomain::setListPathForTesting(list.dir.filePath(QStringLiteral("missing.dat")));
    EXPECT_TRUE(ZEBRegistrableDomain::cookieBelongsToSite(QStringLiteral(".example.com"), QStringLiteral("www.example.com")));
    // This pair belonged together with the list. Without one, nothing shows that example.com is
    // not a shared suffix, so siblings are refused.
    EXPECT_FALSE(ZEBRegistrableDomain::cookieBelongsToSite(QStringLiteral("login.example.com"), QStringLiteral("www.example.com")));
    EXPECT_FALSE(ZEBRegistrableDomain::cookieBelongsToSite(QStringLiteral("tracker.net"), QStringLiteral("www.example.com")));
}
