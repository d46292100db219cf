/*
 * Translates between type identifiers, MIME types and files, and works out which broader types
 * each one conforms to. A fixed table gives the known identifiers with their parents, and Qt's
 * MIME database covers the rest. Lookups by identifier, MIME type or file path lead either to a
 * table entry or to a type named after its MIME type, with conformance gathered from aliases,
 * ancestors and top level. The lookup tables are built once and then only read.
 */
#include "libraries/base/media/ZEBContentType.h"

#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>

namespace {

// Parents must be spelled exactly as the identifiers of other rows, since the walk to broader
// types looks them up by name. An empty string ends the walk.
struct Entry
{
    const char *identifier;
    const char *mime; // preferred MIME type, or nullptr
    const char *parents; // space-separated identifiers
};

// The identifiers hosts and pasteboards use, their MIME types and places.
const Entry kTable[] = {
    {"public.item", nullptr, ""},
    {"public.content", nullptr, ""},
    {"public.data", "application/octet-stream", "public.item"},
    {"public.directory", nullptr, "public.item"},
    {"public.folder", "inode/directory", "public.directory"},
    {"com.apple.package", nullptr, "public.directory"},
    {"com.apple.bundle", nullptr, "public.directory"},
    {"com.apple.application-bundle", nullptr, "com.apple.bundle com.apple.package"},
    {"public.symlink", "inode/symlink", "public.item"},
    {"public.url", "x-scheme-handler/http", "public.data"},
    {"public.file-url", nullptr, "public.url"},
    {"public.text", nullptr, "public.data public.content"},
    {"public.plain-text", "text/plain", "public.text"},
    {"public.utf8-plain-text", "text/plain;charset=utf-8", "public.plain-text"},
    {"public.html", "text/html", "public.text"},
    {"public.rtf", "text/rtf", "public.text"},
    {"com.apple.rtfd", nullptr, "com.apple.package public.composite-content"},
    {"com.apple.flat-rtfd", nullptr, "public.data public.composite-content"},
    {"public.composite-content", nullptr, "public.content"},
    {"com.adobe.pdf", "application/pdf", "public.data public.composite-content"},
    {"public.image", nullptr, "public.data public.content"},
    {"public.jpeg", "image/jpeg", "public.image"},
    {"public.png", "image/png", "public.image"},
    {"public.tiff", "image/tiff", "public.image"},
    {"com.compuserve.gif", "image/gif", "public.image"},
    {"com.microsoft.bmp", "image/bmp", "public.image"},
    {"public.heic", "image/heic", "public.image"},
    {"org.webmproject.webp", "image/webp", "public.image"},
    {"public.svg-image", "image/svg+xml", "public.image"},
    {"public.audiovisual-content", nullptr, "public.data public.content"},
    {"public.movie", nullptr, "public.audiovisual-content"},
    {"public.video", nullptr, "public.movie"},
    {"public.audio", nullptr, "public.audiovisual-content"},
    {"public.mpeg-4", "video/mp4", "public.movie"},
    {"com.apple.quicktime-movie", "video/quicktime", "public.movie"},
    {"public.avi", "video/x-msvideo", "public.movie"},
    {"public.mpeg", "video/mpeg", "public.movie"},
    {"public.3gpp", "video/3gpp", "public.movie"},
    {"org.matroska.mkv", "video/x-matroska", "public.movie"},
    {"org.webmproject.webm", "video/webm", "public.movie"},
    {"public.mp3", "audio/mpeg", "public.audio"},
    {"public.mpeg-4-audio", "audio/mp4", "public.audio"},
    {"com.microsoft.waveform-audio", "audio/x-wav", "public.audio"},
    {"public.aiff-audio", "audio/x-aiff", "public.audio"},
    {"org.xiph.flac", "audio/flac", "public.audio"},
    {"public.archive", nullptr, "public.data"},
    {"public.zip-archive", "application/zip", "public.archive"},
};

struct Tables
{
    // Points into the constant table, which lives as long as the process.
    QHash<QString, const Entry *> byIdentifier;
    QHash<QString, QString> identifierByMime;
};

const Tables &tables()
{
    static const Tables t = [] {
        Tables result;
        for (const Entry &entry : kTable) {
            result.byIdentifier.insert(QString::fromLatin1(entry.identifier), &entry);
            // The first row with a MIME type wins, so the order of rows matters if two ever share
            // one.
            if (entry.mime && !result.identifierByMime.contains(QString::fromLatin1(entry.mime)))
                result.identifierByMime.insert(QString::fromLatin1(entry.mime), QString::fromLatin1(entry.identifier));
        }
        return result;
    }();
    return t;
}

// Walks up through all parents, depth first. The set also serves as the record of visited types,
// so shared parents are walked once and a loop in the table would still end.
// "com.apple.application-bundle" gathers itself, "com.apple.bundle", "public.directory",
// "public.item" and "com.apple.package"; the package's own parent is already there by then.
void addAncestors(const QString &identifier, QSet<QString> &into)
{
    if (into.contains(identifier))
        return;
    into.insert(identifier);
    if (const Entry *entry = tables().byIdentifier.value(identifier)) {
        for (const QString &parent : QString::fromLatin1(entry->parents).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            addAncestors(parent, into);
    }
}

// Where a MIME type without a table entry stands, by its top level.
QString parentForTopLevel(const QString &mimeName)
{
    // Takes the part before the slash, "image" from "image/x-foo". Names under other top levels,
    // such as "application", end as plain data.
    const QString top = mimeName.section(QLatin1Char('/'), 0, 0);
    if (top == QLatin1String("image"))
        return QStringLiteral("public.image");
    if (top == QLatin1String("video"))
        return QStringLiteral("public.movie");
    if (top == QLatin1String("audio"))
        return QStringLiteral("public.audio");
    if (top == QLatin1String("text"))
        return QStringLiteral("public.text");
    if (top == QLatin1String("inode"))
        return QStringLiteral("public.item");
    return QStringLiteral("public.data");
}

} // namespace

std::optional<QString> ZEBContentType::identifierForMimeType(const QString &mimeName)
{
    // The whole string has to match: "text/plain" finds "public.plain-text", while the form with
    // the charset finds "public.utf8-plain-text".
    const auto it = tables().identifierByMime.constFind(mimeName);
    if (it == tables().identifierByMime.constEnd())
        return std::nullopt;
    return *it;
}

// Never fails. An identifier without a table row gets no MIME type and conforms to nothing but
// itself, so callers check the table first or pass an identifier that is in it.
ZEBContentType ZEBContentType::known(const QString &identifier)
{
    ZEBContentType type;
    type.m_identifier = identifier;
    if (const Entry *entry = tables().byIdentifier.value(identifier); entry && entry->mime)
        type.m_mimeType = QString::fromLatin1(entry->mime);
    addAncestors(identifier, type.m_conformsTo);
    return type;
}

std::optional<ZEBContentType> ZEBContentType::fromIdentifier(const QString &identifier)
{
    if (tables().byIdentifier.contains(identifier))
        return known(identifier);
    // Only names with a slash can be MIME types. This keeps unknown dotted identifiers away from
    // the MIME database and gives no type for them.
    if (!identifier.contains(QLatin1Char('/')))
        return std::nullopt;
    const QMimeType mime = QMimeDatabase().mimeTypeForName(identifier);
    if (!mime.isValid())
        return std::nullopt;
    return fromMimeType(mime);
}

std::optional<ZEBContentType> ZEBContentType::fromMimeType(const QMimeType &mime)
{
    if (!mime.isValid())
        return std::nullopt;
    // A table row takes precedence, so a type in the table has the same identifier whether it was
    // reached by name, MIME type or file.
    if (const auto identifier = identifierForMimeType(mime.name()))
        return known(*identifier);
    ZEBContentType type;
    // Without a table row the MIME name stands in as the identifier, and the type conforms to
    // itself as rows of the table do.
    type.m_identifier = mime.name();
    type.m_mimeType = mime.name();
    type.m_conformsTo.insert(mime.name());
    // The MIME parents first (an .mkv's parent is video/...), then the top level.
    QStringList ancestors = mime.allAncestors();
    // The table may list a type under an alias instead of the database's main name. Matching
    // aliases here still connects it to the right identifiers, though the identifier stays the
    // MIME name.
    for (const QString &alias : mime.aliases()) {
        if (const auto identifier = identifierForMimeType(alias))
            addAncestors(*identifier, type.m_conformsTo);
    }
    for (const QString &ancestor : ancestors) {
        // The ancestor's MIME name is kept too, so conformance can be tested by either kind of
        // name.
        type.m_conformsTo.insert(ancestor);
        if (const auto identifier = identifierForMimeType(ancestor))
            addAncestors(*identifier, type.m_conformsTo);
    }
    // Added even when ancestors matched, which gives each type a place in the identifier tree. A
    // "text/x-foo" without relatives still conforms to "public.text", "public.data",
    // "public.content" and "public.item".
    addAncestors(parentForTopLevel(mime.name()), type.m_conformsTo);
    return type;
}

std::optional<ZEBContentType> ZEBContentType::ofFile(const QString &path)
{
    const QFileInfo info(path);
    // A link whose target is gone counts as not existing and gives no type.
    if (!info.exists())
        return std::nullopt;
    // Directories are decided here by suffix alone, without the MIME database. The suffix is
    // case-sensitive, so "Foo.App" is an ordinary folder.
    if (info.isDir()) {
        const QString suffix = info.suffix();
        if (suffix == QLatin1String("app"))
            return known(QStringLiteral("com.apple.application-bundle"));
        if (suffix == QLatin1String("bundle"))
            return known(QStringLiteral("com.apple.bundle"));
        return known(QStringLiteral("public.folder"));
    }
    // Qt falls back to "application/octet-stream" for content it cannot recognise, which the table
    // turns into "public.data".
    return fromMimeType(QMimeDatabase().mimeTypeForFile(info));
}

// This and the getters below name rows of the table, so the direct lookup finds their parents. An
// abstract type such as this one has no MIME type.
ZEBContentType ZEBContentType::image()
{
    return known(QStringLiteral("public.image"));
}

ZEBContentType ZEBContentType::movie()
{
    return known(QStringLiteral("public.movie"));
}

ZEBContentType ZEBContentType::audio()
{
    return known(QStringLiteral("public.audio"));
}

ZEBContentType ZEBContentType::folder()
{
    return known(QStringLiteral("public.folder"));
}

// A package conforms to "public.directory" but not to "public.folder", so a test for folders does
// not match it.
ZEBContentType ZEBContentType::package()
{
    return known(QStringLiteral("com.apple.package"));
}

ZEBContentType ZEBContentType::bundle()
{
    return known(QStringLiteral("com.apple.bundle"));
}
