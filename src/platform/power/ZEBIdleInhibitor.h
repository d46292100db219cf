#pragma once

#include <QString>

#include <memory>

// Keeps the session from idle-sleeping while held (logind "idle" block
// inhibitor). Identifiers are positive; 0 means none.
class ZEBIdleInhibitor
{
public:
    virtual ~ZEBIdleInhibitor() = default;
    // 0 when the system refused.
    virtual quint32 acquire(const QString &reason) = 0;
    virtual void release(quint32 identifier) = 0;

    // logind unless a test installed another. Never null.
    static ZEBIdleInhibitor &shared();
    // The caller keeps ownership; nullptr restores the logind inhibitor.
    static void setShared(ZEBIdleInhibitor *inhibitor);
};

// Test double: counts what is held and can be told to refuse.
class ZEBFakeIdleInhibitor : public ZEBIdleInhibitor
{
public:
    quint32 acquire(const QString &reason) override;
    void release(quint32 identifier) override;
    int heldCount() const { return int(m_held.size()); }
    QString reasonOf(quint32 identifier) const;
    bool refuses = false;

private:
    std::vector<std::pair<quint32, QString>> m_held;
    quint32 m_next = 1;
};
