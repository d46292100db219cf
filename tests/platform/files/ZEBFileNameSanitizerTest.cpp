/*
 * Runs tables of awkward names through the file name sanitizer and compares the exact results. A
 * name must come out as one path component without separators, leading dots or stray invisible
 * characters, and in at most 255 bytes of UTF-8 with its extension kept where that fits. Joiners,
 * selectors and tags are dropped when they stand alone but stay where they form an emoji, so
 * stripping and shortening both have to respect whole graphemes.
 */
#include "platform/files/ZEBFileNameSanitizer.h"

#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

using ZEBFileNameSanitizer::sanitizedFileName;
using ZEBFileNameSanitizer::truncatedKeepingExtension;

namespace {

QString repeated(const QString &piece, int times)
{
    return piece.repeated(times);
}

// True when `prefix` ends on a grapheme boundary of `whole`.
bool endsOnGrapheme(const QString &whole, qsizetype prefix)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, whole);
    // The position counts UTF-16 units, as QString sizes do, not bytes or visible characters.
    finder.setPosition(prefix);
    return finder.isAtBoundary();
}

} // namespace

// The slash in "../x" becomes an underscore and the leading dots go, which leaves "_x". Leading
// dots have to be judged after the invisible characters are gone: taken first, "..\n.bashrc" would
// lose two dots and then the line break, and come out as the hidden name ".bashrc". An empty
// result means that nothing usable was left, so a caller must be ready for it.
TEST(ZEBFileNameSanitizer, MakesOneSafeComponent)
{
    struct Case {
        QString input;
        QString expected;
    };
    // The names with a NUL are built with an explicit length, because fromUtf16 would otherwise
    // stop at the first zero unit and the NUL would never reach the sanitizer.
    const std::vector<Case> cases{
        {QString(), QString()},
        {QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("../x"), QStringLiteral("_x")},
        {QStringLiteral("a/b"), QStringLiteral("a_b")},
        {QStringLiteral("/"), QStringLiteral("_")},
        {QString::fromUtf16(u"a\0b.txt", 7), QStringLiteral("ab.txt")},
        {QString::fromUtf16(u"\0", 1), QString()},
        {QStringLiteral("line\nbreak\r\ttab\x7f.txt"), QStringLiteral("linebreaktab.txt")},
        {QString::fromUtf16(u"c1\u0085\u009f.bin"), QStringLiteral("c1.bin")},
        {QStringLiteral("."), QString()},
        {QStringLiteral(".."), QString()},
        {QStringLiteral(".\n."), QString()},
        {QStringLiteral("..."), QString()},
        {QStringLiteral(".hidden"), QStringLiteral("hidden")},
        {QStringLiteral(".profile"), QStringLiteral("profile")},
        {QStringLiteral("..\n.bashrc"), QStringLiteral("bashrc")},
        {QStringLiteral("a.b.c"), QStringLiteral("a.b.c")},
        {QString::fromUtf16(u"invoice\u202Efdp.exe"), QStringLiteral("invoicefdp.exe")},
        {QString::fromUtf16(u"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069x\u2069.txt"), QStringLiteral("x.txt")},
        {QString::fromUtf16(u"\u202E.profile"), QStringLiteral("profile")},
        {QStringLiteral(" Actions Backup"), QStringLiteral(" Actions Backup")},
        {QStringLiteral("Grüße 🎉.zip"), QStringLiteral("Grüße 🎉.zip")},
        {QString::fromUtf16(u"half\xd800.txt"), QStringLiteral("half.txt")},
        {QString::fromUtf16(u"zw\u200bsp\ufeff.txt"), QStringLiteral("zwsp.txt")},
        {QString::fromUtf16(u"\u200e\u2060.profile"), QStringLiteral("profile")},
        {QString::fromUtf16(u"\u200b"), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sanitizedFileName(c.input), c.expected) << c.input.toStdString();
}

// The bytes of the extension are set aside first and the stem fills the rest with whole
// characters. With ".pdf" 251 of the 255 bytes are left, which holds 125 two-byte letters (250
// bytes). With ".jpeg" 250 are left, which holds 62 four-byte emoji (248 bytes).
TEST(ZEBFileNameSanitizer, ShortensMultibyteNamesToTheByteCapKeepingTheExtension)
{
    struct Case {
        const char *name;
        QString input;
        QString expected;
    };
    // 251 letters and 4 bytes of extension make exactly 255, the longest name that must pass
    // unchanged.
    const QString exact = repeated(QStringLiteral("a"), 251) + QStringLiteral(".txt");
    // In the Indic case a pair takes 3 + 4 = 7 bytes, so 35 pairs use 245 of the 251 bytes. One
    // more letter brings that to 248, and the emoji after it no longer fits. An extension of 300
    // letters cannot be kept at all, so that name is cut like plain text: "a." and 253 letters.
    const std::vector<Case> cases{
        {"exactly 255 bytes", exact, exact},
        {"two-byte letters", repeated(QStringLiteral("é"), 200) + QStringLiteral(".pdf"),
         repeated(QStringLiteral("é"), 125) + QStringLiteral(".pdf")},
        {"four-byte emoji", repeated(QStringLiteral("😀"), 70) + QStringLiteral(".jpeg"),
         repeated(QStringLiteral("😀"), 62) + QStringLiteral(".jpeg")},
        {"three-byte CJK without extension", repeated(QStringLiteral("漢"), 100), repeated(QStringLiteral("漢"), 85)},
        {"combining accents stay with their letter", repeated(QStringLiteral("e\u0301"), 100) + QStringLiteral(".txt"),
         repeated(QStringLiteral("e\u0301"), 83) + QStringLiteral(".txt")},
        // Qt's own grapheme finder ends a cluster inside the emoji after an
        // Indic letter; the name must still hold only whole characters.
        {"emoji after an Indic letter", repeated(QStringLiteral("\u0D37😀"), 60) + QStringLiteral(".txt"),
         repeated(QStringLiteral("\u0D37😀"), 35) + QStringLiteral("\u0D37.txt")},
        {"extension too long to keep", QStringLiteral("a.") + repeated(QStringLiteral("x"), 300),
         QStringLiteral("a.") + repeated(QStringLiteral("x"), 253)},
    };
    for (const Case &c : cases) {
        const QString result = sanitizedFileName(c.input);
        EXPECT_EQ(result, c.expected) << c.name;
        // The cap is on encoded bytes, so the size is taken after toUtf8() and not from the
        // QString, which counts UTF-16 units.
        EXPECT_LE(result.toUtf8().size(), 255) << c.name;
    }

    // Family emoji are 25-byte graphemes: never split one.
    const QString family = QStringLiteral("👨‍👩‍👧‍👦");
    const QString input = repeated(family, 20) + QStringLiteral(".png");
    const QString result = sanitizedFileName(input);
    EXPECT_TRUE(result.endsWith(QStringLiteral(".png")));
    EXPECT_LE(result.toUtf8().size(), 255);
    // The extension leaves 251 bytes, and ten families of 25 bytes take 250 of them.
    EXPECT_EQ(result, repeated(family, 10) + QStringLiteral(".png"));
    // Without the 4 units of ".png" the result is a prefix of the input, so its length can be
    // looked up there as a boundary.
    EXPECT_TRUE(endsOnGrapheme(input, result.size() - 4));

    // One grapheme longer than the cap is cut between code points rather than dropped.
    const QString monster = QStringLiteral("e") + repeated(QStringLiteral("\u0301"), 300);
    // The letter takes 1 byte and each accent 2, so the letter with 127 accents fills the 255
    // bytes exactly.
    EXPECT_EQ(sanitizedFileName(monster).toUtf8().size(), 255);

    // A cap of 8 leaves four bytes for the stem beside ".txt". A cap of 4 leaves none, so the
    // extension is given up and the name is cut from its start.
    EXPECT_EQ(truncatedKeepingExtension(QStringLiteral("abcdef.txt"), 8), QStringLiteral("abcd.txt"));
    EXPECT_EQ(truncatedKeepingExtension(QStringLiteral("abcdef.txt"), 4), QStringLiteral("abcd"));
}

// An emoji made of several characters stays whole in a file name, however it
// is joined: its tags, joiners and selectors are part of the picture. The same
// characters standing alone, or tags that name no flag, read as nothing and
// are left out, so no hidden text rides in a name.
TEST(ZEBFileNameSanitizer, KeepsEmojiSequencesWhole)
{
    // A black flag, five tag letters and the cancel tag that closes the run: seven code points
    // that show as one picture.
    const QString england = QString::fromUcs4(U"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F");
    const QString family = QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const QString rainbowFlag = QString::fromUcs4(U"\U0001F3F3\uFE0F\u200D\U0001F308");
    const QString blackFlag = QString::fromUcs4(U"\U0001F3F4");
    struct Case {
        const char *what;
        QString input;
        QString expected;
    };
    // The three cases with stray tags each break one condition: the letters name no flag, the
    // cancel tag is missing, or no black flag stands in front. For the last one mid(2) takes off
    // the black flag, which is two UTF-16 units long, and leaves just the tags.
    const std::vector<Case> cases{
        {"flag of England", england + QStringLiteral(" fans.png"), england + QStringLiteral(" fans.png")},
        {"family joined by joiners", family + QStringLiteral(".jpg"), family + QStringLiteral(".jpg")},
        {"flag with a selector and a joiner", rainbowFlag + QStringLiteral(".gif"), rainbowFlag + QStringLiteral(".gif")},
        {"tags that name no flag", blackFlag + QString::fromUcs4(U"\U000E0068\U000E0069\U000E007F") + QStringLiteral(".txt"),
         blackFlag + QStringLiteral(".txt")},
        {"tags without their cancel tag", blackFlag + QString::fromUcs4(U"\U000E0067\U000E0062") + QStringLiteral(".txt"),
         blackFlag + QStringLiteral(".txt")},
        {"a flag's tags after a letter", QStringLiteral("a") + england.mid(2) + QStringLiteral(".txt"),
         QStringLiteral("a.txt")},
        {"joiners and selectors standing alone", QStringLiteral("\u200Dname\uFE0F\u200D.txt"), QStringLiteral("name.txt")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sanitizedFileName(c.input).toStdU16String(), c.expected.toStdU16String()) << c.what;

    // Cut to the byte cap, a name of flags keeps whole flags only.
    const QString flags = repeated(england, 20) + QStringLiteral(".png");
    const QString cut = sanitizedFileName(flags);
    EXPECT_LE(cut.toUtf8().size(), 255);
    // A flag is seven code points of 4 bytes, 28 in all. Eight flags take 224 of the 251 bytes
    // beside ".png", and a ninth would need 252.
    EXPECT_EQ(cut, repeated(england, 8) + QStringLiteral(".png"));
}
