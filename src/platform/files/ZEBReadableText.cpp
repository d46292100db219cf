#include "platform/files/ZEBReadableText.h"

#include <QStringView>

#include <vector>

namespace {

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

bool isBidiControl(char32_t c)
{
    return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

bool isSeparator(char32_t c)
{
    return c == 0x2028 || c == 0x2029;
}

bool isJoiner(char32_t c)
{
    return c == 0x200c || c == 0x200d;
}

// Characters that draw nothing of their own: soft hyphen, grapheme joiner,
// Hangul fillers, Khmer inherent vowels, the Mongolian vowel separator, zero
// width space, word joiner and invisible operators, deprecated format
// characters, the byte-order mark, interlinear annotation marks, shorthand
// format controls, musical formatting and tag characters.
bool isInvisible(char32_t c)
{
    return c == 0x00ad || c == 0x034f || c == 0x115f || c == 0x1160 || c == 0x17b4 || c == 0x17b5 || c == 0x180e
        || c == 0x200b || (c >= 0x2060 && c <= 0x2065) || (c >= 0x206a && c <= 0x206f) || c == 0x3164
        || c == 0xfeff || c == 0xffa0 || (c >= 0xfff0 && c <= 0xfffb) || (c >= 0x1bca0 && c <= 0x1bca3)
        || (c >= 0x1d173 && c <= 0x1d17a) || (c >= 0xe0000 && c <= 0xe007f);
}

bool isSurrogate(char32_t c)
{
    return c >= 0xd800 && c <= 0xdfff;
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

// A joiner matters between two characters of scripts that join (Arabic,
// Indic and South-East Asian scripts, Mongolian) or in an emoji sequence;
// anywhere else it only hides a difference.
bool joins(char32_t before, char32_t after)
{
    const auto joinable = [](char32_t c) {
        return (c >= 0x0600 && c <= 0x08ff) || (c >= 0x0900 && c <= 0x0dff) || (c >= 0x0f00 && c <= 0x109f)
            || (c >= 0x1780 && c <= 0x18af) || (c >= 0xa800 && c <= 0xabff) || c == 0xfe0f
            || (c >= 0x2600 && c <= 0x27bf) || (c >= 0x2b00 && c <= 0x2bff) || (c >= 0x1f000 && c <= 0x1faff);
    };
    return joinable(before) && joinable(after);
}

} // namespace

namespace ZEBReadableText {

bool isMisleading(char32_t c)
{
    return isControl(c) || isBidiControl(c) || isSeparator(c) || isJoiner(c) || isInvisible(c) || isSurrogate(c);
}

QString readable(const QString &text)
{
    bool found = false;
    for (const QChar c : text)
        found = found || isMisleading(c.unicode()) || c.isSurrogate();
    if (!found)
        return text;
    const std::vector<CodePoint> points = codePoints(text);
    QString shown;
    shown.reserve(text.size());
    char32_t previous = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const char32_t c = points[i].value;
        if (isSeparator(c)) {
            shown.append(QLatin1Char(' '));
            previous = ' ';
            continue;
        }
        if (isJoiner(c)) {
            size_t next = i + 1;
            while (next < points.size() && isJoiner(points[next].value))
                ++next;
            if (next < points.size() && !isJoiner(previous) && joins(previous, points[next].value)) {
                shown.append(points[i].units);
                previous = c;
            }
            continue;
        }
        if (isMisleading(c))
            continue;
        shown.append(points[i].units);
        previous = c;
    }
    return shown;
}

} // namespace ZEBReadableText
