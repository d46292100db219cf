#include "platform/updatesecurity/ZEBSafeZipExtractor.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <sys/stat.h>

namespace {

struct ReaderDeleter
{
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriterDeleter
{
    void operator()(archive *a) const { archive_write_free(a); }
};

// Entry names are relative paths without empty, "." or ".." components.
bool nameIsAcceptable(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QChar(0)))
        return false;
    QString trimmed = name;
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed.isEmpty())
        return false;
    for (const QString &part : trimmed.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool copyData(archive *reader, archive *writer)
{
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return true;
        if (status != ARCHIVE_OK)
            return false;
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
            return false;
    }
}

ZEBSafeZipExtractor::Outcome unpack(const QString &zipPath, const QString &root)
{
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    if (!reader || !writer)
        return ZEBSafeZipExtractor::Outcome::CannotOpen;
    if (archive_read_support_format_zip(reader.get()) != ARCHIVE_OK
        || archive_read_open_filename(reader.get(), QFile::encodeName(zipPath).constData(), 65536) != ARCHIVE_OK)
        return ZEBSafeZipExtractor::Outcome::CannotOpen;

    // Our own name checks make every archive name relative; it is then
    // placed under the canonical root, so no component above it is a link.
    // NOABSOLUTEPATHS would refuse that absolute destination, so the checks
    // above stand in for it while NODOTDOT and SYMLINKS guard every write.
    const int flags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT
        | ARCHIVE_EXTRACT_SECURE_SYMLINKS;
    if (archive_write_disk_set_options(writer.get(), flags) != ARCHIVE_OK)
        return ZEBSafeZipExtractor::Outcome::Refused;

    for (;;) {
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return ZEBSafeZipExtractor::Outcome::Refused;
        const char *rawName = archive_entry_pathname(entry);
        if (!rawName)
            return ZEBSafeZipExtractor::Outcome::Refused;
        const QString name = QString::fromUtf8(rawName);
        if (!nameIsAcceptable(name) || archive_entry_hardlink(entry))
            return ZEBSafeZipExtractor::Outcome::Refused;
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char *target = archive_entry_symlink(entry);
            if (!target || !ZEBSafeZipExtractor::linkStaysInside(name, QString::fromUtf8(target)))
                return ZEBSafeZipExtractor::Outcome::Refused;
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return ZEBSafeZipExtractor::Outcome::Refused;
        }
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        archive_entry_set_pathname(entry, QFile::encodeName(root + QLatin1Char('/') + name).constData());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return ZEBSafeZipExtractor::Outcome::Refused;
        if (type == AE_IFREG && archive_entry_size(entry) > 0 && !copyData(reader.get(), writer.get()))
            return ZEBSafeZipExtractor::Outcome::Refused;
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return ZEBSafeZipExtractor::Outcome::Refused;
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return ZEBSafeZipExtractor::Outcome::Refused;
    return ZEBSafeZipExtractor::Outcome::Extracted;
}

} // namespace

bool ZEBSafeZipExtractor::linkStaysInside(const QString &entryPath, const QString &target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')) || target.contains(QChar(0)))
        return false;
    QStringList location = entryPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (location.isEmpty())
        return false;
    location.removeLast(); // the link's own name
    bool pastLeadingUps = false;
    for (const QString &part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (pastLeadingUps || location.isEmpty())
                return false;
            location.removeLast();
            continue;
        }
        pastLeadingUps = true;
    }
    return true;
}

ZEBSafeZipExtractor::Outcome ZEBSafeZipExtractor::extract(const QString &zipPath, const QString &destinationFolder)
{
    QDir(destinationFolder).removeRecursively();
    const QString parent = QFileInfo(destinationFolder).absolutePath();
    const QString canonicalParent = QFileInfo(parent).canonicalFilePath();
    if (canonicalParent.isEmpty())
        return Outcome::Refused;
    const QString root = canonicalParent + QLatin1Char('/') + QFileInfo(destinationFolder).fileName();
    if (::mkdir(QFile::encodeName(root).constData(), 0700) != 0)
        return Outcome::Refused;
    const Outcome outcome = unpack(zipPath, root);
    if (outcome != Outcome::Extracted)
        QDir(root).removeRecursively();
    return outcome;
}
