/*
 * Reads the launch-related keys of a desktop file and turns its Exec value into an argument list.
 * Text passes through two layers in a fixed order: unescapeValue() undoes the string escapes while
 * loading, and splitExecArguments() later undoes the Exec quoting. commandForURLs() then replaces
 * field codes, using ShellContext to quote values that land in a quoted argument. escapeValue()
 * and execArgument() go the other way and must apply the same layers in reverse.
 */
#include "platform/workspace/ZEBDesktopEntry.h"

#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDesktopEntry, "corvane.workspace")

namespace {

// Undoes the escapes every string value of a desktop file may hold.
QString unescapeValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out.append(QLatin1Char(' ')); break;
        case 'n': out.append(QLatin1Char('\n')); break;
        case 't': out.append(QLatin1Char('\t')); break;
        case 'r': out.append(QLatin1Char('\r')); break;
        case '\\': out.append(QLatin1Char('\\')); break;
        default:
            // Unknown escapes keep their backslash, so a sequence such as \" in an Exec value
            // still reaches splitExecArguments(), which gives it its meaning.
            out.append(QLatin1Char('\\'));
            out.append(next);
        }
    }
    return out;
}

QString pathOrURL(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
}

} // namespace

std::optional<ZEBDesktopEntry> ZEBDesktopEntry::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return fromText(QString::fromUtf8(file.readAll()), path);
}

std::optional<ZEBDesktopEntry> ZEBDesktopEntry::fromText(const QString &text, const QString &path)
{
    ZEBDesktopEntry entry;
    entry.m_path = path;
    // sawGroup stays true once the group was met, while inGroup follows the current header. Keys
    // under other groups, such as actions with their own Name and Exec, are thereby skipped.
    bool inGroup = false, sawGroup = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            sawGroup |= inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without '=' as well as lines with an empty key.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        // The split is at the first '=', so "Exec=tool --a=b" keeps "tool --a=b". Trimming comes
        // before unescaping, so a blank written as \s at either end survives. The checks below
        // test for emptiness, so an empty first value leaves room for a later one.
        const QString value = unescapeValue(line.mid(eq + 1).trimmed());
        // The first occurrence counts; localised keys (Name[de]) are not ours to pick.
        if (key == QLatin1String("Type") && entry.m_type.isEmpty())
            entry.m_type = value;
        else if (key == QLatin1String("Name") && entry.m_name.isEmpty())
            entry.m_name = value;
        else if (key == QLatin1String("Exec") && entry.m_exec.isEmpty())
            entry.m_exec = value;
        else if (key == QLatin1String("Icon") && entry.m_icon.isEmpty())
            entry.m_icon = value;
        else if (key == QLatin1String("Path") && entry.m_workingDirectory.isEmpty())
            entry.m_workingDirectory = value;
    }
    // The group header alone is enough for an entry; missing keys stay empty and are left for
    // isApplication() to judge.
    if (!sawGroup)
        return std::nullopt;
    return entry;
}

namespace {

// One argument of an Exec line with, per character, whether it stood inside
// the line's double quotes.
struct ExecArgument {
    QString text;
    // Runs parallel to text: one flag per character, added together with it.
    QList<bool> quoted;
    bool anyQuoted() const { return quoted.contains(true); }
};

// Walks the line once, with quoted telling whether the position is inside double quotes. Quotes
// may begin or end in the middle of an argument: tool "a b"c gives "tool" and "a bc", the last
// character flagged as unquoted. Outside quotes a backslash is an ordinary character.
std::optional<QList<ExecArgument>> splitExecArguments(const QString &exec)
{
    QList<ExecArgument> args;
    ExecArgument current;
    bool inArgument = false, quoted = false;
    auto append = [&](QChar c) {
        current.text.append(c);
        current.quoted.append(quoted);
    };
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\')) {
                if (i + 1 == exec.size())
                    return std::nullopt;
                const QChar next = exec.at(++i);
                // Inside quotes a backslash may precede just these four characters; anything else
                // makes the whole line malformed.
                if (next != QLatin1Char('"') && next != QLatin1Char('`') && next != QLatin1Char('$') &&
                    next != QLatin1Char('\\'))
                    return std::nullopt;
                append(next);
            } else {
                append(c);
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            // Without this check, two blanks in a row would produce an empty argument.
            if (inArgument)
                args.append(current);
            current = {};
            inArgument = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inArgument = true;
        } else {
            append(c);
            inArgument = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inArgument)
        args.append(current);
    return args;
}

// Where a quoted Exec argument would put an inserted value if a shell reads
// it (sh -c "tool %f" is common in hand-made launchers). The line's quoting
// leaves such text to the shell, so a name from outside must be quoted for
// the shell, in the shell's own quoting state at that point.
class ShellContext
{
public:
    // Advances the shell state by one character of the argument's literal text. Characters must
    // come in order, and inserted values are not fed, because quote() returns text that leaves the
    // state as it was.
    void feed(QChar c)
    {
        switch (m_state) {
        // The escaped character is used up without further meaning. In \$( the dollar therefore
        // does not set m_lastWasDollar, and the parenthesis does not count as a substitution.
        case State::Escaped: m_state = State::Plain; return;
        case State::DoubleEscaped: m_state = State::Double; return;
        case State::Single:
            if (c == QLatin1Char('\'')) m_state = State::Plain;
            return;
        case State::Plain:
        case State::Double:
            break;
        }
        // A single quote opens a quoted stretch in plain text but is an ordinary character inside
        // double quotes. m_substitution is not reset, so after a backquote or $( every later value
        // in the same argument is refused.
        const bool plain = m_state == State::Plain;
        if (c == QLatin1Char('\\'))
            m_state = plain ? State::Escaped : State::DoubleEscaped;
        else if (c == QLatin1Char('"'))
            m_state = plain ? State::Double : State::Plain;
        else if (c == QLatin1Char('\'') && plain)
            m_state = State::Single;
        else if (c == QLatin1Char('`') || (c == QLatin1Char('(') && m_lastWasDollar))
            m_substitution = true; // text the shell would parse a second time
        m_lastWasDollar = c == QLatin1Char('$');
    }
    // Keeps a '$' before the value from pairing with a '(' after it.
    void valueInserted() { m_lastWasDollar = false; }

    // The value as the shell must see it to take it as plain text; nothing
    // where no quoting can be trusted (after a backslash, or inside a
    // command substitution whose quoting starts afresh).
    std::optional<QString> quote(const QString &value) const
    {
        if (m_substitution || m_state == State::Escaped || m_state == State::DoubleEscaped)
            return std::nullopt;
        QString escaped = value;
        switch (m_state) {
        case State::Plain:
            // The value brings its own single quotes here: it's becomes 'it'\''s', where the quote
            // is closed, an escaped one added and the quote opened again.
            return QLatin1Char('\'') + escaped.replace(QLatin1Char('\''), QLatin1String("'\\''")) + QLatin1Char('\'');
        case State::Single:
            // The script's own quotes already surround the value, so just the inner ones are
            // rewritten: it's becomes it'\''s.
            return escaped.replace(QLatin1Char('\''), QLatin1String("'\\''"));
        case State::Double: {
            QString out;
            for (QChar c : value) {
                // These four keep a special meaning inside double quotes: a$b becomes a\$b.
                if (c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('$') || c == QLatin1Char('`'))
                    out.append(QLatin1Char('\\'));
                out.append(c);
            }
            return out;
        }
        default:
            return std::nullopt;
        }
    }

private:
    enum class State { Plain, Escaped, Single, Double, DoubleEscaped } m_state = State::Plain;
    bool m_substitution = false;
    bool m_lastWasDollar = false;
};

} // namespace

std::optional<QStringList> ZEBDesktopEntry::splitExec(const QString &exec)
{
    const auto split = splitExecArguments(exec);
    if (!split)
        return std::nullopt;
    QStringList args;
    for (const ExecArgument &arg : *split)
        args.append(arg.text);
    return args;
}

bool ZEBDesktopEntry::acceptsURLs() const
{
    const auto split = splitExecArguments(m_exec);
    if (!split)
        return false;
    for (const ExecArgument &arg : *split) {
        for (qsizetype i = 0; i + 1 < arg.text.size(); ++i) {
            if (arg.text.at(i) != QLatin1Char('%'))
                continue;
            // Stepping over the code keeps "%%f" from being taken for a field code: the first two
            // characters are a literal percent sign, and the f is plain text.
            const QChar code = arg.text.at(++i);
            if (code == QLatin1Char('f') || code == QLatin1Char('F') || code == QLatin1Char('u') ||
                code == QLatin1Char('U'))
                return true;
        }
    }
    return false;
}

QStringList ZEBDesktopEntry::commandForURLs(const QList<QUrl> &urls) const
{
    const auto split = splitExecArguments(m_exec);
    // An empty list is the failure result, so callers must check for it before using the first
    // element.
    if (!split || split->isEmpty())
        return {};
    QStringList argv;
    for (const ExecArgument &arg : *split) {
        const QString &token = arg.text;
        // Shell quoting applies only if some character of the argument was quoted. In an unquoted
        // argument, added quotes would reach the program as part of the file name.
        const bool shellText = arg.anyQuoted();
        if (!shellText && (token == QLatin1String("%F") || token == QLatin1String("%U"))) {
            for (const QUrl &url : urls)
                argv.append(token == QLatin1String("%F") ? pathOrURL(url) : url.toString(QUrl::FullyEncoded));
            continue;
        }
        if (!shellText && token == QLatin1String("%i")) {
            // The one code that becomes two arguments. Inside a longer or quoted argument %i
            // reaches the default case below and expands to nothing.
            if (!m_icon.isEmpty())
                argv << QStringLiteral("--icon") << m_icon;
            continue;
        }
        QString expanded;
        // Starts afresh for each argument, since quoting state does not carry over from one to the
        // next.
        ShellContext shell;
        bool onlyFieldCodes = true, producedText = false;
        for (qsizetype i = 0; i < token.size(); ++i) {
            const QChar c = token.at(i);
            // A percent sign at the end has no code after it and is kept as text.
            if (c != QLatin1Char('%') || i + 1 == token.size()) {
                expanded.append(c);
                shell.feed(c);
                onlyFieldCodes = false;
                continue;
            }
            const QChar code = token.at(++i);
            QString value;
            switch (code.unicode()) {
            case '%':
                expanded.append(QLatin1Char('%'));
                shell.feed(QLatin1Char('%'));
                onlyFieldCodes = false;
                continue;
            // Inside a longer argument there is room for one value, so even %F and %U take just
            // the first URL here.
            case 'f': case 'F': if (!urls.isEmpty()) value = pathOrURL(urls.first()); break;
            case 'u': case 'U': if (!urls.isEmpty()) value = urls.first().toString(QUrl::FullyEncoded); break;
            case 'c': value = m_name; break;
            case 'k': value = m_path; break;
            default: continue; // deprecated and unknown codes expand to nothing
            }
            if (shellText) {
                // With Exec sh -c "tool %f" and the file /tmp/it's, the script becomes tool
                // '/tmp/it'\''s'. Without a URL it becomes tool '', because an empty value is
                // quoted too.
                const std::optional<QString> quoted = shell.quote(value);
                if (!quoted) {
                    qCWarning(lcDesktopEntry).noquote()
                        << "not launching" << (m_path.isEmpty() ? m_name : m_path)
                        << ": its Exec puts a field code where no quoting protects it from the shell:" << m_exec;
                    // Gives up the whole command, as an argument list with the value left out
                    // could do something different.
                    return {};
                }
                value = *quoted;
                shell.valueInserted();
            }
            producedText |= !value.isEmpty();
            expanded.append(value);
        }
        // A field code standing alone with nothing to put in drops the argument.
        if (onlyFieldCodes && !producedText && !shellText)
            continue;
        argv.append(expanded);
    }
    return argv;
}

// Writes the escapes that unescapeValue() reads back: a line break becomes the two characters \n,
// and a backslash is doubled.
QString ZEBDesktopEntry::escapeValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

QString ZEBDesktopEntry::execArgument(const QString &path)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = path.isEmpty();
    for (const QChar c : path)
        needsQuotes |= reserved.contains(c);
    QString argument;
    if (needsQuotes) {
        argument += QLatin1Char('"');
        for (const QChar c : path) {
            // First of two layers: a$b is quoted as "a\$b" here, and escapeValue() then doubles
            // the backslash to give "a\\$b" in the file. Loading and splitting undo the two in the
            // opposite order and return a$b.
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                argument += QLatin1Char('\\');
            argument += c;
        }
        argument += QLatin1Char('"');
    } else {
        argument = path;
    }
    // Field codes start with '%'; a literal one is doubled.
    return escapeValue(argument).replace(QLatin1Char('%'), QLatin1String("%%"));
}
