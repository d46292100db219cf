#include "platform/files/ZEBScratchFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

bool failWith(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

// Another user could rename our folder away inside a parent they may write
// to, unless the parent is sticky (like /tmp).
bool parentIsSafe(const QString &path, QString *error)
{
    const QString parent = QFileInfo(path).absolutePath();
    struct stat st {};
    if (::stat(QFile::encodeName(parent).constData(), &st) != 0)
        return failWith(error, QStringLiteral("%1: %2").arg(parent, QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISDIR(st.st_mode))
        return failWith(error, QStringLiteral("%1 is not a folder").arg(parent));
    const bool othersMayWrite = (st.st_mode & S_IWOTH) != 0
        || ((st.st_mode & S_IWGRP) && !ZEBScratchFolder::isPrivateGroup(st.st_gid));
    const bool ownedBySafeUser = st.st_uid == ::getuid() || st.st_uid == 0;
    if (!ownedBySafeUser || (othersMayWrite && !(st.st_mode & S_ISVTX)))
        return failWith(error, QStringLiteral("%1 may be changed by other users").arg(parent));
    return true;
}

// Whether users other than the owner may add entries (a shared /tmp).
bool othersMayAddTo(const QString &folder)
{
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A per-process folder is marked live by a lock its process holds on it for
// as long as it runs; the kernel drops the lock when the process ends.
int lockFolder(const QByteArray &path, bool wait)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes this user's per-process folders in `parent` whose process is gone
// (nobody holds their lock); each run would otherwise leave one behind.
void removeStaleFolders(const QString &parent, const QString &prefix)
{
    const QRegularExpression ownName(
        QRegularExpression::anchoredPattern(QStringLiteral("%1-[A-Za-z0-9]{6}").arg(QRegularExpression::escape(prefix))));
    const QStringList names = QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!ownName.match(name).hasMatch())
            continue;
        const QString path = parent + QLatin1Char('/') + name;
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        const int fd = lockFolder(native, false);
        if (fd < 0)
            continue; // in use
        struct stat locked {};
        if (::fstat(fd, &locked) == 0 && locked.st_dev == st.st_dev && locked.st_ino == st.st_ino)
            QDir(path).removeRecursively();
        ::close(fd);
    }
}

// In a shared folder a fixed name can be taken first by another user; there
// the process makes a folder of its own under a random name instead, once,
// and clears away the ones earlier runs left.
QString privateFolderIn(const QString &parent, const QString &prefix, QString *error)
{
    static QMutex mutex;
    static QHash<QString, QString> made;
    QMutexLocker lock(&mutex);
    const QString known = made.value(parent);
    if (!known.isEmpty() && ZEBScratchFolder::ensurePrivateFolder(known, error))
        return known;
    if (!parentIsSafe(parent + QStringLiteral("/x"), error))
        return {};
    removeStaleFolders(parent, prefix);
    for (int attempt = 0; attempt < 8; ++attempt) {
        QByteArray pattern = QFile::encodeName(parent + QLatin1Char('/') + prefix + QStringLiteral("-XXXXXX"));
        if (!::mkdtemp(pattern.data())) {
            failWith(error, QStringLiteral("%1: %2").arg(parent, QString::fromLocal8Bit(std::strerror(errno))));
            return {};
        }
        const QString path = QFile::decodeName(pattern);
        if (!ZEBScratchFolder::ensurePrivateFolder(path, error))
            return {};
        // Held for the life of the process. Another process clearing stale
        // folders may have taken the new one for stale before it was locked:
        // then it is gone, and a fresh one is made.
        const int fd = lockFolder(pattern, true);
        struct stat locked {}, named {};
        if (fd >= 0 && ::fstat(fd, &locked) == 0 && ::lstat(pattern.constData(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            made.insert(parent, path);
            return path;
        }
        if (fd >= 0)
            ::close(fd);
    }
    failWith(error, QStringLiteral("%1: no folder of our own could be kept").arg(parent));
    return {};
}

} // namespace

namespace ZEBScratchFolder {

bool isPrivateGroup(unsigned gid)
{
    // With per-user groups (umask 002) home folders are group-writable, but
    // only by a group named after us that lists nobody else.
    if (gid != ::getgid())
        return false;
    std::vector<char> userBuffer(16384);
    struct passwd user {};
    struct passwd *me = nullptr;
    if (::getpwuid_r(::getuid(), &user, userBuffer.data(), userBuffer.size(), &me) != 0 || !me)
        return false;
    std::vector<char> groupBuffer(16384);
    struct group entry {};
    struct group *found = nullptr;
    if (::getgrgid_r(gid, &entry, groupBuffer.data(), groupBuffer.size(), &found) != 0 || !found)
        return false;
    if (std::strcmp(found->gr_name, me->pw_name) != 0)
        return false;
    for (char **member = found->gr_mem; member && *member; ++member) {
        if (std::strcmp(*member, me->pw_name) != 0)
            return false;
    }
    return true;
}

bool ensurePrivateFolder(const QString &path, QString *error)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return failWith(error, QStringLiteral("not an absolute path"));
    if (!parentIsSafe(path, error))
        return false;
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return failWith(error, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return failWith(error, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISDIR(st.st_mode))
        return failWith(error, QStringLiteral("%1 is not a real folder").arg(path));
    if (st.st_uid != ::getuid())
        return failWith(error, QStringLiteral("%1 belongs to another user").arg(path));
    if ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return failWith(error, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return true;
}

QString root(QString *error)
{
    const QString uid = QString::number(::getuid());
    QStringList candidates;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime))
        candidates << QDir::cleanPath(runtime) + QStringLiteral("/corvane");
    const QString tmp = qEnvironmentVariable("TMPDIR");
    if (QDir::isAbsolutePath(tmp))
        candidates << QDir::cleanPath(tmp) + QStringLiteral("/corvane-") + uid;
    candidates << QStringLiteral("/tmp/corvane-") + uid;
    QStringList reasons;
    for (const QString &candidate : std::as_const(candidates)) {
        QString why;
        const QString parent = QFileInfo(candidate).absolutePath();
        if (othersMayAddTo(parent)) {
            const QString own = privateFolderIn(parent, QFileInfo(candidate).fileName(), &why);
            if (!own.isEmpty())
                return own;
        } else if (ensurePrivateFolder(candidate, &why)) {
            return candidate;
        }
        reasons << why;
    }
    failWith(error, QStringLiteral("no private scratch folder: ") + reasons.join(QStringLiteral("; ")));
    return {};
}

QString createUniqueFolder(const QString &prefix, QString *error)
{
    if (prefix.contains(QLatin1Char('/')) || prefix.contains(QChar(0))) {
        failWith(error, QStringLiteral("a folder prefix must be one name"));
        return {};
    }
    const QString base = root(error);
    if (base.isEmpty())
        return {};
    QByteArray pattern = QFile::encodeName(base + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    // mkdtemp creates the folder exclusively with mode 0700.
    if (!::mkdtemp(pattern.data())) {
        failWith(error, QStringLiteral("%1: %2").arg(base, QString::fromLocal8Bit(std::strerror(errno))));
        return {};
    }
    return QFile::decodeName(pattern);
}

} // namespace ZEBScratchFolder
