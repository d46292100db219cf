/*
 * Stores code points as bits in per-plane byte arrays and builds the tag character sets from them.
 * insert() creates a plane on first use, and the high bits of a code point pick the plane, the low
 * 16 bits the bit within it. Listing goes through the flat bitmap: codePoints() decodes what
 * bitmapRepresentation() writes, so the two must agree on the layout. Set union and characters()
 * build on that listing.
 */
#include "libraries/base/interface/ZEBCharacterSet.h"

namespace {

// A plane has 65536 code points, and 65536 / 8 = 8192.
constexpr int planeBytes = 8192;

} // namespace

CharacterSet::CharacterSet(const QString &characters)
{
    // Converting to UCS-4 first joins surrogate pairs, so a character beyond U+FFFF goes in as one
    // member.
    for (char32_t c : characters.toUcs4())
        insert(c);
}

CharacterSet CharacterSet::whitespaces()
{
    CharacterSet set;
    for (char32_t c : {0x09u, 0x20u, 0xA0u, 0x1680u, 0x202Fu, 0x205Fu, 0x3000u})
        set.insert(c);
    for (char32_t c = 0x2000; c <= 0x200A; ++c)
        set.insert(c);
    return set;
}

CharacterSet CharacterSet::newlines()
{
    CharacterSet set;
    for (char32_t c : {0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x85u, 0x2028u, 0x2029u})
        set.insert(c);
    return set;
}

CharacterSet CharacterSet::whitespacesAndNewlines()
{
    CharacterSet set = whitespaces();
    set.insert(newlines());
    return set;
}

void CharacterSet::insert(char32_t codePoint)
{
    // Values past the last Unicode code point are dropped silently.
    if (codePoint > 0x10FFFF)
        return;
    QByteArray &plane = m_planes[int(codePoint >> 16)];
    if (plane.isEmpty())
        plane = QByteArray(planeBytes, '\0');
    // U+1F600 is in plane 1 with low bits 0xF600 = 62976, which is bit 0 of byte 7872.
    const int bit = int(codePoint & 0xFFFF);
    plane[bit / 8] = char(uchar(plane[bit / 8]) | (1u << (bit % 8)));
}

void CharacterSet::insert(const CharacterSet &other)
{
    // codePoints() returns a separate list, so inserting a set into itself does not disturb the
    // loop.
    for (char32_t c : other.codePoints())
        insert(c);
}

void CharacterSet::remove(char32_t codePoint)
{
    // Removing the last member leaves a plane of zeros in the map, which is why isEmpty() and
    // bitmapRepresentation() look at the bytes and not just at the keys.
    auto it = m_planes.find(int(codePoint >> 16));
    if (it == m_planes.end())
        return;
    const int bit = int(codePoint & 0xFFFF);
    (*it)[bit / 8] = char(uchar(it->at(bit / 8)) & ~(1u << (bit % 8)));
}

bool CharacterSet::contains(char32_t codePoint) const
{
    auto it = m_planes.constFind(int(codePoint >> 16));
    if (it == m_planes.constEnd())
        return false;
    const int bit = int(codePoint & 0xFFFF);
    return uchar(it->at(bit / 8)) & (1u << (bit % 8));
}

bool CharacterSet::isEmpty() const
{
    for (const QByteArray &plane : m_planes) {
        if (plane.count('\0') != plane.size())
            return false;
    }
    return true;
}

QByteArray CharacterSet::bitmapRepresentation() const
{
    // The basic plane is written even when it has no members, so the first plane number is always
    // at offset 8192. The map's key order keeps the further planes ascending.
    QByteArray bitmap = m_planes.value(0, QByteArray(planeBytes, '\0'));
    for (auto it = m_planes.constBegin(); it != m_planes.constEnd(); ++it) {
        if (it.key() == 0 || it->count('\0') == it->size())
            continue;
        bitmap.append(char(it.key()));
        bitmap.append(*it);
    }
    return bitmap;
}

QList<char32_t> CharacterSet::codePoints() const
{
    const QByteArray bitmap = bitmapRepresentation();
    QList<char32_t> result;
    quint32 plane = 0;
    for (qsizetype i = 0; i < bitmap.size(); ++i) {
        // The layout repeats every 8193 bytes: 8192 bytes of bits, then the number of the plane
        // that follows.
        const quint32 k = quint32(i % (planeBytes + 1));
        const uchar value = uchar(bitmap.at(i));
        if (k == planeBytes) {
            plane = quint32(value) * planeBytes;
            continue;
        }
        for (int j = 0; j < 8; ++j) {
            // For plane 1, byte 7872, bit 0 this gives (8192 + 7872) * 8 = 128512, which is
            // U+1F600 again.
            if (value & (1u << j))
                result.append(char32_t((plane + k) * 8 + quint32(j)));
        }
    }
    return result;
}

QStringList CharacterSet::characters() const
{
    QStringList result;
    for (char32_t c : codePoints()) {
        // insert() accepts surrogates, so they have to be left out here.
        if (c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF))
            continue;
        result.append(QString::fromUcs4(&c, 1));
    }
    return result;
}

namespace TagCharacters {

const QStringList &disallowedTagCharacters()
{
    static const QStringList list = [] {
        CharacterSet set = CharacterSet::whitespacesAndNewlines();
        set.insert(U';');
        set.insert(U',');
        // This must follow the union, which brings the plain space in; tags may contain it.
        set.remove(U' ');
        return set.characters();
    }();
    return list;
}

const CharacterSet &tagTokenizingCharacters()
{
    static const CharacterSet set = [] {
        CharacterSet s(QStringLiteral(","));
        s.insert(CharacterSet::newlines());
        // Tab is added alone and not through whitespaces(), so a space does not end a tag.
        s.insert(U'\t');
        return s;
    }();
    return set;
}

const CharacterSet &charactersNeedingEscapeInTagPredicates()
{
    // Built from the string, so the set and the text cannot differ.
    static const CharacterSet set(charactersNeedingEscapeInTagPredicatesAsString());
    return set;
}

const QString &charactersNeedingEscapeInTagPredicatesAsString()
{
    static const QString text = QStringLiteral("\".\\");
    return text;
}

} // namespace TagCharacters
