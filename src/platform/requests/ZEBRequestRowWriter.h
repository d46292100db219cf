#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;
class ZEBSharedRequestStore;

// The one thread that reaches the request lists' file, with its own
// connection: whatever holds the file, the caller's thread never waits on it.
// Each piece of work runs there in the order it was given and hands back an
// answer, which runs on the caller's thread, with the caller as context.
class ZEBRequestRowWriter
{
public:
    // Runs on the writer's thread; returns what the caller's thread is then
    // to run (empty: nothing).
    using Work = std::function<std::function<void()>(ZEBSharedRequestStore &)>;

    ZEBRequestRowWriter(const QString &folder, int busyWaitMs);
    // Ends as finish(0) does.
    ~ZEBRequestRowWriter();
    ZEBRequestRowWriter(const ZEBRequestRowWriter &) = delete;
    ZEBRequestRowWriter &operator=(const ZEBRequestRowWriter &) = delete;

    QString folder() const { return m_folder; }

    // Every wait of `work` ends by `deadline`, and all of them together by
    // the bound the writer was made with. A piece given as `last` is
    // still done once finish() has begun; the others are then left.
    void post(const QObject *context, Work work, QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever),
              bool last = false);

    // Waits, at most `waitMs`, for the work given so far; work other than
    // `last` gives up any wait for a lock at once. The thread is left
    // running past that only if it is in a call that does not wait on a lock.
    void finish(int waitMs);

    // The answers of the work given from then on run before post() returns
    // (tests that read the lists right after a change); the work still runs
    // on the writer's thread.
    static void setAnswersInTurnForTesting(bool inTurn);

private:
    struct Shared;
    QString m_folder;
    std::shared_ptr<Shared> m_shared;
    QThread *m_thread = nullptr;
};
