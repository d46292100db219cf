/*
 * Translates between the type identifiers that rules store and the MIME types of files. One
 * constant table serves both directions. Conformance asks whether a MIME type or one of its
 * ancestors fits an identifier's patterns, while the reverse lookup compares exact names first and
 * media families second. The order of the table therefore decides the reverse lookup's answer, but
 * does not affect conformance.
 */
#include "model/rules/ZEBTypeIdentifiers.h"

#include <QFileInfo>
#include <QMimeDatabase>

#include <utility>

namespace {

struct Entry {
    const char *identifier;
    // The list refers to its strings without owning them. They last as long as the table because
    // it is a constant at namespace scope; an entry put together from a function's temporaries
    // would not have that guarantee.
    std::initializer_list<const char *> mimeTypes; // "family/*" for a whole family, "*" for everything
};

// Specific entries come before the general ones so that the reverse lookup
// finds the most precise identifier first.
const Entry kTable[] = {
    {"public.plain-text", {"text/plain"}},
    {"public.utf8-plain-text", {"text/plain"}},
    {"public.html", {"text/html"}},
    {"public.xml", {"application/xml"}},
    {"public.json", {"application/json"}},
    {"public.comma-separated-values-text", {"text/csv"}},
    {"public.rtf", {"text/rtf"}},
    {"public.shell-script", {"application/x-shellscript"}},
    {"public.python-script", {"text/x-python3", "text/x-python"}},
    {"com.netscape.javascript-source", {"application/javascript"}},
    {"public.png", {"image/png"}},
    {"public.jpeg", {"image/jpeg"}},
    {"public.tiff", {"image/tiff"}},
    {"com.compuserve.gif", {"image/gif"}},
    {"com.microsoft.bmp", {"image/bmp"}},
    {"public.heic", {"image/heic"}},
    {"public.svg-image", {"image/svg+xml"}},
    {"org.webmproject.webp", {"image/webp"}},
    {"public.mpeg-4", {"video/mp4"}},
    {"com.apple.quicktime-movie", {"video/quicktime"}},
    {"public.avi", {"video/x-msvideo"}},
    {"org.matroska.mkv", {"video/x-matroska"}},
    {"public.mp3", {"audio/mpeg"}},
    {"public.mpeg-4-audio", {"audio/mp4"}},
    {"com.microsoft.waveform-audio", {"audio/x-wav"}},
    {"public.aiff-audio", {"audio/x-aiff"}},
    {"org.xiph.flac", {"audio/flac"}},
    {"com.adobe.pdf", {"application/pdf"}},
    {"org.idpf.epub-container", {"application/epub+zip"}},
    {"com.microsoft.word.doc", {"application/msword"}},
    {"org.openxmlformats.wordprocessingml.document",
     {"application/vnd.openxmlformats-officedocument.wordprocessingml.document"}},
    {"com.microsoft.excel.xls", {"application/vnd.ms-excel"}},
    {"org.openxmlformats.spreadsheetml.sheet", {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}},
    {"org.bittorrent.torrent", {"application/x-bittorrent"}},
    {"public.zip-archive", {"application/zip"}},
    {"org.gnu.gnu-zip-archive", {"application/gzip"}},
    {"public.tar-archive", {"application/x-tar"}},
    {"org.7-zip.7-zip-archive", {"application/x-7z-compressed"}},
    {"com.rarlab.rar-archive", {"application/vnd.rar"}},
    {"public.archive",
     {"application/zip", "application/gzip", "application/x-tar", "application/x-bzip2", "application/x-xz",
      "application/x-7z-compressed", "application/vnd.rar", "application/x-compressed-tar", "application/zstd"}},
    {"com.apple.disk-image-udif", {"application/x-apple-diskimage"}},
    {"public.iso-image", {"application/x-cd-image"}},
    {"public.disk-image", {"application/x-apple-diskimage", "application/x-cd-image", "application/x-raw-disk-image"}},
    {"com.apple.application-bundle", {"application/x-desktop"}},
    {"com.apple.application", {"application/x-desktop"}},
    {"public.unix-executable", {"application/x-executable"}},
    {"public.executable", {"application/x-executable", "application/x-sharedlib", "application/x-desktop"}},
    {"public.folder", {"inode/directory"}},
    {"public.directory", {"inode/directory"}},
    {"public.image", {"image/*"}},
    {"public.movie", {"video/*"}},
    {"public.video", {"video/*"}},
    {"public.audio", {"audio/*"}},
    {"public.audiovisual-content", {"video/*", "audio/*"}},
    {"public.text", {"text/plain"}},
    {"public.data", {"*"}},
    {"public.content", {"*"}},
    {"public.item", {"*"}},
};

// The comparison is exact and case-sensitive. The pointer leads into the constant table, so it
// stays valid and must not be deleted.
const Entry *entryFor(const QString &identifier)
{
    for (const Entry &entry : kTable) {
        if (identifier == QLatin1String(entry.identifier))
            return &entry;
    }
    return nullptr;
}

bool matchesPattern(const QMimeType &type, const QString &pattern)
{
    if (pattern == QLatin1String("*"))
        return true;
    if (pattern.endsWith(QLatin1String("/*"))) {
        const QString family = pattern.chopped(1);
        if (type.name().startsWith(family))
            return true;
        // A type filed under another family still counts when one of its ancestors belongs to this
        // one.
        const QStringList ancestors = type.allAncestors();
        return std::any_of(ancestors.begin(), ancestors.end(), [&](const QString &a) { return a.startsWith(family); });
    }
    // This is true for the type itself and for its descendants: "text/csv" derives from
    // "text/plain", so it conforms to "public.plain-text" and "public.text".
    return type.inherits(pattern);
}

} // namespace

namespace ZEBTypeIdentifiers {

bool mimeTypeConformsTo(const QString &mimeType, const QString &typeIdentifier)
{
    if (mimeType.isEmpty() || typeIdentifier.isEmpty())
        return false;
    // The lookup also resolves aliases. A name the database does not know conforms to nothing, not
    // even to "public.data", whose pattern would accept every type.
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    if (!type.isValid())
        return false;
    if (const Entry *entry = entryFor(typeIdentifier)) {
        for (const char *pattern : entry->mimeTypes) {
            if (matchesPattern(type, QLatin1String(pattern)))
                return true;
        }
        // For a listed identifier the table has the last word; the MIME type reading below is for
        // unlisted ones.
        return false;
    }
    // The slash tells a MIME type from a type identifier, so a rule that stores "application/pdf"
    // itself still works.
    if (typeIdentifier.contains(QLatin1Char('/')))
        return type.inherits(typeIdentifier);
    return false;
}

QString mimeTypeOfFile(const QString &path)
{
    return QMimeDatabase().mimeTypeForFile(path).name();
}

QString identifierForMimeType(const QString &mimeType)
{
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    // An alias is replaced by the database's main name, which is the one the table is searched
    // for. An unknown name is kept as it is, because its family may still give an answer below.
    const QString name = type.isValid() ? type.name() : mimeType;
    // The whole table is searched for the exact name before families are tried. "application/zip"
    // gives "public.zip-archive", as that entry stands before "public.archive"; "application/zstd"
    // is listed just in the latter and gives "public.archive". Moving entries changes such
    // answers.
    for (const Entry &entry : kTable) {
        for (const char *pattern : entry.mimeTypes) {
            if (name == QLatin1String(pattern))
                return QLatin1String(entry.identifier);
        }
    }
    const QString family = name.section(QLatin1Char('/'), 0, 0) + QStringLiteral("/*");
    for (const Entry &entry : kTable) {
        for (const char *pattern : entry.mimeTypes) {
            if (family == QLatin1String(pattern))
                return QLatin1String(entry.identifier);
        }
    }
    if (name.startsWith(QLatin1String("text/")))
        return QStringLiteral("public.text");
    // Everything else ends here, including an empty name.
    return QStringLiteral("public.data");
}

QString typeIdentifierOfFile(const QString &path)
{
    // A file whose type cannot be determined is reported by the MIME database as
    // "application/octet-stream", which has no entry or family in the table and so becomes
    // "public.data".
    return identifierForMimeType(mimeTypeOfFile(path));
}

QString mimeTypeForIdentifier(const QString &typeIdentifier)
{
    if (const Entry *entry = entryFor(typeIdentifier)) {
        for (const char *pattern : entry->mimeTypes) {
            // Patterns with a star name no single type and are passed over, so "public.image"
            // yields an empty string. With several concrete types the first one counts:
            // "public.python-script" gives "text/x-python3".
            if (!QByteArrayView(pattern).endsWith('*'))
                return QLatin1String(pattern);
        }
    }
    return QString();
}

} // namespace ZEBTypeIdentifiers
