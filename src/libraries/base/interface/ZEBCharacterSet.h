#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// A set of Unicode code points kept as the platform's bitmap: one bit per code
// point, 8192 bytes per plane. bitmapRepresentation() gives the basic plane's
// 8192 bytes, then for each further plane that has members one byte with the
// plane's number followed by its 8192 bytes.
class CharacterSet
{
public:
    CharacterSet() = default;
    explicit CharacterSet(const QString &characters);

    static CharacterSet whitespaces();            // tab and the space separators
    static CharacterSet newlines();               // U+000A–000D, U+0085, U+2028, U+2029
    static CharacterSet whitespacesAndNewlines(); // both

    void insert(char32_t codePoint);
    void insert(const CharacterSet &other);
    void remove(char32_t codePoint);
    bool contains(char32_t codePoint) const;
    bool isEmpty() const;

    QByteArray bitmapRepresentation() const;

    // The members in ascending order, read back from the bitmap representation.
    QList<char32_t> codePoints() const;
    // codePoints() as one-character texts, leaving out values that are not
    // Unicode scalars (surrogates, 0x110000 and above).
    QStringList characters() const;

private:
    QMap<int, QByteArray> m_planes; // plane number → 8192 bytes
};

// Characters for tag input, each set built once.
namespace TagCharacters {
// (whitespace and newlines ∪ ";" ∪ ",") without the plain space, in code-point order.
const QStringList &disallowedTagCharacters();
// The token separators of a tag field: "," ∪ newlines ∪ tab.
const CharacterSet &tagTokenizingCharacters();
// Double quote, full stop and backslash.
const CharacterSet &charactersNeedingEscapeInTagPredicates();
const QString &charactersNeedingEscapeInTagPredicatesAsString();
} // namespace TagCharacters
