#include "platform/intents/ZEBIntentsBusService.h"

#include "platform/dispatch/ZEBDispatch.h"

#include <QDBusError>
#include <QDBusMetaType>
#include <QPointer>

QDBusArgument &operator<<(QDBusArgument &argument, const ZEBIntentsBusMacOption &option)
{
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

ZEBIntentsBusService::Reply ZEBIntentsBusService::replyTo(const QDBusMessage &message)
{
    message.setDelayedReply(true);
    ++m_open;
    emit callStarted();
    QPointer<ZEBIntentsBusService> self(this);
    const QDBusConnection connection = m_export.connection();
    return [self, connection, message](const std::optional<QVariantMap> &response) {
        QDBusConnection bus = connection;
        if (response)
            bus.send(message.createReply(QVariant(*response)));
        else
            bus.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("the link is refused")));
        if (self && --self->m_open == 0)
            emit self->becameIdle();
    };
}

QVariantMap ZEBIntentsBusService::SaveLink(const QString &link, const QDBusMessage &message)
{
    Reply reply = replyTo(message);
    if (m_handlers.saveLink)
        m_handlers.saveLink(link, reply);
    else
        reply(std::nullopt);
    return {};
}

QVariantMap ZEBIntentsBusService::DownloadLink(const QString &link, const QStringList &macs, const QDBusMessage &message)
{
    Reply reply = replyTo(message);
    if (m_handlers.downloadLink)
        m_handlers.downloadLink(link, macs, reply);
    else
        reply(std::nullopt);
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
