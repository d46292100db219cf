#include "platform/defaults/ZEBDefaultsWriteLock.h"

#include "platform/defaults/ZEBDefaultsUnwritten.h"

#include <QMutex>

#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A lock file of QSettings holds its writer's process number, application
// and host names and an identifier, one a line: a few hundred bytes.
constexpr qint64 kLargestSettingsLock = 4096;

QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISLNK(mode))
        return QStringLiteral("a link");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What a writer of QSettings writes into its lock file: empty (a writer
// killed between making it and filling it) or its process number first.
bool looksLikeSettingsLock(int fd, qint64 size)
{
    if (size == 0)
        return true;
    if (size > kLargestSettingsLock)
        return false;
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    ssize_t i = 0;
    while (i < n && buffer[i] >= '0' && buffer[i] <= '9')
        ++i;
    return i > 0 && (i == n || buffer[i] == '\n');
}

struct SetAsideList
{
    QMutex mutex;
    std::vector<ZEBDefaultsWriteLock::SetAside> list;
};

SetAsideList &setAsideList()
{
    static SetAsideList list;
    return list;
}

// A companion lock that is no regular file goes aside, so that the next
// try makes a fresh one; false when it could not be moved.
bool setAsideLock(const QString &path, const QString &what, QString *problem)
{
    const QString target = ZEBDefaultsUnwritten::setAside(path, problem);
    if (target.isEmpty())
        return false;
    SetAsideList &aside = setAsideList();
    QMutexLocker lock(&aside.mutex);
    aside.list.push_back({path, target, QStringLiteral("%1 was %2, not a lock file").arg(path, what)});
    return true;
}

} // namespace

std::vector<ZEBDefaultsWriteLock::SetAside> ZEBDefaultsWriteLock::takeSetAside()
{
    SetAsideList &aside = setAsideList();
    QMutexLocker lock(&aside.mutex);
    return std::exchange(aside.list, {});
}

ZEBDefaultsWriteLock::ZEBDefaultsWriteLock(const QString &settingsPath) : m_settingsPath(settingsPath)
{
}

ZEBDefaultsWriteLock::~ZEBDefaultsWriteLock()
{
    // Closing the descriptor lets go of the flock.
    release();
}

QString ZEBDefaultsWriteLock::companionPath(const QString &settingsPath)
{
    return settingsPath + QStringLiteral(".flock");
}

QString ZEBDefaultsWriteLock::settingsLockPath(const QString &settingsPath)
{
    return settingsPath + QStringLiteral(".lock");
}

bool ZEBDefaultsWriteLock::canReadSettingsFile(const QString &settingsPath, QString *problem)
{
    struct stat info {};
    if (::stat(QFile::encodeName(settingsPath).constData(), &info) != 0 || S_ISREG(info.st_mode))
        return true;
    if (problem)
        *problem = QStringLiteral("%1 is %2, not a settings file").arg(settingsPath, kindOf(info.st_mode));
    return false;
}

void ZEBDefaultsWriteLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

ZEBDefaultsWriteLock::Taken ZEBDefaultsWriteLock::tryAcquire(Mode mode)
{
    if (m_fd >= 0)
        return {};
    const QString path = companionPath(m_settingsPath);
    const QByteArray name = QFile::encodeName(path);
    int setAsideTries = 0;
    for (;;) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            struct stat info {};
            if ((error == ELOOP || error == EISDIR || error == ENXIO) && ::lstat(name.constData(), &info) == 0) {
                QString problem;
                if (++setAsideTries <= 3 && setAsideLock(path, kindOf(info.st_mode), &problem))
                    continue;
                return Taken::failure(Refusal::Failed, QStringLiteral("%1 is %2, not a lock file, and could not be set aside: %3")
                                                           .arg(path, kindOf(info.st_mode), problem));
            }
            return Taken::failure(Refusal::Failed, QStringLiteral("cannot open the lock %1: %2").arg(path, systemError(error)));
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            QString problem;
            if (++setAsideTries <= 3 && setAsideLock(path, kindOf(opened.st_mode), &problem))
                continue;
            return Taken::failure(Refusal::Failed, QStringLiteral("%1 is %2, not a lock file, and could not be set aside: %3")
                                                       .arg(path, kindOf(opened.st_mode), problem));
        }
        int locked;
        while ((locked = ::flock(fd, (mode == Mode::Write ? LOCK_EX : LOCK_SH) | LOCK_NB)) != 0 && errno == EINTR) {
        }
        const int error = errno;
        if (locked == 0) {
            // The lock only counts if it is still the file at that name.
            struct stat named {};
            if (::lstat(name.constData(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
                m_fd = fd;
                break;
            }
            ::close(fd);
            continue;
        }
        ::close(fd);
        if (error != EWOULDBLOCK)
            return Taken::failure(Refusal::Failed, QStringLiteral("cannot lock %1: %2").arg(path, systemError(error)));
        return Taken::failure(Refusal::Busy, QStringLiteral("another program holds %1").arg(path));
    }
    QString problem;
    if (!canReadSettingsFile(m_settingsPath, &problem)) {
        release();
        return Taken::failure(Refusal::Failed, problem);
    }
    if (mode == Mode::Write) {
        Taken taken = takeOverAbandonedSettingsLock();
        if (!taken)
            release();
        return taken;
    }
    return {};
}

ZEBDefaultsWriteLock::Taken ZEBDefaultsWriteLock::acquireWithin(int timeoutMs, Mode mode)
{
    // The wait is on another process, measured by the real clock: a virtual
    // clock of a test would never let it end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    int pauseMs = 1;
    for (;;) {
        Taken taken = tryAcquire(mode);
        if (taken || taken.code() != Refusal::Busy || std::chrono::steady_clock::now() >= deadline)
            return taken;
        QThread::msleep(static_cast<unsigned long>(pauseMs));
        pauseMs = std::min(pauseMs * 2, 20);
    }
}

ZEBDefaultsWriteLock::Taken ZEBDefaultsWriteLock::takeOverAbandonedSettingsLock()
{
    const QString path = settingsLockPath(m_settingsPath);
    const QByteArray name = QFile::encodeName(path);
    struct stat named {};
    if (::lstat(name.constData(), &named) != 0) {
        if (errno == ENOENT)
            return {};
        return Taken::failure(Refusal::Failed, QStringLiteral("cannot look at %1: %2").arg(path, systemError(errno)));
    }
    if (!S_ISREG(named.st_mode))
        return Taken::failure(Refusal::Failed, QStringLiteral("%1 is %2, not a lock file").arg(path, kindOf(named.st_mode)));
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return {}; // gone meanwhile
        return Taken::failure(Refusal::Failed, QStringLiteral("cannot open %1: %2").arg(path, systemError(errno)));
    }
    struct stat opened {};
    Taken taken;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
        taken = Taken::failure(Refusal::Busy, QStringLiteral("%1 changed while it was looked at").arg(path));
    } else if (!looksLikeSettingsLock(fd, opened.st_size)) {
        taken = Taken::failure(Refusal::Failed, QStringLiteral("%1 is not a lock this app made").arg(path));
    } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Every writer of ours holds the companion lock around its own lock
        // file, and a living writer of QSettings holds its lock file's
        // flock: this one has no writer left, whatever process number it
        // names (one that is gone, or a zombie QSettings takes for alive).
        struct stat again {};
        if (::lstat(name.constData(), &again) == 0 && again.st_ino == opened.st_ino && again.st_dev == opened.st_dev)
            ::unlink(name.constData());
    } else {
        // A living writer that does not take the companion lock (another
        // program's QSettings, an older build) is in its write. QSettings
        // would wait for it, up to 30 s and more: the write waits instead.
        taken = Taken::failure(Refusal::Busy,
                               QStringLiteral("another program is writing %1 (it holds %2)").arg(m_settingsPath, path));
    }
    ::close(fd);
    return taken;
}
