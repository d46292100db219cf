#include "platform/files/ZEBBundleSwap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

std::optional<int> g_forcedError;

bool removeTree(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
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
    const QString holder = QFileInfo(installed).absolutePath();
    return ::access(QFile::encodeName(installed).constData(), W_OK) == 0
           && ::access(QFile::encodeName(holder).constData(), W_OK) == 0;
}

Outcome replace(const QString &installed, const QString &replacement, const QString &backupName)
{
    if (!QFileInfo::exists(replacement) || !QFileInfo(installed).exists())
        return Outcome::Failed;
    const int error = exchange(installed, replacement);
    if (error == 0) {
        // The old copy now sits where the new one was.
        removeTree(replacement);
        return Outcome::Exchanged;
    }
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP && error != EOPNOTSUPP)
        return Outcome::Failed;

    const QString backup = QFileInfo(installed).absolutePath() + u'/' + backupName;
    if (QFileInfo(backup).exists() || QFileInfo(backup).isSymLink())
        removeTree(backup);
    const QByteArray installedName = QFile::encodeName(installed);
    const QByteArray backupPath = QFile::encodeName(backup);
    if (::rename(installedName.constData(), backupPath.constData()) != 0)
        return Outcome::Failed;
    if (::rename(QFile::encodeName(replacement).constData(), installedName.constData()) != 0) {
        ::rename(backupPath.constData(), installedName.constData());
        return Outcome::Failed;
    }
    removeTree(backup);
    return Outcome::ReplacedByRename;
}

} // namespace ZEBBundleSwap
