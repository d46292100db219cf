#include "downloads/ZEBFinishedFile.h"

#include "model/ZEBCorvaneCommons.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <QDateTime>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

mode_t newFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

ZEBFinishedFile::MoveResult ZEBFinishedFile::renameWithoutOverwriting(const QString &source, const QString &destination,
                                                                      QString *error)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        ::chmod(to.constData(), newFileMode());
        return MoveResult::Moved;
    }
    if (errno == EEXIST)
        return MoveResult::Taken;
    if (errno == EXDEV)
        return MoveResult::OtherFileSystem;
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
    if (errno != EPERM) {
        *error = errnoText();
        return MoveResult::Failed;
    }
    // Neither (FAT): a plain rename, after making sure nothing is there.
    struct stat st {};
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
    // Bounded: a folder that fills as fast as we look is not worth more.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QUrl destination = chooser ? chooser(name, folder) : ZEBCorvaneCommons::URLForNewFileWithFilename(name, folder);
        if (!destination.isLocalFile()) {
            *error = QStringLiteral("no free name");
            return MoveResult::Failed;
        }
        const MoveResult result = renameWithoutOverwriting(source, destination.toLocalFile(), error);
        if (result == MoveResult::Taken)
            continue;
        if (result == MoveResult::Moved)
            *placed = destination.toLocalFile();
        return result;
    }
    *error = QStringLiteral("no free name");
    return MoveResult::Failed;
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
        temporary = QFile::encodeName(folder + QStringLiteral("/.corvane-") + QUuid::createUuid().toString(QUuid::Id128)
                                      + QStringLiteral(".partial"));
        out = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        *error = errnoText();
        ::close(in);
        return {};
    }
    bool ok = true;
    while (true) {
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
    if (ok && ::fsync(out) != 0) {
        *error = errnoText();
        ok = false;
    }
    ::close(in);
    if (::close(out) != 0 && ok) {
        *error = errnoText();
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.constData());
        return {};
    }
    return QFile::decodeName(temporary);
}

void ZEBFinishedFile::writeOriginMetadata(const QString &path, const QUrl &link)
{
    const QByteArray file = QFile::encodeName(path);
    QUrl origin = link;
    origin.setUserInfo(QString());
    const QByteArray url = origin.toString(QUrl::FullyEncoded).toUtf8();
    const QByteArray creator = "Corvane";
    const QByteArray date = ZEBDispatch::now().toUTC().toString(Qt::ISODate).toUtf8();
    // Each attribute on its own: one the file system refuses does not stop the others.
    ::setxattr(file.constData(), originURLAttribute, url.constData(), size_t(url.size()), 0);
    ::setxattr(file.constData(), downloadedDateAttribute, date.constData(), size_t(date.size()), 0);
    ::setxattr(file.constData(), creatorAttribute, creator.constData(), size_t(creator.size()), 0);
}
