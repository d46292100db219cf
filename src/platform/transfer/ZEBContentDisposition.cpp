#include "platform/transfer/ZEBContentDisposition.h"

#include <QList>
#include <QStringDecoder>
#include <QUrl>

namespace {

// Splits "a; b=c; d="e;f"" at the semicolons outside quotes.
QList<QByteArray> parameters(const QByteArray &value)
{
    QList<QByteArray> result;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted && c == '\\' && i + 1 < value.size()) {
            current += c;
            current += value[++i];
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            result.append(current.trimmed());
            current.clear();
            continue;
        }
        current += c;
    }
    result.append(current.trimmed());
    return result;
}

QByteArray unquote(const QByteArray &value)
{
    if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"'))
        return value;
    QByteArray result;
    for (qsizetype i = 1; i < value.size() - 1; ++i) {
        if (value[i] == '\\' && i + 1 < value.size() - 1)
            ++i;
        result += value[i];
    }
    return result;
}

QString extendedValue(const QByteArray &value)
{
    // charset'language'percent-encoded
    const qsizetype first = value.indexOf('\'');
    const qsizetype second = first < 0 ? -1 : value.indexOf('\'', first + 1);
    if (second < 0)
        return {};
    const QByteArray charset = value.left(first).toLower();
    const QByteArray bytes = QByteArray::fromPercentEncoding(unquote(value.mid(second + 1)));
    if (charset == "utf-8") {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(bytes);
        return decoder.hasError() ? QString() : text;
    }
    if (charset == "iso-8859-1")
        return QString::fromLatin1(bytes);
    return {};
}

// Servers send UTF-8 here in practice; bytes that are not UTF-8 are the
// ISO-8859-1 the header was defined in (RFC 6266), never replacement marks.
QString plainValue(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QString::fromLatin1(bytes) : text;
}

} // namespace

QString ZEBContentDisposition::filename(const QByteArray &headerValue)
{
    QString plain;
    QString extended;
    const QList<QByteArray> parts = parameters(headerValue);
    for (int i = 1; i < parts.size(); ++i) {
        const qsizetype equals = parts[i].indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray name = parts[i].left(equals).trimmed().toLower();
        const QByteArray value = parts[i].mid(equals + 1).trimmed();
        if (name == "filename*")
            extended = extendedValue(value);
        else if (name == "filename")
            plain = plainValue(unquote(value));
    }
    return extended.isEmpty() ? plain : extended;
}
