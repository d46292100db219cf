#include "libraries/base/ZEBShownHost.h"

#include <QByteArrayList>
#include <QStringList>
#include <QUrl>

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>

#include <vector>

namespace {

constexpr UChar32 kZeroWidthNonJoiner = 0x200c;
constexpr UChar32 kZeroWidthJoiner = 0x200d;
constexpr UChar32 kMiddleDot = 0x00b7;
constexpr UChar32 kKatakanaMiddleDot = 0x30fb;
constexpr UChar32 kCombiningDotAbove = 0x0307;
constexpr UChar32 kDotlessI = 0x0131;
constexpr UChar32 kDotlessJ = 0x0237;
constexpr uint8_t kOverlayCombiningClass = 1;

// One checker and one IDNA processor per process, made once before any use:
// ICU allows their const functions from any thread at once. They are never
// closed, so a thread still judging a host while the process ends never
// meets a closed one.
//
// Allowed are the characters recommended for identifiers and those included
// for them; the highly restrictive level lets a label be of one script, or
// Latin with Han and kana, Han with Bopomofo, or Han with Hangul.
const USpoofChecker *spoofChecker()
{
    static const USpoofChecker *const made = [] {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet allowed;
        allowed.addAll(*uspoof_getRecommendedUnicodeSet(&status));
        allowed.addAll(*uspoof_getInclusionUnicodeSet(&status));
        USpoofChecker *checker = uspoof_open(&status);
        uspoof_setAllowedUnicodeSet(checker, &allowed, &status);
        uspoof_setRestrictionLevel(checker, USPOOF_HIGHLY_RESTRICTIVE);
        uspoof_setChecks(checker,
                         USPOOF_RESTRICTION_LEVEL | USPOOF_CHAR_LIMIT | USPOOF_INVISIBLE | USPOOF_MIXED_NUMBERS,
                         &status);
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

bool isAscii(const icu::UnicodeString &text)
{
    for (int32_t i = 0; i < text.length(); ++i) {
        if (text.charAt(i) > 0x7f)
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

UScriptCode scriptOf(UChar32 c)
{
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    return U_SUCCESS(status) ? script : USCRIPT_INVALID_CODE;
}

bool isNeutral(UScriptCode script)
{
    return script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_INVALID_CODE;
}

bool isJapanese(UChar32 c)
{
    return uscript_hasScript(c, USCRIPT_HIRAGANA) || uscript_hasScript(c, USCRIPT_KATAKANA)
        || uscript_hasScript(c, USCRIPT_HAN);
}

bool isCjk(UChar32 c)
{
    return isJapanese(c) || uscript_hasScript(c, USCRIPT_BOPOMOFO);
}

bool isCjkScript(UScriptCode script)
{
    return script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA
        || script == USCRIPT_BOPOMOFO;
}

bool isMark(UChar32 c)
{
    const int8_t type = u_charType(c);
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

// One code point of a label and what it reads as.
struct LabelChar {
    UChar32 value;
    UScriptCode script;
    icu::UnicodeString skeleton;
};

std::vector<LabelChar> labelChars(const icu::UnicodeString &label, const USpoofChecker *checker)
{
    std::vector<LabelChar> chars;
    for (int32_t i = 0; i < label.length(); i = label.moveIndex32(i, 1)) {
        const UChar32 c = label.char32At(i);
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString skeleton;
        uspoof_getSkeletonUnicodeString(checker, 0, icu::UnicodeString(c), skeleton, &status);
        if (U_FAILURE(status))
            skeleton = icu::UnicodeString(c);
        chars.push_back({c, scriptOf(c), skeleton});
    }
    return chars;
}

bool skeletonHolds(const LabelChar &c, const char *what)
{
    for (const char *p = what; *p; ++p) {
        if (c.skeleton.indexOf(UChar(*p)) >= 0)
            return true;
    }
    return false;
}

// Reads as a slash, which in an address splits the host from the path.
bool readsAsSlash(const LabelChar &c)
{
    return skeletonHolds(c, "/\\");
}

// Reads as a character that splits an address into its parts, a dot or a
// middle dot: never shown inside a label. A digit that looks like a dot (the
// Arabic-Indic zero) is a digit of its script, judged with the numbers; the
// two middle dots IDNA allows in context have been judged by it.
bool readsAsDelimiter(const LabelChar &c)
{
    if (c.value == kMiddleDot || c.value == kKatakanaMiddleDot || u_charType(c.value) == U_DECIMAL_DIGIT_NUMBER)
        return false;
    return skeletonHolds(c, "/\\.:?#@%") || c.skeleton.indexOf(UChar(kMiddleDot)) >= 0
        || u_getCombiningClass(c.value) == kOverlayCombiningClass;
}

// A letter of Han, kana or Bopomofo that reads as no letter of those scripts
// (the ideograph zero as a Latin "O", the ideograph one as a dash).
bool cjkReadingAsOther(const LabelChar &c)
{
    if (!isCjk(c.value))
        return false;
    for (int32_t i = 0; i < c.skeleton.length(); i = c.skeleton.moveIndex32(i, 1)) {
        if (isCjkScript(scriptOf(c.skeleton.char32At(i))))
            return false;
    }
    return true;
}

// An extender (a prolonged sound mark, an iteration mark) lengthens or
// repeats the letter before it, so it follows a letter of its own scripts.
bool extenderOutOfPlace(const std::vector<LabelChar> &chars, size_t at)
{
    const UChar32 c = chars[at].value;
    if (!u_hasBinaryProperty(c, UCHAR_EXTENDER) || c == kMiddleDot)
        return false;
    size_t before = at;
    while (before > 0 && chars[before - 1].value == c)
        --before;
    if (before == 0)
        return true;
    UErrorCode status = U_ZERO_ERROR;
    UScriptCode scripts[32];
    const int32_t count = uscript_getScriptExtensions(c, scripts, 32, &status);
    if (U_FAILURE(status))
        return true;
    for (int32_t i = 0; i < count; ++i) {
        if (!isNeutral(scripts[i]) && uscript_hasScript(chars[before - 1].value, scripts[i]))
            return false;
    }
    return true;
}

// The patterns the browsers know to mislead.
bool holdsMisleadingPattern(const std::vector<LabelChar> &chars)
{
    bool nonAsciiLatin = false;
    bool otherScript = false;
    for (size_t i = 0; i < chars.size(); ++i) {
        const LabelChar &c = chars[i];
        const bool first = i == 0;
        const bool last = i + 1 == chars.size();
        nonAsciiLatin = nonAsciiLatin || (c.script == USCRIPT_LATIN && c.value > 0x7f);
        otherScript = otherScript || (!isNeutral(c.script) && c.script != USCRIPT_LATIN);
        if (readsAsSlash(c)) {
            // A kana or ideograph that reads as a slash is read as a letter
            // only beside Japanese.
            if (!isJapanese(c.value))
                return true;
            if ((first || !isJapanese(chars[i - 1].value)) && (last || !isJapanese(chars[i + 1].value)))
                return true;
        } else if (readsAsDelimiter(c)) {
            return true;
        } else if (cjkReadingAsOther(c)) {
            if ((!first && !isCjk(chars[i - 1].value)) || (!last && !isCjk(chars[i + 1].value)))
                return true;
        }
        if (extenderOutOfPlace(chars, i))
            return true;
        if (isMark(c.value) && !first) {
            size_t base = i - 1;
            while (base > 0 && isMark(chars[base].value))
                --base;
            const UChar32 letter = chars[base].value;
            // A kana sound mark left after normalisation sits on a letter it
            // does not voice.
            if (uscript_hasScript(c.value, USCRIPT_HIRAGANA))
                return true;
            // The accents of Latin, Greek and Cyrillic on a letter of another script.
            if (ublock_getCode(c.value) == UBLOCK_COMBINING_DIACRITICAL_MARKS
                && !uscript_hasScript(letter, USCRIPT_LATIN) && !uscript_hasScript(letter, USCRIPT_GREEK)
                && !uscript_hasScript(letter, USCRIPT_CYRILLIC))
                return true;
            // A dot above on a letter that has or had one reads as a plain "i".
            const UChar32 previous = chars[i - 1].value;
            if (previous == kDotlessI || previous == kDotlessJ)
                return true;
            if (c.value == kCombiningDotAbove
                && (u_hasBinaryProperty(previous, UCHAR_SOFT_DOTTED) || previous == U'l'))
                return true;
        }
    }
    // Latin beyond ASCII mixes with no other script: only plain ASCII letters
    // are read apart from the Han, kana or Hangul beside them.
    return nonAsciiLatin && otherScript;
}

// A label otherwise wholly in one kana that holds letters of the other kana
// which read as their counterparts (the hiragana "he" among katakana): it
// reads as a word of one script and is another.
bool holdsKanaTwin(const std::vector<LabelChar> &chars, const USpoofChecker *checker)
{
    // Unicode orders the two kana alike: a hiragana's katakana lies 0x60 on.
    constexpr UChar32 kanaOffset = 0x60;
    size_t hiragana = 0;
    size_t katakana = 0;
    for (const LabelChar &c : chars) {
        hiragana += c.script == USCRIPT_HIRAGANA ? 1 : 0;
        katakana += c.script == USCRIPT_KATAKANA ? 1 : 0;
        if (!isNeutral(c.script) && c.script != USCRIPT_HIRAGANA && c.script != USCRIPT_KATAKANA)
            return false;
    }
    if (hiragana == 0 || katakana == 0)
        return false;
    const UScriptCode fewer = hiragana < katakana ? USCRIPT_HIRAGANA : USCRIPT_KATAKANA;
    const UChar32 offset = fewer == USCRIPT_HIRAGANA ? kanaOffset : -kanaOffset;
    for (const LabelChar &c : chars) {
        if (c.script != fewer)
            continue;
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString twin;
        uspoof_getSkeletonUnicodeString(checker, 0, icu::UnicodeString(c.value + offset), twin, &status);
        if (U_FAILURE(status) || twin != c.skeleton)
            return false;
    }
    return true;
}

// The one script of the label's letters, or none when they mix scripts or
// have none.
UScriptCode scriptOfLabel(const icu::UnicodeString &label)
{
    UScriptCode found = USCRIPT_INVALID_CODE;
    for (int32_t i = 0; i < label.length(); i = label.moveIndex32(i, 1)) {
        const UScriptCode script = scriptOf(label.char32At(i));
        if (isNeutral(script))
            continue;
        if (found != USCRIPT_INVALID_CODE && found != script)
            return USCRIPT_INVALID_CODE;
        found = script;
    }
    return found;
}

// Reads as plain ASCII digits (the Cyrillic "б" as a 6), whatever its script.
bool readsAsNumber(const std::vector<LabelChar> &chars, const USpoofChecker *checker)
{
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
    bool digitLike = false;
    for (const LabelChar &c : chars) {
        if (c.value == U'-')
            continue;
        bool asDigit = false;
        for (const icu::UnicodeString &skeleton : digitSkeletons)
            asDigit = asDigit || c.skeleton == skeleton;
        if (!asDigit)
            return false;
        digitLike = digitLike || c.value > 0x7f;
    }
    return digitLike;
}

// Written wholly in letters that read as Latin ones: each reads as ASCII or
// as a Latin letter some language writes (the Greek kappa as the Latin kra).
bool readsAsLatin(const std::vector<LabelChar> &chars)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeSet *recommended = uspoof_getRecommendedUnicodeSet(&status);
    if (U_FAILURE(status))
        return true;
    for (const LabelChar &c : chars) {
        if (isNeutral(c.script))
            continue;
        for (int32_t i = 0; i < c.skeleton.length(); i = c.skeleton.moveIndex32(i, 1)) {
            const UChar32 shown = c.skeleton.char32At(i);
            const UScriptCode script = scriptOf(shown);
            if (shown <= 0x7f || isNeutral(script))
                continue;
            if (script != USCRIPT_LATIN || !recommended->contains(shown))
                return false;
        }
    }
    return true;
}

} // namespace

namespace ZEBShownHost {

bool couldPassForAnother(const QString &label, const QString &topLevel)
{
    // Longer than any name a person reads as one: nothing to judge it by.
    constexpr qsizetype longest = 1 << 12;
    if (label.size() > longest)
        return true;
    if (isAscii(label))
        return false;
    const USpoofChecker *checker = spoofChecker();
    const QString unicode = labelToUnicode(label);
    if (!checker || unicode.isNull())
        return true; // without ICU's data nothing can be judged: the safe form
    // IDNA has allowed each joiner where it stands; the letters it joins are
    // judged without it.
    icu::UnicodeString letters = unicodeString(unicode);
    letters.findAndReplace(icu::UnicodeString(kZeroWidthNonJoiner), icu::UnicodeString());
    letters.findAndReplace(icu::UnicodeString(kZeroWidthJoiner), icu::UnicodeString());
    UErrorCode status = U_ZERO_ERROR;
    if (uspoof_check2UnicodeString(checker, letters, nullptr, &status) != 0 || U_FAILURE(status))
        return true;
    const std::vector<LabelChar> chars = labelChars(letters, checker);
    if (holdsMisleadingPattern(chars) || holdsKanaTwin(chars, checker) || readsAsNumber(chars, checker))
        return true;
    if (!readsAsLatin(chars))
        return false;
    const UScriptCode script = scriptOfLabel(letters);
    if (script == USCRIPT_LATIN || script == USCRIPT_INVALID_CODE) {
        // Latin letters beyond ASCII that read as ASCII ones pass for an
        // ASCII name under any domain.
        icu::UnicodeString skeleton;
        uspoof_getSkeletonUnicodeString(checker, 0, letters, skeleton, &status);
        return U_FAILURE(status) || isAscii(skeleton);
    }
    // A whole label of another script that reads as Latin is that script's
    // own word only under a top-level domain of the same script.
    const QString top = labelToUnicode(topLevel);
    return top.isEmpty() || scriptOfLabel(unicodeString(top)) != script;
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
