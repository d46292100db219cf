#include "platform/files/ZEBFileNameSanitizer.h"

#include "platform/files/ZEBGraphemeBreaks.h"
#include "platform/files/ZEBReadableText.h"


namespace {

qsizetype utf8Size(QStringView text)
{
    return text.toUtf8().size();
}

// The longest prefix of `text` that ends on a grapheme boundary and fits.
QString prefixFitting(const QString &text, qsizetype maxBytes)
{
    if (maxBytes <= 0)
        return {};
    qsizetype best = 0;
    qsizetype bytes = 0;
    for (const qsizetype at : ZEBGraphemeBreaks::ends(text)) {
        bytes += utf8Size(QStringView(text).mid(best, at - best));
        if (bytes > maxBytes)
            break;
        best = at;
    }
    if (best > 0)
        return text.left(best);
    // A single grapheme longer than the cap (a base letter with hundreds of
    // combining marks): fall back to whole code points.
    qsizetype at = 0;
    bytes = 0;
    while (at < text.size()) {
        const qsizetype step = text.at(at).isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
        const qsizetype size = utf8Size(QStringView(text).mid(at, step));
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        at += step;
    }
    return text.left(at);
}

bool isDotName(const QString &name)
{
    return name == QLatin1String(".") || name == QLatin1String("..");
}

} // namespace

namespace ZEBFileNameSanitizer {

QString truncatedKeepingExtension(const QString &name, int maxBytes)
{
    if (utf8Size(name) <= maxBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const QString extension = name.mid(dot);
        const QString base = prefixFitting(name.left(dot), maxBytes - utf8Size(extension));
        if (!base.isEmpty())
            return base + extension;
    }
    return prefixFitting(name, maxBytes);
}

QString sanitizedFileName(const QString &name)
{
    // A name on disk reads as it is shown: no control, bidirectional or
    // invisible characters, and no halves of characters, which UTF-8 cannot
    // hold at all.
    QString clean = ZEBReadableText::readable(name);
    clean.replace(QLatin1Char('/'), QLatin1Char('_'));
    // A leading dot hides the file, and in a home folder makes it a
    // configuration file of some program.
    qsizetype dots = 0;
    while (dots < clean.size() && clean.at(dots) == QLatin1Char('.'))
        ++dots;
    clean.remove(0, dots);
    if (isDotName(clean))
        return {};
    clean = truncatedKeepingExtension(clean, MaxNameBytes);
    // Cutting can only shorten the name, but "..x" cut to two bytes is "..".
    return isDotName(clean) ? QString() : clean;
}

} // namespace ZEBFileNameSanitizer
