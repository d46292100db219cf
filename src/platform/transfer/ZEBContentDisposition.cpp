#include "platform/transfer/ZEBContentDisposition.h"

#include <QList>
#include <QStringDecoder>

#include <unicode/ucnv.h>

#include <climits>
#include <memory>

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

// The characters a charset name may hold (RFC 8187's mime-charsetc). Anything
// else, such as the commas of ICU's converter options, is not a charset.
bool isCharsetName(const QByteArray &name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && !QByteArrayView("!#$%&+-^_`{}~").contains(c))
            return false;
    }
    return true;
}

// Bytes in the named character set, converted by ICU; false when ICU does not
// know the set or the bytes are not valid in it (never replacement marks).
bool converted(const QByteArray &charset, const QByteArray &bytes, QString *text)
{
    if (bytes.size() >= INT_MAX / 2)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(charset.constData(), &status), &ucnv_close);
    if (U_FAILURE(status) || !converter)
        return false;
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return false;
    const int32_t length = ucnv_toUChars(converter.get(), nullptr, 0, bytes.constData(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR)
        return false;
    QString result(length, Qt::Uninitialized);
    status = U_ZERO_ERROR;
    ucnv_toUChars(converter.get(), reinterpret_cast<UChar *>(result.data()), length, bytes.constData(),
                  int32_t(bytes.size()), &status);
    if (U_FAILURE(status))
        return false;
    *text = result;
    return true;
}

// charset'language'percent-encoded, unquoted and all ASCII; anything else is
// not an extended value and leaves the plain name in charge.
bool extendedValue(const QByteArray &value, QString *text)
{
    const QList<QByteArray> parts = value.split('\'');
    if (parts.size() != 3 || !isCharsetName(parts[0]))
        return false;
    for (const char c : parts[2]) {
        if (uchar(c) >= 0x80 || uchar(c) <= 0x20 || c == '"')
            return false;
    }
    const QByteArray bytes = QByteArray::fromPercentEncoding(parts[2]);
    return !bytes.isEmpty() && converted(parts[0], bytes, text) && !text->isEmpty();
}

// Servers send UTF-8 here in practice; bytes that are not UTF-8 are the
// ISO-8859-1 the header was defined in, never replacement marks.
QString plainValue(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QString::fromLatin1(bytes) : text;
}

} // namespace

QByteArray ZEBContentDisposition::unfolded(const QByteArray &headerValue)
{
    // A run of spaces, tabs and line breaks that holds a break and ends in a
    // space or tab is a fold: it becomes one space. Any other run stays.
    QByteArray result;
    result.reserve(headerValue.size());
    const qsizetype n = headerValue.size();
    for (qsizetype i = 0; i < n;) {
        const char c = headerValue.at(i);
        if (!isSpace(c) && c != '\r' && c != '\n') {
            result += c;
            ++i;
            continue;
        }
        qsizetype end = i;
        bool hasBreak = false;
        while (end < n && (isSpace(headerValue.at(end)) || headerValue.at(end) == '\r' || headerValue.at(end) == '\n')) {
            hasBreak = hasBreak || !isSpace(headerValue.at(end));
            ++end;
        }
        if (hasBreak && isSpace(headerValue.at(end - 1)))
            result += ' ';
        else
            result += headerValue.mid(i, end - i);
        i = end;
    }
    return result;
}

ZEBContentDisposition::Parsed ZEBContentDisposition::parse(const QByteArray &headerValue)
{
    const QByteArray v = unfolded(headerValue).trimmed();
    const qsizetype n = v.size();
    Parsed parsed;
    qsizetype i = 0;
    // A first part with "=" in it is already a parameter: the header names no type.
    const qsizetype firstEnd = v.indexOf(';') < 0 ? n : v.indexOf(';');
    const QByteArray first = v.left(firstEnd).trimmed();
    if (!first.contains('=')) {
        parsed.type = first.toLower();
        i = firstEnd;
    }
    bool havePlain = false;
    bool haveExtended = false;
    QString plain;
    QString extended;
    while (i < n) {
        while (i < n && (v.at(i) == ';' || isSpace(v.at(i))))
            ++i;
        const qsizetype nameStart = i;
        while (i < n && v.at(i) != '=' && v.at(i) != ';')
            ++i;
        if (i >= n || v.at(i) == ';')
            continue;
        const QByteArray name = v.mid(nameStart, i - nameStart).trimmed().toLower();
        ++i;
        while (i < n && isSpace(v.at(i)))
            ++i;
        QByteArray value;
        const bool quoted = i < n && v.at(i) == '"';
        if (quoted) {
            for (++i; i < n && v.at(i) != '"'; ++i) {
                if (v.at(i) == '\\' && i + 1 < n)
                    ++i;
                value += v.at(i);
            }
            while (i < n && v.at(i) != ';')
                ++i;
        } else {
            const qsizetype valueStart = i;
            while (i < n && v.at(i) != ';')
                ++i;
            value = v.mid(valueStart, i - valueStart).trimmed();
        }
        if (name == "filename" && !havePlain && !value.isEmpty()) {
            havePlain = true;
            plain = plainValue(value);
        } else if (name == "filename*" && !haveExtended && !quoted) {
            haveExtended = extendedValue(value, &extended);
        }
    }
    parsed.filename = haveExtended ? extended : plain;
    return parsed;
}

QString ZEBContentDisposition::filename(const QByteArray &headerValue)
{
    return parse(headerValue).filename;
}

bool ZEBContentDisposition::asksToBeSaved(const QByteArray &headerValue)
{
    const QByteArray type = parse(headerValue).type;
    return !type.isEmpty() && type != "inline";
}
