#include "libraries/base/ZEBShownHost.h"

#include <QByteArrayList>
#include <QStringList>
#include <QUrl>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace {

using Check = ZEBShownHost::Check;

constexpr UChar32 kZeroWidthNonJoiner = 0x200c;
constexpr UChar32 kZeroWidthJoiner = 0x200d;
constexpr UChar32 kMiddleDot = 0x00b7;
constexpr UChar32 kSchwa = 0x0259;

icu::UnicodeSet frozenSet(const char16_t *pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString(pattern), status);
    if (U_FAILURE(status))
        set.clear();
    set.freeze();
    return set;
}

// Characters a host never shows in its letters: look-alikes of the hyphen,
// the quotation marks, the slash, the dot, the colon and the space, fractions
// that read as digits and a slash, fillers that show nothing, the historic
// kra, and the rarely used blocks of Latin, Greek and Cyrillic whose letters
// are accented twins of common ones. The Hebrew gershayim stays: in Hebrew it
// is a letter's mark, and beside another script the mix of scripts keeps it
// out.
const icu::UnicodeSet &neverShown()
{
    static const icu::UnicodeSet set = frozenSet(
        u"[\\u0020\\u00a0\\u00bc-\\u00be\\u0138\\u01c3\\u01cd-\\u01dc\\u02bb\\u02bc\\u02d0\\u02ec\\u0337\\u0338"
        u"\\u0589\\u058a\\u05c3\\u0609\\u060a\\u066a\\u06d4\\u0701-\\u0704\\u115f\\u1160\\u1735"
        u"\\u1c80-\\u1c8f\\u1e00-\\u1e9b\\u1f00-\\u1fff\\u2000-\\u200b\\u200e-\\u2010\\u2019\\u2024"
        u"\\u2027-\\u202f\\u2039\\u203a\\u2041\\u2044\\u2052\\u205f\\u2153-\\u215f\\u2215\\u2236\\u23ae"
        u"\\u2571\\u29f6\\u29f8\\u2afb\\u2afd\\u2ff0-\\u2ffb\\u3000\\u3002\\u3014\\u3015\\u3033\\u30a0"
        u"\\u3164\\u321d\\u321e\\u33ae\\u33af\\u33c6\\u33df\\ua640-\\ua69f\\ua720-\\ua7ff\\ufe14\\ufe15"
        u"\\ufe3f\\ufe5d\\ufe5e\\ufeff\\uff0e\\uff0f\\uff61\\uffa0\\ufff9-\\ufffd]");
    return set;
}

// One checker and one IDNA processor per process, made once before any use:
// ICU allows their const functions from any thread at once. They are never
// closed, so a thread still judging a host while the process ends never
// meets a closed one.
//
// Allowed are the characters recommended for identifiers and those included
// for them, less those never shown; the highly restrictive level lets a
// label be of one script, or Latin with Han and kana, Han with Bopomofo, or
// Han with Hangul. Every check ICU has is on, and the answer says which
// level the label keeps to.
const USpoofChecker *spoofChecker()
{
    static const USpoofChecker *const made = [] {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet allowed;
        allowed.addAll(*uspoof_getRecommendedUnicodeSet(&status));
        allowed.addAll(*uspoof_getInclusionUnicodeSet(&status));
        allowed.removeAll(neverShown());
        USpoofChecker *checker = uspoof_open(&status);
        uspoof_setAllowedUnicodeSet(checker, &allowed, &status);
        uspoof_setRestrictionLevel(checker, USPOOF_HIGHLY_RESTRICTIVE);
        uspoof_setChecks(checker, uspoof_getChecks(checker, &status) | USPOOF_CHAR_LIMIT | USPOOF_AUX_INFO, &status);
        if (U_SUCCESS(status))
            return static_cast<const USpoofChecker *>(checker);
        uspoof_close(checker);
        return static_cast<const USpoofChecker *>(nullptr);
    }();
    return made;
}

// Labels as IDNA2008 and UTS 46 read them for display, non-transitionally
// (a sharp s stays one), with the joiner rules (CONTEXTJ), the rules for the
// few characters allowed only in context such as the middle dot (CONTEXTO),
// and the rules for right-to-left labels.
const UIDNA *idna()
{
    static const UIDNA *const made = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA *processor = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ
                                               | UIDNA_CHECK_CONTEXTO,
                                           &status);
        if (U_SUCCESS(status))
            return static_cast<const UIDNA *>(processor);
        uidna_close(processor);
        return static_cast<const UIDNA *>(nullptr);
    }();
    return made;
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

icu::UnicodeString unicodeString(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

// The label's Unicode form, or a null string where IDNA finds it invalid.
QString labelToUnicode(const QString &label)
{
    const UIDNA *processor = idna();
    if (!processor)
        return {};
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const icu::UnicodeString given = unicodeString(label);
    std::vector<UChar> out(size_t(given.length()) * 4 + 16);
    const int32_t length = uidna_labelToUnicode(processor, given.getBuffer(), given.length(), out.data(),
                                                int32_t(out.size()), &info, &status);
    if (U_FAILURE(status) || info.errors != 0 || length <= 0 || size_t(length) > out.size())
        return {};
    return QString(reinterpret_cast<const QChar *>(out.data()), length);
}

// The top-level label as DNS spells it ("is", "xn--p1ai") and as it reads.
struct TopLevel {
    QString ascii;
    icu::UnicodeString letters;
};

TopLevel topLevelOf(const QString &topLevel)
{
    if (topLevel.isEmpty())
        return {};
    const QString ace = QString::fromLatin1(QUrl::toAce(topLevel)).toLower();
    const QString unicode = labelToUnicode(ace.isEmpty() ? topLevel : ace);
    return {ace, unicodeString(unicode)};
}

bool isOneOf(const QString &topLevel, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (topLevel == QLatin1String(name))
            return true;
    }
    return false;
}

// A script's letters that read as Latin ones, and the top-level domains
// where a word of that script is at home; a top-level label written in the
// script is one of them too. A label wholly in such letters reads as a
// Latin word anywhere else.
struct WholeScript {
    icu::UnicodeSet letters;
    icu::UnicodeSet readAsLatin;
    std::vector<const char *> home;
};

const std::vector<WholeScript> &wholeScripts()
{
    static const std::vector<WholeScript> scripts = [] {
        std::vector<WholeScript> made;
        const auto add = [&made](const char16_t *letters, const char16_t *readAsLatin, std::vector<const char *> home) {
            made.push_back({frozenSet(letters), frozenSet(readAsLatin), std::move(home)});
        };
        // ա գ զ է լ հ յ ո ս ւ օ ց ՙ: a q q t l h j n u ι o g ʻ
        add(u"[[:Armn:]]",
            u"[\\u0561\\u0563\\u0566\\u0567\\u056c\\u0570\\u0575\\u0578\\u057d\\u0582\\u0585\\u0581\\u0559]",
            {"am"});
        // а ы с ԁ е ԍ һ і ю ј ӏ о р ԗ ԛ ѕ ԝ х у ъ ь ҽ п г ѵ ѡ. The к is no
        // twin of the k: its arms meet its stem apart, so "курс" reads as
        // Russian, not as Latin.
        add(u"[[:Cyrl:]]",
            u"[\\u0430\\u044b\\u0441\\u0501\\u0435\\u050d\\u04bb\\u0456\\u044e\\u0458\\u04cf\\u043e\\u0440\\u0517"
            u"\\u051b\\u0455\\u051d\\u0445\\u0443\\u044a\\u044c\\u04bd\\u043f\\u0433\\u0475\\u0461]",
            {"bg", "by", "kz", "pyc", "ru", "su", "ua", "uz"});
        // ሀ ሠ ሰ ስ በ ነ ተ ከ ዐ ዕ ዘ ጠ ፐ ꬅ: U w m h n t h o g H m T
        add(u"[[:Ethi:]]",
            u"[\\u1200\\u1220\\u1230\\u1235\\u1260\\u1290\\u1270\\u12a8\\u12d0\\u12d5\\u12d8\\u1320\\u1350\\uab05]",
            {"er", "et"});
        // ი ო ყ ძ ხ ჽ ჿ: o m y d b b o
        add(u"[[:Geor:]]", u"[\\u10d8\\u10dd\\u10e7\\u10eb\\u10ee\\u10fd\\u10ff]", {"ge"});
        // α ι κ ν ρ υ ω η ο τ, without their accents.
        add(u"[[:Grek:]]", u"[\\u03b1\\u03b9\\u03ba\\u03bd\\u03c1\\u03c5\\u03c9\\u03b7\\u03bf\\u03c4]", {"gr"});
        // ד ו ח י ן ס װ ײ ׳ ﬦ: T l n ' l o ll " ' o
        add(u"[[:Hebr:]]", u"[\\u05d3\\u05d5\\u05d7\\u05d9\\u05df\\u05e1\\u05f0\\u05f2\\u05f3\\ufb26]", {"il"});
        // Indic scripts: letters and digits that read as o, l, s, 5 and so on.
        add(u"[[:Beng:]]", u"[\\u09e6\\u09ed]", {});
        add(u"[[:Deva:]]", u"[\\u093d\\u0966\\u0971]", {});
        add(u"[[:Gujr:]]", u"[\\u0aa1\\u0a9f\\u0ae6\\u0ae7]", {});
        add(u"[[:Guru:]]", u"[\\u0a66\\u0a67]", {});
        add(u"[[:Knda:]]", u"[\\u0cbd\\u0ce6\\u0ce7]", {});
        add(u"[[:Mlym:]]", u"[\\u0d1f\\u0d20\\u0d27\\u0d28\\u0d31\\u0d66]", {});
        add(u"[[:Orya:]]", u"[\\u0b20\\u0b66\\u0b6e]", {});
        add(u"[[:Taml:]]", u"[\\u0b9f\\u0baa\\u0be6]", {});
        add(u"[[:Telu:]]", u"[\\u0c66\\u0c67]", {});
        // Myanmar letters and digits, Shan digits among them: o n c m u o 0 J
        add(u"[[:Mymr:]]",
            u"[\\u1001\\u1002\\u1004\\u1011\\u1015\\u101d\\u1040\\u1042\\u1054\\u105c\\u1090\\u1091\\u1095\\u1096"
            u"\\u1097]",
            {"mm"});
        // Thai as the fonts of this desktop draw it: n u บ w s ห l ll o ด a ป ฟ ม.
        add(u"[[:Thai:]]",
            u"[\\u0e17\\u0e19\\u0e1a\\u0e1e\\u0e23\\u0e2b\\u0e40\\u0e41\\u0e50\\u0e14\\u0e25\\u0e1b\\u0e1f\\u0e21]",
            {"th"});
        return made;
    }();
    return scripts;
}

bool isWholeScriptLookalike(const WholeScript &script, const icu::UnicodeString &label)
{
    icu::UnicodeSet ofScript;
    for (int32_t i = 0; i < label.length(); i = label.moveIndex32(i, 1)) {
        const UChar32 c = label.char32At(i);
        if (script.letters.contains(c))
            ofScript.add(c);
    }
    return !ofScript.isEmpty() && script.readAsLatin.containsAll(ofScript);
}

bool isAtHome(const WholeScript &script, const TopLevel &topLevel)
{
    if (script.letters.containsSome(topLevel.letters))
        return true;
    for (const char *name : script.home) {
        if (topLevel.ascii == QLatin1String(name))
            return true;
    }
    return false;
}

// Letters that read as digits: θ for 0; २ ২ ੨ ૨ ೩ ೭ շ for 2; з ҙ ӡ उ ও ਤ ੩
// ૩ ౩ ဒ ვ პ for 3; ੜ კ ੫ 丩 ㄐ for 4 and 5; ճ for 6; ৪ ੪ ୫ for 8; ૭ ୨ ౨ for
// 9. ICU's confusables add the other letters it reads as a digit (the
// Cyrillic б as a 6); digits of other systems are digits of their own,
// judged by the mixing of numbering systems.
bool isDigitLookalike(UChar32 c, const USpoofChecker *checker)
{
    static const icu::UnicodeSet lookalikes = frozenSet(
        u"[\\u03b8\\u0968\\u09e8\\u0a68\\u0ae8\\u0ce9\\u0ced\\u0577\\u0437\\u0499\\u04e1\\u0909\\u0993\\u0a24"
        u"\\u0a69\\u0ae9\\u0c69\\u1012\\u10d5\\u10de\\u0a5c\\u10d9\\u0a6b\\u4e29\\u3110\\u0573\\u09ea\\u0a6a"
        u"\\u0b6b\\u0aed\\u0b68\\u0c68]");
    static const std::vector<icu::UnicodeString> digitSkeletons = [checker] {
        std::vector<icu::UnicodeString> skeletons;
        for (UChar digit = u'0'; digit <= u'9'; ++digit) {
            UErrorCode status = U_ZERO_ERROR;
            icu::UnicodeString skeleton;
            uspoof_getSkeletonUnicodeString(checker, 0, icu::UnicodeString(digit), skeleton, &status);
            skeletons.push_back(skeleton);
        }
        return skeletons;
    }();
    if (lookalikes.contains(c))
        return true;
    if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString skeleton;
    uspoof_getSkeletonUnicodeString(checker, 0, icu::UnicodeString(c), skeleton, &status);
    for (const icu::UnicodeString &digit : digitSkeletons) {
        if (U_SUCCESS(status) && skeleton == digit)
            return true;
    }
    return false;
}

// Made of ASCII digits and letters that read as digits, one of them at least.
bool readsAsNumber(const icu::UnicodeString &label, const USpoofChecker *checker)
{
    bool lookalike = false;
    for (int32_t i = 0; i < label.length(); i = label.moveIndex32(i, 1)) {
        const UChar32 c = label.char32At(i);
        if (c >= 0x30 && c <= 0x39)
            continue;
        if (!isDigitLookalike(c, checker))
            return false;
        lookalike = true;
    }
    return lookalike;
}

// A middle dot reads as a dot between labels: only Catalan's ela geminada,
// an l·l under .cat, keeps one.
bool hasUnsafeMiddleDot(const icu::UnicodeString &label, const QString &topLevel)
{
    for (int32_t at = label.indexOf(kMiddleDot); at >= 0; at = label.indexOf(kMiddleDot, at + 1)) {
        if (topLevel != QLatin1String("cat") || at == 0 || at + 1 >= label.length() || label.charAt(at - 1) != u'l'
            || label.charAt(at + 1) != u'l')
            return true;
    }
    return false;
}

// The patterns known to mislead, each with the rule it breaks: all of them
// in a label that mixes scripts or holds a kana or accent to judge, the
// slash look-alikes in any label. "Japanese" is a letter whose scripts
// include kana or Han.
struct Pattern {
    Check check;
    const char16_t *expression;
};

constexpr char16_t kSlashLike[] = u"[\\u30ce\\u30f3\\u30bd\\u30be\\u4e36\\u4e40\\u4e41\\u4e3f]";
constexpr char16_t kIdeographsLikeLatin[] =
    u"[\\u4e00\\u3127\\u4e28\\u4e5b\\u4e03\\u4e05\\u5341\\u3007\\u3112\\u311a\\u311f\\u3128\\u3129\\u3108\\u31ba"
    u"\\u31b3\\u5de5\\u31b2\\u8ba0\\u4e01\\u4e8c\\u4e5a]";

const std::vector<Pattern> &patternSources()
{
    static const std::vector<Pattern> sources = {
        // ノ ン ソ ゾ and the strokes 丶 乀 乁 丿 read as slashes unless
        // Japanese stands beside them; at either end of a label, the one
        // neighbour must be Japanese.
        {Check::SlashLike, u"(?:^|[^\\p{scx=kana}\\p{scx=hira}\\p{scx=hani}])SLASH(?:$|[^\\p{scx=kana}\\p{scx=hira}"
                           u"\\p{scx=hani}])"},
        // ヽ ヾ repeat the katakana before them.
        {Check::IterationMark, u"[^\\p{scx=kana}][\\u30fd\\u30fe]|^[\\u30fd\\u30fe]"},
        // へ べ ぺ and ヘ ベ ペ are drawn alike: among letters of the other
        // kana they pass for it.
        {Check::KanaTwin, u"^[\\p{scx=kana}]+[\\u3078-\\u307a][\\p{scx=kana}]+$|^[\\p{scx=hira}]+[\\u30d8-\\u30da]"
                          u"[\\p{scx=hira}]+$|\\p{sc=kana}[\\u3078-\\u307a]|[\\u3078-\\u307a]\\p{sc=kana}"
                          u"|\\p{sc=hira}[\\u30d8-\\u30da]|[\\u30d8-\\u30da]\\p{sc=hira}"},
        // ー lengthens the kana before it; elsewhere it reads as a dash.
        {Check::ProlongedSoundMark, u"[^\\p{scx=kana}\\p{scx=hira}]\\u30fc|^\\u30fc"},
        // ・ beside Latin reads as a dot.
        {Check::KatakanaMiddleDot, u"[a-z]\\u30fb|\\u30fb[a-z]"},
        // 一 ㄧ 丨 乛 七 丅 十 〇 ㄒ ㄚ ㄟ ㄨ ㄩ ㄈ ㆺ ㆳ 工 ㆲ 讠 丁 二 乚 read as
        // Latin letters, digits or punctuation beside anything but CJK.
        {Check::IdeographLikeLatin, u"[^\\p{scx=kana}\\p{scx=hira}\\p{scx=hani}\\p{scx=bopo}]IDEO|IDEO[^\\p{scx=kana}"
                                    u"\\p{scx=hira}\\p{scx=hani}\\p{scx=bopo}]"},
        {Check::AccentOnOtherScript, u"[^\\p{scx=latn}\\p{scx=grek}\\p{scx=cyrl}][\\u0300-\\u0339]"},
        {Check::DotlessIAccent, u"\\u0131[\\u0300-\\u0339]"},
        {Check::KanaVoicingMark, u"[\\u3099\\u309a]"},
        {Check::DotAboveOnDotted, u"[ijl\\u0131]\\u0307"},
    };
    return sources;
}

// The patterns compiled once; a pattern is shared by threads, a matcher is
// made per use.
const std::vector<std::pair<Check, std::unique_ptr<icu::RegexPattern>>> &patterns()
{
    static const auto compiled = [] {
        std::vector<std::pair<Check, std::unique_ptr<icu::RegexPattern>>> made;
        for (const Pattern &source : patternSources()) {
            icu::UnicodeString expression(source.expression);
            expression.findAndReplace(u"SLASH", kSlashLike);
            expression.findAndReplace(u"IDEO", kIdeographsLikeLatin);
            UErrorCode status = U_ZERO_ERROR;
            UParseError error;
            std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(expression, 0, error, status));
            if (U_FAILURE(status))
                pattern.reset();
            made.emplace_back(source.check, std::move(pattern));
        }
        return made;
    }();
    return compiled;
}

// The first pattern the label holds (of those named by `only`, when given);
// Unreadable when a pattern could not be made or run, as nothing can be
// judged without it. A label of one character alone spells no slash.
Check misleadingPattern(const icu::UnicodeString &label, Check only = Check::None)
{
    for (const auto &[check, pattern] : patterns()) {
        if (only != Check::None && check != only)
            continue;
        if (check == Check::SlashLike && label.countChar32() < 2)
            continue;
        if (!pattern)
            return Check::Unreadable;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(label, status));
        if (U_FAILURE(status) || !matcher)
            return Check::Unreadable;
        const bool found = matcher->find(0, status);
        if (U_FAILURE(status))
            return Check::Unreadable;
        if (found)
            return check;
    }
    return Check::None;
}

bool isNeutral(UScriptCode script)
{
    return script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_INVALID_CODE;
}

// A combining mark given twice in a row, or one whose scripts do not include
// the script of the letters before it.
Check misplacedMark(const icu::UnicodeString &label)
{
    UScriptCode lastScript = USCRIPT_INVALID_CODE;
    UChar32 previous = U_SENTINEL;
    for (int32_t i = 0; i < label.length(); i = label.moveIndex32(i, 1)) {
        const UChar32 c = label.char32At(i);
        UErrorCode scriptStatus = U_ZERO_ERROR;
        const UScriptCode script = uscript_getScript(c, &scriptStatus);
        if (u_charType(c) == U_NON_SPACING_MARK) {
            if (c == previous)
                return Check::RepeatedMark;
            UScriptCode scripts[32];
            UErrorCode status = U_ZERO_ERROR;
            const int32_t count = uscript_getScriptExtensions(c, scripts, 32, &status);
            if (U_FAILURE(status))
                return Check::MarkOfOtherScript;
            const bool specific = count > 1 || (count == 1 && !isNeutral(scripts[0]));
            if (specific && lastScript != USCRIPT_INVALID_CODE) {
                bool belongs = false;
                for (int32_t s = 0; s < count; ++s)
                    belongs = belongs || scripts[s] == lastScript;
                if (!belongs)
                    return Check::MarkOfOtherScript;
            }
        }
        if (U_SUCCESS(scriptStatus) && !isNeutral(script))
            lastScript = script;
        previous = c;
    }
    return Check::None;
}

} // namespace

namespace ZEBShownHost {

Check check(const QString &label, const QString &topLevel)
{
    // Longer than any name a person reads as one: nothing to judge it by.
    constexpr qsizetype longest = 1 << 12;
    if (label.size() > longest)
        return Check::Unreadable;
    if (isAscii(label) && !label.startsWith(QLatin1String("xn--"), Qt::CaseInsensitive))
        return Check::None;
    const USpoofChecker *checker = spoofChecker();
    const QString unicode = labelToUnicode(label);
    if (!checker || unicode.isNull())
        return Check::Unreadable; // without ICU's data nothing can be judged: the safe form
    if (isAscii(unicode))
        return Check::None;
    // IDNA has allowed each joiner where it stands; the letters it joins are
    // judged without it.
    icu::UnicodeString letters = unicodeString(unicode);
    letters.findAndReplace(icu::UnicodeString(kZeroWidthNonJoiner), icu::UnicodeString());
    letters.findAndReplace(icu::UnicodeString(kZeroWidthJoiner), icu::UnicodeString());
    if (neverShown().containsSome(letters))
        return Check::NeverShown;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t result = uspoof_check2UnicodeString(checker, letters, nullptr, &status);
    if (U_FAILURE(status) || (result & USPOOF_ALL_CHECKS) != 0)
        return Check::SpoofChecker;

    const TopLevel top = topLevelOf(topLevel);
    // þ reads as b or p and ð as o except where Icelandic and Faroese are
    // written; ə as e except where Azerbaijani is. A label of the one letter
    // alone spells nothing else.
    static const icu::UnicodeSet icelandic = frozenSet(u"[\\u00fe\\u00f0]");
    if (letters.length() > 1 && !isOneOf(top.ascii, {"is", "fo"}) && icelandic.containsSome(letters))
        return Check::OwnTopLevelOnly;
    if (letters.length() > 1 && top.ascii != QLatin1String("az") && letters.indexOf(kSchwa) >= 0)
        return Check::OwnTopLevelOnly;
    if (hasUnsafeMiddleDot(letters, top.ascii))
        return Check::MiddleDot;

    // A label of one script (Chinese, Japanese and Korean each count as one)
    // reads as what it is, unless it could be a Latin word or a number, or
    // holds a kana or an accent the patterns below judge.
    static const icu::UnicodeSet kanaToJudge = frozenSet(u"[\\u3078-\\u307a\\u30d8-\\u30da\\u30fb-\\u30fe]");
    static const icu::UnicodeSet accents = frozenSet(u"[\\u0300-\\u0339]");
    const int32_t level = result & USPOOF_RESTRICTION_LEVEL_MASK;
    if (level == USPOOF_SINGLE_SCRIPT_RESTRICTIVE && kanaToJudge.containsNone(letters)
        && accents.containsNone(letters)) {
        for (const WholeScript &script : wholeScripts()) {
            if (isWholeScriptLookalike(script, letters) && !isAtHome(script, top))
                return Check::WholeScript;
        }
        if (readsAsNumber(letters, checker))
            return Check::DigitLookalike;
        // A kana that reads as a slash between digits or hyphens ("1ノ2")
        // has no Japanese beside it either.
        const Check slash = misleadingPattern(letters, Check::SlashLike);
        return slash != Check::None ? slash : misplacedMark(letters);
    }
    if (readsAsNumber(letters, checker))
        return Check::DigitLookalike;
    // Latin beyond ASCII mixes with no other script: only plain ASCII letters
    // are read apart from the Han, kana or Hangul beside them.
    static const icu::UnicodeSet nonAsciiLatin = frozenSet(u"[[:Latin:]-[a-zA-Z]]");
    static const icu::UnicodeSet latinGreekCyrillic =
        frozenSet(u"[[:Latin:][:Greek:][:Cyrillic:][0-9\\u002e_\\u002d][\\u0300-\\u0339]]");
    if (nonAsciiLatin.containsSome(letters) && !latinGreekCyrillic.containsAll(letters))
        return Check::LatinAccentsMixed;
    const Check pattern = misleadingPattern(letters);
    return pattern != Check::None ? pattern : misplacedMark(letters);
}

bool couldPassForAnother(const QString &label, const QString &topLevel)
{
    return check(label, topLevel) != Check::None;
}

QString shown(const QString &host)
{
    if (host.isEmpty() || (isAscii(host) && !host.contains(QLatin1String("xn--"), Qt::CaseInsensitive)))
        return host;
    const QByteArray ace = QUrl::toAce(host);
    if (ace.isEmpty())
        return host; // not a host at all: the link shows it as it is
    const QByteArrayList labels = ace.split('.');
    qsizetype named = 0;
    for (const QByteArray &label : labels)
        named += label.isEmpty() ? 0 : 1;
    QString topLevel;
    for (qsizetype i = labels.size() - 1; named > 1 && i >= 0 && topLevel.isEmpty(); --i)
        topLevel = QString::fromLatin1(labels.at(i));
    QStringList shownLabels;
    for (const QByteArray &label : labels) {
        const QString asAce = QString::fromLatin1(label);
        const QString unicode = labelToUnicode(asAce);
        shownLabels << (unicode.isNull() || couldPassForAnother(unicode, topLevel) ? asAce : unicode);
    }
    return shownLabels.join(QLatin1Char('.'));
}

} // namespace ZEBShownHost
