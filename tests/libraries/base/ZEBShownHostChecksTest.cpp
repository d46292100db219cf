/*
 * Checks when a host name may be shown in its own letters and when it must stay in its ASCII form
 * because it could be taken for another. One table pairs hosts with the rule expected to hold them
 * back, or with none, and both tests walk it. The first test asks for the verdict on the first
 * label, judged under the last one, and counts the hits per kind. The second asks for the host as
 * a list would show it and derives the expected text from the same row. Verdict and display
 * therefore can't drift apart unnoticed.
 */
#include "libraries/base/ZEBShownHost.h"
#include "libraries/base/ZEBShownText.h"

#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>

namespace {

using Check = ZEBShownHost::Check;

// One host and the rule that keeps its first label in ASCII (None: it shows
// in its letters), judged under its last label. `kind` groups the cases of a
// kind of look-alike (or of readable name) so that a kind is counted whole.
struct CheckCase {
    // Turned into the key of the per-kind count, so two spellings of one kind would split its
    // total.
    const char *kind;
    // The first rule that holds, not just some rule that fits. A host that breaks two rules must
    // name the one that is checked earlier.
    Check check;
    // UTF-16 ended by a zero, as the conversion to QString expects when no length is given.
    const char16_t *host;
};

// Gives failure messages the rule's name, where the bare enum value would print as a number or as
// bytes.
const char *nameOf(Check check)
{
    // Without a default label, a compiler that warns about switches can point to an enumerator
    // that was added without a name here.
    switch (check) {
    // The one verdict that lets the letters show. For the other values couldPassForAnother is
    // expected to be true.
    case Check::None: return "None";
    // For labels that IDNA refuses, so there are no letters to judge: an "xn--" label that doesn't
    // decode, or a joiner in the wrong place. U+200D between a and b is refused, but after the
    // virama U+094D in a Devanagari label it belongs to the spelling and the label shows.
    case Check::Unreadable: return "Unreadable";
    // These characters are held back even where they might seem at home: U+0138 under .gl, the
    // Greek U+1F00 under .gr, the Armenian hyphen U+058A under .am. The same Armenian word without
    // the hyphen shows.
    case Check::NeverShown: return "NeverShown";
    // The verdict of ICU's checker: one Cyrillic U+0430 inside a Latin word, a symbol such as
    // U+2665, or digits of two systems in a label. Latin beside ideographs, katakana, Hangul or
    // Bopomofo is allowed, so "abc" before U+6771 U+4EAC shows.
    case Check::SpoofChecker: return "SpoofChecker";
    // U+00FE and U+00F0 show under .is, and U+0259 under .az, but within a word under .com they
    // don't. A label that is U+00FE alone is expected to show even under .com, since no Latin
    // letters stand beside it.
    case Check::OwnTopLevelOnly: return "OwnTopLevelOnly";
    // U+00B7 between two l is Catalan spelling and shows under .cat. The same pair under .org or
    // .es is held back.
    case Check::MiddleDot: return "MiddleDot";
    // Holds when every letter of the label has a Latin twin and the domain isn't one of the
    // script's own. U+0440 U+0430 U+0443 reads like "pay": held under .com, and under .gr too, but
    // shown under .ru. One letter without a twin is enough to show it: U+043C in a longer Cyrillic
    // word under .com does this.
    case Check::WholeScript: return "WholeScript";
    // The domain doesn't help here: "12" followed by U+0437, which looks like 3, is held even
    // under .ru. The label has to read as a number throughout, so 1, U+0437, U+0430 shows, because
    // its last letter looks like no digit.
    case Check::DigitLookalike: return "DigitLookalike";
    // Needs both halves: an accented Latin letter and another script. U+00FC in a German word
    // shows, and plain ASCII beside ideographs shows, but U+00FC together with U+6771 U+4EAC is
    // held.
    case Check::LatinAccentsMixed: return "LatinAccentsMixed";
    // A stroke that could pass for the slash ending a host. U+30CE between 1 and 2 is held even
    // under .jp, while U+30CE alone, or in a katakana word before U+30FC U+30C8, shows.
    case Check::SlashLike: return "SlashLike";
    // U+30FD repeats the katakana before it, so it shows after U+30AB. After a Latin letter, the
    // ideograph U+6771, the hiragana U+3072 or at the start of the label it has nothing to repeat
    // and is held.
    case Check::IterationMark: return "IterationMark";
    // Hiragana U+3078 and katakana U+30D8 look alike, so the neighbours decide. U+3078 between
    // katakana is held, and so is U+30D8 between hiragana. Beside hiragana U+3084, or with just an
    // ideograph before it, U+3078 shows.
    case Check::KanaTwin: return "KanaTwin";
    // U+30FC can be read as a dash. It shows after kana, as in U+30AB U+30FC U+30C9 or after the
    // hiragana U+3089, and is held after a Latin letter, after an ideograph or at the start of a
    // label.
    case Check::ProlongedSoundMark: return "ProlongedSoundMark";
    // U+30FB shows between two katakana words. With Latin letters on one side it is held,
    // whichever side that is.
    case Check::KatakanaMiddleDot: return "KatakanaMiddleDot";
    // Judged by the company the character keeps. U+4E00 beside Latin letters is held, but before
    // the digits 123 it shows. Another ideograph without a Latin look clears the label, as U+5B57
    // does for U+5341 before "abc"; U+4E00 U+4E8C U+4E09 after "abc" stays held, since all three
    // are look-alikes.
    case Check::IdeographLikeLatin: return "IdeographLikeLatin";
    // U+0301 shows on a Latin e and on the Greek U+03B1, and U+0306 on the Cyrillic U+0438. On
    // katakana, Arabic, Armenian or Hangul the accent has no place and the label is held.
    case Check::AccentOnOtherScript: return "AccentOnOtherScript";
    // U+0131 with an accent looks just like an accented i. It is held even under .tr, where U+0131
    // without an accent shows.
    case Check::DotlessIAccent: return "DotlessIAccent";
    // For U+3099 and U+309A among Latin letters. On a kana such as U+304B they show, also where no
    // composed character exists for the pair.
    case Check::KanaVoicingMark: return "KanaVoicingMark";
    // No row of the table expects this value: U+0307 after i or l is caught sooner by ICU's
    // checker. If that order changed, the failure message would give this name.
    case Check::DotAboveOnDotted: return "DotAboveOnDotted";
    // Not expected by a row either, for the same reason: U+0301 twice after a, or U+0E34 twice
    // after a Thai letter, already fails ICU's checks.
    case Check::RepeatedMark: return "RepeatedMark";
    // The base separates this from KanaVoicingMark: U+3099 on the ideograph U+6771 comes here,
    // U+3099 after a Latin letter goes there.
    case Check::MarkOfOtherScript: return "MarkOfOtherScript";
    }
    // Reached just by a value without a label above; it also keeps the function from ending
    // without a return.
    return "?";
}

constexpr Check None = Check::None;

// Per rule: labels it must keep in ASCII, and near misses that must show in
// their letters (the same letters in another place, the script's own domain,
// a neighbour of the right script, a composed form).
const std::vector<CheckCase> &cases()
{
    static const std::vector<CheckCase> table = {
        // Strokes and ideographs that read as Latin letters, digits or dashes,
        // beside Latin; a label of one of them and ASCII.
        {"ideograph", Check::IdeographLikeLatin, u"a\u4E00b.com"},
        {"ideograph", Check::IdeographLikeLatin, u"\u4E00a.com"},
        {"ideograph", Check::IdeographLikeLatin, u"ab\u4E28c.com"},
        {"ideograph", Check::IdeographLikeLatin, u"\u3127nfo.com"},
        {"ideograph", Check::IdeographLikeLatin, u"\u4E03op.com"},
        {"ideograph", Check::IdeographLikeLatin, u"\u4E8Cb.net"},
        {"ideograph", Check::IdeographLikeLatin, u"\u4E5Aock.com"},
        {"ideograph", Check::IdeographLikeLatin, u"x\u5341y.org"},
        {"ideograph", Check::IdeographLikeLatin, u"g\u3007\u3007gle.com"},
        {"ideograph", Check::IdeographLikeLatin, u"\u3112op.com"},
        {"ideograph", Check::IdeographLikeLatin, u"\u311Aes.com"},
        {"ideograph", Check::IdeographLikeLatin, u"\u5DE5ool.com"},
        {"ideograph", Check::IdeographLikeLatin, u"\u4E01ech.jp"},
        {"ideograph", Check::IdeographLikeLatin, u"ab\u4E05.com"},
        {"ideograph", Check::IdeographLikeLatin, u"a\u4E5Bb.cn"},
        {"ideograph", Check::IdeographLikeLatin, u"a-\u4E00.com"},
        {"ideograph", Check::IdeographLikeLatin, u"\u8BA0ook.com"},
        {"ideograph", Check::IdeographLikeLatin, u"abc\u4E00\u4E8C\u4E09.jp"},
        {"ideograph", Check::SlashLike, u"a\u30CEb.com"},
        {"ideograph", Check::SlashLike, u"ab\u4E36cd.com"},
        {"ideograph", Check::SlashLike, u"a\u4E3Fb.com"},
        {"ideograph", Check::SlashLike, u"\u30CEb.com"},
        {"ideograph", Check::SlashLike, u"a\u30F3.com"},
        {"ideograph", Check::SlashLike, u"x\u4E40y.com"},
        {"ideograph", Check::SlashLike, u"1\u30CE2.jp"},
        {"ideograph", Check::SlashLike, u"2024-\u30BD-1.jp"},
        {"ideograph", Check::SlashLike, u"\u4E3F1.cn"},
        {"ideograph", None, u"\u4E00123.jp"},
        {"ideograph", None, u"\u4E00\u4E8C\u4E09.jp"},
        {"ideograph", None, u"\u4E03\u4E03.com"},
        {"ideograph", None, u"\u4E00\u756A.jp"},
        {"ideograph", None, u"\u6771\u4EACabc.jp"},
        {"ideograph", None, u"\u30D3\u30BF\u30DF\u30F3b6.jp"},
        {"ideograph", None, u"\u30CE\u30FC\u30C8.jp"},
        {"ideograph", None, u"\u5341\u5B57abc.jp"},
        {"ideograph", None, u"\u3105\u3106\u3107\u3108.tw"},
        {"ideograph", None, u"\u4E2D\u6587\u3127.tw"},
        {"ideograph", None, u"\u4E00\u4E01\u76EE.jp"},
        {"ideograph", None, u"\u5DE5\u5834.cn"},

        // Labels wholly in letters that read as Latin ones, outside their
        // script's domains; the same letters at home, and words with a
        // letter that has no Latin twin.
        {"whole script", Check::WholeScript, u"\u0440\u0430\u0443.com"},
        {"whole script", Check::WholeScript, u"\u0430\u0441\u0435.de"},
        {"whole script", Check::WholeScript, u"\u0441\u043E\u0441\u043E.com"},
        {"whole script", Check::WholeScript, u"\u0455\u043E\u0430\u0440.net"},
        {"whole script", Check::WholeScript, u"\u0440\u0430\u0443.gr"},
        {"whole script", Check::WholeScript, u"\u03C4\u03B1\u03C5.com"},
        {"whole script", Check::WholeScript, u"\u03B9\u03BA\u03B1.fr"},
        {"whole script", Check::WholeScript, u"\u0578\u0585.com"},
        {"whole script", Check::WholeScript, u"\u057D\u0585\u057D.net"},
        {"whole script", Check::WholeScript, u"\u0570\u0561\u0575.com"},
        {"whole script", Check::WholeScript, u"\u10DD\u10D8.com"},
        {"whole script", Check::WholeScript, u"\u10E7\u10DD.org"},
        {"whole script", Check::WholeScript, u"\u05E1\u05D5.com"},
        {"whole script", Check::WholeScript, u"\u05D5\u05D9.net"},
        {"whole script", Check::WholeScript, u"\u0E41\u0E1A\u0E1A.com"},
        {"whole script", Check::WholeScript, u"\u0E17\u0E19.net"},
        {"whole script", Check::WholeScript, u"\u1200\u1200.com"},
        {"whole script", Check::WholeScript, u"\u1015\u101D.com"},
        {"whole script", Check::WholeScript, u"\u093D\u0966.com"},
        {"whole script", Check::WholeScript, u"\u0B9F\u0BAA.com"},
        {"whole script", Check::WholeScript, u"\u09E6\u09ED.com"},
        {"whole script", Check::WholeScript, u"\u0AA1\u0A9F.com"},
        {"whole script", Check::WholeScript, u"\u0A66\u0A67.com"},
        {"whole script", Check::WholeScript, u"\u0CBD\u0CE6.com"},
        {"whole script", Check::WholeScript, u"\u0D1F\u0D20.com"},
        {"whole script", Check::WholeScript, u"\u0B20\u0B66.com"},
        {"whole script", Check::WholeScript, u"\u0C66\u0C67.com"},
        {"whole script", Check::WholeScript, u"\u0581\u0585\u0585\u0581.test"},
        {"whole script", None, u"\u0440\u0430\u0443.ru"},
        {"whole script", None, u"\u0440\u0430\u0443.\u0440\u0444"},
        {"whole script", None, u"\u0441\u043E\u0441\u043E.\u0431\u0433"},
        {"whole script", None, u"\u0430\u0441\u0435.ua"},
        {"whole script", None, u"\u043A\u0443\u0440\u0441.com"},
        {"whole script", None, u"\u043C\u043E\u0441\u043A\u0432\u0430.com"},
        {"whole script", None, u"\u03BF\u03C5\u03C1\u03B1.gr"},
        {"whole script", None, u"\u03C4\u03B1\u03C5.\u03B5\u03BB"},
        {"whole script", None, u"\u03B5\u03BB\u03BB\u03AC\u03B4\u03B1.com"},
        {"whole script", None, u"\u0578\u0585.am"},
        {"whole script", None, u"\u0562\u0561\u0580\u0565\u0582.com"},
        {"whole script", None, u"\u10DD\u10D8.ge"},
        {"whole script", None, u"\u10E1\u10D0\u10E5\u10D0\u10E0\u10D7\u10D5\u10D4\u10DA\u10DD.com"},
        {"whole script", None, u"\u05E1\u05D5.il"},
        {"whole script", None, u"\u05E9\u05DC\u05D5\u05DD.com"},
        {"whole script", None, u"\u0E41\u0E1A\u0E1A.th"},
        {"whole script", None, u"\u0E44\u0E17\u0E22.com"},
        {"whole script", None, u"\u1015\u101D.mm"},
        {"whole script", None, u"\u1200\u1200.et"},
        {"whole script", None, u"\u092D\u093E\u0930\u0924.com"},
        {"whole script", None, u"\u0B87\u0BA8\u0BCD\u0BA4\u0BBF\u0BAF\u0BBE.com"},
        {"whole script", None, u"\u0D2E\u0D32\u0D2F\u0D3E\u0D33\u0D02.com"},
        {"whole script", None, u"\u0A97\u0AC1\u0A9C\u0AB0\u0ABE\u0AA4.com"},

        // ASCII digits and letters that read as digits, whatever the
        // domain; digits of one system of their own, and words.
        {"digits", Check::DigitLookalike, u"1\u04373.com"},
        {"digits", Check::DigitLookalike, u"\u0437\u0437.com"},
        {"digits", Check::DigitLookalike, u"12\u0437.ru"},
        {"digits", Check::DigitLookalike, u"2\u05772.com"},
        {"digits", Check::DigitLookalike, u"\u05736.am"},
        {"digits", Check::DigitLookalike, u"\u10D53.com"},
        {"digits", Check::DigitLookalike, u"\u10DE0.ge"},
        {"digits", Check::DigitLookalike, u"\u10D94.com"},
        {"digits", Check::DigitLookalike, u"\u0A69\u0A69.com"},
        {"digits", Check::DigitLookalike, u"\u0A241.in"},
        {"digits", Check::DigitLookalike, u"\u0A68\u0A68\u0A68.com"},
        {"digits", Check::DigitLookalike, u"\u03B81.com"},
        {"digits", Check::DigitLookalike, u"\u0431\u0431.\u0440\u0444"},
        {"digits", Check::DigitLookalike, u"1\u04312.com"},
        {"digits", Check::DigitLookalike, u"\u09EA\u09EA.com"},
        {"digits", Check::DigitLookalike, u"\u0B6B\u0B68.com"},
        {"digits", Check::DigitLookalike, u"\u0C69\u0C68.com"},
        {"digits", Check::DigitLookalike, u"\u10121.com"},
        {"digits", Check::DigitLookalike, u"\u4E294.com"},
        {"digits", Check::DigitLookalike, u"\u31105.com"},
        {"digits", Check::DigitLookalike, u"\u0AED\u0AED.com"},
        {"digits", Check::DigitLookalike, u"\u0CE9\u0CED.com"},
        {"digits", Check::DigitLookalike, u"\u09093.com"},
        {"digits", Check::DigitLookalike, u"\u09931.com"},
        {"digits", Check::DigitLookalike, u"\u04991.com"},
        {"digits", None, u"\u0437\u043E\u043D\u0430.com"},
        {"digits", None, u"1\u0437\u0430.ru"},
        {"digits", None, u"\u0645\u0663\u0664\u0665.com"},
        {"digits", None, u"\u0634\u0627\u0631\u0639\u0661.com"},
        {"digits", None, u"\u0645\u0635\u0631\u0661\u0662\u0663.\u0645\u0635\u0631"},
        {"digits", None, u"\u0641\u0631\u0648\u0634\u06F2\u06F4.ir"},
        {"digits", None, u"\u0969\u096A.in"},
        {"digits", None, u"\u0577\u0576\u0578\u0580\u0570\u0561\u056F\u0561\u056C.am"},
        {"digits", None, u"\u10D5\u10D0\u10E8\u10DA\u10D8.ge"},
        {"digits", None, u"\u03B8\u03B5\u03CC\u03C2.gr"},
        {"digits", None, u"\u0A24\u0A47\u0A30\u0A3E.in"},
        {"digits", None, u"\u0966\u0967.in"},

        // Characters never shown, and those shown only under their own
        // top-level domain.
        {"never shown", Check::NeverShown, u"a\u02ECb.com"},
        {"never shown", Check::NeverShown, u"ab\u02BCc.com"},
        {"never shown", Check::NeverShown, u"a\u02BBb.com"},
        {"never shown", Check::NeverShown, u"\u0570\u0561\u0575\u058A\u0565\u0580\u0565\u0576.am"},
        {"never shown", Check::NeverShown, u"\u0138a.gl"},
        {"never shown", Check::NeverShown, u"k\u0138k.com"},
        {"never shown", Check::NeverShown, u"a\u2010b.com"},
        {"never shown", Check::NeverShown, u"a\u2019b.com"},
        {"never shown", Check::NeverShown, u"a\u0338b.com"},
        {"never shown", Check::NeverShown, u"\u1E03ank.com"},
        {"never shown", Check::NeverShown, u"\u1F00\u03B8\u03AE\u03BD\u03B1.gr"},
        {"never shown", Check::NeverShown, u"\u30C6\u30A0\u30C8.jp"},
        {"never shown", Check::NeverShown, u"\u01CEa.cn"},
        {"never shown", Check::OwnTopLevelOnly, u"\u00FEorp.com"},
        {"never shown", Check::OwnTopLevelOnly, u"\u00FEorp.de"},
        {"never shown", Check::OwnTopLevelOnly, u"ba\u00F0.com"},
        {"never shown", Check::OwnTopLevelOnly, u"\u0259rzaq.com"},
        {"never shown", Check::OwnTopLevelOnly, u"b\u0259y.ru"},
        {"never shown", Check::MiddleDot, u"col\u00B7legi.com"},
        {"never shown", Check::MiddleDot, u"paral\u00B7lel.es"},
        {"never shown", Check::MiddleDot, u"l\u00B7l.org"},
        {"never shown", None, u"\u00FEorp.is"},
        {"never shown", None, u"ba\u00F0.is"},
        {"never shown", None, u"\u00FE\u00FA.fo"},
        {"never shown", None, u"\u0259rzaq.az"},
        {"never shown", None, u"\u00FE.com"},
        {"never shown", None, u"col\u00B7legi.cat"},
        {"never shown", None, u"paral\u00B7lel.cat"},
        {"never shown", None, u"\u0570\u0561\u0575\u0565\u0580\u0565\u0576.am"},
        {"never shown", None, u"ti\u1EBFng.vn"},
        {"never shown", None, u"\u03B1\u03B8\u03AE\u03BD\u03B1.gr"},
        {"never shown", None, u"\u05E6\u05F4\u05DC.co.il"},

        // Readable names: a Cyrillic name under its country's domain, one
        // katakana, a Hebrew geresh, Arabic-Indic digits, an ideograph
        // before ASCII digits, a katakana with a semi-voiced mark, a Russian
        // word under .com, a Greek word under .gr, a joiner after a virama.
        {"readable", None, u"\u0440\u0430\u0443.ru"},
        {"readable", None, u"\u0441\u043E\u0441\u043E\u0440.ru"},
        {"readable", None, u"\u30CE.jp"},
        {"readable", None, u"\u30AB.com"},
        {"readable", None, u"\u30F3.jp"},
        {"readable", None, u"\u05D2\u05F3\u05D9\u05E8\u05E4\u05D4.co.il"},
        {"readable", None, u"\u05E6\u05F3\u05D9\u05E4\u05E1.com"},
        {"readable", None, u"\u0645\u0648\u0642\u0639\u0663.com"},
        {"readable", None, u"\u0645\u062A\u062C\u0631\u0663\u0666\u0665.com"},
        {"readable", None, u"\u4E00123.jp"},
        {"readable", None, u"\u30BB\u309A.jp"},
        {"readable", None, u"\u30C4\u309A\u30AD.jp"},
        {"readable", None, u"\u043A\u0443\u0440\u0441.com"},
        {"readable", None, u"\u03B5\u03BB\u03BB\u03AC\u03B4\u03B1.gr"},
        {"readable", None, u"\u03BF\u03C5\u03C1\u03B1.gr"},
        {"readable", None, u"\u0915\u094D\u200D\u0937.\u092D\u093E\u0930\u0924"},
        {"readable", None, u"\u0926\u0941\u0903\u0916.in"},
        {"readable", None, u"\u65E5\u672C\u8A9E.jp"},
        {"readable", None, u"\uD55C\uAD6D\uC5B4.kr"},
        {"readable", None, u"\u4E2D\u6587\u7F51.cn"},
        {"readable", None, u"\u0645\u062B\u0627\u0644.com"},
        {"readable", None, u"\u0909\u0926\u093E\u0939\u0930\u0923.\u092D\u093E\u0930\u0924"},
        {"readable", None, u"\u0BAA\u0BB0\u0BBF\u0B9F\u0BCD\u0B9A\u0BC8.\u0B87\u0BA8\u0BCD\u0BA4\u0BBF\u0BAF\u0BBE"},
        {"readable", None, u"\u09AC\u09BE\u0982\u09B2\u09BE.bd"},
        {"readable", None, u"\u0E44\u0E17\u0E22\u0E23\u0E31\u0E10.th"},
        {"readable", None, u"\u03B5\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC.com"},
        {"readable", None, u"\u0443\u043A\u0440\u0430\u0457\u043D\u0430.ua"},
        {"readable", None, u"\u043F\u0440\u0438\u043C\u0435\u0440.\u0438\u0441\u043F\u044B\u0442\u0430\u043D\u0438\u0435"},
        {"readable", None, u"\u05E9\u05DC\u05D5\u05DD.com"},
        {"readable", None, u"\u10D4\u10D5\u10E0\u10DD\u10DE\u10D0.ge"},
        {"readable", None, u"\u0570\u0561\u0575\u0561\u057D\u057F\u0561\u0576.am"},
        {"readable", None, u"\u12A2\u1275\u12EE\u1335\u12EB.et"},
        {"readable", None, u"\u0A2A\u0A70\u0A1C\u0A3E\u0A2C\u0A40.in"},
        {"readable", None, u"\u0A97\u0AC1\u0A9C\u0AB0\u0ABE\u0AA4.in"},
        {"readable", None, u"\u0C95\u0CA8\u0CCD\u0CA8\u0CA1.in"},
        {"readable", None, u"\u0D2E\u0D32\u0D2F\u0D3E\u0D33\u0D02.in"},
        {"readable", None, u"\u0B13\u0B21\u0B3C\u0B3F\u0B06.in"},
        {"readable", None, u"\u0C24\u0C46\u0C32\u0C41\u0C17\u0C41.in"},
        {"readable", None, u"\u1019\u103C\u1014\u103A\u1019\u102C.mm"},
        {"readable", None, u"\u0DC1\u0DCA\u200D\u0DBB\u0DD3.lk"},
        {"readable", None, u"\u006D\u00FC\u006E\u0063\u0068\u0065\u006E.de"},
        {"readable", None, u"\u0065\u0073\u0070\u0061\u00F1\u006F\u006C.com"},
        {"readable", None, u"\u0131\u0073\u0070\u0061\u006E\u0061\u006B.com.tr"},

        // Scripts mixed beyond the highly restrictive level, characters
        // outside identifiers, digits of two systems.
        {"mixed scripts", Check::SpoofChecker, u"ex\u0430mple.com"},
        {"mixed scripts", Check::SpoofChecker, u"a\u03B1b.com"},
        {"mixed scripts", Check::SpoofChecker, u"\u0561b.com"},
        {"mixed scripts", Check::SpoofChecker, u"a1\u09E8.com"},
        {"mixed scripts", Check::SpoofChecker, u"\u043F\u0440\u0438\u043C\u0435\u0440\u4F8B.com"},
        {"mixed scripts", Check::SpoofChecker, u"a\u2665b.com"},
        {"mixed scripts", Check::SpoofChecker, u"\u13E3\u13B3\u13A9.com"},
        {"mixed scripts", None, u"abc\u6771\u4EAC.jp"},
        {"mixed scripts", None, u"abc\u30C6\u30B9\u30C8.jp"},
        {"mixed scripts", None, u"abc\uD55C\uAD6D.kr"},
        {"mixed scripts", None, u"\u3105a.tw"},

        // Latin beyond ASCII beside another script.
        {"latin accents", Check::LatinAccentsMixed, u"b\u00FCcher\u6771\u4EAC.jp"},
        {"latin accents", Check::LatinAccentsMixed, u"caf\u00E9\u30C6\u30B9\u30C8.jp"},
        {"latin accents", Check::LatinAccentsMixed, u"\u00F1\uD55C.kr"},
        {"latin accents", None, u"b\u00FCcher.de"},
        {"latin accents", None, u"caf\u00E9.fr"},
        {"latin accents", None, u"fa\u00DF.de"},

        // Kana out of their place.
        {"kana", Check::IterationMark, u"a\u30FD.jp"},
        {"kana", Check::IterationMark, u"\u30FDa.jp"},
        {"kana", Check::IterationMark, u"\u6771\u30FD.jp"},
        {"kana", Check::KanaTwin, u"\u30C6\u3078\u30C8.jp"},
        {"kana", Check::KanaTwin, u"\u3072\u30D8\u3072.jp"},
        {"kana", Check::KanaTwin, u"\u6771\u30C6\u3078.jp"},
        {"kana", Check::ProlongedSoundMark, u"a\u30FC.com"},
        {"kana", Check::ProlongedSoundMark, u"\u30FCa.com"},
        {"kana", Check::ProlongedSoundMark, u"\u4E00\u30FC.jp"},
        {"kana", Check::KatakanaMiddleDot, u"\u30AB\u30FBb.jp"},
        {"kana", Check::KatakanaMiddleDot, u"abc\u30FB\u30C6\u30B9\u30C8.jp"},
        {"kana", Check::KanaVoicingMark, u"a\u3099b.com"},
        {"kana", Check::KanaVoicingMark, u"ab\u309A.com"},
        {"kana", Check::IterationMark, u"\u3072\u30FD.jp"},
        {"kana", Check::IterationMark, u"1\u30FE.jp"},
        {"kana", Check::KanaTwin, u"\u307A\u30F3\u30AE\u30F3.jp"},
        {"kana", Check::ProlongedSoundMark, u"\u6771\u30FC\u4EAC.jp"},
        {"kana", Check::ProlongedSoundMark, u"\u30FC1.jp"},
        {"kana", Check::KatakanaMiddleDot, u"x\u30FB\u30C6\u30B9\u30C8.jp"},
        {"kana", Check::KanaVoicingMark, u"ab\u3099c.com"},
        {"kana", None, u"\u30AB\u30FD.jp"},
        {"kana", None, u"\u30DA\u30F3\u6771.jp"},
        {"kana", None, u"\u30DF\u30B9\u30FE.jp"},
        {"kana", None, u"\u3078\u3084.jp"},
        {"kana", None, u"\u30D8\u30A2.jp"},
        {"kana", None, u"\u6771\u3078.jp"},
        {"kana", None, u"\u30AB\u30FC\u30C9.jp"},
        {"kana", None, u"\u3089\u30FC\u3081\u3093.jp"},
        {"kana", None, u"\u30C6\u30B9\u30C8\u30FB\u30B1\u30FC\u30B9.jp"},
        {"kana", None, u"\u304B\u3099.jp"},
        {"kana", None, u"\u4F50\u3005\u6728.jp"},

        // Accents where they mislead.
        {"accents", Check::AccentOnOtherScript, u"\u30C6\u30B9\u30C8\u0301.jp"},
        {"accents", Check::AccentOnOtherScript, u"\u0627\u0301\u0628.com"},
        {"accents", Check::AccentOnOtherScript, u"\u05E9\u0308.co.il"},
        {"accents", Check::AccentOnOtherScript, u"\u0561\u0301.am"},
        {"accents", Check::AccentOnOtherScript, u"\uD55C\u0301.kr"},
        {"accents", Check::DotlessIAccent, u"\u0131\u0301nfo.com"},
        {"accents", Check::DotlessIAccent, u"b\u0131\u0300g.tr"},
        // ICU's own checks already hold for a dot above on a dotted letter and
        // for a mark given twice, where the rules below would hold next.
        {"accents", Check::SpoofChecker, u"l\u0307ab.com"},
        {"accents", Check::SpoofChecker, u"i\u0307nfo.com"},
        {"accents", Check::SpoofChecker, u"a\u0301\u0301b.com"},
        {"accents", Check::SpoofChecker, u"\u0E01\u0E34\u0E34.th"},
        {"accents", Check::MarkOfOtherScript, u"\u6771\u3099\u4EAC.jp"},
        {"accents", Check::MarkOfOtherScript, u"\u5C71\u309A.jp"},
        {"accents", None, u"\u304B\u309A.jp"},
        {"accents", None, u"cafe\u0301.fr"},
        {"accents", None, u"\u03B5\u03BB\u03BB\u03B1\u0301\u03B4\u03B1.gr"},
        {"accents", None, u"\u0438\u0306\u043E\u0434.ru"},
        {"accents", None, u"\u0131l\u0131k.tr"},
        {"accents", None, u"\u0E01\u0E34\u0E19.th"},
        {"accents", None, u"\u0645\u064E\u0631.com"},

        // What IDNA itself refuses.
        {"invalid", Check::Unreadable, u"xn--pokxncvks.com"},
        {"invalid", Check::Unreadable, u"a\u200Cb.com"},
        {"invalid", Check::Unreadable, u"a\u200Db.com"},
    };
    return table;
}

// Works on the Unicode and the ASCII form alike, since the dots are the same in both. A host
// without a dot comes back whole.
QString firstLabel(const QString &host)
{
    return host.section(QLatin1Char('.'), 0, 0);
}

// Takes the part after the last dot, so ".co.il" is judged as "il" and ".com.tr" as "tr"; the
// label in between plays no part.
QString lastLabel(const QString &host)
{
    return host.section(QLatin1Char('.'), -1);
}

} // namespace

// Each rule keeps its own look-alikes in ASCII, first among the rules, and
// lets its near misses show in their letters.
TEST(ShownHostChecks, EachRuleCatchesItsLookAlikesAndLetsNearMissesShow)
{
    // A kind seen for the first time gets a pair of zeros from operator[], so no set-up of the
    // counters is needed.
    std::map<std::string, std::pair<int, int>> perKind; // kind: right, all
    for (const CheckCase &c : cases()) {
        const QString host = QString::fromUtf16(c.host);
        // The rules get bare labels without dots: the one to judge and the top-level one that
        // decides whether a script is at home.
        const Check got = ZEBShownHost::check(firstLabel(host), lastLabel(host));
        // A reference into the map, so the two additions below change the stored totals and not a
        // copy.
        auto &[right, all] = perKind[c.kind];
        ++all;
        right += got == c.check ? 1 : 0;
        // Comparing the names makes a failure read as one rule against another. The check isn't
        // fatal, so one wrong row doesn't hide those after it.
        EXPECT_STREQ(nameOf(got), nameOf(c.check)) << c.kind << ": " << host.toStdString();
        // The yes-or-no form must agree with the verdict on the same labels. A mismatch here fails
        // the test without lowering the kind's count.
        EXPECT_EQ(ZEBShownHost::couldPassForAnother(firstLabel(host), lastLabel(host)), c.check != None)
            << host.toStdString();
    }
    // A summary per kind after the single failures: two rows wrong out of ten show as 8 against
    // 10.
    for (const auto &[kind, counts] : perKind)
        EXPECT_EQ(counts.first, counts.second) << kind;
}

// What a list shows for the host: the judged label in its letters or in
// ASCII, whether the host comes in letters or as the server's ASCII name.
TEST(ShownHostChecks, TheShownHostFollowsTheVerdict)
{
    for (const CheckCase &c : cases()) {
        const QString host = QString::fromUtf16(c.host);
        // Besides encoding, this normalises: e followed by U+0301 becomes U+00E9 before it is
        // turned into ASCII. It gives an empty result for a host that IDNA refuses.
        const QByteArray ace = QUrl::toAce(host);
        if (ace.isEmpty() || c.check == Check::Unreadable)
            continue; // no host a link can hold: the link rule refuses it
        const QString first = firstLabel(ZEBShownText::host(host));
        // The expected letters are decoded from the ASCII form and not taken from the row, because
        // the shown host is in normalised form and a decomposed row would never match. The flag
        // switches off Qt's own list of top-level domains, which could otherwise keep a label in
        // ASCII and hide what the rules decided.
        const QString expected = c.check == None ? QUrl::fromAce(ace.split('.').first(), QUrl::IgnoreIDNWhitelist)
                                                 : QString::fromLatin1(ace.split('.').first());
        // UTF-8 text on both sides lets a failure print readable names.
        EXPECT_EQ(first.toStdString(), expected.toStdString()) << c.kind << ": " << host.toStdString();
        // Starts from the server's ASCII name, and the outcome has to be the same: a host held
        // back must not show its letters, and one that may show them must be decoded.
        EXPECT_EQ(firstLabel(ZEBShownText::host(QString::fromLatin1(ace))).toStdString(), expected.toStdString())
            << "in its ASCII form: " << host.toStdString();
    }
}
