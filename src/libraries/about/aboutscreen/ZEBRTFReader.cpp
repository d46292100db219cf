/*
 * Turns RTF bytes into a QTextDocument in a single pass over the input. run() walks the bytes,
 * keeps the formatting of the current group in a GroupState and pushes a copy at an opening brace,
 * so that a closing brace restores what held before. Literal characters pass through emitChar and
 * control words through controlWord; text from both ends up in emitText, which drops it, gathers
 * it as a field instruction or inserts it, depending on the group's destination. The result grows
 * in a scratch document and reaches the caller's document when the outer group closes, so a failed
 * read changes nothing.
 */
#include "libraries/about/aboutscreen/ZEBRTFReader.h"

#include <QTextCursor>
#include <QTextDocumentFragment>

#include <cctype>
#include <QTextDocument>
#include <QVector>

namespace {

// Windows-1252 differs from Latin-1 only in 0x80-0x9F.
const char16_t kCp1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                  0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

QChar fromCp1252(int byte)
{
    // The table covers these 32 bytes, so 0x92 reads entry 18; the other byte values are the same
    // in Unicode.
    if (byte >= 0x80 && byte <= 0x9F)
        return QChar(kCp1252High[byte - 0x80]);
    return QChar(byte);
}

// What happens to the text of a group: insert it, drop it, gather it for linkFrom, or insert it as
// the visible part of a link.
enum class Destination { text, skip, fieldInstruction, fieldResult };

struct GroupState {
    bool bold = false;
    bool italic = false;
    int halfPoints = 24;
    int unicodeSkip = 1;
    Destination destination = Destination::text;
};

class Reader
{
public:
    explicit Reader(const QByteArray &rtf) : m_rtf(rtf) {}

    bool run(QTextDocument *document)
    {
        // The group must start at the first byte; a leading space or line break is refused.
        if (!m_rtf.startsWith("{\\rtf"))
            return false;
        QTextDocument scratch;
        m_cursor = QTextCursor(&scratch);
        QVector<GroupState> stack;
        GroupState state;
        int depth = 0;
        int pendingSkip = 0;
        const int size = int(m_rtf.size());
        for (int i = 0; i < size; ++i) {
            const char c = m_rtf.at(i);
            if (c == '{') {
                stack.append(state);
                ++depth;
                // "{\*\name" marks a destination a reader may ignore.
                if (m_rtf.mid(i + 1, 2) == "\\*")
                    state.destination = Destination::skip;
                // i stays on the brace, so the next turns read \* as a control symbol and then the
                // name. A known word such as fldinst then replaces skip, which is how {\*\fldinst
                // ...} still yields its instruction.
                continue;
            }
            if (c == '}') {
                if (depth == 0)
                    return false;
                // Leaving a field part shows as a difference between the inner and the restored
                // destination. Groups nested in fldinst inherit its destination, so the link is
                // read once, on leaving the outermost of them.
                const GroupState inner = state;
                state = stack.takeLast();
                --depth;
                if (inner.destination == Destination::fieldInstruction && state.destination != Destination::fieldInstruction)
                    m_link = linkFrom(m_instruction);
                if (inner.destination == Destination::fieldResult && state.destination != Destination::fieldResult)
                    m_link.clear();
                if (depth == 0) {
                    // Whatever follows the outer group is not part of the document.
                    finish(document, &scratch);
                    return true;
                }
                continue;
            }
            if (c == '\\') {
                if (i + 1 >= size)
                    return false;
                const char next = m_rtf.at(i + 1);
                if (next == '\\' || next == '{' || next == '}') {
                    emitChar(state, QChar(QLatin1Char(next)), pendingSkip);
                    ++i;
                    continue;
                }
                if (next == '\'') {
                    bool ok = false;
                    const int byte = m_rtf.mid(i + 2, 2).toInt(&ok, 16);
                    if (!ok)
                        return false;
                    emitChar(state, fromCp1252(byte), pendingSkip);
                    // With the backslash at i, the two hex digits sit at i + 2 and i + 3; the
                    // loop's own step then moves past them.
                    i += 3;
                    continue;
                }
                if (next == '~') {
                    emitChar(state, QChar(0x00A0), pendingSkip);
                    ++i;
                    continue;
                }
                if (next == '\n' || next == '\r') {
                    emitText(state, QStringLiteral("\n"), true);
                    ++i;
                    continue;
                }
                if (!std::isalpha(static_cast<unsigned char>(next))) {
                    // Other control symbols (\-, \_, \*, ...) carry no text here.
                    if (next == '_')
                        emitChar(state, QChar(0x2011), pendingSkip);
                    ++i;
                    continue;
                }
                // A control word is letters, an optional signed number and one optional space that
                // belongs to the word. In "\b0 x" the word is "b", the parameter is 0 and k ends
                // on the x, so the space does not become text.
                int j = i + 1;
                while (j < size && std::isalpha(static_cast<unsigned char>(m_rtf.at(j))))
                    ++j;
                const QByteArray word = m_rtf.mid(i + 1, j - i - 1);
                int k = j;
                if (k < size && (m_rtf.at(k) == '-' || std::isdigit(static_cast<unsigned char>(m_rtf.at(k)))))
                    ++k;
                while (k < size && std::isdigit(static_cast<unsigned char>(m_rtf.at(k))))
                    ++k;
                const QByteArray digits = m_rtf.mid(j, k - j);
                bool hasParameter = false;
                const int parameter = digits.toInt(&hasParameter);
                if (k < size && m_rtf.at(k) == ' ')
                    ++k;
                i = k - 1;
                controlWord(word, hasParameter, parameter, state, pendingSkip);
                continue;
            }
            // Raw line breaks only lay out the source; paragraphs come from \par or an escaped
            // line break.
            if (c == '\r' || c == '\n')
                continue;
            emitChar(state, QChar(QLatin1Char(c)), pendingSkip);
        }
        return false; // the outer group never closed
    }

private:
    static QString linkFrom(const QString &instruction)
    {
        const QString trimmed = instruction.trimmed();
        if (!trimmed.startsWith(QLatin1String("HYPERLINK")))
            return {};
        // HYPERLINK "a" has its quotes at 10 and 12 and gives a. Without a pair of quotes,
        // whatever follows the nine-letter keyword is the link.
        const int open = trimmed.indexOf(QLatin1Char('"'));
        const int close = open >= 0 ? trimmed.indexOf(QLatin1Char('"'), open + 1) : -1;
        if (open < 0 || close < 0)
            return trimmed.mid(9).trimmed();
        return trimmed.mid(open + 1, close - open - 1);
    }

    // Applies a control word to the current group; an unknown word falls through the chain without
    // effect. Text produced here goes straight to emitText, so it neither uses up pendingSkip nor
    // is dropped by it.
    void controlWord(const QByteArray &word, bool hasParameter, int parameter, GroupState &state, int &pendingSkip)
    {
        static const QList<QByteArray> skipped = {"fonttbl", "colortbl", "stylesheet", "info", "pict", "header",
                                                  "footer", "listtable", "listoverridetable", "expandedcolortbl",
                                                  "generator", "object", "themedata"};
        if (skipped.contains(word)) {
            // Nested groups inherit skip, so a whole table is dropped up to its closing brace.
            state.destination = Destination::skip;
        } else if (word == "fldinst") {
            state.destination = Destination::fieldInstruction;
            m_instruction.clear();
        } else if (word == "fldrslt") {
            // A field inside a skipped group must not bring its text back.
            if (state.destination != Destination::skip)
                state.destination = Destination::fieldResult;
        } else if (word == "b") {
            // \b and \b1 turn bold on, \b0 turns it off.
            state.bold = !hasParameter || parameter != 0;
        } else if (word == "i") {
            state.italic = !hasParameter || parameter != 0;
        } else if (word == "fs") {
            if (hasParameter && parameter > 0 && parameter <= 3276)
                state.halfPoints = parameter;
        } else if (word == "plain") {
            state.bold = false;
            state.italic = false;
            state.halfPoints = 24;
        } else if (word == "par") {
            emitText(state, QStringLiteral("\n"), true);
        } else if (word == "line") {
            emitText(state, QString(QChar::LineSeparator), false);
        } else if (word == "tab") {
            emitText(state, QStringLiteral("\t"), false);
        } else if (word == "uc") {
            if (hasParameter && parameter >= 0)
                state.unicodeSkip = parameter;
        } else if (word == "u") {
            if (hasParameter) {
                // The parameter is a signed 16-bit number, so high code units arrive negative:
                // -4064 + 65536 gives 61472.
                const char16_t unit = char16_t(parameter < 0 ? parameter + 65536 : parameter);
                emitText(state, QString(QChar(unit)), false);
                pendingSkip = state.unicodeSkip;
            }
        } else if (word == "emdash") {
            emitText(state, QString(QChar(0x2014)), false);
        } else if (word == "endash") {
            emitText(state, QString(QChar(0x2013)), false);
        } else if (word == "bullet") {
            emitText(state, QString(QChar(0x2022)), false);
        } else if (word == "lquote" || word == "rquote") {
            emitText(state, QString(QChar(word == "lquote" ? 0x2018 : 0x2019)), false);
        } else if (word == "ldblquote" || word == "rdblquote") {
            emitText(state, QString(QChar(word == "ldblquote" ? 0x201C : 0x201D)), false);
        }
    }

    // A character of the text; the ones standing in for a \u escape are dropped.
    void emitChar(const GroupState &state, QChar c, int &pendingSkip)
    {
        if (pendingSkip > 0) {
            --pendingSkip;
            return;
        }
        emitText(state, QString(c), false);
    }

    void emitText(const GroupState &state, const QString &text, bool paragraph)
    {
        if (state.destination == Destination::skip)
            return;
        if (state.destination == Destination::fieldInstruction) {
            m_instruction += text;
            return;
        }
        if (paragraph) {
            m_cursor.insertBlock();
            return;
        }
        QTextCharFormat format;
        format.setFontWeight(state.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(state.italic);
        format.setFontPointSize(state.halfPoints / 2.0);
        // A field whose instruction is not a HYPERLINK has an empty link and shows its result as
        // ordinary text.
        if (state.destination == Destination::fieldResult && !m_link.isEmpty()) {
            format.setAnchor(true);
            format.setAnchorHref(m_link);
        }
        m_cursor.insertText(text, format);
    }

    // Replaces the target's content. run() calls this on the one path that returns true.
    void finish(QTextDocument *document, QTextDocument *scratch)
    {
        document->clear();
        QTextCursor target(document);
        target.insertFragment(QTextDocumentFragment(scratch));
    }

    // A reference, not a copy: the bytes must outlive the reader, as they do in read().
    const QByteArray &m_rtf;
    // Writes into the scratch document local to run(), so the emit methods have a target only
    // while run() is working.
    QTextCursor m_cursor;
    QString m_instruction;
    // Set on leaving fldinst and used by emitText inside fldrslt, so it relies on the instruction
    // coming before the result.
    QString m_link;
};

} // namespace

namespace ZEBRTFReader {

bool read(const QByteArray &rtf, QTextDocument *document)
{
    if (!document)
        return false;
    Reader reader(rtf);
    return reader.run(document);
}

} // namespace ZEBRTFReader
