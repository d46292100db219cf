#pragma once

#include "extensions/shortcuts-service/ZEBShortcutIconCache.h"
#include "extensions/shortcuts-service/ZEBShortcutsBackend.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/ipc/ZEBIPCServer.h"

#include <QObject>

#include <deque>
#include <functional>

// The app's Shortcuts service: lists the user's Shortcuts, tells which take
// input, renders their icons and runs them. Runs go one at a time in the
// order they arrive; listing, checks and icons are answered at once, also
// while a run goes on. A run (or a waiting one) whose client has gone is
// ended. Each request is answered once. With no client connected and nothing
// left to do, the service asks to end after idleExitSeconds.
class ZEBShortcutsService : public QObject
{
    Q_OBJECT
public:
    static constexpr double idleExitSeconds = 60;
    // A run without input gets less time than one that has work to do.
    static constexpr double noInputRunLimitSeconds = 120;
    // The run's file stays accessible at least this long after it began.
    static constexpr double fileAccessSeconds = 2;

    ZEBShortcutsService(ZEBShortcutsBackend backend, ZEBShortcutIconCache cache, QObject *parent = nullptr);
    ~ZEBShortcutsService() override;

    // Queues a request as the IPC server hands it over.
    void handle(const ZEBIPCRequest &request);
    // The server's count of connected clients.
    void setClientCount(int count);

signals:
    // The process should end with this status (a terminate request or the idle time).
    void exitRequested(int status);

private:
    using Done = std::function<void()>;

    void pump();
    void serve(const ZEBIPCRequest &request, Done done);
    void updateIdleTimer();

    QCborArray listShortcuts(bool icons, bool acceptsInput) const;
    QCborArray updateShortcuts(const QCborValue &names, const QCborValue &iconFlags, const QCborValue &inputFlags) const;
    QCborValue iconBookmark(const QString &name, bool considerCache) const;
    void runShortcut(const ZEBIPCRequest &request, std::function<void(bool)> completion);
    void peerGone(QObject *peer);

    ZEBShortcutsBackend m_backend;
    ZEBShortcutIconCache m_cache;
    // Runs waiting for the one in progress, with the connection each came on
    // (kept apart: the request's guard is already empty when its peer goes).
    struct QueuedRun
    {
        ZEBIPCRequest request;
        QObject *peer = nullptr;
    };
    std::deque<QueuedRun> m_queue;
    bool m_busy = false;
    // The connection of the run in progress, and how to end that run.
    QObject *m_runningPeer = nullptr;
    std::function<void()> m_endRun;
    int m_clients = 0;
    ZEBDispatchToken m_idle;
};
