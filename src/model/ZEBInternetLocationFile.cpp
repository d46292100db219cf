/*
 * Extracts the single link from a shortcut file. The file name's ending picks the kind, the bytes
 * are read up to a limit, and linkOfData() hands them to the XML property list reader or to the
 * line reader that the two INI-like kinds share. A malformed structure gives nullopt rather than a
 * partial result, and the link text is passed on without checking that it is a valid URL.
 */
#include "model/ZEBInternetLocationFile.h"

#include "platform/files/ZEBRegularFile.h"

#include <QXmlStreamReader>

namespace ZEBInternetLocationFile {

namespace {

// The text under the key "URL" of the top-level dictionary of an XML property list.
std::optional<QString> linkOfPropertyList(const QByteArray &data)
{
    QXmlStreamReader xml(data);
    // Counts the open elements: plist is 1, its dict 2, and that dictionary's keys and values 3. A
    // "URL" key inside a nested dictionary sits at 4 or deeper and is ignored.
    int depth = 0;
    bool inTopDictionary = false;
    bool nextIsLink = false;
    std::optional<QString> link;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
            // Entities could make the file say something else than it shows.
            if (token == QXmlStreamReader::EntityReference || !xml.entityDeclarations().isEmpty())
                return std::nullopt;
            continue;
        }
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringView name = xml.name();
            if (depth == 1 && name != u"plist")
                return std::nullopt;
            if (depth == 2) {
                if (name != u"dict")
                    return std::nullopt;
                inTopDictionary = true;
                continue;
            }
            if (inTopDictionary && depth == 3) {
                if (name == u"key") {
                    const QString key = xml.readElementText();
                    // readElementText() has already consumed the closing tag, so the EndElement
                    // branch will not see it and the depth must be lowered here. Without this the
                    // next sibling would count as depth 4 and be skipped.
                    --depth;
                    nextIsLink = key == QLatin1String("URL");
                    continue;
                }
                if (nextIsLink) {
                    nextIsLink = false;
                    if (name != u"string")
                        return std::nullopt;
                    // A later "URL" key in the same dictionary replaces an earlier one.
                    link = xml.readElementText();
                    --depth;
                    continue;
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // An error anywhere discards the link, even one read before the broken part.
    if (xml.hasError())
        return std::nullopt;
    return link;
}

// "URL=" in the given group of an INI-like file.
std::optional<QString> linkOfKeyFile(const QByteArray &data, QLatin1String group, bool needsLinkType)
{
    const QString text = QString::fromUtf8(data);
    const QStringList lines = text.split(QLatin1Char('\n'));
    bool inGroup = false;
    bool seenGroup = false;
    std::optional<QString> link;
    std::optional<QString> type;
    for (QString line : lines) {
        // Trimming also removes the carriage return that Windows line ends leave after the split
        // at the newline.
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // An unclosed group header rejects the whole file, even when a link was already found.
            if (!line.endsWith(QLatin1Char(']')))
                return std::nullopt;
            const QString name = line.mid(1, line.size() - 2);
            inGroup = name.compare(group, Qt::CaseInsensitive) == 0;
            seenGroup = seenGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        // Only the first equals sign separates, so "URL=x?a=b" gives the value "x?a=b". A line
        // without one, or with nothing before it, is skipped.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // The first URL in the group wins. Its key must match in case for desktop entries but not
        // for Windows shortcuts.
        if (key.compare(QLatin1String("URL"), needsLinkType ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0 && !link)
            link = value;
        else if (key == QLatin1String("Type") && !type)
            type = value;
    }
    if (!seenGroup)
        return std::nullopt;
    // An absent type compares unequal too, so an entry without a Type line is refused.
    if (needsLinkType && type != QLatin1String("Link"))
        return std::nullopt;
    return link;
}

} // namespace

Kind kindOfFile(const QString &path)
{
    if (path.endsWith(QLatin1String(".webloc"), Qt::CaseInsensitive))
        return Kind::Webloc;
    if (path.endsWith(QLatin1String(".url"), Qt::CaseInsensitive))
        return Kind::WindowsShortcut;
    if (path.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive))
        return Kind::DesktopLink;
    return Kind::None;
}

std::optional<QString> linkOfData(const QByteArray &data, Kind kind)
{
    if (data.size() > maximumSize)
        return std::nullopt;
    std::optional<QString> link;
    switch (kind) {
    case Kind::None:
        return std::nullopt;
    case Kind::Webloc:
        link = linkOfPropertyList(data);
        break;
    case Kind::WindowsShortcut:
        link = linkOfKeyFile(data, QLatin1String("InternetShortcut"), false);
        break;
    case Kind::DesktopLink:
        link = linkOfKeyFile(data, QLatin1String("Desktop Entry"), true);
        break;
    }
    // Trimming serves only this test; the link itself is returned with its surrounding white
    // space.
    if (link && link->trimmed().isEmpty())
        return std::nullopt;
    return link;
}

std::optional<QString> linkOfFile(const QString &path)
{
    const Kind kind = kindOfFile(path);
    if (kind == Kind::None)
        return std::nullopt;
    // One byte more than allowed tells a too-large file without reading it all.
    const std::optional<QByteArray> data = ZEBRegularFile::read(path, maximumSize + 1);
    if (!data)
        return std::nullopt;
    return linkOfData(*data, kind);
}

} // namespace ZEBInternetLocationFile
