#pragma once

#include "platform/services/ZEBBusExport.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

// One Mac offered to an intent: (identifier, name, status text, PNG icon).
struct ZEBIntentsBusMacOption
{
    QString identifier;
    QString name;
    QString subtitle;
    QByteArray image;
};
Q_DECLARE_METATYPE(ZEBIntentsBusMacOption)
QDBusArgument &operator<<(QDBusArgument &argument, const ZEBIntentsBusMacOption &option);
const QDBusArgument &operator>>(const QDBusArgument &argument, ZEBIntentsBusMacOption &option);

// The intents on the session bus (see at.halvorn.Corvane.Intents.xml). Each
// call is answered when its handler completes; the service counts as idle
// when no call is open, and idleFor() says since when.
class ZEBIntentsBusService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "at.halvorn.Corvane.Intents")
public:
    static inline const QString serviceName = QStringLiteral("at.halvorn.Corvane.Intents");
    static inline const QString objectPath = QStringLiteral("/at/halvorn/Corvane/Intents");
    static inline const QString interfaceName = QStringLiteral("at.halvorn.Corvane.Intents");
    static inline const QString intentsErrorName = QStringLiteral("at.halvorn.Corvane.IntentsError");

    // An empty reply means the link was refused; a reply that holds
    // refusalKey says why (its text), and the caller gets that reason in the
    // error's message.
    static inline const QString refusalKey = QStringLiteral("refusal");
    using Reply = std::function<void(const std::optional<QVariantMap> &response)>;
    using OptionsReply = std::function<void(const std::optional<QList<ZEBIntentsBusMacOption>> &macs, int errorCode,
                                            const QString &errorText)>;
    struct Handlers
    {
        std::function<void(const QString &link, Reply)> saveLink;
        std::function<void(const QString &link, const QStringList &macs, Reply)> downloadLink;
        std::function<void(const QString &mac, Reply)> getMacStatus;
        std::function<void(OptionsReply)> provideMacOptions;
    };

    explicit ZEBIntentsBusService(Handlers handlers, QObject *parent = nullptr);
    ~ZEBIntentsBusService() override;

    // Exports the object and takes the bus name; false (with *error) when either fails.
    bool registerOn(const QDBusConnection &connection, QString *error = nullptr);
    // The same on the user's session bus, as the intents command offers it.
    bool registerOnSessionBus(QString *error = nullptr);
    int openCalls() const { return m_open; }

    // A caller that asks to store the same link again within this time (a
    // retry after its call timed out) gets the first call's answer; the link
    // is stored once.
    static constexpr double repeatWindowSeconds = 60;

public slots:
    Q_SCRIPTABLE QVariantMap SaveLink(const QString &link, const QDBusMessage &message);
    Q_SCRIPTABLE QVariantMap DownloadLink(const QString &link, const QStringList &macs, const QDBusMessage &message);
    Q_SCRIPTABLE QVariantMap GetMacStatus(const QString &mac, const QDBusMessage &message);
    Q_SCRIPTABLE QList<ZEBIntentsBusMacOption> ProvideMacOptions(const QDBusMessage &message);

signals:
    // No call is open any more.
    void becameIdle();
    void callStarted();

private:
    Reply replyTo(const QDBusMessage &message);
    // Runs `store` for the first of identical store calls of one caller
    // within the window; the others share its answer.
    void storeOnce(const QString &key, Reply reply, const std::function<void(Reply)> &store);

    struct RecentStore {
        QDateTime started;
        bool answered = false;
        std::optional<QVariantMap> answer;
        std::vector<Reply> waiting;
    };
    QHash<QString, RecentStore> m_recentStores;

    Handlers m_handlers;
    ZEBBusExport m_export;
    int m_open = 0;
};
