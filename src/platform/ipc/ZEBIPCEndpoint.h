#pragma once

#include <QString>

class QLocalSocket;

// Where services listen: a socket named after the service in a folder only
// this user can enter ($XDG_RUNTIME_DIR/<identifier prefix>/, mode 0700).
namespace ZEBIPCEndpoint {

// The folder, created 0700 when missing. Empty (with *error set) when it
// cannot be made private: it exists with other owners or wider permissions,
// or it is a symbolic link.
QString ensurePrivateFolder(QString *error = nullptr);

// Full socket path for a service name; empty when the folder is unusable.
QString socketPathForService(const QString &serviceName, QString *error = nullptr);

// Whether the process on the other end of a connected socket runs as this
// user (SO_PEERCRED). Anything unreadable counts as a stranger.
bool peerIsSameUser(const QLocalSocket &socket);
bool peerIsSameUser(int socketDescriptor);

} // namespace ZEBIPCEndpoint
