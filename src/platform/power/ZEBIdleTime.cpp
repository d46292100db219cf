/*
 * Finds the time since the last input by asking GNOME's idle monitor on the session bus and, if
 * that gives nothing, logind's idle hint on the system bus. Each source reports "no answer" as
 * nullopt, which is what moves the search on. The calls block, one after the other, so one
 * question can cost up to three waits of kAnswerMs.
 */
#include "platform/power/ZEBIdleTime.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDateTime>

namespace {

// Each question gets a short answer time: a missing service must not stall
// the main thread that asks once a second after a wake.
constexpr int kAnswerMs = 500;

std::optional<double> mutterIdleSeconds()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
        QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("GetIdletime"));
    const QDBusReply<qulonglong> reply = bus.call(call, QDBus::Block, kAnswerMs);
    if (!reply.isValid())
        return std::nullopt;
    // Mutter answers in milliseconds: 90500 becomes 90.5.
    return double(reply.value()) / 1000.0;
}

QVariant logindSessionProperty(QDBusConnection &bus, const QString &name)
{
    // The `auto` in the path stands for the caller's session, so no session has to be looked up
    // first.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1/session/auto"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.login1.Session") << name;
    const QDBusReply<QDBusVariant> reply = bus.call(call, QDBus::Block, kAnswerMs);
    return reply.isValid() ? reply.value().variant() : QVariant();
}

std::optional<double> logindIdleSeconds()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return std::nullopt;
    const QVariant idle = logindSessionProperty(bus, QStringLiteral("IdleHint"));
    if (!idle.isValid())
        return std::nullopt;
    // A session not marked idle counts as just used, not as unknown.
    if (!idle.toBool())
        return 0.0;
    const QVariant since = logindSessionProperty(bus, QStringLiteral("IdleSinceHint"));
    // A zero time names no start; counting from it would give decades of idleness.
    if (!since.isValid() || since.toULongLong() == 0)
        return std::nullopt;
    // The hint is wall-clock time in microseconds: 940000000 seen at second 1000 gives 60.0. A
    // clock set back meanwhile gives a negative number, hence the floor of 0.
    const double seconds = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - double(since.toULongLong()) / 1e6;
    return seconds < 0 ? 0.0 : seconds;
}

class DesktopIdleTime : public ZEBIdleTime
{
public:
    std::optional<double> secondsSinceLastInput() const override
    {
        if (std::optional<double> seconds = mutterIdleSeconds())
            return seconds;
        return logindIdleSeconds();
    }
};

ZEBIdleTime *&installed()
{
    static ZEBIdleTime *source = nullptr;
    return source;
}

} // namespace

ZEBIdleTime &ZEBIdleTime::shared()
{
    if (installed())
        return *installed();
    static DesktopIdleTime desktop;
    return desktop;
}

void ZEBIdleTime::setShared(ZEBIdleTime *source)
{
    installed() = source;
}
