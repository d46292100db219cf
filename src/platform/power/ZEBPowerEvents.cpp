/*
 * Passes logind's PrepareForSleep on as Qt signals and keeps a delay inhibitor in m_delay while
 * the system is awake. Going to sleep moves that hold out to the receivers, and waking takes a new
 * one for the next sleep.
 */
#include "platform/power/ZEBPowerEvents.h"

#include "platform/power/ZEBLogind.h"

#include <QDBusConnection>

namespace {

// The delay inhibitor's descriptor; closing it lets the system sleep.
class LogindSleepDelay : public ZEBSleepDelay
{
public:
    explicit LogindSleepDelay(QDBusUnixFileDescriptor fd) : m_fd(std::move(fd)) {}

private:
    QDBusUnixFileDescriptor m_fd; // closed with its last copy
};

class LogindPowerEvents : public ZEBPowerEvents
{
    Q_OBJECT
public:
    LogindPowerEvents()
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        // Without a bus the object still exists, but sends no signals.
        if (!bus.isConnected())
            return;
        // Connected by name, so the slot's single bool has to match the signal's arguments; a
        // mismatch shows at run time, not when building.
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                    SLOT(prepareForSleep(bool)));
        takeDelay();
    }

private slots:
    void prepareForSleep(bool start)
    {
        if (start) {
            // Hand the inhibitor to the receivers; once they all let go it closes,
            // whatever path they took.
            ZEBSleepDelayHold delay = std::move(m_delay);
            // Empty when logind refused the inhibitor. Receivers then get a hold that delays
            // nothing, and need no null check.
            if (!delay)
                delay = std::make_shared<ZEBSleepDelay>();
            // If no receiver keeps a copy, the hold ends with this block.
            emit systemWillSleep(delay);
        } else {
            // Taken before the receivers hear of the wake, so that work they start is already
            // covered if sleep comes again.
            takeDelay();
            emit systemDidWake();
        }
    }

private:
    void takeDelay()
    {
        QDBusUnixFileDescriptor fd = ZEBLogind::inhibit(QStringLiteral("sleep"),
                                                        QStringLiteral("Pausing downloads"), QStringLiteral("delay"));
        if (fd.isValid())
            m_delay = std::make_shared<LogindSleepDelay>(std::move(fd));
    }

    ZEBSleepDelayHold m_delay;
};

ZEBPowerEvents *&installed()
{
    static ZEBPowerEvents *events = nullptr;
    return events;
}

} // namespace

ZEBPowerEvents &ZEBPowerEvents::shared()
{
    if (installed())
        return *installed();
    static LogindPowerEvents *logind = new LogindPowerEvents;
    return *logind;
}

void ZEBPowerEvents::setShared(ZEBPowerEvents *events)
{
    installed() = events;
}

void ZEBFakePowerEvents::simulateSleep()
{
    auto delay = std::make_shared<ZEBSleepDelay>();
    // A weak copy: once simulateSleep() returns, isDelayHeld() is true just while a receiver keeps
    // one.
    m_delay = delay;
    emit systemWillSleep(delay);
}

void ZEBFakePowerEvents::simulateWake()
{
    emit systemDidWake();
}

#include "ZEBPowerEvents.moc"
