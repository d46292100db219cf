/*
 * Lets a task change state only where that makes sense, then passes the work to its session.
 */
#include "platform/transfer/ZEBTransferTask.h"

#include "platform/transfer/ZEBTransferSession.h"

ZEBTransferTask::ZEBTransferTask(ZEBTransferSession *session, quint64 identifier)
    : m_session(session), m_identifier(identifier)
{
}

void ZEBTransferTask::resume()
{
    // A second call, or one after a cancel, does nothing, so a task starts at most once.
    if (m_state != State::Suspended)
        return;
    m_state = State::Running;
    m_session->start(this);
}

void ZEBTransferTask::cancel()
{
    if (m_state != State::Running && m_state != State::Suspended)
        return;
    // Must be read before the state is overwritten below.
    const bool started = m_state == State::Running;
    m_state = State::Canceling;
    m_session->cancel(this, started, false, {});
}

void ZEBTransferTask::cancelByProducingResumeData(std::function<void(const QByteArray &)> handler)
{
    if (m_state != State::Running && m_state != State::Suspended) {
        // Too late to cancel: the handler runs at once, inside this call, with empty data.
        if (handler)
            handler({});
        return;
    }
    const bool started = m_state == State::Running;
    m_state = State::Canceling;
    m_session->cancel(this, started, true, std::move(handler));
}
