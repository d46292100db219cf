#include "platform/workspace/ZEBDesktopEntry.h"

#include <QFile>

namespace {

// Undoes the escapes every string value of a desktop file may hold.
QString unescapeValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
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
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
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
    if (!sawGroup)
        return std::nullopt;
    return entry;
}

std::optional<QStringList> ZEBDesktopEntry::splitExec(const QString &exec)
{
    QStringList args;
    QString current;
    bool inArgument = false, quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\')) {
                if (i + 1 == exec.size())
                    return std::nullopt;
                const QChar next = exec.at(++i);
                if (next != QLatin1Char('"') && next != QLatin1Char('`') && next != QLatin1Char('$') &&
                    next != QLatin1Char('\\'))
                    return std::nullopt;
                current.append(next);
            } else {
                current.append(c);
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArgument)
                args.append(current);
            current.clear();
            inArgument = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inArgument = true;
        } else {
            current.append(c);
            inArgument = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inArgument)
        args.append(current);
    return args;
}

QStringList ZEBDesktopEntry::commandForURLs(const QList<QUrl> &urls) const
{
    const std::optional<QStringList> split = splitExec(m_exec);
    if (!split || split->isEmpty())
        return {};
    QStringList argv;
    for (const QString &token : *split) {
        if (token == QLatin1String("%F") || token == QLatin1String("%U")) {
            for (const QUrl &url : urls)
                argv.append(token == QLatin1String("%F") ? pathOrURL(url) : url.toString(QUrl::FullyEncoded));
            continue;
        }
        if (token == QLatin1String("%i")) {
            if (!m_icon.isEmpty())
                argv << QStringLiteral("--icon") << m_icon;
            continue;
        }
        QString expanded;
        bool onlyFieldCodes = true, producedText = false;
        for (qsizetype i = 0; i < token.size(); ++i) {
            const QChar c = token.at(i);
            if (c != QLatin1Char('%') || i + 1 == token.size()) {
                expanded.append(c);
                onlyFieldCodes = false;
                continue;
            }
            const QChar code = token.at(++i);
            QString value;
            switch (code.unicode()) {
            case '%': value = QStringLiteral("%"); onlyFieldCodes = false; break;
            case 'f': case 'F': if (!urls.isEmpty()) value = pathOrURL(urls.first()); break;
            case 'u': case 'U': if (!urls.isEmpty()) value = urls.first().toString(QUrl::FullyEncoded); break;
            case 'c': value = m_name; break;
            case 'k': value = m_path; break;
            default: break; // deprecated and unknown codes expand to nothing
            }
            producedText |= !value.isEmpty();
            expanded.append(value);
        }
        // A field code standing alone with nothing to put in drops the argument.
        if (onlyFieldCodes && !producedText)
            continue;
        argv.append(expanded);
    }
    return argv;
}
