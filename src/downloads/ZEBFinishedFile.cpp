#include "downloads/ZEBFinishedFile.h"

#include "platform/dispatch/ZEBDispatch.h"

#include <QDateTime>
#include <QFile>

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

bool copyAcross(const QByteArray &source, const QByteArray &destination, QString *error)
{
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int out = ::open(destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(in);
        return false;
    }
    bool ok = true;
    while (true) {
        const ssize_t n = ::sendfile(out, in, nullptr, 1 << 30);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            ok = false;
            break;
        }
    }
    if (ok && ::fsync(out) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ok = false;
    }
    ::close(in);
    if (::close(out) != 0 && ok) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        ::unlink(destination.constData());
        return false;
    }
    ::unlink(source.constData());
    return true;
}

} // namespace

bool ZEBFinishedFile::moveWithoutOverwriting(const QString &source, const QString &destination, QString *error)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        ::chmod(to.constData(), newFileMode());
        return true;
    }
    if (errno != EXDEV && errno != EINVAL) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (errno == EINVAL) {
        // A file system without RENAME_NOREPLACE: link() never replaces either.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            ::chmod(to.constData(), newFileMode());
            return true;
        }
        if (errno != EXDEV && errno != EPERM) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    return copyAcross(from, to, error);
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
