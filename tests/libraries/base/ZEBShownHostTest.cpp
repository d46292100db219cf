#include "libraries/base/ZEBShownText.h"

#include <QByteArrayList>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// One host and how each of its labels shows: 'u' in its letters, 'a' in its
// ASCII form. The labels are those of the host as a link sends it, so a dot
// the host's own mapping turns into a label dot counts as one.
struct HostCase {
    const char *kind;
    QString given;
    const char *labels;
};

QString expectedShown(const HostCase &c)
{
    const QByteArrayList ace = QUrl::toAce(c.given).split('.');
    if (qsizetype(qstrlen(c.labels)) != ace.size())
        return QStringLiteral("<%1 labels>").arg(ace.size());
    QStringList shown;
    for (qsizetype i = 0; i < ace.size(); ++i) {
        const QString asAce = QString::fromLatin1(ace.at(i));
        shown << (c.labels[i] == 'u' ? QUrl::fromAce(ace.at(i), QUrl::IgnoreIDNWhitelist) : asAce);
    }
    return shown.join(QLatin1Char('.'));
}

// Whether a host shows in its letters or in ASCII, by the rules the browsers
// publish for it: the highly restrictive mix of scripts, the patterns known to
// mislead, labels wholly in letters that read as Latin judged against the
// top-level domain's script, labels that read as a number, characters never
// shown, the joiners IDNA allows, and each label on its own.
TEST(ShownHost, ShowsEachLabelAsTheBrowsersRuleDecides)
{
    const HostCase cases[] = {
        // Readable names stay readable.
        {"German word", QStringLiteral("b\u00FCcher.de"), "uu"},
        {"non-transitional sharp s", QStringLiteral("fa\u00DF.de"), "uu"},
        {"Russian word under a Latin domain", QStringLiteral("\u043C\u043E\u0441\u043A\u0432\u0430.com"), "uu"},
        {"Russian word under its own domain", QStringLiteral("\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444"), "uu"},
        {"Belarusian domain", QStringLiteral("\u0441\u0430\u0439\u0442.\u0431\u0435\u043B"), "uu"},
        {"Greek word", QStringLiteral("\u03B5\u03BB\u03BB\u03AC\u03B4\u03B1.gr"), "uu"},
        {"Japanese", QStringLiteral("\u4F8B\u3048.\u30C6\u30B9\u30C8"), "uu"},
        {"ASCII letters with Japanese", QStringLiteral("abc\u30C6\u30B9\u30C8.jp"), "uu"},
        {"ASCII letters with Hangul", QStringLiteral("abc\uD55C\uAD6D.kr"), "uu"},
        {"Hebrew", QStringLiteral("\u05E9\u05DC\u05D5\u05DD.co.il"), "uuu"},
        {"Thai", QStringLiteral("\u0E44\u0E17\u0E22.th"), "uu"},
        {"Catalan middle dot between two l", QStringLiteral("col\u00B7legi.cat"), "uu"},
        {"kana that reads as a slash beside kana", QStringLiteral("\u30CE\u30FC\u30C8.jp"), "uu"},
        {"prolonged sound mark after kana", QStringLiteral("\u30AB\u30FC\u30C9.jp"), "uu"},
        {"hiragana and katakana in one word", QStringLiteral("\u3072\u3089\u304C\u306A\u30AB\u30BF\u30AB\u30CA.jp"), "uu"},
        {"ideographic iteration mark after a Han letter", QStringLiteral("\u4F50\u3005\u6728.jp"), "uu"},
        {"non-joiner between joining Arabic letters",
         QStringLiteral("\u0646\u0627\u0645\u0647\u200C\u0627\u06CC.\u0627\u06CC\u0631\u0627\u0646"), "uu"},
        {"joiner after a virama", QStringLiteral("\u0915\u094D\u200D\u0937.\u092D\u093E\u0930\u0924"), "uu"},
        {"Cyrillic that reads as Latin under a Cyrillic domain", QStringLiteral("\u0440\u0430\u0443.\u0440\u0444"), "uu"},
        {"Armenian that reads as Latin under an Armenian domain",
         QStringLiteral("\u0581\u0585\u0585\u0581.\u0570\u0561\u0575"), "uu"},
        {"Greek that reads as Latin under a Greek domain", QStringLiteral("\u03BF\u03BA.\u03B5\u03BB"), "uu"},
        {"Greek that reads as Latin under Greece's ASCII domain", QStringLiteral("\u03BF\u03C5\u03C1\u03B1.gr"), "uu"},

        // Whole-script look-alikes under a Latin or ASCII domain.
        {"Greek that reads ok", QStringLiteral("\u03BF\u03BA.test"), "au"},
        {"Cyrillic that reads pay", QStringLiteral("\u0440\u0430\u0443.com"), "au"},
        {"Cyrillic that reads as an ASCII word", QStringLiteral("\u0430\u0440\u0440\u04CF\u0435.com"), "au"},
        {"Armenian that reads as Latin", QStringLiteral("\u0581\u0585\u0585\u0581.test"), "au"},
        {"Greek that reads as Latin under a Latin domain", QStringLiteral("\u03BF\u03C5\u03C1\u03B1.com"), "au"},
        {"Georgian that reads as Latin", QStringLiteral("\u10E7\u10FF.com"), "au"},
        {"Hebrew that reads as Latin", QStringLiteral("\u05E1\u05D5.com"), "au"},

        // Scripts the highly restrictive level does not let mix.
        {"Cyrillic a among Latin", QStringLiteral("ex\u0430mple.com"), "au"},
        {"Armenian among Latin", QStringLiteral("g\u0585\u0585gle.com"), "au"},
        {"Greek among Latin", QStringLiteral("a\u03B1b.com"), "au"},
        {"Cyrillic with Han", QStringLiteral("\u043F\u0440\u0438\u043C\u0435\u0440\u4F8B.com"), "au"},
        {"non-ASCII Latin with Japanese", QStringLiteral("b\u00FCcher\u30C6\u30B9\u30C8.jp"), "au"},

        // Patterns that mislead.
        {"kana that reads as a slash between Latin", QStringLiteral("a\u30CEb.com"), "au"},
        {"Han that reads as a slash between Latin", QStringLiteral("ab\u4E3Fcd.com"), "au"},
        {"Han zero that reads as Latin o beside Latin", QStringLiteral("g\u3007\u3007gle.com"), "au"},
        {"prolonged sound mark after Latin", QStringLiteral("a\u30FC.com"), "au"},
        {"prolonged sound mark after Han", QStringLiteral("\u4E00\u30FC.jp"), "au"},
        {"iteration mark after Latin", QStringLiteral("a\u30FDb.jp"), "au"},
        {"kana sound mark on a Latin letter", QStringLiteral("a\u3099b.com"), "au"},
        {"Latin accent on kana", QStringLiteral("\u30C6\u30B9\u30C8\u0301.jp"), "au"},
        {"dotless i with a dot above", QStringLiteral("\u0131\u0307nfo.com"), "au"},
        {"i with a second dot above", QStringLiteral("i\u0307nfo.com"), "au"},
        {"l with a dot above", QStringLiteral("l\u0307nfo.com"), "au"},
        {"a hiragana that reads as its katakana among katakana", QStringLiteral("\u30C6\u3078\u30C8.jp"), "au"},
        {"the same mark twice", QStringLiteral("a\u0301\u0301b.com"), "au"},

        // Labels that read as a number, whatever the domain.
        {"Cyrillic letters that read as digits", QStringLiteral("\u0431\u0431.\u0440\u0444"), "au"},
        {"a Cyrillic letter between ASCII digits", QStringLiteral("1\u04312.com"), "au"},
        {"digits of two systems", QStringLiteral("a1\u09E8.com"), "au"},

        // Characters never shown, and where a label ends.
        {"middle dot between other letters is no label dot", QStringLiteral("apple\u00B7com"), "a"},
        {"middle dot inside a word", QStringLiteral("app\u00B7le.com"), "au"},
        {"katakana middle dot among Latin", QStringLiteral("a\u30FBb.com"), "au"},
        {"a slash laid over a letter", QStringLiteral("a\u0338b.com"), "au"},
        {"ideographic full stop is a label dot", QStringLiteral("\u043F\u0440\u0438\u043C\u0435\u0440\u3002\u0440\u0444"), "uu"},
        {"full-width full stop is a label dot", QStringLiteral("example\uFF0Ecom"), "uu"},
        {"halfwidth ideographic full stop is a label dot", QStringLiteral("b\u00FCcher\uFF61de"), "uu"},
        {"non-joiner between Latin letters", QStringLiteral("a\u200Cb.com"), "au"},
        {"joiner between Latin letters", QStringLiteral("a\u200Db.com"), "au"},

        // Each label on its own.
        {"look-alike beside a readable Korean domain", QStringLiteral("ex\u0430mple.\uD55C\uAD6D"), "au"},
        {"readable beside a look-alike", QStringLiteral("b\u00FCcher.ex\u0430mple.de"), "uau"},
    };
    for (const HostCase &c : cases) {
        SCOPED_TRACE(c.kind);
        const QString expected = expectedShown(c);
        const QString ace = QString::fromLatin1(QUrl::toAce(c.given));
        ASSERT_FALSE(ace.isEmpty());
        const QString shown = ZEBShownText::host(c.given);
        EXPECT_EQ(shown.toStdString(), expected.toStdString());
        EXPECT_EQ(ZEBShownText::host(ace).toStdString(), expected.toStdString()) << "in its ASCII form";
        const QString link = QStringLiteral("https://") + c.given + QStringLiteral("/a.zip");
        EXPECT_EQ(ZEBShownText::host(QUrl(link)).toStdString(), expected.toStdString()) << "in a link";
        EXPECT_EQ(ZEBShownText::link(link).toStdString(),
                  (QStringLiteral("https://") + expected + QStringLiteral("/a.zip")).toStdString())
            << "in a link's text";
    }
}

} // namespace
