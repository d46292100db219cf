#include "libraries/base/ZEBGraphemes.h"

#include <QTextBoundaryFinder>

namespace ZEBGraphemes {

qsizetype count(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    while (finder.toNextBoundary() >= 0)
        ++n;
    return n;
}

QString prefix(const QString &text, qsizetype n)
{
    if (n <= 0)
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position = 0;
    while (seen < n) {
        position = finder.toNextBoundary();
        if (position < 0)
            return text;
        ++seen;
    }
    return text.left(position);
}

} // namespace ZEBGraphemes
