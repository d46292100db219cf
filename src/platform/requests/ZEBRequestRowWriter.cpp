/*
 * Runs pieces of work on a request store from one thread of its own. post() queues a piece; the
 * thread runs it under a bounded deadline and queues its answer to the context's thread, or, with
 * answers in turn, gives it back to a waiting post(). finish() closes the queue to ordinary
 * pieces, drops those still waiting and cuts short the running one's lock waits. The state both
 * sides touch lives in Shared, which the thread co-owns because it may outlive the writer.
 */
#include "platform/requests/ZEBRequestRowWriter.h"

#include "platform/requests/ZEBSharedRequestStore.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {
std::atomic<bool> g_answersInTurn{false};
}

struct ZEBRequestRowWriter::Shared
{
    struct Piece
    {
        QPointer<const QObject> context;
        Work work;
        QDeadlineTimer deadline;
        bool last = false;
        // Set for an answer the caller waits for in its own turn.
        std::shared_ptr<std::function<void()>> answer;
        // Shared between the queued piece, which is moved to the thread, and the post() that waits
        // for it; null when nobody waits.
        std::shared_ptr<bool> done;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable answered;
    std::deque<Piece> pieces;
    bool finishing = false;
    // Lets a waiting post() return when the thread has left its loop and will not reach the piece.
    bool ended = false;
    // Set under the mutex once the writer's owner is gone: from then on the
    // thread reaches no object of the owner's, whose answers' context may
    // already be destroyed by the owner's own thread.
    bool receiversGone = false;
    // The piece running now was given as last.
    std::atomic<bool> runningLast{false};
    // Atomic because the store's interruption check reads it without the mutex.
    std::atomic<bool> quitting{false};
};

ZEBRequestRowWriter::ZEBRequestRowWriter(const QString &folder, int busyWaitMs)
    : m_folder(folder), m_shared(std::make_shared<Shared>())
{
    // Captured by the thread instead of `this`, which may be gone while the thread still runs.
    std::shared_ptr<Shared> shared = m_shared;
    m_thread = QThread::create([shared, folder, busyWaitMs] {
        // Lives on the thread's stack, so its connection is opened, used and closed on this
        // thread.
        ZEBSharedRequestStore store(folder, busyWaitMs);
        // A raw pointer will do, as the thread's own `shared` outlives the store. Once quitting,
        // an ordinary piece stops waiting for locks, while a last piece keeps its full time.
        store.setInterruption([raw = shared.get()] { return raw->quitting.load() && !raw->runningLast.load(); });
        for (;;) {
            Shared::Piece piece;
            {
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] { return !shared->pieces.empty() || shared->finishing; });
                // The queue is emptied before the loop ends, so a last piece already queued when
                // finish() begins is still run.
                if (shared->pieces.empty())
                    break;
                piece = std::move(shared->pieces.front());
                shared->pieces.pop_front();
                if (shared->quitting && !piece.last) {
                    if (piece.done) {
                        *piece.done = true;
                        shared->answered.notify_all();
                    }
                    continue;
                }
            }
            shared->runningLast = piece.last;
            // One bounded wait for the whole piece, however many calls of
            // the file it makes.
            QDeadlineTimer deadline(busyWaitMs);
            // The earlier bound counts: with busyWaitMs at 5000, a piece due in 300 ms waits 300,
            // and one due in 9 s waits 5000.
            if (!piece.deadline.isForever() && piece.deadline < deadline)
                deadline = piece.deadline;
            store.setDeadline(deadline);
            // Runs without the mutex, so a slow file does not hold up post().
            std::function<void()> answer = piece.work(store);
            store.setDeadline(QDeadlineTimer(QDeadlineTimer::Forever));
            shared->runningLast = false;
            if (piece.done) {
                std::lock_guard lock(shared->mutex);
                *piece.answer = std::move(answer);
                *piece.done = true;
                shared->answered.notify_all();
                continue;
            }
            if (answer) {
                std::lock_guard lock(shared->mutex);
                // Checked and queued under the mutex the destructor takes to set receiversGone: an
                // answer is either queued before that or dropped.
                if (!shared->receiversGone && piece.context)
                    QMetaObject::invokeMethod(const_cast<QObject *>(piece.context.data()), std::move(answer),
                                              Qt::QueuedConnection);
            }
        }
        std::lock_guard lock(shared->mutex);
        shared->ended = true;
        shared->answered.notify_all();
    });
    m_thread->setObjectName(QStringLiteral("request rows"));
    m_thread->start();
}

ZEBRequestRowWriter::~ZEBRequestRowWriter()
{
    finish(0);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->receiversGone = true;
    }
    if (m_thread->isFinished()) {
        delete m_thread;
    } else {
        // Still in a call that waits on no lock (a disk that hangs): the
        // thread ends on its own, the process need not wait for it.
        QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    }
}

void ZEBRequestRowWriter::post(const QObject *context, Work work, QDeadlineTimer deadline, bool last)
{
    Shared::Piece piece{context, std::move(work), deadline, last, nullptr, nullptr};
    const bool inTurn = g_answersInTurn.load();
    if (inTurn) {
        piece.answer = std::make_shared<std::function<void()>>();
        piece.done = std::make_shared<bool>(false);
    }
    const auto answer = piece.answer;
    const auto done = piece.done;
    {
        std::lock_guard lock(m_shared->mutex);
        // An ordinary piece given after finish() has begun is dropped, and its answer never runs.
        if (m_shared->finishing && !last)
            return;
        m_shared->pieces.push_back(std::move(piece));
        m_shared->wake.notify_all();
    }
    if (!inTurn)
        return;
    {
        std::unique_lock lock(m_shared->mutex);
        // With answers in turn, a piece of work must not call post() itself: the thread would wait
        // for its own next piece.
        m_shared->answered.wait(lock, [&] { return *done || m_shared->ended; });
    }
    // Runs with the mutex released, so the answer may post again.
    if (*done && *answer && context)
        (*answer)();
}

void ZEBRequestRowWriter::finish(int waitMs)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->finishing = true;
        m_shared->quitting = true;
        m_shared->wake.notify_all();
    }
    // A wait of 0 or less just gives the order to end and returns at once.
    m_thread->wait(QDeadlineTimer(std::max(waitMs, 0)));
}

void ZEBRequestRowWriter::setAnswersInTurnForTesting(bool inTurn)
{
    g_answersInTurn = inTurn;
}
