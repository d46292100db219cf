/*
 * Turns logind's idle block into numbered holds: acquire() keeps the descriptor logind returns
 * under a fresh number, and release() drops it, which ends the block. shared() prefers the object
 * a test installed and falls back to the logind one. The fake keeps just numbers and reasons, so
 * it needs no bus.
 */
#include "platform/power/ZEBIdleInhibitor.h"

#include "platform/power/ZEBLogind.h"

#include <map>

namespace {

class LogindIdleInhibitor : public ZEBIdleInhibitor
{
public:
    quint32 acquire(const QString &reason) override
    {
        QDBusUnixFileDescriptor fd = ZEBLogind::inhibit(QStringLiteral("idle"), reason, QStringLiteral("block"));
        if (!fd.isValid())
            return 0;
        // Taken after the call has succeeded and starting at 1, so 0 stays free to mean refusal.
        const quint32 identifier = m_next++;
        m_held.emplace(identifier, std::move(fd));
        return identifier;
    }
    // An unknown number or 0 erases nothing, so the result of a refused acquire() may be released
    // too.
    void release(quint32 identifier) override { m_held.erase(identifier); }

private:
    std::map<quint32, QDBusUnixFileDescriptor> m_held; // the inhibitor ends when its descriptor closes
    quint32 m_next = 1;
};

ZEBIdleInhibitor *&installed()
{
    static ZEBIdleInhibitor *inhibitor = nullptr;
    return inhibitor;
}

} // namespace

ZEBIdleInhibitor &ZEBIdleInhibitor::shared()
{
    if (installed())
        return *installed();
    static LogindIdleInhibitor *logind = new LogindIdleInhibitor;
    return *logind;
}

void ZEBIdleInhibitor::setShared(ZEBIdleInhibitor *inhibitor)
{
    installed() = inhibitor;
}

quint32 ZEBFakeIdleInhibitor::acquire(const QString &reason)
{
    if (refuses)
        return 0;
    m_held.emplace_back(m_next, reason);
    return m_next++;
}

void ZEBFakeIdleInhibitor::release(quint32 identifier)
{
    std::erase_if(m_held, [identifier](const auto &entry) { return entry.first == identifier; });
}

QString ZEBFakeIdleInhibitor::reasonOf(quint32 identifier) const
{
    for (const auto &entry : m_held) {
        if (entry.first == identifier)
            return entry.second;
    }
    return {};
}
