#include "platform/files/ZEBReadableText.h"

#include <QStringView>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <vector>

namespace {

constexpr char32_t kZeroWidthNonJoiner = 0x200c;
constexpr char32_t kZeroWidthJoiner = 0x200d;
constexpr uint8_t kViramaCombiningClass = 9;

bool isJoiner(char32_t c)
{
    return c == kZeroWidthNonJoiner || c == kZeroWidthJoiner;
}

bool isSurrogate(char32_t c)
{
    return c >= 0xd800 && c <= 0xdfff;
}

bool isSeparator(char32_t c)
{
    const int8_t type = u_charType(UChar32(c));
    return type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Draws nothing of its own, or changes how the text around it reads.
bool isHidden(char32_t c)
{
    const int8_t type = u_charType(UChar32(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_SURROGATE
        || u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)
        || u_hasBinaryProperty(UChar32(c), UCHAR_BIDI_CONTROL);
}

UJoiningType joiningType(char32_t c)
{
    return UJoiningType(u_getIntPropertyValue(UChar32(c), UCHAR_JOINING_TYPE));
}

bool hasProperty(char32_t c, UProperty property)
{
    return u_hasBinaryProperty(UChar32(c), property);
}

struct CodePoint {
    char32_t value;
    QStringView units;
};

// Code points of text; an unpaired half of a character is one of its own.
std::vector<CodePoint> codePoints(const QString &text)
{
    std::vector<CodePoint> points;
    points.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            points.push_back({QChar::surrogateToUcs4(c, text.at(i + 1)), QStringView(text).mid(i, 2)});
            ++i;
            continue;
        }
        points.push_back({char32_t(c.unicode()), QStringView(text).mid(i, 1)});
    }
    return points;
}

// Whether a joiner between what is kept so far and what follows changes how
// the text is drawn: after a virama it picks the half or explicit form of a
// consonant (the IDNA rule for both joiners); between letters that join
// (Joining_Type left or dual before, right or dual after, transparent marks
// between) it breaks or forces the join; between two pictographs of an emoji
// sequence it makes one picture of them.
bool joinerCounts(char32_t joiner, const std::vector<char32_t> &kept, const std::vector<CodePoint> &points,
                  size_t at)
{
    if (kept.empty() || isJoiner(kept.back()))
        return false;
    if (u_getCombiningClass(UChar32(kept.back())) == kViramaCombiningClass)
        return true;
    if (at + 1 >= points.size() || isHidden(points[at + 1].value))
        return false;

    auto before = kept.rbegin();
    while (before != kept.rend() && joiningType(*before) == U_JT_TRANSPARENT)
        ++before;
    size_t after = at + 1;
    while (after < points.size() && joiningType(points[after].value) == U_JT_TRANSPARENT)
        ++after;
    if (before != kept.rend() && after < points.size()) {
        const UJoiningType left = joiningType(*before);
        const UJoiningType right = joiningType(points[after].value);
        if ((left == U_JT_LEFT_JOINING || left == U_JT_DUAL_JOINING)
            && (right == U_JT_RIGHT_JOINING || right == U_JT_DUAL_JOINING))
            return true;
    }

    if (joiner != kZeroWidthJoiner)
        return false;
    auto picture = kept.rbegin();
    while (picture != kept.rend()
           && (hasProperty(*picture, UCHAR_EMOJI_MODIFIER) || hasProperty(*picture, UCHAR_VARIATION_SELECTOR)))
        ++picture;
    return picture != kept.rend() && hasProperty(*picture, UCHAR_EXTENDED_PICTOGRAPHIC)
        && hasProperty(points[at + 1].value, UCHAR_EXTENDED_PICTOGRAPHIC);
}

constexpr char32_t kFirstTag = 0xe0020;
constexpr char32_t kCancelTag = 0xe007f;

bool isTag(char32_t c)
{
    return c >= kFirstTag && c <= kCancelTag;
}

// Where the tag characters from `at` end when they finish the emoji kept
// before them as one of the emoji Unicode names (a subdivision's flag: the
// black flag, the tags of "gbeng", the cancel tag); 0 when they do not, and
// they are left out. Tags that name no emoji read as nothing and can carry
// a hidden text.
size_t tagSequenceEnd(const std::vector<char32_t> &kept, const std::vector<CodePoint> &points, size_t at)
{
    if (kept.empty() || !hasProperty(kept.back(), UCHAR_EMOJI))
        return 0;
    size_t end = at;
    while (end < points.size() && isTag(points[end].value) && points[end].value != kCancelTag)
        ++end;
    if (end == at || end >= points.size() || points[end].value != kCancelTag)
        return 0;
    ++end;
    const char32_t base = kept.back();
    QString sequence = QString::fromUcs4(&base, 1);
    for (size_t i = at; i < end; ++i)
        sequence.append(points[i].units);
    const bool emoji = u_stringHasBinaryProperty(reinterpret_cast<const UChar *>(sequence.utf16()),
                                                 int32_t(sequence.size()), UCHAR_RGI_EMOJI_TAG_SEQUENCE);
    return emoji ? end : 0;
}

// Whether a hidden character that is no joiner belongs to what it follows.
bool belongsToPrevious(char32_t c, const std::vector<char32_t> &kept)
{
    if (kept.empty() || hasProperty(c, UCHAR_BIDI_CONTROL))
        return false;
    const char32_t previous = kept.back();
    const int8_t type = u_charType(UChar32(c));
    const bool selector = hasProperty(c, UCHAR_VARIATION_SELECTOR);
    if (selector
        && (hasProperty(previous, UCHAR_EMOJI) || hasProperty(previous, UCHAR_IDEOGRAPHIC)))
        return true;
    if (!selector && type != U_FORMAT_CHAR)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(UChar32(c), &status);
    if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_UNKNOWN)
        return false;
    const int8_t previousType = u_charType(UChar32(previous));
    const bool letter = previousType >= U_UPPERCASE_LETTER && previousType <= U_OTHER_LETTER;
    return letter && uscript_hasScript(UChar32(previous), script);
}

} // namespace

namespace ZEBReadableText {

bool isMisleading(char32_t c)
{
    return isSurrogate(c) || c > 0x10ffff || isSeparator(c) || isHidden(c);
}

QString readable(const QString &text)
{
    bool found = false;
    for (qsizetype i = 0; i < text.size() && !found; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            found = isMisleading(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            found = isMisleading(c.unicode());
        }
    }
    if (!found)
        return text;
    const std::vector<CodePoint> points = codePoints(text);
    QString shown;
    shown.reserve(text.size());
    std::vector<char32_t> kept;
    kept.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const char32_t c = points[i].value;
        if (isSeparator(c)) {
            shown.append(QLatin1Char(' '));
            kept.push_back(U' ');
            continue;
        }
        if (isSurrogate(c))
            continue;
        if (isTag(c)) {
            const size_t end = tagSequenceEnd(kept, points, i);
            for (; i < end; ++i) {
                shown.append(points[i].units);
                kept.push_back(points[i].value);
            }
            if (end > 0)
                --i;
            continue;
        }
        if (isHidden(c)) {
            const bool stays = isJoiner(c) ? joinerCounts(c, kept, points, i) : belongsToPrevious(c, kept);
            if (!stays)
                continue;
        }
        shown.append(points[i].units);
        kept.push_back(c);
    }
    return shown;
}

} // namespace ZEBReadableText
