#include "libraries/base/ZEBShownText.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownText, NamesReadAsTheirPlainLettersAndLinksStayTheSameLink)
{
    const QString rlo(QChar(0x202E));
    struct Case {
        const char *what;
        QString stored;
        QString name;
        QString link;
    };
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
    EXPECT_EQ(QUrl(shown), stored);
}

} // namespace
