/*
 * Keeps the machine from going to sleep when idle, through one inhibition at a time, persistent or
 * temporary. A persistent one replaces a temporary one, and while it is held temporary requests do
 * nothing. A token of 0 means that none is held.
 */
#include "downloads/system/ZEBSleepPreventer.h"

#include "platform/power/ZEBIdleInhibitor.h"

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
    // A 0 from acquire counts as a refusal, so the next call tries again.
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
    m_temporary = ZEBIdleInhibitor::shared().acquire(reason);
}

void ZEBSleepPreventer::endTemporaryIdleSleepPrevention()
{
    if (!m_temporary)
        return;
    ZEBIdleInhibitor::shared().release(m_temporary);
    m_temporary = 0;
}
