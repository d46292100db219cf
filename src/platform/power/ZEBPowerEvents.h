#pragma once

#include <QObject>

#include <memory>

// Holding one of these keeps the system from suspending (a logind delay
// inhibitor); the last holder letting go releases it. Work that must finish
// before sleep (writing resume data) keeps a copy until it is done.
class ZEBSleepDelay
{
public:
    virtual ~ZEBSleepDelay() = default;
};
using ZEBSleepDelayHold = std::shared_ptr<ZEBSleepDelay>;

// System sleep and wake, delivered on the main thread.
class ZEBPowerEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The process's source: logind unless a test installed another. Never null.
    static ZEBPowerEvents &shared();
    // The caller keeps ownership; nullptr restores the logind source.
    static void setShared(ZEBPowerEvents *events);

signals:
    // The system is about to sleep. Receivers that need time keep a copy of
    // `delay`; sleep goes on when every copy is gone (or logind's limit passes).
    void systemWillSleep(const ZEBSleepDelayHold &delay);
    void systemDidWake();
};

// Test double: sleep and wake on demand, and whether a delay is still held.
class ZEBFakePowerEvents : public ZEBPowerEvents
{
    Q_OBJECT
public:
    using ZEBPowerEvents::ZEBPowerEvents;
    void simulateSleep();
    void simulateWake();
    bool isDelayHeld() const { return !m_delay.expired(); }

private:
    std::weak_ptr<ZEBSleepDelay> m_delay;
};
