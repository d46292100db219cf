/*
 * Counts and cuts text by grapheme clusters, using the end offsets from ZEBGraphemeBreaks::ends();
 * the offset at index n - 1 closes the nth cluster.
 */
#include "libraries/base/ZEBGraphemes.h"

#include "platform/files/ZEBGraphemeBreaks.h"

namespace ZEBGraphemes {

qsizetype count(const QString &text)
{
    return qsizetype(ZEBGraphemeBreaks::ends(text).size());
}

QString prefix(const QString &text, qsizetype n)
{
    if (n <= 0)
        return QString();
    const std::vector<qsizetype> ends = ZEBGraphemeBreaks::ends(text);
    return qsizetype(ends.size()) <= n ? text : text.left(ends[size_t(n - 1)]);
}

} // namespace ZEBGraphemes
