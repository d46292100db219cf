/*
 * Runs a table of strings through the function that makes text readable and compares the results
 * unit by unit. Characters that show nothing or change the reading direction are dropped, while
 * joiners, non-joiners and variation selectors stay where they shape the characters around them.
 */
#include "platform/files/ZEBReadableText.h"

#include <gtest/gtest.h>

namespace {

// Whether a joiner stays depends on its neighbours: it goes between Latin letters and at either
// end, and stays inside Persian words, Devanagari clusters and emoji.
TEST(ZEBReadableText, LeavesOutWhatReadsAsNothingAndKeepsWhatJoinsLetters)
{
    struct Case {
        const char *what;
        QString given;
        QString reads;
    };
    const std::vector<Case> cases{
        {"plain", QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {"zero-width space and byte-order mark", QStringLiteral("zw\u200Bsp\uFEFF.txt"), QStringLiteral("zwsp.txt")},
        {"word joiner, invisible times, soft hyphen", QStringLiteral("a\u2060b\u2062c\u00ADd"), QStringLiteral("abcd")},
        {"Hangul fillers and Mongolian vowel separator", QStringLiteral("\u3164x\uFFA0y\u180Ez\u115F"),
         QStringLiteral("xyz")},
        {"tag characters", QStringLiteral("a") + QString::fromUcs4(U"\U000E0041\U000E007F") + QStringLiteral("b"),
         QStringLiteral("ab")},
        {"marks, overrides and isolates", QStringLiteral("a\u200Eb\u200Fc\u202Ed\u2067e\u2069f\u061Cg"),
         QStringLiteral("abcdefg")},
        {"NUL, bell, carriage return, DEL, C1", QStringLiteral("a") + QChar(0) + QStringLiteral("\u0007b\rc\u007Fd\u0085e"),
         QStringLiteral("abcde")},
        {"separators read as a space", QStringLiteral("two\u2028lines\u2029here"), QStringLiteral("two lines here")},
        {"half a character", QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y"), QStringLiteral("xy")},
        {"joiners between Latin letters or at the ends", QStringLiteral("\u200Dp\u200Da\u200Cy\u200D"),
         QStringLiteral("pay")},
        {"non-joiner inside a Persian word", QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"),
         QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645")},
        {"joiner inside a Devanagari cluster", QStringLiteral("\u0915\u094D\u200D\u0937"),
         QStringLiteral("\u0915\u094D\u200D\u0937")},
        {"family emoji with its joiners", QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467"),
         QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467")},
        {"doubled joiner keeps one", QStringLiteral("\u0915\u200D\u200D\u0937"), QStringLiteral("\u0915\u200D\u0937")},
        {"joiner next to a zero-width space", QStringLiteral("\u0915\u200D\u200B\u0937"),
         QStringLiteral("\u0915\u0937")},
        {"variation selector and letters of every script stay",
         QStringLiteral("r\u00E9sum\u00E9 \u05E9\u05DC\u05D5\u05DD \u2764\uFE0F \u6F22"),
         QStringLiteral("r\u00E9sum\u00E9 \u05E9\u05DC\u05D5\u05DD \u2764\uFE0F \u6F22")},
        {"only invisible", QStringLiteral("\u200E\u200B\uFEFF"), QStringLiteral("")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZEBReadableText::readable(c.given).toStdU16String(), c.reads.toStdU16String());
    }
    // A null string stays null. The table cannot show this, because a null and an empty QString
    // convert to the same std::u16string.
    EXPECT_TRUE(ZEBReadableText::readable(QString()).isNull());
}

} // namespace
