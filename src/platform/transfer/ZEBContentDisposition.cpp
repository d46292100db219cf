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
// not an extended value and leaves the plain name in charge. A space the
// server forgot to encode stays a space, as browsers read it.
bool extendedValue(const QByteArray &value, QString *text)
{
    const QList<QByteArray> parts = value.split('\'');
    if (parts.size() != 3 || !isCharsetName(parts[0]))
        return false;
    for (const char c : parts[2]) {
        if (uchar(c) >= 0x7f || (uchar(c) < 0x20 && c != '\t') || c == '"')
            return false;
    }
    const QByteArray bytes = QByteArray::fromPercentEncoding(parts[2]);
    return !bytes.isEmpty() && converted(parts[0], bytes, text) && !text->isEmpty();
}

// The header's token characters (RFC 9110's tchar).
bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && !QByteArrayView("!#$%&'*+-.^_`|~").contains(c))
            return false;
    }
    return true;
}

// The parts between semicolons, each trimmed. A quote opens a quoted stretch
// wherever it stands (in "foo\"bar;baz\"qux" too), a backslash in one keeps
// the next byte in it, and a semicolon inside one splits nothing. A quote
// left open runs to the end.
QList<QByteArray> partsOutsideQuotes(const QByteArray &text)
{
    QList<QByteArray> parts;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (quoted && c == '\\' && i + 1 < text.size()) {
            current += c;
            current += text.at(++i);
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            parts << current.trimmed();
            current.clear();
            continue;
        }
        current += c;
    }
    parts << current.trimmed();
    return parts;
}

// A value as browsers take it: a quoted string without its quotes and with
// its escapes undone; a value that opens a quote but goes on after the
// closing one ("foo.html".txt) loses only its first quote, the rest being
// part of the name.
QByteArray unquoted(const QByteArray &raw)
{
    if (!raw.startsWith('"'))
        return raw;
    if (raw.size() < 2 || !raw.endsWith('"'))
        return raw.mid(1);
    QByteArray value;
    for (qsizetype i = 1; i + 1 < raw.size(); ++i) {
        if (raw.at(i) == '\\' && i + 2 < raw.size())
            ++i;
        value += raw.at(i);
    }
    return value;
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
    Parsed parsed;
    // The type is the token before the first ";". Anything else there (a
    // parameter, a quoted string) means the header names no type and every
    // part of it is a parameter.
    const qsizetype firstEnd = v.indexOf(';') < 0 ? v.size() : v.indexOf(';');
    const QByteArray first = v.left(firstEnd).trimmed();
    QByteArray parameters = v;
    if (isToken(first)) {
        parsed.type = first.toLower();
        parameters = v.mid(firstEnd);
    }
    bool havePlain = false;
    bool haveExtended = false;
    QString plain;
    QString extended;
    for (const QByteArray &part : partsOutsideQuotes(parameters)) {
        const qsizetype equals = part.indexOf('=');
        // A part with no "=", or a quote before it, is no parameter: what
        // looks like one inside a quoted string is text of that string.
        if (equals <= 0 || part.left(equals).contains('"'))
            continue;
        const QByteArray name = part.left(equals).trimmed().toLower();
        const QByteArray raw = part.mid(equals + 1).trimmed();
        if (name == "filename" && !havePlain) {
            const QByteArray value = unquoted(raw);
            if (!value.isEmpty()) {
                havePlain = true;
                plain = plainValue(value);
            }
        } else if (name == "filename*" && !haveExtended && !raw.contains('"')) {
            haveExtended = extendedValue(raw, &extended);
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
