/*
 * Answers D-Bus calls about links and Macs later, when their handlers complete. Each slot marks
 * its message as delayed, raises m_open and builds a callback that sends the real reply and lowers
 * the count again, so the slot's own return value goes nowhere. The two storing slots also pass
 * through storeOnce, which lets repeated calls share one run of the handler. The callback has to
 * be called exactly once, because m_open falls each time.
 */
#include "platform/intents/ZEBIntentsBusService.h"

#include "platform/dispatch/ZEBDispatch.h"

#include <QDBusError>
#include <QDBusMetaType>
#include <QPointer>

QDBusArgument &operator<<(QDBusArgument &argument, const ZEBIntentsBusMacOption &option)
{
    // The four fields travel as one D-Bus struct, (sssay). The reading operator below must take
    // them in this same order.
    argument.beginStructure();
    argument << option.identifier << option.name << option.subtitle << option.image;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ZEBIntentsBusMacOption &option)
{
    argument.beginStructure();
    argument >> option.identifier >> option.name >> option.subtitle >> option.image;
    argument.endStructure();
    return argument;
}

ZEBIntentsBusService::ZEBIntentsBusService(Handlers handlers, QObject *parent)
    : QObject(parent), m_handlers(std::move(handlers))
{
    qDBusRegisterMetaType<ZEBIntentsBusMacOption>();
    qDBusRegisterMetaType<QList<ZEBIntentsBusMacOption>>();
}

ZEBIntentsBusService::~ZEBIntentsBusService() = default;

bool ZEBIntentsBusService::registerOn(const QDBusConnection &connection, QString *error)
{
    return m_export.exportObject(connection, objectPath, serviceName, this, error);
}

bool ZEBIntentsBusService::registerOnSessionBus(QString *error)
{
    return registerOn(QDBusConnection::sessionBus(), error);
}

ZEBIntentsBusService::Reply ZEBIntentsBusService::replyTo(const QDBusMessage &message)
{
    // Tells QtDBus not to send the slot's return value; the callback built here sends the only
    // reply.
    message.setDelayedReply(true);
    ++m_open;
    emit callStarted();
    QPointer<ZEBIntentsBusService> self(this);
    const QDBusConnection connection = m_export.connection();
    // The callback holds its own copies of the connection and the message, so it still answers
    // after the service is destroyed; only the count and the signal need self.
    return [self, connection, message](const std::optional<QVariantMap> &response) {
        QDBusConnection bus = connection;
        if (response && !response->contains(refusalKey)) {
            bus.send(message.createReply(QVariant(*response)));
        } else {
            // Both kinds of refusal end as InvalidArgs: no response gives "the link is refused",
            // and a map with "x" under refusalKey gives "the link is refused: x".
            const QString reason = response ? response->value(refusalKey).toString() : QString();
            bus.send(message.createErrorReply(QDBusError::InvalidArgs, reason.isEmpty()
                                                  ? QStringLiteral("the link is refused")
                                                  : QStringLiteral("the link is refused: ") + reason));
        }
        if (self && --self->m_open == 0)
            emit self->becameIdle();
    };
}

void ZEBIntentsBusService::storeOnce(const QString &key, Reply reply, const std::function<void(Reply)> &store)
{
    const QDateTime now = ZEBDispatch::now();
    // Answered entries expire by their start time: at 60 000 ms one is kept, at 60 001 ms it goes.
    // An unanswered entry stays at any age, since the callers in its waiting list still need the
    // answer.
    for (auto it = m_recentStores.begin(); it != m_recentStores.end();) {
        if (it->answered && it->started.msecsTo(now) > qint64(repeatWindowSeconds * 1000))
            it = m_recentStores.erase(it);
        else
            ++it;
    }
    const auto found = m_recentStores.find(key);
    if (found != m_recentStores.end()) {
        if (found->answered)
            reply(found->answer);
        else
            found->waiting.push_back(std::move(reply));
        return;
    }
    RecentStore &entry = m_recentStores[key];
    // The entry is filled before store runs, because the handler may answer at once, and the
    // callback then looks the entry up and may erase it. The reference must not be used after that
    // call.
    entry.started = now;
    entry.waiting.push_back(std::move(reply));
    QPointer<ZEBIntentsBusService> self(this);
    store([self, key](const std::optional<QVariantMap> &response) {
        if (!self)
            return;
        const auto it = self->m_recentStores.find(key);
        if (it == self->m_recentStores.end())
            return;
        it->answered = true;
        it->answer = response;
        // A refused link stored nothing: a later call may try it again.
        std::vector<Reply> waiting = std::move(it->waiting);
        if (!response || response->contains(refusalKey))
            self->m_recentStores.erase(it);
        // The waiters were moved out first, so this loop touches neither the entry nor self, even
        // if a waiter's becameIdle leads to the service being destroyed.
        for (const Reply &waiter : waiting)
            waiter(response);
    });
}

QVariantMap ZEBIntentsBusService::SaveLink(const QString &link, const QDBusMessage &message)
{
    Reply reply = replyTo(message);
    if (!m_handlers.saveLink) {
        reply(std::nullopt);
        return {};
    }
    const QString key = message.service() + QLatin1Char('\n') + QStringLiteral("SaveLink") + QLatin1Char('\n') + link;
    storeOnce(key, std::move(reply), [this, link](Reply answer) { m_handlers.saveLink(link, std::move(answer)); });
    return {};
}

QVariantMap ZEBIntentsBusService::DownloadLink(const QString &link, const QStringList &macs, const QDBusMessage &message)
{
    Reply reply = replyTo(message);
    if (!m_handlers.downloadLink) {
        reply(std::nullopt);
        return {};
    }
    // The Macs count in the order given: the same link for A, B and for B, A makes two keys and
    // runs the handler twice.
    const QString key = message.service() + QLatin1Char('\n') + QStringLiteral("DownloadLink") + QLatin1Char('\n') + link
                      + QLatin1Char('\n') + macs.join(QLatin1Char('\n'));
    storeOnce(key, std::move(reply), [this, link, macs](Reply answer) { m_handlers.downloadLink(link, macs, std::move(answer)); });
    return {};
}

QVariantMap ZEBIntentsBusService::GetMacStatus(const QString &mac, const QDBusMessage &message)
{
    Reply reply = replyTo(message);
    if (m_handlers.getMacStatus)
        m_handlers.getMacStatus(mac, reply);
    else
        reply(QVariantMap{{QStringLiteral("code"), qint64(5)}});
    return {};
}

QList<ZEBIntentsBusMacOption> ZEBIntentsBusService::ProvideMacOptions(const QDBusMessage &message)
{
    message.setDelayedReply(true);
    ++m_open;
    emit callStarted();
    QPointer<ZEBIntentsBusService> self(this);
    const QDBusConnection connection = m_export.connection();
    OptionsReply reply = [self, connection, message](const std::optional<QList<ZEBIntentsBusMacOption>> &macs,
                                                     int errorCode, const QString &errorText) {
        QDBusConnection bus = connection;
        // Without a list, the error text joins number and words: the fallback below sends "1024:
        // not available" under intentsErrorName.
        if (macs)
            bus.send(message.createReply(QVariant::fromValue(*macs)));
        else
            bus.send(message.createErrorReply(intentsErrorName, QStringLiteral("%1: %2").arg(errorCode).arg(errorText)));
        if (self && --self->m_open == 0)
            emit self->becameIdle();
    };
    if (m_handlers.provideMacOptions)
        m_handlers.provideMacOptions(reply);
    else
        reply(std::nullopt, 1024, QStringLiteral("not available"));
    return {};
}
