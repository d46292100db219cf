#pragma once

#include "platform/services/ZEBBusExport.h"

#include <QDBusConnection>
#include <QObject>

#include <functional>

// The app's service on the session bus: other programs hand it a text that
// holds a link, as the Services menu does elsewhere. The method
// AddDownloadString(s text) answers (b accepted, s error text).
class ZEBServicesProvider : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "at.halvorn.Corvane.Services")
public:
    static inline const QString serviceName = QStringLiteral("at.halvorn.Corvane");
    static inline const QString objectPath = QStringLiteral("/at/halvorn/Corvane/Services");
    static inline const QString interfaceName = QStringLiteral("at.halvorn.Corvane.Services");

    // Gets the text; returns whether a link was taken and, when not, the error text.
    using Handler = std::function<bool(const QString &text, QString *error)>;

    explicit ZEBServicesProvider(Handler handler, QObject *parent = nullptr);
    ~ZEBServicesProvider() override;

    // Exports the object and takes the bus name; false (with *error) when
    // either fails (another process has the name, no session bus).
    bool registerOn(const QDBusConnection &connection, const QString &busName = serviceName, QString *error = nullptr);
    // The same on the user's session bus, as the running app offers it.
    bool registerOnSessionBus(const QString &busName = serviceName, QString *error = nullptr);

public slots:
    Q_SCRIPTABLE bool AddDownloadString(const QString &text, QString &error);

private:
    Handler m_handler;
    ZEBBusExport m_export;
};
