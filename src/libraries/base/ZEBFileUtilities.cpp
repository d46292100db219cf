/*
 * Makes scratch files and folders, zips folders and swaps items on disk. Scratch work starts at
 * the root ZEBScratchFolder gives and makes a fresh folder there for its output. Both archive
 * calls list a folder and hand its entries to one zip writer; the call that takes a list of URLs
 * first gathers copies in a staging folder. The temp-file writer throws std::system_error, while
 * the other calls that can fail report it with empty text, none or false. Copies, moves and
 * removals act on a symbolic link itself, not on what it leads to.
 */
#include "libraries/base/ZEBFileUtilities.h"

#include "libraries/base/ZEBURLHelpers.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/dispatch/ZEBDispatchQueue.h"
#include "platform/files/ZEBFileNameSanitizer.h"
#include "platform/files/ZEBScratchFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

QString defaultDoubleText(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // Whole numbers come out of to_chars bare, so "100" gets ".0". Text with an exponent, such as
    // "1e+22", and infinities or NaN stay as they are.
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

namespace {

[[noreturn]] void throwErrno(int error, const QString &path)
{
    throw std::system_error(error, std::generic_category(), path.toStdString());
}

// Throws when there is no root, so callers that answer with an optional must catch it.
QString scratchRoot()
{
    QString problem;
    const QString root = ZEBScratchFolder::root(&problem);
    if (root.isEmpty())
        throwErrno(EACCES, problem);
    return root;
}

// One component of a path; refuses what would lead elsewhere.
QString safeComponent(const QString &name)
{
    const QString safe = ZEBFileNameSanitizer::sanitizedFileName(name);
    // Tested after sanitizing, because the result is what becomes part of the path.
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        throwErrno(EINVAL, name);
    return safe;
}

// Creates a folder that did not exist before (mode 0700).
bool makeFreshFolder(const QString &path)
{
    // mkdir fails on a name already taken, even by a link, so success proves that this call made
    // the folder. A separate test beforehand would leave a gap for another process.
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
}

// A fresh folder named `base` + `suffix`; when two calls fall on the same
// clock reading, the later one gets "-2", "-3", ... after `base`. Empty when
// none can be made (errno tells why).
QString makeFreshFolderNamed(const QString &base, const QString &suffix = QString())
{
    for (int n = 1; n <= 1000; ++n) {
        const QString path = base + (n == 1 ? QString() : QLatin1Char('-') + QString::number(n)) + suffix;
        if (makeFreshFolder(path))
            return path;
        // Another number helps only when the name is taken. Other errors, such as a missing
        // parent, end the search with errno left for the caller.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

double secondsSinceReferenceDate()
{
    return ZEBReferenceDate::secondsSinceReferenceDate(ZEBDispatch::now());
}

// Writes one zip file: construct it, add items, then call finish(). The first failure clears m_ok,
// after which add() does nothing and finish() gives false, so callers need to check only the end
// result.
class ZipWriter
{
public:
    explicit ZipWriter(const QString &path) : m_archive(archive_write_new())
    {
        m_ok = m_archive && archive_write_set_format_zip(m_archive) == ARCHIVE_OK
            && archive_write_open_filename(m_archive, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    }
    ~ZipWriter()
    {
        if (m_archive)
            archive_write_free(m_archive);
    }
    bool ok() const { return m_ok; }

    // Adds the item at `path` under `name`, a folder with its contents.
    void add(const QString &path, const QString &name)
    {
        if (!m_ok)
            return;
        const QByteArray native = QFile::encodeName(path);
        struct stat info = {};
        // lstat describes a link itself; stat would describe its target, and the link branch below
        // would never be taken.
        if (::lstat(native.constData(), &info) != 0) {
            m_ok = false;
            return;
        }
        archive_entry *entry = archive_entry_new();
        archive_entry_copy_stat(entry, &info);
        archive_entry_set_pathname_utf8(entry, name.toUtf8().constData());
        if (S_ISLNK(info.st_mode)) {
            const QByteArray target = readLink(native);
            archive_entry_set_symlink(entry, target.constData());
            // A link's stat size is the length of its target text. The target travels in the
            // header here and no data follows, so the size must be 0.
            archive_entry_set_size(entry, 0);
            m_ok = archive_write_header(m_archive, entry) == ARCHIVE_OK;
        } else if (S_ISDIR(info.st_mode)) {
            archive_entry_set_size(entry, 0);
            // The folder's own entry comes before its children, which also keeps empty folders in
            // the archive. If it fails, the add() calls below return at once.
            m_ok = archive_write_header(m_archive, entry) == ARCHIVE_OK;
            const QStringList children =
                QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString &child : children)
                add(path + QLatin1Char('/') + child, name + QLatin1Char('/') + child);
        } else if (S_ISREG(info.st_mode)) {
            // The header must be accepted before data is written, since the data belongs to the
            // entry last begun.
            m_ok = archive_write_header(m_archive, entry) == ARCHIVE_OK && writeContents(native);
        }
        // Sockets, pipes and devices have no contents to keep.
        archive_entry_free(entry);
    }

    bool finish()
    {
        if (!m_archive)
            return false;
        // Closing writes the zip's central directory, so the archive is complete only after it. It
        // runs even after an earlier failure, and both results count.
        const bool closed = archive_write_close(m_archive) == ARCHIVE_OK;
        return m_ok && closed;
    }

private:
    static QByteArray readLink(const QByteArray &native)
    {
        QByteArray buffer(4096, '\0');
        const ssize_t length = ::readlink(native.constData(), buffer.data(), size_t(buffer.size()));
        // readlink adds no terminating null, so the returned length marks the end of the text.
        return length < 0 ? QByteArray() : buffer.left(length);
    }

    bool writeContents(const QByteArray &native)
    {
        // O_NOFOLLOW: a file swapped for a link meanwhile is not followed.
        const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        char buffer[65536];
        bool ok = true;
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof(buffer));
            // A signal may interrupt the read before any bytes arrive; that is no error and the
            // read is repeated.
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // Zero is the end of the file, a negative count a failed read.
                ok = got == 0;
                break;
            }
            // A short count is a failure too, as the entry would lack part of the file.
            if (archive_write_data(m_archive, buffer, size_t(got)) != got) {
                ok = false;
                break;
            }
        }
        ::close(fd);
        return ok;
    }

    archive *m_archive = nullptr;
    bool m_ok = false;
};

// Where a folder's archive goes, with the folder that holds it made.
std::optional<QString> freshArchivePath()
{
    QString root;
    try {
        root = scratchRoot();
    } catch (const std::system_error &) {
        return std::nullopt;
    }
    // The clock is read once for the folder and again for the file, so their seconds may differ. A
    // reading of 812.5 gives "archive812.5.noindex", or "archive812.5-2.noindex" when that is
    // taken.
    const QString folder = makeFreshFolderNamed(root + QStringLiteral("/archive") + defaultDoubleText(secondsSinceReferenceDate()),
                                                QStringLiteral(".noindex"));
    if (folder.isEmpty())
        return std::nullopt;
    return folder + QStringLiteral("/Archive") + QString::number(qint64(std::trunc(secondsSinceReferenceDate())))
        + QStringLiteral(".zip");
}

// Lists a folder's entries by name, hidden ones included. None stands for a URL without its final
// slash, a path that is no folder, an unreadable folder and an empty one alike, so callers have
// one case for nothing to archive.
std::optional<QStringList> folderContents(const QUrl &folder)
{
    if (!folder.isLocalFile() || !folder.path().endsWith(QLatin1Char('/')))
        return std::nullopt;
    const QString path = folder.toLocalFile();
    const QFileInfo info(path);
    if (!info.exists() || !info.isDir())
        return std::nullopt;
    QDir dir(path);
    if (!dir.isReadable())
        return std::nullopt;
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    if (entries.isEmpty())
        return std::nullopt;
    return entries;
}

// Zips the entries of a folder; the archive exists only when this gives it.
std::optional<QUrl> zipFolderContents(const QString &folder, const QStringList &entries)
{
    const std::optional<QString> destination = freshArchivePath();
    if (!destination)
        return std::nullopt;
    bool written = false;
    {
        // The inner block ends the writer's life before the file is checked or removed, so the
        // archive is no longer open by then.
        ZipWriter writer(*destination);
        for (const QString &entry : entries)
            writer.add(folder + QLatin1Char('/') + entry, entry);
        written = writer.finish();
    }
    if (!written || !QFileInfo::exists(*destination)) {
        QFile::remove(*destination);
        // rmdir removes only an empty folder, so anything unexpected in it would survive.
        QDir().rmdir(QFileInfo(*destination).path());
        return std::nullopt;
    }
    return QUrl::fromLocalFile(*destination);
}

// Copies a file, link or whole folder tree. With no overwrite option set, a file already at the
// target is an error. A failure midway leaves what was copied so far, which the caller has to
// clear.
bool copyItem(const QString &from, const QString &to)
{
    std::error_code error;
    fs::copy(fs::path(QFile::encodeName(from).toStdString()), fs::path(QFile::encodeName(to).toStdString()),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    return !error;
}

bool moveItem(const QString &from, const QString &to)
{
    const fs::path source(QFile::encodeName(from).toStdString());
    const fs::path target(QFile::encodeName(to).toStdString());
    std::error_code error;
    // A rename within one filesystem is a single step and moves no contents. Only a move between
    // filesystems goes on to the copy below; other errors end here.
    fs::rename(source, target, error);
    if (!error)
        return true;
    if (error != std::errc::cross_device_link)
        return false;
    if (!copyItem(from, to))
        return false;
    // The target is complete by now, so the move counts as done even if parts of the source cannot
    // be removed.
    fs::remove_all(source, error);
    return true;
}

// Uses lstat so that a link with a missing target still counts as taking up the name.
bool itemExists(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Failures are ignored; removing a path that does not exist does nothing.
void removeItem(const QString &path)
{
    std::error_code error;
    fs::remove_all(fs::path(QFile::encodeName(path).toStdString()), error);
}

} // namespace

QString createFreshScratchFolder(const QString &name, const QString &suffix)
{
    // A slash in either part would make the name lead into another folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || suffix.contains(QLatin1Char('/')))
        return {};
    const QString root = ZEBScratchFolder::root();
    if (root.isEmpty())
        return {};
    return makeFreshFolderNamed(root + QLatin1Char('/') + name, suffix);
}

// Checks both names, makes the folders, then creates the file and writes it in a loop. After a
// failed write or close the partial file is deleted before the throw, though the fresh folder
// stays. Empty data skips the loop and gives an empty file.
QUrl Data::writtenToTempURL(const QByteArray &data, const std::optional<QString> &usingFilename,
                            const QString &preferredSubfolderName)
{
    const QString subfolder = scratchRoot() + QLatin1Char('/') + safeComponent(preferredSubfolderName);
    const QString fileName = safeComponent(usingFilename.value_or(QStringLiteral("tempfile")));
    QString problem;
    if (!ZEBScratchFolder::ensurePrivateFolder(subfolder, &problem))
        throwErrno(EACCES, problem);
    // A fresh folder for each call lets two calls use the same file name without meeting.
    const QString folder = makeFreshFolderNamed(subfolder + QLatin1Char('/') + defaultDoubleText(secondsSinceReferenceDate()));
    if (folder.isEmpty())
        throwErrno(errno, subfolder);
    const std::optional<QUrl> target = URL::guaranteedNonexistingURL(QUrl::fromLocalFile(folder + QLatin1Char('/') + fileName));
    if (!target)
        throwErrno(ENAMETOOLONG, fileName);
    const QByteArray path = QFile::encodeName(target->toLocalFile());
    // O_EXCL: the name was free a moment ago and must still be.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throwErrno(errno, target->toLocalFile());
    qsizetype written = 0;
    while (written < data.size()) {
        // write may take fewer bytes than offered, so each round goes on from what has been
        // written.
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first, because close and unlink may change errno.
            const int error = errno;
            ::close(fd);
            ::unlink(path.constData());
            throwErrno(error ? error : EIO, target->toLocalFile());
        }
        written += n;
    }
    // Some filesystems report a failed write only on close, so the file does not count as written
    // until close succeeds.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.constData());
        throwErrno(error, target->toLocalFile());
    }
    return *target;
}

// Copies the items into a staging folder with a random name, zips what arrived there and removes
// the folder. URLs that are not local files and items that cannot be copied are skipped, so the
// archive may hold fewer items than the list.
std::optional<QUrl> NSFileManager::createZipFolderArchive(const QList<QUrl> &urls)
{
    QString staging;
    try {
        staging = scratchRoot() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
            + QStringLiteral(".noindex");
    } catch (const std::system_error &) {
        return std::nullopt;
    }
    if (!makeFreshFolder(staging))
        return std::nullopt;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString source = url.toLocalFile();
        const QString name = QFileInfo(source).fileName();
        const QString extension = URL::pathExtension(name);
        const QString base = URL::deletingPathExtension(name);
        const QString dottedExtension = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;
        QString candidate = base + dottedExtension;
        // Asks the disk which names are taken. With "a.txt" and "a-1.txt" already there, a third
        // "a.txt" becomes "a-2.txt".
        for (int n = 1; itemExists(staging + QLatin1Char('/') + candidate); ++n)
            candidate = base + QLatin1Char('-') + QString::number(n) + dottedExtension;
        const QString target = staging + QLatin1Char('/') + candidate;
        // What a failed copy leaves behind would otherwise be zipped as if it were the whole item.
        if (!copyItem(source, target))
            removeItem(target);
    }
    std::optional<QUrl> archive;
    // The added slash is needed, as folderContents refuses a folder URL without one. If no item
    // was copied, it gives none and no archive is made.
    if (const auto entries = folderContents(QUrl::fromLocalFile(staging + QLatin1Char('/'))))
        archive = zipFolderContents(staging, *entries);
    // Safe to remove here because the zip is already finished and lies in a folder of its own.
    removeItem(staging);
    return archive;
}

// Lists the folder on the caller's thread and leaves the zipping to a background queue. The
// completion therefore runs before this returns when there is nothing to archive, and later
// otherwise; callers must cope with both.
void NSFileManager::createArchiveOfFolder(const QUrl &folder, std::function<void(std::optional<QUrl>)> completion)
{
    const std::optional<QStringList> entries = folderContents(folder);
    if (!entries) {
        completion(std::nullopt);
        return;
    }
    const QString path = folder.toLocalFile();
    // The entry names are fixed now. An item added to the folder later is left out, and one that
    // vanishes before its turn makes the whole archive fail.
    ZEBDispatch::concurrentUtilityQueue().async([path, entries = *entries, completion = std::move(completion)] {
        // cleanPath drops the final slash, since the zip step puts its own slash before each
        // entry.
        std::optional<QUrl> archive = zipFolderContents(QDir::cleanPath(path), entries);
        ZEBDispatch::main([archive = std::move(archive), completion] { completion(archive); });
    });
}

// Works in three steps: move the old item aside, put the new one in its place, then dispose of the
// old one. The old item is not given up until the new one is placed, so a failure before that can
// be undone.
bool NSFileManager::safelyReplaceURL(const QUrl &at, const QUrl &with, bool copyInsteadOfMove, bool movingOriginalToTrash)
{
    const QString target = at.toLocalFile();
    const QString source = with.toLocalFile();
    const QFileInfo targetInfo(target);
    const QString extension = URL::pathExtension(targetInfo.fileName());
    // The backup lies beside the target, so moving it there and back is normally a plain rename.
    // At an uptime of 512.25, "report.txt" becomes "report_del512.25.txt".
    const QString backup = targetInfo.path() + QLatin1Char('/') + URL::deletingPathExtension(targetInfo.fileName())
        + QStringLiteral("_del") + defaultDoubleText(Date::systemUptime())
        + (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);

    const bool hadOriginal = itemExists(target);
    // Stops before the new item is touched if the old one cannot be moved aside.
    if (hadOriginal && !moveItem(target, backup))
        return false;
    const bool placed = copyInsteadOfMove ? copyItem(source, target) : moveItem(source, target);
    if (placed) {
        if (hadOriginal) {
            // A backup the Trash refuses stays where it is rather than being lost.
            if (movingOriginalToTrash)
                QFile::moveToTrash(backup);
            else
                removeItem(backup);
        }
        return true;
    }
    // Whatever a failed copy left in the place would block the way back.
    if (itemExists(target))
        removeItem(target);
    // If the way back fails as well, the old item stays under its backup name and the log tells
    // where. With no original there is nothing to restore.
    if (hadOriginal && !moveItem(backup, target))
        qWarning("could not put %s back from %s", qPrintable(target), qPrintable(backup));
    return false;
}

double Date::systemUptime()
{
    return ZEBDispatch::monotonicSeconds();
}

// Gives the same reading as systemUptime(), so values from the two can be compared.
double Date::timeIntervalSinceSystemStartup()
{
    return systemUptime();
}

QString NSFileAttributeKey::extendedAttributes()
{
    // Built on the first call; later calls return copies that share its text.
    static const QString key = QStringLiteral("NSFileExtendedAttributes");
    return key;
}
