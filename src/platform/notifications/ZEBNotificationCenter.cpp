/*
 * Shows, replaces and withdraws desktop notifications through asynchronous D-Bus calls, keyed by
 * the app's own identifiers. A request passes the presentation filter, waits in m_queue until the
 * server's capabilities have been asked for, and is then sent and recorded in m_entries. The
 * server's number arrives only with the reply, so a replacement made before that waits in
 * m_deferred, and a withdrawal made before that is parked in m_closing. Signals from the server
 * carry that number and are mapped back to an identifier through m_entries. The picture file of a
 * request is deleted once its notification is replaced with another picture, withdrawn, closed or
 * refused by the server.
 */
#include "platform/notifications/ZEBNotificationCenter.h"

#include "CorvaneBuildConfig.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QUrl>

Q_LOGGING_CATEGORY(lcNotifications, "corvane.notifications")

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

ZEBNotificationCenter &ZEBNotificationCenter::current()
{
    // The application object owns the center and deletes it with itself; the guarded pointer then
    // turns null, so a later call makes a new center instead of returning a dangling one.
    static QPointer<ZEBNotificationCenter> center;
    if (!center)
        center = new ZEBNotificationCenter(QDBusConnection::sessionBus(), QCoreApplication::instance());
    return *center;
}

ZEBNotificationCenter::ZEBNotificationCenter(QDBusConnection connection, QObject *parent)
    : QObject(parent), m_bus(std::move(connection))
{
    // The slots are matched by their text signature at run time, so renaming them or changing
    // their parameters breaks these subscriptions without a compile error.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
    // Quitting may end the process before this object is destroyed.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ZEBNotificationCenter::removeAllImages);
}

ZEBNotificationCenter::~ZEBNotificationCenter()
{
    removeAllImages();
}

// Runs at aboutToQuit and again from the destructor; the second pass does no harm, since deleting
// a file that is already gone merely fails.
void ZEBNotificationCenter::removeAllImages()
{
    // The pictures are ours; whatever is still on screen when we go keeps the
    // picture the server already read.
    for (const auto &[identifier, entry] : m_entries)
        removeImage(entry.request.imagePath);
    for (const auto &[generation, entry] : m_closing)
        removeImage(entry.request.imagePath);
    for (const auto &[identifier, queued] : m_deferred) {
        for (const Queued &q : queued)
            removeImage(q.request.imagePath);
    }
    for (const Queued &q : std::as_const(m_queue))
        removeImage(q.request.imagePath);
}

void ZEBNotificationCenter::setNotificationCategories(const QList<ZEBNotificationCategory> &categories)
{
    m_categories = categories;
}

// Includes entries the server has not answered yet, but neither queued nor deferred requests. The
// order is that of the identifiers, not of delivery.
QList<ZEBNotificationRequest> ZEBNotificationCenter::deliveredNotifications() const
{
    QList<ZEBNotificationRequest> out;
    for (const auto &[identifier, entry] : m_entries)
        out.append(entry.request);
    return out;
}

void ZEBNotificationCenter::addNotificationRequest(const ZEBNotificationRequest &request,
                                                   std::function<void(const ZEBError &)> completion)
{
    // The filter is asked here, before any queueing, and not again when the queue is sent. For a
    // request it turns down, the completion runs inside this call.
    if (m_presentationFilter && !m_presentationFilter(request)) {
        if (completion)
            completion(ZEBError());
        return;
    }
    // Holds while the query is still to be made and while it is running, so requests that arrive
    // in the meantime join the queue.
    if (m_capabilityState != Capabilities::Known) {
        m_queue.append({request, std::move(completion)});
        queryCapabilities();
        return;
    }
    send(request, std::move(completion));
}

void ZEBNotificationCenter::queryCapabilities()
{
    // One query serves every request queued while it runs.
    if (m_capabilityState == Capabilities::Querying)
        return;
    m_capabilityState = Capabilities::Querying;
    const QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        // Unread capabilities say nothing: the server may still read markup.
        m_bodyMarkup = reply.isError() || reply.value().contains(QStringLiteral("body-markup"));
        // A missing server is found out (and reported) by the Notify calls.
        m_capabilityState = reply.isError() ? Capabilities::Unknown : Capabilities::Known;
        const QList<Queued> queued = std::exchange(m_queue, {});
        for (const Queued &q : queued)
            send(q.request, q.completion);
    });
}

// Records the request under its identifier and issues the Notify call; the reply handler below
// completes the entry. A request whose identifier is already on screen replaces that notification
// in place.
void ZEBNotificationCenter::send(const ZEBNotificationRequest &request, std::function<void(const ZEBError &)> completion)
{
    // Zero asks the server for a new notification; any other number replaces the one that has it.
    uint replacesID = 0;
    auto existing = m_entries.find(request.identifier);
    if (existing != m_entries.end() && existing->second.awaitingReply) {
        // Without the server's number it would show a second notification.
        m_deferred[request.identifier].append({request, std::move(completion)});
        return;
    }
    if (existing != m_entries.end()) {
        replacesID = existing->second.serverID;
        // When old and new request share a picture file it must stay, because the new notification
        // is about to use it.
        if (existing->second.request.imagePath != request.imagePath)
            removeImage(existing->second.request.imagePath);
    }
    Entry &entry = m_entries[request.identifier];
    entry.request = request;
    // The old number stays valid during a replacement, so clicks are still traced and a withdrawal
    // can close the notification at once.
    entry.serverID = replacesID;
    // A fresh number for each send tells a late reply for an earlier entry from the reply for the
    // present one under the same identifier.
    entry.generation = ++m_generation;
    entry.withdrawn = false;
    entry.awaitingReply = true;

    // The protocol takes a flat list of key and title pairs. With one category action "open"
    // titled "Open" it becomes: default, empty title, open, Open.
    QStringList actions{defaultActionIdentifier, QString()};
    for (const ZEBNotificationCategory &category : std::as_const(m_categories)) {
        if (category.identifier != request.categoryIdentifier)
            continue;
        for (const ZEBNotificationAction &action : category.actions)
            actions << action.identifier << action.title;
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(CORVANE_IDENTIFIER_PREFIX));
    // The cast matters: the server expects this hint as a D-Bus byte, and a plain int would travel
    // as another type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    if (!request.imagePath.isEmpty())
        hints.insert(QStringLiteral("image-path"), QUrl::fromLocalFile(request.imagePath).toString());
    if (!request.playsSound)
        hints.insert(QStringLiteral("suppress-sound"), true);
    // Names in the text come from outside; a server that reads markup (or may
    // read it, as far as we know) must see them as text.
    const bool markupPossible = m_capabilityState != Capabilities::Known || m_bodyMarkup;
    // With escaping, "Q&A" goes out as "Q&amp;A", which a markup reader shows as "Q&A" again; a
    // server known to read plain text gets it unchanged.
    const QString body = markupPossible ? request.subtitle.toHtmlEscaped() : request.subtitle;

    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // An absolute path is sent as a file URL, any other name as it stands for the icon theme.
    const QString icon = m_applicationIcon.isEmpty()               ? QStringLiteral(CORVANE_IDENTIFIER_PREFIX)
                         : m_applicationIcon.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(m_applicationIcon).toString()
                                                                          : m_applicationIcon;
    message << QCoreApplication::applicationName() << replacesID << icon
            << request.title << body << actions << hints << qint32(-1);
    // The watcher is a child of the center, so if the center is destroyed before the reply, the
    // handler and its completion do not run.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    const QString identifier = request.identifier;
    const quint64 generation = entry.generation;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier, generation, completion = std::move(completion)](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                auto it = m_entries.find(identifier);
                // Say generation 4 is withdrawn and the same identifier is sent again as 5: the
                // reply to 4 finds an entry of generation 5, so it is not current and must not
                // touch it.
                const bool current = it != m_entries.end() && it->second.generation == generation;
                // Erased before the error check, so a failed call leaves nothing behind in
                // m_closing either.
                const bool withdrawn = m_closing.erase(generation) > 0;
                if (reply.isError()) {
                    // Logged once per center, as without a server each request would fail the same
                    // way.
                    if (!m_warnedUnavailable) {
                        qCWarning(lcNotifications) << "no notification server:" << reply.error().message();
                        m_warnedUnavailable = true;
                    }
                    if (current) {
                        removeImage(it->second.request.imagePath);
                        m_entries.erase(it);
                    }
                    if (completion)
                        completion(ZEBError(QStringLiteral("ZEBNotificationErrorDomain"), 1, reply.error().message()));
                    // Needed on failure as well as on success: a deferred request is started only
                    // by a reply and would otherwise keep waiting.
                    sendDeferred(identifier);
                    return;
                }
                const uint serverID = reply.value();
                if (withdrawn) {
                    closeOnServer(serverID);
                } else if (current) {
                    it->second.serverID = serverID;
                    it->second.awaitingReply = false;
                }
                if (completion)
                    completion(ZEBError());
                sendDeferred(identifier);
            });
}

// Sends one waiting request per reply. That send awaits its own answer, so the rest wait for the
// next one.
void ZEBNotificationCenter::sendDeferred(const QString &identifier)
{
    auto it = m_deferred.find(identifier);
    if (it == m_deferred.end())
        return;
    Queued next = it->second.takeFirst();
    // Lists are dropped as soon as they are empty, which is why takeFirst() above finds an
    // element. This happens before send(), which may itself add to m_deferred.
    if (it->second.isEmpty())
        m_deferred.erase(it);
    send(next.request, std::move(next.completion));
}

void ZEBNotificationCenter::removeDeliveredNotificationsWithIdentifiers(const QStringList &identifiers)
{
    // Requests still waiting for the server's capabilities have not been sent:
    // they go here, or they would show after being withdrawn.
    QList<Queued> dropped;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (identifiers.contains(it->request.identifier)) {
            dropped.append(std::move(*it));
            it = m_queue.erase(it);
        } else {
            ++it;
        }
    }
    // Completions run only after the walk through m_queue is over, because one that adds or
    // withdraws a request would change the list under the iterator. They get error 2, whereas a
    // failed Notify call gives 1.
    for (const Queued &q : dropped) {
        removeImage(q.request.imagePath);
        if (q.completion)
            q.completion(ZEBError(QStringLiteral("ZEBNotificationErrorDomain"), 2, QStringLiteral("withdrawn")));
    }
    for (const QString &identifier : identifiers) {
        auto it = m_entries.find(identifier);
        if (it == m_entries.end())
            continue;
        removeImage(it->second.request.imagePath);
        // Replacements still waiting go with what they would have replaced.
        if (auto deferred = m_deferred.find(identifier); deferred != m_deferred.end()) {
            const QList<Queued> dropped = std::move(deferred->second);
            m_deferred.erase(deferred);
            for (const Queued &q : dropped) {
                removeImage(q.request.imagePath);
                if (q.completion)
                    q.completion(ZEBError(QStringLiteral("ZEBNotificationErrorDomain"), 2, QStringLiteral("withdrawn")));
            }
        }
        // A known number can be closed right away. Without one the entry moves to m_closing under
        // its generation, not its identifier, since the identifier may be used again before the
        // reply comes.
        if (it->second.serverID != 0)
            closeOnServer(it->second.serverID);
        else
            m_closing[it->second.generation] = it->second; // close it once the server tells us its number
        m_entries.erase(it);
    }
}

void ZEBNotificationCenter::removeAllDeliveredNotifications()
{
    // Collected first because the removal erases from both containers. An identifier listed twice
    // is harmless: the second time nothing is found.
    QStringList identifiers;
    for (const auto &[identifier, entry] : m_entries)
        identifiers << identifier;
    for (const Queued &q : std::as_const(m_queue))
        identifiers << q.request.identifier;
    removeDeliveredNotificationsWithIdentifiers(identifiers);
}

int ZEBNotificationCenter::pendingRequestCount() const
{
    // One entry awaiting its reply, two replacements deferred behind it and one queued request
    // give 4. Withdrawn requests count until their reply arrives.
    int count = int(m_closing.size()) + int(m_queue.size());
    for (const auto &[identifier, entry] : m_entries)
        count += entry.awaitingReply ? 1 : 0;
    for (const auto &[identifier, deferred] : m_deferred)
        count += int(deferred.size());
    return count;
}

// Nobody waits for the answer. The caller has dropped the entry by the time the server reports the
// closing, so notificationClosed is not emitted for a withdrawal.
void ZEBNotificationCenter::closeOnServer(uint serverID)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    message << serverID;
    m_bus.asyncCall(message);
}

QString ZEBNotificationCenter::identifierForServerID(uint serverID) const
{
    // Entries waiting for their first reply hold 0, so a search for 0 would return one of them.
    if (serverID == 0)
        return {};
    for (const auto &[identifier, entry] : m_entries) {
        if (entry.serverID == serverID)
            return identifier;
    }
    return {};
}

void ZEBNotificationCenter::onActionInvoked(uint serverID, const QString &actionKey)
{
    // An empty result means the number belongs to no entry here, and the signal is ignored.
    const QString identifier = identifierForServerID(serverID);
    if (identifier.isEmpty())
        return;
    // A copy: a receiver may withdraw the notification (and so its entry)
    // before the next receiver reads the user info.
    const QVariantMap userInfo = m_entries.at(identifier).request.userInfo;
    emit actionInvoked(identifier, actionKey, userInfo);
}

void ZEBNotificationCenter::onNotificationClosed(uint serverID, uint reason)
{
    Q_UNUSED(reason);
    const QString identifier = identifierForServerID(serverID);
    if (identifier.isEmpty())
        return;
    removeImage(m_entries.at(identifier).request.imagePath);
    // The entry goes before the signal, so receivers no longer find it listed and can add the same
    // identifier anew. The local copy of the identifier outlives it.
    m_entries.erase(identifier);
    emit notificationClosed(identifier);
}

void ZEBNotificationCenter::removeImage(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}
