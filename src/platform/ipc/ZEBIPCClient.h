#pragma once

#include "platform/dispatch/ZEBDispatch.h"

#include <QCborArray>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

class QLocalSocket;
class QProcess;
class QTimer;

namespace ZEBIPCFraming {
class Reader;
}

// The calling side of a service. The connection is made on first use; when
// nobody listens yet, the service program is started and the client connects
// as soon as its socket accepts. Every call is answered exactly once, on the
// main thread: with the service's reply, or with nothing when the service
// goes away, cannot be started or does not answer within the call's time-out.
// A lost connection is dropped; the next call connects (and starts) anew.
// Use from the main thread only.
class ZEBIPCClient : public QObject
{
    Q_OBJECT
public:
    using ReplyHandler = std::function<void(const std::optional<QCborArray> &reply)>;

    // serviceCommand: argv of the service program (argv[0] the executable);
    // empty means "never start it, only connect".
    ZEBIPCClient(QString serviceName, QStringList serviceCommand, QObject *parent = nullptr);
    ~ZEBIPCClient() override;

    QString serviceName() const { return m_serviceName; }
    QStringList serviceCommand() const { return m_serviceCommand; }
    void setServiceCommand(const QStringList &argv) { m_serviceCommand = argv; }

    void call(const QString &operation, const QCborArray &arguments, double timeoutSeconds, ReplyHandler handler);
    // A one-way message; sent only when a connection is up (nothing is started for it).
    void send(const QString &operation, const QCborArray &arguments);
    // Drops the connection after what was written has gone out; pending calls
    // are answered with nothing.
    void disconnectFromService();

    bool isConnected() const;
    // Whether a call has a chance: a service listens or the program can be started.
    bool canReachService() const;
    int pendingCallCount() const { return int(m_pending.size()); }

signals:
    // The connection ended without being asked to (the service quit or crashed).
    void interrupted();

private:
    struct Pending {
        ReplyHandler handler;
        ZEBDispatchToken timeout;
    };

    void ensureConnection();
    void attemptConnect();
    void onConnected();
    void onSocketError();
    void onDisconnected();
    void onReadyRead();
    void startService();
    void dropSocket();
    void complete(quint64 id, const std::optional<QCborArray> &reply);
    void failAll();

    QString m_serviceName;
    QStringList m_serviceCommand;
    QLocalSocket *m_socket = nullptr;
    std::unique_ptr<ZEBIPCFraming::Reader> m_reader;
    QProcess *m_process = nullptr;
    QTimer *m_retryTimer = nullptr;
    QElapsedTimer m_launchTimer;
    int m_startsInLaunch = 0;
    bool m_launching = false;
    quint64 m_nextID = 1;
    std::map<quint64, Pending> m_pending;
    QList<QByteArray> m_outbox;
};
