/*
 * Replaces an installed folder with a new copy. replace first tries exchange, and turns to two
 * plain renames with a backup only when the error says that exchanging is not supported.
 * canReplace is a separate question that replace does not ask, so the caller has to.
 */
#include "platform/files/ZEBBundleSwap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

std::optional<int> g_forcedError;

// A link is removed as a link; going into it as a folder would empty whatever it points to.
bool removeTree(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

QString failedBecause(const QString &step, int error)
{
    return QStringLiteral("Could not %1: %2.").arg(step, QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

namespace ZEBBundleSwap {

void setExchangeErrorForTesting(std::optional<int> error)
{
    g_forcedError = error;
}

int exchange(const QString &first, const QString &second)
{
    if (g_forcedError)
        return *g_forcedError;
    const QByteArray a = QFile::encodeName(first);
    const QByteArray b = QFile::encodeName(second);
    // The direct system call needs no renameat2 wrapper in the C library.
    if (::syscall(SYS_renameat2, AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
        return 0;
    return errno;
}

bool isManagedInstallation(const QString &installed)
{
    return QFileInfo::exists(installed + QStringLiteral("/Contents/ManagedInstallation"));
}

bool canReplace(const QString &installed)
{
    if (isManagedInstallation(installed))
        return false;
    // Renaming changes entries of the holding folder, so write access to the bundle alone is not
    // enough.
    const QString holder = QFileInfo(installed).absolutePath();
    return ::access(QFile::encodeName(installed).constData(), W_OK) == 0
           && ::access(QFile::encodeName(holder).constData(), W_OK) == 0;
}

ZEBResult<Way> replace(const QString &installed, const QString &replacement, const QString &backupName)
{
    if (!QFileInfo::exists(replacement) || !QFileInfo(installed).exists())
        return ZEBResult<Way>::failure(QStringLiteral("The installed copy or its replacement is missing."));
    const int error = exchange(installed, replacement);
    if (error == 0) {
        // The old copy now sits where the new one was.
        removeTree(replacement);
        return Way::Exchanged;
    }
    // These four codes lead on to the renames. Any other, such as EACCES, is reported with both
    // copies still where they were.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP && error != EOPNOTSUPP)
        return ZEBResult<Way>::failure(failedBecause(QStringLiteral("swap the copies"), error));

    const QString backup = QFileInfo(installed).absolutePath() + u'/' + backupName;
    // exists() follows links and is false for a dangling one, hence the second test. A leftover
    // backup has to go, as a folder cannot be renamed over one that is not empty.
    if (QFileInfo(backup).exists() || QFileInfo(backup).isSymLink())
        removeTree(backup);
    const QByteArray installedName = QFile::encodeName(installed);
    const QByteArray backupPath = QFile::encodeName(backup);
    // From here until the next rename succeeds, nothing stands at the installed path.
    if (::rename(installedName.constData(), backupPath.constData()) != 0)
        return ZEBResult<Way>::failure(failedBecause(QStringLiteral("set the installed copy aside"), errno));
    if (::rename(QFile::encodeName(replacement).constData(), installedName.constData()) != 0) {
        // Saved before the rename back, which may overwrite errno, so that the message names the
        // first failure.
        const int moveError = errno;
        ::rename(backupPath.constData(), installedName.constData());
        return ZEBResult<Way>::failure(failedBecause(QStringLiteral("move the new copy in"), moveError));
    }
    removeTree(backup);
    return Way::ReplacedByRename;
}

} // namespace ZEBBundleSwap
