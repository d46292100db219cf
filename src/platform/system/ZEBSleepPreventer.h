#pragma once

#include <QString>

#include <optional>

// The two idle-sleep holds of the app: the persistent one the user switches
// on for as long as the app runs, and the temporary one the engine takes
// while transfers run. Never both: the persistent one replaces the temporary
// one, and no temporary one is taken while the persistent one is held.
// Main thread only.
class ZEBSleepPreventer
{
public:
    static ZEBSleepPreventer &sharedPreventer();

    bool beginIdleSleepPreventionWithReason(const QString &reason);
    void endIdleSleepPrevention();
    bool isIdleSleepPreventionActive() const { return m_persistent != 0; }

    void beginTemporaryIdleSleepPreventionWithReason(const QString &reason);
    void endTemporaryIdleSleepPrevention();
    bool isTemporaryIdleSleepPreventionActive() const { return m_temporary != 0; }

private:
    quint32 m_persistent = 0;
    quint32 m_temporary = 0;
    std::optional<double> m_refusedAt; // when the system last refused the temporary hold
};
