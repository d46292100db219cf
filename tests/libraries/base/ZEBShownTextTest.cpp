/*
 * Checks how ZEBShownText turns stored names, links and hosts into text for display. Each test
 * walks a local table of cases, and SCOPED_TRACE puts the row's description into a failure
 * message. Names may lose characters that can't be seen, while a link has to stay the same link,
 * so there such characters are percent-encoded instead. The last test joins the parts: a name with
 * nothing readable in it falls back to the host, then to the link. The tests share no state and
 * can run in any order.
 */
#include "libraries/base/ZEBShownText.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownText, NamesReadAsTheirPlainLettersAndLinksStayTheSameLink)
{
    // U+202E makes the text after it run right to left, so "invoice" + rlo + "fdp.exe" would
    // display as "invoiceexe.pdf".
    const QString rlo(QChar(0x202E));
    struct Case {
        const char *what;
        QString stored;
        QString name;
        QString link;
    };
    // Escapes in the link column are the character's UTF-8 bytes: U+202E gives %E2%80%AE, and
    // U+0085 takes two bytes, %C2%85. A lone surrogate has no UTF-8 form, so the link carries the
    // replacement character's bytes, EF BF BD. The line separator becomes a space in the name,
    // which keeps the two words apart.
    const Case cases[] = {
        {"plain", QStringLiteral("report.pdf"), QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {"right-to-left override", QStringLiteral("invoice") + rlo + QStringLiteral("fdp.exe"),
         QStringLiteral("invoicefdp.exe"), QStringLiteral("invoice%E2%80%AEfdp.exe")},
        {"isolates and marks", QStringLiteral("a\u2067b\u2069c\u200Fd\u061Ce"), QStringLiteral("abcde"),
         QStringLiteral("a%E2%81%A7b%E2%81%A9c%E2%80%8Fd%D8%9Ce")},
        {"NUL, carriage return, DEL, C1", QStringLiteral("a") + QChar(0) + QStringLiteral("b\rc\u007Fd\u0085e"),
         QStringLiteral("abcde"), QStringLiteral("a%00b%0Dc%7Fd%C2%85e")},
        {"line separator reads as a space", QStringLiteral("two\u2028lines"), QStringLiteral("two lines"),
         QStringLiteral("two%E2%80%A8lines")},
        {"half a character", QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y"), QStringLiteral("xy"),
         QStringLiteral("x%EF%BF%BDy")},
        {"zero-width characters", QStringLiteral("zw\u200Bsp\uFEFF.txt"), QStringLiteral("zwsp.txt"),
         QStringLiteral("zw%E2%80%8Bsp%EF%BB%BF.txt")},
        {"letters of every script stay", QString::fromUtf8("r\xC3\xA9sum\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x93\xA6"),
         QString::fromUtf8("r\xC3\xA9sum\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x93\xA6"),
         QString::fromUtf8("r\xC3\xA9sum\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x93\xA6")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZEBShownText::name(c.stored), c.name);
        EXPECT_EQ(ZEBShownText::link(c.stored), c.link);
    }

    // The link shown is the link stored, once it is saved again.
    const QUrl stored(QStringLiteral("http://host.example/invoice") + rlo + QStringLiteral("fdp.exe"));
    const QString shown = ZEBShownText::link(stored);
    EXPECT_EQ(shown, QStringLiteral("http://host.example/invoice%E2%80%AEfdp.exe"));
    // Compared as URLs, because escaping may change the text but not where the link leads.
    EXPECT_EQ(QUrl(shown), stored);
}

// One host shows one way, whichever form it came in: in its letters when
// they cannot pass for another host, else in its ASCII form.
TEST(ShownText, HostsThatCouldPassForAnotherShowInTheirAsciiForm)
{
    struct Case {
        const char *what;
        QString unicode;
        bool shownInLetters;
    };
    const Case cases[] = {
        {"ASCII", QStringLiteral("example.com"), true},
        {"German", QStringLiteral("m\u00FCnchen.de"), true},
        {"Russian word", QStringLiteral("\u043F\u0440\u0438\u043C\u0435\u0440.com"), true},
        {"Japanese", QStringLiteral("\u4F8B\u3048.jp"), true},
        {"Japanese with Latin", QStringLiteral("abc\u30C6\u30B9\u30C8.jp"), true},
        {"Cyrillic a among Latin letters", QStringLiteral("ex\u0430mple.com"), false},
        {"Cyrillic a on a whitelisted ending", QStringLiteral("ex\u0430mple.org"), false},
        {"Greek omicron among Latin letters", QStringLiteral("g\u03BFogle.com"), false},
        {"only Cyrillic letters that pass for Latin", QStringLiteral("\u0430\u0440\u0440\u04CF\u0435.com"), false},
        {"a fraction slash that passes for a slash", QStringLiteral("a.com\u2044evil.com"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString ace = QString::fromLatin1(QUrl::toAce(c.unicode));
        ASSERT_FALSE(ace.isEmpty());
        // Without IgnoreIDNWhitelist, fromAce would leave hosts in ASCII when their top-level
        // domain is not on Qt's list, and the expectation would depend on that list.
        const QString expected = c.shownInLetters ? QUrl::fromAce(ace.toLatin1(), QUrl::IgnoreIDNWhitelist) : ace;
        // Both spellings must give the same result, so a look-alike can't get its letters back by
        // arriving in one form rather than the other.
        for (const QString &given : {c.unicode, ace}) {
            EXPECT_EQ(ZEBShownText::host(given), expected) << given.toStdString();
            const QUrl url(QStringLiteral("https://") + given + QStringLiteral("/a.zip"));
            EXPECT_EQ(ZEBShownText::host(url), expected);
            // In a link's text, with a user and a port, only the host changes.
            const QString link = QStringLiteral("https://me@") + given + QStringLiteral(":8443/r\u00E9sum\u00E9.pdf?q=1");
            EXPECT_EQ(ZEBShownText::link(link), QStringLiteral("https://me@") + expected
                                                    + QStringLiteral(":8443/r\u00E9sum\u00E9.pdf?q=1"));
            EXPECT_EQ(QUrl(ZEBShownText::link(link)), QUrl(link)) << "the shown link is the same link";
        }
    }
    // Texts that are no links keep their letters.
    EXPECT_EQ(ZEBShownText::link(QStringLiteral("ex\u0430mple")), QStringLiteral("ex\u0430mple"));
}

TEST(ShownText, ANameThatReadsAsNothingShowsTheHostThenTheLink)
{
    struct Case {
        const char *what;
        QString name;
        QString link;
        QString shown;
    };
    // A tab, spaces and a zero-width space together count as no name. The host used instead still
    // follows the host rule, hence xn--exmple-4nf.com, and a magnet link has no host, so its whole
    // text is shown with the escapes kept.
    const Case cases[] = {
        {"a name", QStringLiteral("a.zip"), QStringLiteral("https://example.org/a.zip"), QStringLiteral("a.zip")},
        {"a bidirectional mark", QStringLiteral("\u200E"), QStringLiteral("https://example.org/%E2%80%8E"),
         QStringLiteral("example.org")},
        {"blanks and a zero-width space", QStringLiteral(" \u200B\t "), QStringLiteral("https://example.org/"),
         QStringLiteral("example.org")},
        {"no name", QString(), QStringLiteral("https://ex\u0430mple.com/"), QStringLiteral("xn--exmple-4nf.com")},
        {"no host", QStringLiteral("\u202E"), QStringLiteral("magnet:?dn=%E2%80%AE"),
         QStringLiteral("magnet:?dn=%E2%80%AE")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZEBShownText::name(c.name, QUrl(c.link)), c.shown);
    }
    // With neither a name nor a link, the exact wording is left open; it only must not be blank.
    EXPECT_FALSE(ZEBShownText::name(QString(), QUrl()).trimmed().isEmpty());
}

} // namespace
