/*
 * Reads the bytes of a string table into a hash in a single forward pass. The bytes are first
 * decoded to text by their byte-order mark; then a Parser walks that text with one position,
 * m_pos, which its helpers share and move. run drives the loop of key, optional value and
 * semicolon, while skipSpace and readString consume the pieces between. A helper that fails leaves
 * its reason in m_message, and fail turns that and the position into the caller's error text.
 */
#include "libraries/base/ZEBStringsFile.h"

#include <QStringDecoder>

namespace {

class Parser
{
public:
    explicit Parser(QString text) : m_text(std::move(text)) {}

    std::optional<QHash<QString, QString>> run(QString *error)
    {
        QHash<QString, QString> table;
        // The result can be ignored here: an unterminated comment leaves m_pos at its start, so
        // the first skipSpace in the loop meets it again and reports it.
        skipSpace();
        bool braced = false;
        if (peek() == u'{') {
            braced = true;
            ++m_pos;
        }
        for (;;) {
            if (!skipSpace())
                return fail(error);
            if (atEnd()) {
                if (braced)
                    return fail(error, QStringLiteral("missing closing brace"));
                break;
            }
            // Tested before a key is read, so an empty table in braces is accepted. After the
            // brace just white space and comments may follow.
            if (braced && peek() == u'}') {
                ++m_pos;
                if (!skipSpace())
                    return fail(error);
                if (!atEnd())
                    return fail(error, QStringLiteral("text after the closing brace"));
                break;
            }
            std::optional<QString> key = readString();
            if (!key)
                return fail(error);
            if (!skipSpace())
                return fail(error);
            // Stays the key's own text when no '=' follows, which gives the shorthand form its
            // value.
            QString value = *key;
            if (peek() == u'=') {
                ++m_pos;
                if (!skipSpace())
                    return fail(error);
                std::optional<QString> v = readString();
                if (!v)
                    return fail(error);
                value = *v;
                if (!skipSpace())
                    return fail(error);
            }
            // At the end of the text peek gives a null character, so a last entry without its
            // semicolon fails here too.
            if (peek() != u';')
                return fail(error, QStringLiteral("expected ';'"));
            ++m_pos;
            // A key that occurs twice keeps its later value, because insert replaces.
            table.insert(*key, value);
        }
        return table;
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    // The null character past the end matches none of the characters run looks for, so run can
    // compare without testing atEnd first.
    QChar peek() const { return atEnd() ? QChar() : m_text.at(m_pos); }

    // Skips white space and comments; false on an unterminated comment.
    bool skipSpace()
    {
        while (!atEnd()) {
            const QChar c = peek();
            if (c.isSpace()) {
                ++m_pos;
            } else if (c == u'/' && m_pos + 1 < m_text.size() && m_text.at(m_pos + 1) == u'*') {
                const qsizetype end = m_text.indexOf(QStringLiteral("*/"), m_pos + 2);
                if (end < 0) {
                    m_message = QStringLiteral("unterminated comment");
                    return false;
                }
                m_pos = end + 2;
            } else if (c == u'/' && m_pos + 1 < m_text.size() && m_text.at(m_pos + 1) == u'/') {
                const qsizetype end = m_text.indexOf(u'\n', m_pos);
                // A line comment on the last line may lack its line break; the position then goes
                // to the end of the text.
                m_pos = end < 0 ? m_text.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    static bool isWordChar(QChar c)
    {
        // Slashes count as word characters, so "a//b" is one word; a comment starts just where
        // skipSpace runs, between pieces.
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'_' || c == u'$' || c == u'+' || c == u'/' || c == u':' || c == u'.' || c == u'-';
    }

    static int hexValue(QChar c)
    {
        if (c >= u'0' && c <= u'9')
            return c.unicode() - '0';
        if (c >= u'a' && c <= u'f')
            return c.unicode() - 'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c.unicode() - 'A' + 10;
        return -1;
    }

    // Returns one quoted string or unquoted word and leaves m_pos behind it. An empty quoted
    // string is a valid result, while an empty word is an error.
    std::optional<QString> readString()
    {
        if (peek() != u'"') {
            const qsizetype start = m_pos;
            while (!atEnd() && isWordChar(peek()))
                ++m_pos;
            if (m_pos == start) {
                m_message = QStringLiteral("expected a string");
                return std::nullopt;
            }
            return m_text.mid(start, m_pos - start);
        }
        ++m_pos;
        QString out;
        while (!atEnd()) {
            QChar c = m_text.at(m_pos++);
            if (c == u'"')
                return out;
            if (c != u'\\') {
                out.append(c);
                continue;
            }
            if (atEnd())
                break;
            c = m_text.at(m_pos++);
            switch (c.unicode()) {
            case 'n': out.append(u'\n'); break;
            case 't': out.append(u'\t'); break;
            case 'r': out.append(u'\r'); break;
            case 'a': out.append(u'\a'); break;
            case 'b': out.append(u'\b'); break;
            case 'f': out.append(u'\f'); break;
            case 'v': out.append(u'\v'); break;
            case 'U':
            case 'u': {
                char16_t unit = 0;
                int digits = 0;
                // Takes one to four hex digits and stops at the first other character: \U41 gives
                // 4 * 16 + 1 = 65, an "A". Each escape adds one UTF-16 unit, so a character beyond
                // U+FFFF needs two escapes, one for each surrogate.
                while (digits < 4 && !atEnd() && hexValue(peek()) >= 0) {
                    unit = char16_t(unit * 16 + hexValue(peek()));
                    ++m_pos;
                    ++digits;
                }
                if (digits == 0) {
                    m_message = QStringLiteral("\\U without hex digits");
                    return std::nullopt;
                }
                out.append(QChar(unit));
                break;
            }
            default:
                if (c >= u'0' && c <= u'7') {
                    int value = c.unicode() - '0';
                    // At most two more octal digits follow the first: \101 runs 1, 8, 65 and gives
                    // "A". The largest value, \777, is 511 and fits one UTF-16 unit.
                    for (int i = 0; i < 2 && !atEnd() && peek() >= u'0' && peek() <= u'7'; ++i)
                        value = value * 8 + (m_text.at(m_pos++).unicode() - '0');
                    out.append(QChar(char16_t(value)));
                } else {
                    out.append(c);
                }
            }
        }
        m_message = QStringLiteral("unterminated string");
        return std::nullopt;
    }

    std::nullopt_t fail(QString *error, const QString &message = {})
    {
        if (error) {
            // The line is counted up to where reading stopped: the start of an unterminated
            // comment, but the end of the text for an unterminated string.
            const qsizetype line = m_text.left(m_pos).count(u'\n') + 1;
            *error = QStringLiteral("line %1: %2").arg(line).arg(message.isEmpty() ? m_message : message);
        }
        return std::nullopt;
    }

    QString m_text;
    qsizetype m_pos = 0;
    QString m_message;
};

QString decode(const QByteArray &contents)
{
    // The mark is cut off before decoding so that it does not become part of the text. Without a
    // mark the bytes are read as UTF-8.
    if (contents.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(contents.mid(2));
    if (contents.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE).decode(contents.mid(2));
    if (contents.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(contents.mid(3));
    return QString::fromUtf8(contents);
}

} // namespace

namespace ZEBStringsFile {

std::optional<QHash<QString, QString>> parse(const QByteArray &contents, QString *error)
{
    return Parser(decode(contents)).run(error);
}

} // namespace ZEBStringsFile
