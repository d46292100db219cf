#pragma once

#include <QStringView>

#include <vector>

// Where the characters a reader sees (grapheme clusters) end, as ICU's
// character rules place them. Qt's own finder may end one between the two
// halves of a character outside the basic plane, and a name cut there holds
// half a character, which no file system or UTF-8 text can keep.
namespace ZEBGraphemeBreaks {

// The offset after each cluster, in order; the last is text.size().
std::vector<qsizetype> ends(QStringView text);

} // namespace ZEBGraphemeBreaks
