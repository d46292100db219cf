/*
 * Brings a finished transfer's file into the user's folder under a free name. place() goes through
 * renameToFreeName(), which repeats renameWithoutOverwriting() over candidate names, then adds
 * metadata, bookmark and type. Where a rename cannot cross file systems, copyIntoFolder() makes a
 * hidden copy in the target folder that can be renamed there, and copyEnded() is due once it is
 * placed or removed. Such copies are listed both in memory and in a record on disk, which
 * copiesMutex guards, so that removeLeftOverCopies() can tell a live copy from one left by an
 * earlier run.
 */
#include "downloads/ZEBFinishedFile.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/rules/ZEBTypeIdentifiers.h"
#include "platform/bookmark/ZEBBookmark.h"
#include "platform/cbor/ZEBCheckedCbor.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <QCborArray>
#include <QCborValue>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

#include <mutex>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The process's umask, read once: reading it means setting it, twice, and
// no part of the app changes it while running.
mode_t newFileMode()
{
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // With a umask of 022 this gives 0644; execute bits are never set.
        return mode_t(0666 & ~mask);
    }();
    return mode;
}

QString errnoText()
{
    // Reads errno at once, so call it before anything else that could change errno.
    return QString::fromLocal8Bit(std::strerror(errno));
}

const QString kCopyPrefix = QStringLiteral(".corvane-");
const QString kCopySuffix = QStringLiteral(".partial");

bool isCopyName(const QString &name)
{
    // An Id128 UUID prints as 32 lower-case hex digits, and the pattern is anchored so that the
    // whole name must match.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("\\.corvane-[0-9a-f]{32}\\.partial")));
    return form.match(name).hasMatch();
}

// Copies made in this run that are not yet placed or removed; guarded by copiesMutex.
std::mutex copiesMutex;
QSet<QString> &liveCopies()
{
    static QSet<QString> copies;
    return copies;
}

// Every copy made is recorded before a byte is written, so that one a crash
// left in a chosen folder (forgotten once the download ended) is found again.
QString copiesRecordPath()
{
    // The ID is a dummy: only the folder of the resulting path is used.
    const QString probe = ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(QStringLiteral("probe")).toLocalFile();
    return QFileInfo(probe).absolutePath() + QStringLiteral("/PartialCopies.cbor");
}

QStringList recordedCopies()
{
    // A damaged record names no copies: those it named are left in place.
    const std::optional<QCborValue> record = ZEBCheckedCbor::readFile(copiesRecordPath(), 4 * 1024 * 1024);
    QStringList paths;
    // Without a readable record the value is undefined, its array is empty and the loop does
    // nothing.
    for (const QCborValue &value : record.value_or(QCborValue()).toArray()) {
        if (value.isString())
            paths << value.toString();
    }
    return paths;
}

void writeRecordedCopies(const QStringList &paths)
{
    if (paths.isEmpty()) {
        QFile::remove(copiesRecordPath());
        return;
    }
    QCborArray array;
    for (const QString &path : paths)
        array.append(path);
    // QSaveFile replaces the old record only at commit(), so a failed write leaves the previous
    // one whole.
    QSaveFile file(copiesRecordPath());
    if (file.open(QIODevice::WriteOnly) && file.write(QCborValue(array).toCbor()) >= 0)
        file.commit();
}

} // namespace

ZEBFinishedFile::MoveResult ZEBFinishedFile::renameWithoutOverwriting(const QString &source, const QString &destination,
                                                                      QString *error)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    // The kernel checks for an existing destination and renames in one step, so no other program
    // can get in between.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        ::chmod(to.constData(), newFileMode());
        return MoveResult::Moved;
    }
    if (errno == EEXIST)
        return MoveResult::Taken;
    if (errno == EXDEV)
        return MoveResult::OtherFileSystem;
    // Only EINVAL, the answer of a file system that lacks the flag, goes on to the next method.
    if (errno != EINVAL) {
        *error = errnoText();
        return MoveResult::Failed;
    }
    // A file system without RENAME_NOREPLACE: link() never replaces either.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        ::chmod(to.constData(), newFileMode());
        return MoveResult::Moved;
    }
    if (errno == EEXIST)
        return MoveResult::Taken;
    if (errno == EXDEV)
        return MoveResult::OtherFileSystem;
    // EPERM is how link() reports a file system without hard links.
    if (errno != EPERM) {
        *error = errnoText();
        return MoveResult::Failed;
    }
    // Neither (FAT): a plain rename, after making sure nothing is there.
    struct stat st {};
    // lstat() does not follow links, so even a dangling symbolic link counts as taken.
    if (::lstat(to.constData(), &st) == 0)
        return MoveResult::Taken;
    if (::rename(from.constData(), to.constData()) == 0) {
        ::chmod(to.constData(), newFileMode());
        return MoveResult::Moved;
    }
    if (errno == EXDEV)
        return MoveResult::OtherFileSystem;
    *error = errnoText();
    return MoveResult::Failed;
}

ZEBFinishedFile::MoveResult ZEBFinishedFile::renameToFreeName(const QString &source, const QUrl &folder,
                                                              const QString &name, QString *placed, QString *error,
                                                              const FreeNameChooser &chooser)
{
    // The name's forms are tried in order by the rename itself, which never
    // replaces a file: no look beforehand that another program could outrun.
    // A folder full of them goes on with a look for the first free one.
    constexpr qint64 kFormsTriedByRename = 64;
    // Bounded: a folder that fills as fast as we look is not worth more.
    for (qint64 attempt = 0; attempt < kFormsTriedByRename + 100; ++attempt) {
        QUrl destination;
        // A chooser is asked again on each attempt, so it must itself move on from a name that was
        // taken. Without one, attempts 0 to 63 ask for forms 1 to 64, and the next 100 each look
        // up a free name.
        if (chooser)
            destination = chooser(name, folder);
        else if (attempt < kFormsTriedByRename)
            destination = ZEBCorvaneCommons::candidateForNewFile(name, folder, attempt + 1);
        else
            destination = ZEBCorvaneCommons::URLForNewFileWithFilename(name, folder);
        if (!destination.isLocalFile()) {
            *error = QStringLiteral("no free name");
            return MoveResult::Failed;
        }
        const MoveResult result = renameWithoutOverwriting(source, destination.toLocalFile(), error);
        // Only a taken name is worth another try; any other failure would not change with the
        // name.
        if (result == MoveResult::Taken)
            continue;
        if (result == MoveResult::Moved)
            *placed = destination.toLocalFile();
        return result;
    }
    *error = QStringLiteral("no free name");
    return MoveResult::Failed;
}

ZEBFinishedFile::Placement ZEBFinishedFile::place(const QString &source, const QUrl &folder, const QString &name,
                                                  const QUrl &link, const QDateTime &when, bool readType)
{
    Placement placement;
    placement.result = renameToFreeName(source, folder, name, &placement.placed, &placement.error);
    if (placement.result != MoveResult::Moved)
        return placement;
    // These steps need the final path, so they follow the rename. Their outcome does not alter the
    // result: the file has moved either way.
    writeOriginMetadata(placement.placed, link, when);
    placement.bookmark = ZEBBookmark::create(placement.placed);
    if (readType)
        placement.mimeType = ZEBTypeIdentifiers::mimeTypeOfFile(placement.placed);
    return placement;
}

QString ZEBFinishedFile::copyIntoFolder(const QString &source, const QString &folder, QString *error)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = errnoText();
        return {};
    }
    QByteArray temporary;
    int out = -1;
    for (int attempt = 0; attempt < 5 && out < 0; ++attempt) {
        const QString path = QDir::cleanPath(folder) + QLatin1Char('/') + kCopyPrefix
            + QUuid::createUuid().toString(QUuid::Id128) + kCopySuffix;
        temporary = QFile::encodeName(path);
        // O_EXCL makes sure the file is new, and mode 0600 keeps it private until
        // renameWithoutOverwriting() gives it the usual permissions.
        out = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name clash is retried, at most five times in all.
        if (out < 0 && errno != EEXIST)
            break;
        if (out >= 0) {
            // One lock covers the set and the read, append and write of the record, so two workers
            // cannot lose each other's entry.
            std::lock_guard lock(copiesMutex);
            liveCopies().insert(path);
            QStringList recorded = recordedCopies();
            recorded << path;
            writeRecordedCopies(recorded);
        }
    }
    if (out < 0) {
        *error = errnoText();
        ::close(in);
        return {};
    }
    bool ok = true;
    while (true) {
        // With a null offset, sendfile() advances the source's own position, so each call carries
        // on where the last one stopped. A call moves at most 1 GiB and may move less; 0 means the
        // end of the source.
        const ssize_t n = ::sendfile(out, in, nullptr, 1 << 30);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errnoText();
            ok = false;
            break;
        }
    }
    // Write errors that were held back, such as a full disk, can first show up here.
    if (ok && ::fsync(out) != 0) {
        *error = errnoText();
        ok = false;
    }
    ::close(in);
    // The descriptor is closed even after a failure, but an earlier error text is kept.
    if (::close(out) != 0 && ok) {
        *error = errnoText();
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.constData());
        // Takes the path out of the live set only; its line in the record stays until
        // removeLeftOverCopies() rewrites it.
        copyEnded(QFile::decodeName(temporary));
        return {};
    }
    return QFile::decodeName(temporary);
}

void ZEBFinishedFile::copyEnded(const QString &path)
{
    // The mutex is not recursive, so a caller must not already hold it.
    std::lock_guard lock(copiesMutex);
    liveCopies().remove(path);
}

int ZEBFinishedFile::removeLeftOverCopies(const QStringList &folders)
{
    // Held to the end, so that no copy can be recorded between reading the record and rewriting
    // it.
    std::lock_guard lock(copiesMutex);
    QStringList candidates = recordedCopies();
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        const QDir dir(folder);
        // QDir::Hidden is needed because the names start with a dot.
        for (const QString &name : dir.entryList({kCopyPrefix + QStringLiteral("*") + kCopySuffix},
                                                 QDir::Files | QDir::Hidden | QDir::System))
            candidates << QDir::cleanPath(dir.absoluteFilePath(name));
    }
    int removed = 0;
    QStringList stillLive;
    QSet<QString> seen;
    for (const QString &path : std::as_const(candidates)) {
        // A copy may turn up both in the record and in a folder's listing.
        if (seen.contains(path))
            continue;
        seen.insert(path);
        if (liveCopies().contains(path)) {
            stillLive << path;
            continue;
        }
        // Only a plain file of our own name form: never a link, a folder or a user's file.
        struct stat st {};
        if (!isCopyName(QFileInfo(path).fileName()) || ::lstat(QFile::encodeName(path).constData(), &st) != 0
            || !S_ISREG(st.st_mode))
            continue;
        if (QFile::remove(path))
            ++removed;
    }
    // The record shrinks to the copies still live; paths that were removed or passed over are
    // dropped from it.
    writeRecordedCopies(stillLive);
    return removed;
}

void ZEBFinishedFile::writeOriginMetadata(const QString &path, const QUrl &link)
{
    writeOriginMetadata(path, link, ZEBDispatch::now());
}

void ZEBFinishedFile::writeOriginMetadata(const QString &path, const QUrl &link, const QDateTime &when)
{
    const QByteArray file = QFile::encodeName(path);
    QUrl origin = link;
    origin.setUserInfo(QString());
    const QByteArray url = origin.toString(QUrl::FullyEncoded).toUtf8();
    const QByteArray creator = "Corvane";
    // Stored in UTC: 14:00 at two hours ahead is written as 12:00:00Z.
    const QByteArray date = when.toUTC().toString(Qt::ISODate).toUtf8();
    // Each attribute on its own: one the file system refuses does not stop the others.
    ::setxattr(file.constData(), originURLAttribute, url.constData(), size_t(url.size()), 0);
    ::setxattr(file.constData(), downloadedDateAttribute, date.constData(), size_t(date.size()), 0);
    ::setxattr(file.constData(), creatorAttribute, creator.constData(), size_t(creator.size()), 0);
}
