/*
 * Decides where a service's socket lives and whether the process at the other end runs as this
 * user. Every valid name goes through ensurePrivateFolder, so merely asking for a path also
 * creates the folder. An empty string means failure, with the reason in *error when a pointer was
 * given.
 */
#include "platform/ipc/ZEBIPCEndpoint.h"

#include "CorvaneBuildConfig.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZEBIPCEndpoint {

namespace {

bool isPrivateFolder(const QByteArray &path, QString *error)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        if (error)
            *error = QStringLiteral("cannot inspect %1: %2").arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // lstat does not follow a symbolic link, so a link to a folder fails here. No group or other
    // bit may be set: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and fails.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        if (error)
            *error = QStringLiteral("%1 is not a private folder of this user").arg(QString::fromLocal8Bit(path));
        return false;
    }
    return true;
}

} // namespace

QString ensurePrivateFolder(QString *error)
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        if (error)
            *error = QStringLiteral("no runtime folder");
        return {};
    }
    const QString folder = QDir(runtime).filePath(QStringLiteral(CORVANE_IDENTIFIER_PREFIX));
    const QByteArray encoded = QFile::encodeName(folder);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("cannot create %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    // An entry that already exists gets past mkdir as EEXIST, so its type, owner and mode are
    // checked before use.
    if (!isPrivateFolder(encoded, error))
        return {};
    return folder;
}

QString socketPathForService(const QString &serviceName, QString *error)
{
    // A slash could lead out of the folder; refusing a leading dot also rules out "." and "..".
    if (serviceName.isEmpty() || serviceName.contains(QLatin1Char('/')) || serviceName.startsWith(QLatin1Char('.'))) {
        if (error)
            *error = QStringLiteral("invalid service name");
        return {};
    }
    const QString folder = ensurePrivateFolder(error);
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(serviceName);
}

bool peerIsSameUser(const QLocalSocket &socket)
{
    return peerIsSameUser(int(socket.socketDescriptor()));
}

bool peerIsSameUser(int fd)
{
    if (fd < 0)
        return false;
    struct ucred cred {};
    socklen_t length = sizeof(cred);
    // SO_PEERCRED gives the ids the kernel noted for the connection, not ones the peer sends.
    if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred))
        return false;
    return cred.uid == ::getuid();
}

} // namespace ZEBIPCEndpoint
