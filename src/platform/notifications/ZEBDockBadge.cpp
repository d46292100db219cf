/*
 * Keeps the badge text in a process-wide variable and announces each change as a launcher-entry
 * signal on D-Bus, without waiting for any dock to answer.
 */
#include "platform/notifications/ZEBDockBadge.h"

#include "CorvaneBuildConfig.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <optional>

namespace {
QString g_label;
std::optional<QDBusConnection> g_connection;

// Looked up at each use, so a connection set by a test takes effect from the next badge on.
QDBusConnection bus()
{
    return g_connection ? *g_connection : QDBusConnection::sessionBus();
}
} // namespace

QString ZEBDockBadge::badgeLabel()
{
    return g_label;
}

QString ZEBDockBadge::objectPath()
{
    return QStringLiteral("/com/canonical/unity/launcherentry/corvane");
}

QString ZEBDockBadge::appURI()
{
    return QStringLiteral("application://" CORVANE_IDENTIFIER_PREFIX ".desktop");
}

void ZEBDockBadge::setConnectionForTesting(const QDBusConnection &connection)
{
    g_connection = connection;
}

void ZEBDockBadge::setBadgeLabel(const QString &label)
{
    g_label = label;
    bool isNumber = false;
    // Text that is no number leaves isNumber false: "12" sends count 12, visible, while "" and
    // "new" both send count 0, hidden.
    const qint64 count = label.toLongLong(&isNumber);
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), isNumber ? count : qint64(0));
    properties.insert(QStringLiteral("count-visible"), isNumber && !label.isEmpty());
    QDBusMessage signal =
        QDBusMessage::createSignal(objectPath(), QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    signal << appURI() << properties;
    bus().send(signal);
}
