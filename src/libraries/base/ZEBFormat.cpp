/*
 * Expands a printf-style text against a list of QVariants. format() walks the text once, copies
 * plain characters and gathers each % sequence into a Directive, whose conversion character then
 * picks the helper. Numbers go through QString::asprintf() with a C spec rebuilt by cSpec(), while
 * texts, characters and pointers are padded by pad(). Values are taken in order through one
 * running index, which the value of a positional directive leaves alone.
 */
#include "libraries/base/ZEBFormat.h"

#include <QUrl>

#include <cstdint>

namespace {

struct Directive
{
    QString flags;
    int width = -1;
    bool leftAlign = false;
    int precision = -1;
    QString length;
    QChar conversion;
};

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Counts UTF-16 units and does not shorten: "abc" with width 5 gets two spaces, on the left unless
// leftAlign is set. The fill is spaces even when the flags hold a 0.
QString pad(const QString &text, const Directive &d)
{
    if (d.width < 0 || text.size() >= d.width)
        return text;
    const QString fill(d.width - text.size(), u' ');
    return d.leftAlign ? text + fill : fill + text;
}

// Writes width and precision as plain digits, so a `*` is already resolved and the value is the
// sole variadic argument. The length must match the type the caller passes: "ll" for 64-bit
// integers, empty for a double. Flag "-", width 8, precision 3, "ll" and 'd' give "%-8.3lld".
QByteArray cSpec(const Directive &d, const char *length, char conversion)
{
    QByteArray spec("%");
    for (QChar f : d.flags) {
        // The apostrophe asks for thousands grouping, which would break the fixed number form.
        if (f != u'\'')
            spec.append(char(f.unicode()));
    }
    if (d.width >= 0)
        spec.append(QByteArray::number(d.width));
    if (d.precision >= 0)
        spec.append('.').append(QByteArray::number(d.precision));
    spec.append(length).append(conversion);
    return spec;
}

QString formatSigned(const Directive &d, const QVariant &value)
{
    qint64 v = value.toLongLong();
    // Narrows to the C type that the length names before printing as 64 bits: 300 with hh becomes
    // 44, and 4294967295 without a length becomes -1. Lengths such as l, ll, q or z keep all 64
    // bits.
    if (d.length.isEmpty() || d.length == u"h" || d.length == u"hh") {
        if (d.length == u"hh")
            v = int8_t(v);
        else if (d.length == u"h")
            v = int16_t(v);
        else
            v = int32_t(v);
    }
    return QString::asprintf(cSpec(d, "ll", 'd').constData(), static_cast<long long>(v));
}

QString formatUnsigned(const Directive &d, const QVariant &value)
{
    quint64 v = value.toULongLong();
    // Other sources are read as signed and then reinterpreted, so that -1 turns into all one bits.
    // The narrowing below cuts that to size: %x gives ffffffff and %hhx gives ff.
    if (value.typeId() != QMetaType::ULongLong && value.typeId() != QMetaType::UInt)
        v = quint64(value.toLongLong());
    if (d.length.isEmpty())
        v = uint32_t(v);
    else if (d.length == u"h")
        v = uint16_t(v);
    else if (d.length == u"hh")
        v = uint8_t(v);
    return QString::asprintf(cSpec(d, "ll", char(d.conversion.unicode())).constData(),
                             static_cast<unsigned long long>(v));
}

} // namespace

namespace ZEBFormat {

QString description(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("(null)");
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QUrl:
        return value.toUrl().toString(QUrl::FullyEncoded);
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        break;
    }
    // canConvert() asks about the type, not the value; a type without a text form shows its type
    // name in angle brackets.
    if (value.canConvert<QString>())
        return value.toString();
    return QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName()));
}

QString format(const QString &format, const QVariantList &arguments)
{
    QString out;
    out.reserve(format.size());
    int nextArgument = 0;
    const qsizetype n = format.size();
    // An index outside the list gives an invalid QVariant. The conversions below then print
    // nothing, except %@, which prints "(null)"; a `*` reads it as 0.
    auto argumentAt = [&](int index) -> QVariant {
        return index >= 0 && index < arguments.size() ? arguments.at(index) : QVariant();
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = format.at(i);
        if (c != u'%') {
            out.append(c);
            continue;
        }
        const qsizetype start = i;
        ++i;
        if (i >= n) {
            out.append(u'%');
            break;
        }
        if (format.at(i) == u'%') {
            out.append(u'%');
            continue;
        }
        Directive d;
        int position = -1;
        // Positional argument: digits followed by '$'.
        qsizetype j = i;
        // Looks ahead with j, so that i moves on only when a $ follows. In %2$d the position
        // becomes 1, counted from zero; in %05d there is no $, so the same characters are read
        // again, 0 as a flag and 5 as the width.
        while (j < n && isDigit(format.at(j)))
            ++j;
        if (j > i && j < n && format.at(j) == u'$') {
            position = format.mid(i, j - i).toInt() - 1;
            i = j + 1;
        }
        while (i < n && QStringView(u"-+ #0'").contains(format.at(i))) {
            if (format.at(i) == u'-')
                d.leftAlign = true;
            d.flags.append(format.at(i));
            ++i;
        }
        if (i < n && format.at(i) == u'*') {
            d.width = argumentAt(nextArgument++).toInt();
            // A negative width means left alignment with the absolute value, as in C: -6 gives six
            // columns. Both marks are needed, since pad() reads leftAlign and cSpec() reads the
            // flags.
            if (d.width < 0) {
                d.leftAlign = true;
                d.flags.append(u'-');
                d.width = -d.width;
            }
            ++i;
        } else {
            const qsizetype w = i;
            while (i < n && isDigit(format.at(i)))
                ++i;
            if (i > w)
                d.width = format.mid(w, i - w).toInt();
        }
        if (i < n && format.at(i) == u'.') {
            ++i;
            if (i < n && format.at(i) == u'*') {
                d.precision = std::max(0, argumentAt(nextArgument++).toInt());
                ++i;
            } else {
                const qsizetype p = i;
                while (i < n && isDigit(format.at(i)))
                    ++i;
                // A dot without digits gives precision 0, because toInt() of an empty text is 0.
                d.precision = format.mid(p, i - p).toInt();
            }
        }
        while (i < n && QStringView(u"hlqLzjt").contains(format.at(i))) {
            d.length.append(format.at(i));
            ++i;
        }
        // The text ended inside a directive, so everything from its % on is kept as written.
        if (i >= n) {
            out.append(format.mid(start));
            break;
        }
        d.conversion = format.at(i);
        // Called only from the cases that print a value, so an unknown conversion takes none and
        // later directives keep theirs.
        auto takeArgument = [&]() {
            return position >= 0 ? argumentAt(position) : argumentAt(nextArgument++);
        };
        switch (d.conversion.unicode()) {
        case '@':
        case 's':
        case 'S': {
            const QVariant v = takeArgument();
            if (!v.isValid() && d.conversion != u'@')
                break;
            QString text = d.conversion == u'@' ? description(v) : v.toString();
            // For texts the precision is a maximum length, applied before padding: %5.2s of "abc"
            // gives three spaces and "ab".
            if (d.precision >= 0)
                text.truncate(d.precision);
            out.append(pad(text, d));
            break;
        }
        case 'd':
        case 'i': {
            const QVariant v = takeArgument();
            if (v.isValid())
                out.append(formatSigned(d, v));
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            const QVariant v = takeArgument();
            if (v.isValid())
                out.append(formatUnsigned(d, v));
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            const QVariant v = takeArgument();
            // The length is left out because the value is passed as a double; an L kept from the
            // text would make asprintf() expect a long double.
            if (v.isValid())
                out.append(QString::asprintf(cSpec(d, "", char(d.conversion.unicode())).constData(), v.toDouble()));
            break;
        }
        case 'c':
        case 'C': {
            const QVariant v = takeArgument();
            if (v.isValid()) {
                // A text gives its first code point, so a character made of two UTF-16 units stays
                // whole. Other values are taken as a code point number: 65 gives "A".
                const char32_t code = v.typeId() == QMetaType::QString && !v.toString().isEmpty()
                    ? v.toString().toUcs4().value(0)
                    : char32_t(v.toUInt());
                out.append(pad(QString::fromUcs4(&code, 1), d));
            }
            break;
        }
        case 'p': {
            const QVariant v = takeArgument();
            if (v.isValid())
                out.append(pad(QStringLiteral("0x") + QString::number(v.toULongLong(), 16), d));
            break;
        }
        default:
            // Not a directive: keep the text as written.
            out.append(format.mid(start, i - start + 1));
            break;
        }
    }
    return out;
}

} // namespace ZEBFormat
