/*
 * Holds off idle sleep through the shared inhibitor, with one handle for the persistent hold and
 * one for the temporary hold. A handle of 0 means not held, which makes repeated begin and end
 * calls harmless. Ending the persistent hold does not bring the temporary one back; the next
 * temporary begin takes it.
 */
#include "platform/system/ZEBSleepPreventer.h"

#include "platform/dispatch/ZEBDispatch.h"
#include "platform/power/ZEBIdleInhibitor.h"

namespace {
// Asking logind is a blocking call made on every progress report; once it
// refused, it is asked again only after this long.
constexpr double kRefusedRetrySeconds = 60.0;
}

ZEBSleepPreventer &ZEBSleepPreventer::sharedPreventer()
{
    static ZEBSleepPreventer preventer;
    return preventer;
}

bool ZEBSleepPreventer::beginIdleSleepPreventionWithReason(const QString &reason)
{
    if (m_persistent)
        return true;
    endTemporaryIdleSleepPrevention();
    m_persistent = ZEBIdleInhibitor::shared().acquire(reason);
    return m_persistent != 0;
}

void ZEBSleepPreventer::endIdleSleepPrevention()
{
    if (!m_persistent)
        return;
    ZEBIdleInhibitor::shared().release(m_persistent);
    m_persistent = 0;
}

void ZEBSleepPreventer::beginTemporaryIdleSleepPreventionWithReason(const QString &reason)
{
    if (m_temporary || m_persistent)
        return;
    const double now = ZEBDispatch::monotonicSeconds();
    // Refused at second 100, a call at 159 returns here and one at 160 asks again. Only temporary
    // requests wait; the persistent one asks on each call while it is not held.
    if (m_refusedAt && now - *m_refusedAt < kRefusedRetrySeconds)
        return;
    m_temporary = ZEBIdleInhibitor::shared().acquire(reason);
    if (m_temporary)
        m_refusedAt.reset();
    else
        m_refusedAt = now;
}

void ZEBSleepPreventer::endTemporaryIdleSleepPrevention()
{
    if (!m_temporary)
        return;
    ZEBIdleInhibitor::shared().release(m_temporary);
    m_temporary = 0;
}
