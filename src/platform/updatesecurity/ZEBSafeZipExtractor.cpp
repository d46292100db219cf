/*
 * Unpacks a zip archive through libarchive into a newly made folder and gives up at the first
 * entry that breaks a rule. extract() clears and creates the folder, has the archive's own
 * directory checked for special file types, and then lets unpack() go through the entries one by
 * one. unpack() checks an entry's name, type and link target before writing it, and counts entries
 * and bytes down from the limits over the whole archive. The helpers just return a failure when
 * something is wrong, since extract() then deletes the folder.
 */
#include "platform/updatesecurity/ZEBSafeZipExtractor.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

namespace {

// The reader and the writer share one libarchive type but are released by different functions, so
// each needs its own deleter.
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
    // A folder's name ends in a slash, so "app/lib/" is tested as "app/lib". Otherwise the split
    // would end in an empty part and the folder would be refused.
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

// Counts what is written against what may be: the sizes an archive declares
// are not trusted, the bytes themselves are.
bool copyData(archive *reader, archive *writer, qint64 &bytesLeft)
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
        // The budget is checked before the write, so a block that would exceed it never reaches
        // the disk. bytesLeft is the caller's variable and keeps running down from one entry to
        // the next.
        if (qint64(size) > bytesLeft)
            return false;
        bytesLeft -= qint64(size);
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
            return false;
    }
}

quint32 le16(const QByteArray &b, qsizetype at)
{
    // char may be signed, so without the quint8 cast a byte of 0x80 or more could widen with its
    // high bits set. The bytes 34 12 (hex) give 0x1234. Callers must make sure that at + 1 lies
    // inside the array.
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8;
}

quint32 le32(const QByteArray &b, qsizetype at)
{
    return le16(b, at) | le16(b, at + 2) << 16;
}

// libarchive's zip reader turns FIFO and device entries into ordinary files,
// so their types are read from the central directory itself: an entry made
// on Unix whose mode names anything but a file, a folder or a link refuses
// the archive. False only for such an entry; an archive without a readable
// directory is left to libarchive to judge.
bool centralDirectoryHasOnlyPlainTypes(const QString &zipPath)
{
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const qint64 size = file.size();
    // The record that ends a zip file has 22 fixed bytes and a comment of at most 65535, so it
    // must begin within this tail.
    const qint64 tailSize = std::min<qint64>(size, 65535 + 22);
    if (tailSize < 22 || !file.seek(size - tailSize))
        return true;
    const QByteArray tail = file.read(tailSize);
    qsizetype eocd = -1;
    // The search runs backwards from the last place where a whole record fits, so the match
    // nearest the end of the file wins and its fixed fields can be read without passing the end of
    // `tail`.
    for (qsizetype at = tail.size() - 22; at >= 0; --at) {
        if (le32(tail, at) == 0x06054b50u) {
            eocd = at;
            break;
        }
    }
    if (eocd < 0)
        return true;
    const quint32 directorySize = le32(tail, eocd + 12);
    const quint32 directoryOffset = le32(tail, eocd + 16);
    // The sum is made in 64 bits, so a large offset and a large size cannot wrap round to a small
    // number and pass.
    if (directoryOffset == 0xFFFFFFFFu || qint64(directoryOffset) + directorySize > size || !file.seek(directoryOffset))
        return true;
    const QByteArray directory = file.read(directorySize);
    qsizetype at = 0;
    // A directory header has 46 fixed bytes, so this condition keeps the field reads below inside
    // the buffer. The walk ends at the first position that holds no header.
    while (at + 46 <= directory.size() && le32(directory, at) == 0x02014b50u) {
        // The high byte names the system the entry was made on, and 3 is Unix. Only then are the
        // upper 16 bits of the attributes read as a Unix mode.
        const quint32 madeOn = le16(directory, at + 4) >> 8;
        const quint32 mode = le32(directory, at + 38) >> 16;
        // The mask keeps the file type alone: 0100644 leaves 0100000, a regular file, while a FIFO
        // leaves 0010000 and is refused. A type of 0 means the mode names none, and it passes.
        const quint32 type = mode & 0170000u;
        if (madeOn == 3 && type != 0 && type != 0100000u && type != 0040000u && type != 0120000u)
            return false;
        // The name, the extra field and the comment follow the fixed part. With a 9-byte name and
        // nothing else the next header is 55 bytes on.
        at += 46 + le16(directory, at + 28) + le16(directory, at + 30) + le16(directory, at + 32);
    }
    return true;
}

ZEBSafeZipExtractor::Result cannotOpen()
{
    return ZEBSafeZipExtractor::Result::failure(ZEBSafeZipExtractor::Failure::CannotOpen,
                                                QStringLiteral("The update cannot be opened as a zip archive."));
}

ZEBSafeZipExtractor::Result refused(const QString &reason)
{
    return ZEBSafeZipExtractor::Result::failure(ZEBSafeZipExtractor::Failure::Refused, reason);
}

ZEBSafeZipExtractor::Result tooLarge()
{
    return refused(QStringLiteral("The update archive unpacks to more than an update can."));
}

ZEBSafeZipExtractor::Result cannotWrite()
{
    // copyData() returns the same false for a read error, a spent budget and a failed write, so
    // the text has to cover them all.
    return refused(QStringLiteral("The update archive is damaged or too large, or its files cannot be written."));
}

ZEBSafeZipExtractor::Result unpack(const QString &zipPath, const QString &root, const ZEBSafeZipExtractor::Limits &limits)
{
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    if (!reader || !writer)
        return cannotOpen();
    // Zip is the only format enabled, so libarchive does not recognise an archive of another kind.
    if (archive_read_support_format_zip(reader.get()) != ARCHIVE_OK
        || archive_read_open_filename(reader.get(), QFile::encodeName(zipPath).constData(), 65536) != ARCHIVE_OK)
        return cannotOpen();

    // Our own name checks make every archive name relative; it is then
    // placed under the canonical root, so no component above it is a link.
    // NOABSOLUTEPATHS would refuse that absolute destination, so the checks
    // above stand in for it while NODOTDOT and SYMLINKS guard every write.
    const int flags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT
        | ARCHIVE_EXTRACT_SECURE_SYMLINKS;
    if (archive_write_disk_set_options(writer.get(), flags) != ARCHIVE_OK)
        return refused(QStringLiteral("The update cannot be written safely on this system."));

    qint64 bytesLeft = limits.maxTotalBytes;
    qint64 entriesLeft = limits.maxEntries;
    for (;;) {
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // libarchive's warnings count as damage too, as only a plain ARCHIVE_OK goes on.
        if (status != ARCHIVE_OK)
            return refused(QStringLiteral("The update archive is damaged."));
        // The count drops before the test: with a limit of 2 the second entry leaves 0 and passes,
        // and the third gives -1. Folders and links count as well.
        if (--entriesLeft < 0)
            return refused(QStringLiteral("The update archive holds more items than an update can."));
        const char *rawName = archive_entry_pathname(entry);
        if (!rawName)
            return refused(QStringLiteral("The update archive is damaged."));
        const QString name = QString::fromUtf8(rawName);
        // A hard link names a second path, which the name check has not seen, so it is refused
        // outright.
        if (!nameIsAcceptable(name) || archive_entry_hardlink(entry))
            return refused(QStringLiteral("The update archive holds an item that would land outside its folder."));
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char *target = archive_entry_symlink(entry);
            if (!target || !ZEBSafeZipExtractor::linkStaysInside(name, QString::fromUtf8(target)))
                return refused(QStringLiteral("The update archive holds a link that points outside its folder."));
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return refused(QStringLiteral("The update archive holds an item that is neither a file nor a folder."));
        }
        // Refused before anything is written when the entry says it is too big.
        if (type == AE_IFREG && archive_entry_size_is_set(entry) && archive_entry_size(entry) > bytesLeft)
            return tooLarge();
        // The mask allows rwxr-xr-x at most: 04777 becomes 0755 and 0666 becomes 0644.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        // The root is put in front only now, because the checks above need the name relative to
        // the unpacked tree.
        archive_entry_set_pathname(entry, QFile::encodeName(root + QLatin1Char('/') + name).constData());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return cannotWrite();
        if (type == AE_IFREG && archive_entry_size(entry) > 0 && !copyData(reader.get(), writer.get(), bytesLeft))
            return cannotWrite();
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return cannotWrite();
    }
    // libarchive puts off some folder permissions and times until the close, so this can still
    // fail after the last entry was written.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return cannotWrite();
    return {};
}

} // namespace

bool ZEBSafeZipExtractor::linkStaysInside(const QString &entryPath, const QString &target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')) || target.contains(QChar(0)))
        return false;
    QStringList location = entryPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (location.isEmpty())
        return false;
    // What remains are the folders the link may climb. For "a/b/link" these are a and b, so
    // "../../c" is accepted, while the third ".." of "../../../c" finds the list empty.
    location.removeLast(); // the link's own name
    bool pastLeadingUps = false;
    for (const QString &part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // In "x/../y" the x may itself be a link, and then ".." would lead somewhere this
            // count cannot know, so a ".." after a name is refused.
            if (pastLeadingUps || location.isEmpty())
                return false;
            location.removeLast();
            continue;
        }
        pastLeadingUps = true;
    }
    return true;
}

ZEBSafeZipExtractor::Result ZEBSafeZipExtractor::extract(const QString &zipPath, const QString &destinationFolder,
                                                        const Limits &limits)
{
    // Leftovers of an earlier run must go first, since mkdir() below fails on a folder that
    // exists.
    QDir(destinationFolder).removeRecursively();
    const QString parent = QFileInfo(destinationFolder).absolutePath();
    // Only the parent is resolved, as the folder itself does not exist yet. The result is empty
    // when the parent is missing.
    const QString canonicalParent = QFileInfo(parent).canonicalFilePath();
    const QString cannotMakeFolder = QStringLiteral("The folder to unpack the update into cannot be made.");
    if (canonicalParent.isEmpty())
        return refused(cannotMakeFolder);
    const QString root = canonicalParent + QLatin1Char('/') + QFileInfo(destinationFolder).fileName();
    // mkdir() fails if anything already has this name, even a link, so success means the folder is
    // new.
    if (::mkdir(QFile::encodeName(root).constData(), 0700) != 0)
        return refused(cannotMakeFolder);
    Result result = centralDirectoryHasOnlyPlainTypes(zipPath)
                        ? unpack(zipPath, root, limits)
                        : refused(QStringLiteral("The update archive holds an item that is neither a file nor a folder."));
    if (!result.ok())
        QDir(root).removeRecursively();
    return result;
}

ZEBSafeZipExtractor::Result ZEBSafeZipExtractor::extract(const QString &zipPath, const QString &destinationFolder)
{
    return extract(zipPath, destinationFolder, Limits());
}
