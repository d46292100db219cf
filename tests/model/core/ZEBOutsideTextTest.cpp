#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"
#include "platform/files/ZEBReadableText.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <vector>

namespace {

// How a text from outside reaches the user.
enum class Through {
    Name,       // a name or title as it reads (list rows, file names, stored names)
    Link,       // a link's text as the field and the list show it
    NameAndLink, // a text shown as a name (`shown`) and as a link's text (`link`)
    Host,       // a host, given in its letters and in its ASCII form, alone and inside links
    NameOfLink, // the name shown for what a link fetches, given the name `given` and `link`
    StoredName, // the name stored for a new request of `given`, a link without a file name
};

struct Case {
    const char *what;
    Through through;
    QString given;
    QString shown;
    QString link = {};
};

QString ace(const QString &host)
{
    return QString::fromLatin1(QUrl::toAce(host));
}

QString u32(const char32_t *text)
{
    return QString::fromUcs4(text);
}

void expectShown(const Case &c)
{
    switch (c.through) {
    case Through::Name:
        EXPECT_EQ(ZEBShownText::name(c.given).toStdU16String(), c.shown.toStdU16String());
        break;
    case Through::NameAndLink:
        EXPECT_EQ(ZEBShownText::name(c.given), c.shown);
        expectShown({c.what, Through::Link, c.given, c.link});
        break;
    case Through::Link:
        EXPECT_EQ(ZEBShownText::link(c.given), c.shown);
        if (c.given.contains(QLatin1String("://"))) {
            EXPECT_EQ(QUrl(c.shown), QUrl(c.given)) << "the shown link, saved again, is the same link";
            EXPECT_EQ(ZEBShownText::link(QUrl(c.given)), c.shown) << "a stored link shows as its text does";
        }
        break;
    case Through::Host: {
        const QString asAce = ace(c.given);
        ASSERT_FALSE(asAce.isEmpty());
        for (const QString &given : {c.given, asAce}) {
            SCOPED_TRACE(given.toStdString());
            EXPECT_EQ(ZEBShownText::host(given), c.shown);
            EXPECT_EQ(ZEBShownText::host(QUrl(QStringLiteral("https://") + given + QStringLiteral("/a.zip"))),
                      c.shown);
            // In a link's text, with a user and a port, only the host changes.
            const QString link = QStringLiteral("https://me@") + given + QStringLiteral(":8443/r\u00E9sum\u00E9.pdf?q=1");
            EXPECT_EQ(ZEBShownText::link(link),
                      QStringLiteral("https://me@") + c.shown + QStringLiteral(":8443/r\u00E9sum\u00E9.pdf?q=1"));
            EXPECT_EQ(QUrl(ZEBShownText::link(link)), QUrl(link)) << "the shown link is the same link";
        }
        break;
    }
    case Through::NameOfLink:
        EXPECT_EQ(ZEBShownText::name(c.given, QUrl(c.link)), c.shown);
        break;
    case Through::StoredName: {
        const QUrl link(c.given);
        ASSERT_TRUE(link.isValid());
        ZEBDownload download;
        download.setUrl(link);
        download.setFilename(ZEBCorvaneCommons::filenameOfDownloadURL(link));
        EXPECT_EQ(download.filename(), c.shown);
        EXPECT_EQ(download.shownFilename(), c.shown);
        break;
    }
    }
}

// Every way a text from outside is shown or stored, by the one rule: what
// reads as nothing or as something else is left out, and a host or user name
// that could pass for another reads in ASCII. The controls show what a
// script, a language or an emoji really uses stays.
TEST(OutsideText, ReadsAsWhatItIsInEveryScript)
{
    const QString rlo(QChar(0x202E));
    const QString persian = QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645");
    const QString hindi = QStringLiteral("\u0915\u094D\u200D\u0937");
    const QString family = u32(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const QString everyScript = QStringLiteral("r\u00E9sum\u00E9 \u05E9\u05DC\u05D5\u05DD \u2764\uFE0F \u6F22");
    const QString withPackage = QString::fromUtf8("r\xC3\xA9sum\xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x93\xA6");
    const Case cases[] = {
        // Characters that read as nothing, or make the text read otherwise.
        {"plain", Through::Name, QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {"zero-width space and byte-order mark", Through::Name, QStringLiteral("zw\u200Bsp\uFEFF.txt"),
         QStringLiteral("zwsp.txt")},
        {"word joiner, invisible times, soft hyphen", Through::Name, QStringLiteral("a\u2060b\u2062c\u00ADd"),
         QStringLiteral("abcd")},
        {"Hangul fillers and Mongolian vowel separator", Through::Name, QStringLiteral("\u3164x\uFFA0y\u180Ez\u115F"),
         QStringLiteral("xyz")},
        {"tag characters", Through::Name, QStringLiteral("a") + u32(U"\U000E0041\U000E007F") + QStringLiteral("b"),
         QStringLiteral("ab")},
        {"marks, overrides and isolates", Through::Name, QStringLiteral("a\u200Eb\u200Fc\u202Ed\u2067e\u2069f\u061Cg"),
         QStringLiteral("abcdefg")},
        {"NUL, bell, carriage return, DEL, C1", Through::Name,
         QStringLiteral("a") + QChar(0) + QStringLiteral("\u0007b\rc\u007Fd\u0085e"), QStringLiteral("abcde")},
        {"separators read as a space", Through::Name, QStringLiteral("two\u2028lines\u2029here"),
         QStringLiteral("two lines here")},
        {"half a character", Through::Name, QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y"),
         QStringLiteral("xy")},
        {"joiners between Latin letters or at the ends", Through::Name, QStringLiteral("\u200Dp\u200Da\u200Cy\u200D"),
         QStringLiteral("pay")},
        {"doubled joiner after a consonant without virama", Through::Name, QStringLiteral("\u0915\u200D\u200D\u0937"),
         QStringLiteral("\u0915\u0937")},
        {"doubled joiner after a virama keeps one", Through::Name, QStringLiteral("\u0915\u094D\u200D\u200D\u0937"),
         hindi},
        {"joiner next to a zero-width space", Through::Name, QStringLiteral("\u0915\u200D\u200B\u0937"),
         QStringLiteral("\u0915\u0937")},
        {"only invisible", Through::Name, QStringLiteral("\u200E\u200B\uFEFF"), QStringLiteral("")},
        {"emoji presentation selector after a Latin letter", Through::Name, QStringLiteral("name\uFE0F.txt"),
         QStringLiteral("name.txt")},
        {"ideographic variation selector after a Latin letter", Through::Name,
         QStringLiteral("name") + u32(U"\U000E0100") + QStringLiteral(".txt"), QStringLiteral("name.txt")},
        {"Mongolian variation selector after a Latin letter", Through::Name, QStringLiteral("name\u180B.txt"),
         QStringLiteral("name.txt")},
        {"hieroglyph format control after a Latin letter", Through::Name,
         QStringLiteral("name") + u32(U"\U00013430") + QStringLiteral(".txt"), QStringLiteral("name.txt")},
        {"non-joiner between Cherokee letters", Through::Name, QStringLiteral("\u13E3\u200C\u13E3 \uABB3\u200C\uABB3"),
         QStringLiteral("\u13E3\u13E3 \uABB3\uABB3")},
        // What scripts and emoji use stays.
        {"non-joiner inside a Persian word", Through::Name, persian, persian},
        {"joiner after a Devanagari virama", Through::Name, hindi, hindi},
        {"family emoji with its joiners", Through::Name, family, family},
        {"emoji with a skin tone in a sequence", Through::Name, u32(U"\U0001F469\U0001F3FD\u200D\U0001F4BB"),
         u32(U"\U0001F469\U0001F3FD\u200D\U0001F4BB")},
        {"keycap", Through::Name, QStringLiteral("1\uFE0F\u20E3"), QStringLiteral("1\uFE0F\u20E3")},
        {"ideographic variation selector after an ideograph", Through::Name, u32(U"\u845B\U000E0100"),
         u32(U"\u845B\U000E0100")},
        {"hieroglyph format control between hieroglyphs", Through::Name, u32(U"\U00013000\U00013430\U00013001"),
         u32(U"\U00013000\U00013430\U00013001")},
        {"variation selector and letters of every script", Through::Name, everyScript, everyScript},

        // A link keeps every character, made visible.
        {"plain", Through::NameAndLink, QStringLiteral("report.pdf"), QStringLiteral("report.pdf"),
         QStringLiteral("report.pdf")},
        {"right-to-left override", Through::NameAndLink, QStringLiteral("invoice") + rlo + QStringLiteral("fdp.exe"),
         QStringLiteral("invoicefdp.exe"), QStringLiteral("invoice%E2%80%AEfdp.exe")},
        {"isolates and marks", Through::NameAndLink, QStringLiteral("a\u2067b\u2069c\u200Fd\u061Ce"),
         QStringLiteral("abcde"), QStringLiteral("a%E2%81%A7b%E2%81%A9c%E2%80%8Fd%D8%9Ce")},
        {"NUL, carriage return, DEL, C1", Through::NameAndLink,
         QStringLiteral("a") + QChar(0) + QStringLiteral("b\rc\u007Fd\u0085e"), QStringLiteral("abcde"),
         QStringLiteral("a%00b%0Dc%7Fd%C2%85e")},
        {"line separator reads as a space", Through::NameAndLink, QStringLiteral("two\u2028lines"),
         QStringLiteral("two lines"), QStringLiteral("two%E2%80%A8lines")},
        {"half a character", Through::NameAndLink, QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y"),
         QStringLiteral("xy"), QStringLiteral("x%EF%BF%BDy")},
        {"zero-width characters", Through::NameAndLink, QStringLiteral("zw\u200Bsp\uFEFF.txt"),
         QStringLiteral("zwsp.txt"), QStringLiteral("zw%E2%80%8Bsp%EF%BB%BF.txt")},
        {"letters of every script stay", Through::NameAndLink, withPackage, withPackage, withPackage},
        {"override in a link's path", Through::Link,
         QStringLiteral("http://host.example/invoice") + rlo + QStringLiteral("fdp.exe"),
         QStringLiteral("http://host.example/invoice%E2%80%AEfdp.exe")},
        {"a text that is no link keeps its letters", Through::Link, QStringLiteral("ex\u0430mple"),
         QStringLiteral("ex\u0430mple")},
        {"Cyrillic a in a host", Through::Link, QStringLiteral("http://p\u0430ypal.test/"),
         QStringLiteral("http://xn--pypal-4ve.test/")},
        {"look-alike user name before the host", Through::Link, QStringLiteral("http://\u0430pple.com@127.0.0.1:8080/"),
         QStringLiteral("http://%D0%B0pple.com@127.0.0.1:8080/")},
        {"user name in its own letters", Through::Link, QStringLiteral("http://m\u00FCller@example.org/"),
         QStringLiteral("http://m\u00FCller@example.org/")},

        // Hosts: in their letters when those cannot pass for another host.
        {"ASCII", Through::Host, QStringLiteral("example.com"), QStringLiteral("example.com")},
        {"German", Through::Host, QStringLiteral("m\u00FCnchen.de"), QStringLiteral("m\u00FCnchen.de")},
        {"Russian word", Through::Host, QStringLiteral("\u043F\u0440\u0438\u043C\u0435\u0440.com"),
         QStringLiteral("\u043F\u0440\u0438\u043C\u0435\u0440.com")},
        {"Japanese", Through::Host, QStringLiteral("\u4F8B\u3048.jp"), QStringLiteral("\u4F8B\u3048.jp")},
        {"Japanese test domain", Through::Host, QStringLiteral("\u4F8B\u3048.\u30C6\u30B9\u30C8"),
         QStringLiteral("\u4F8B\u3048.\u30C6\u30B9\u30C8")},
        {"Japanese with Latin", Through::Host, QStringLiteral("abc\u30C6\u30B9\u30C8.jp"),
         QStringLiteral("abc\u30C6\u30B9\u30C8.jp")},
        {"Cyrillic a among Latin letters", Through::Host, QStringLiteral("ex\u0430mple.com"),
         ace(QStringLiteral("ex\u0430mple.com"))},
        {"Cyrillic a on a whitelisted ending", Through::Host, QStringLiteral("ex\u0430mple.org"),
         ace(QStringLiteral("ex\u0430mple.org"))},
        {"Greek omicron among Latin letters", Through::Host, QStringLiteral("g\u03BFogle.com"),
         ace(QStringLiteral("g\u03BFogle.com"))},
        {"only Cyrillic letters that pass for Latin", Through::Host, QStringLiteral("\u0430\u0440\u0440\u04CF\u0435.com"),
         ace(QStringLiteral("\u0430\u0440\u0440\u04CF\u0435.com"))},
        {"a fraction slash that passes for a slash", Through::Host, QStringLiteral("a.com\u2044evil.com"),
         ace(QStringLiteral("a.com\u2044evil.com"))},
        {"Latin script g", Through::Host, QStringLiteral("\u0261oogle.test"), ace(QStringLiteral("\u0261oogle.test"))},
        {"Armenian letters that pass for Latin", Through::Host, QStringLiteral("\u0581\u0585\u0585\u0581.test"),
         ace(QStringLiteral("\u0581\u0585\u0585\u0581.test"))},
        {"Armenian among Latin letters", Through::Host, QStringLiteral("g\u0585\u0585gle.test"),
         ace(QStringLiteral("g\u0585\u0585gle.test"))},
        {"Cyrillic a in a test host", Through::Host, QStringLiteral("p\u0430ypal.test"),
         QStringLiteral("xn--pypal-4ve.test")},

        // The name of what a link fetches: the name, else the host, else the link.
        {"a name", Through::NameOfLink, QStringLiteral("a.zip"), QStringLiteral("a.zip"),
         QStringLiteral("https://example.org/a.zip")},
        {"a bidirectional mark", Through::NameOfLink, QStringLiteral("\u200E"), QStringLiteral("example.org"),
         QStringLiteral("https://example.org/%E2%80%8E")},
        {"blanks and a zero-width space", Through::NameOfLink, QStringLiteral(" \u200B\t "),
         QStringLiteral("example.org"), QStringLiteral("https://example.org/")},
        {"no name", Through::NameOfLink, QString(), QStringLiteral("xn--exmple-4nf.com"),
         QStringLiteral("https://ex\u0430mple.com/")},
        {"no host", Through::NameOfLink, QStringLiteral("\u202E"), QStringLiteral("magnet:?dn=%E2%80%AE"),
         QStringLiteral("magnet:?dn=%E2%80%AE")},

        // The stored name of a link without a file name reads as its fields.
        {"ASCII host", Through::StoredName, QStringLiteral("https://example.org/"), QStringLiteral("example.org")},
        {"readable host in its letters", Through::StoredName, QStringLiteral("http://\u4F8B\u3048.\u30C6\u30B9\u30C8/"),
         QStringLiteral("\u4F8B\u3048.\u30C6\u30B9\u30C8")},
        {"look-alike host in ASCII", Through::StoredName, QStringLiteral("http://\u0261oogle.test/"),
         ace(QStringLiteral("\u0261oogle.test"))},
        {"look-alike user name never reads as a host", Through::StoredName,
         QStringLiteral("http://\u0430pple.com@127.0.0.1:8080/"), QStringLiteral("%D0%B0pple.com@127.0.0.1:8080")},
        {"password left out", Through::StoredName, QStringLiteral("https://me:secret@example.org:8443"),
         QStringLiteral("me@example.org:8443")},
        {"query kept", Through::StoredName, QStringLiteral("http://m\u00FCnchen.de?q=1"),
         QStringLiteral("m\u00FCnchen.de?q=1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expectShown(c);
    }
    EXPECT_TRUE(ZEBReadableText::readable(QString()).isNull());
    EXPECT_FALSE(ZEBShownText::name(QString(), QUrl()).trimmed().isEmpty());
}

// A link with a password reads without it wherever it is only read: as the
// read-only link text, as a saved link's status text (also one an earlier
// build stored with the password), as the request's name and in its log
// description. The link itself keeps the password for the download.
TEST(OutsideText, APasswordIsLeftOutOfEveryTextOfALink)
{
    const struct {
        const char *given;
        const char *password;
        const char *shown;
    } cases[] = {
        {"http://user:secret@example.org/", "secret", "http://user@example.org/"},
        {"https://user:secret@example.org:8443/a%20b.zip?q=%C3%BC#f", "secret",
         "https://user@example.org:8443/a%20b.zip?q=%C3%BC#f"},
        {"http://:secret@example.org/x", "secret", "http://example.org/x"},
        {"http://user:s%40cr%3At@example.org/", "s@cr:t", "http://user@example.org/"},
        {"http://user:s\u00E9cr\u00E8t@example.org/", "s\u00E9cr\u00E8t", "http://user@example.org/"},
        {"http://user:secret@\u4F8B\u3048.\u30C6\u30B9\u30C8/", "secret",
         "http://user@\u4F8B\u3048.\u30C6\u30B9\u30C8/"},
    };
    for (const auto &c : cases) {
        const QUrl link(QString::fromUtf8(c.given));
        SCOPED_TRACE(c.given);
        ASSERT_TRUE(link.isValid());
        const QString password = QString::fromUtf8(c.password);
        ASSERT_EQ(link.password(), password);
        const QStringList secrets = {password, link.password(QUrl::FullyEncoded)};
        const auto expectNoPassword = [&](const QString &text, const char *where) {
            for (const QString &secret : secrets)
                EXPECT_FALSE(text.contains(secret)) << where << ": " << text.toStdString();
        };
        EXPECT_EQ(ZEBShownText::readOnlyLink(link), QString::fromUtf8(c.shown));

        auto saved = std::make_shared<ZEBDownload>();
        saved->setUrl(link);
        saved->setFilename(ZEBCorvaneCommons::filenameOfDownloadURL(link));
        saved->setDownloadState(ZEBDownloadStateSynced);
        EXPECT_EQ(saved->statusString(), QString::fromUtf8(c.shown)) << "a saved link's second line";
        expectNoPassword(saved->shownFilename(), "name");
        expectNoPassword(saved->description(), "log description");
        ZEBDownload unnamed;
        unnamed.setUrl(link);
        expectNoPassword(unnamed.shownFilename(), "name of an unnamed request");

        // As an earlier build stored it: the link with its password as the status text.
        saved->setStatusString(link.toString(QUrl::FullyEncoded));
        ZEBError error;
        const auto copy = std::dynamic_pointer_cast<ZEBDownload>(ZEBKeyedUnarchiver::unarchivedObject(
            ZEBKeyedArchiver::archivedData(*saved), ZEBDownload::encodingClasses(), &error));
        ASSERT_TRUE(copy) << error.description().toStdString();
        EXPECT_EQ(copy->statusString(), QString::fromUtf8(c.shown));
        EXPECT_EQ(copy->url(), link) << "the link itself keeps the password";
        EXPECT_EQ(copy->url().password(), password);
    }
}

} // namespace
