/*
 * Supplies the values a cloud store is opened with: the default database path, a stable device ID,
 * the names of the keychain entry and a configuration built from the two settings. fromSettings()
 * is the entry point for saved settings and puts a keychain password source, opened with
 * keychainService(), into a PostgreSQL configuration. keychainAccount() turns a connection string
 * into the account name that goes with that service. The functions are static and keep no state,
 * so equal input gives equal names.
 */
#include "platform/cloud/ZEBCloudStoreConfiguration.h"

#include "CorvaneBuildConfig.h"
#include "platform/identity/ZEBHostIdentity.h"

#include <QCryptographicHash>
#include <QStandardPaths>
#include <QSysInfo>

#include <libpq-fe.h>

QString ZEBCloudStoreConfiguration::defaultSQLitePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/" CORVANE_GROUP_ID "/CloudStore.sqlite");
}

QString ZEBCloudStoreConfiguration::defaultDeviceID()
{
    // The same inputs that recognise this machine's device record, so that a
    // process acting as another machine is another writer too. Hashed so that
    // the inputs themselves never reach the store.
    const ZEBHostIdentityProvider &identity = ZEBHostIdentity::provider();
    const QByteArray serial = identity.serialNumber().toUtf8();
    QByteArray address = identity.hardwareAddress().value_or(QByteArray());
    if (address == QByteArray(6, '\0'))
        address.clear();
    // The newline keeps serial and address apart. Changing this text, the order or the hex form
    // gives each machine a new device ID.
    QByteArray input = "Corvane device\n" + serial + '\n' + address.toHex();
    // With neither serial nor address, all such machines would hash the same text, so the machine
    // ID, or failing that the host name, is added.
    if (serial.isEmpty() && address.isEmpty()) {
        QByteArray machine = QSysInfo::machineUniqueId();
        if (machine.isEmpty())
            machine = QSysInfo::machineHostName().toUtf8();
        input += '\n' + machine;
    }
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex());
}

QString ZEBCloudStoreConfiguration::keychainService()
{
    return QStringLiteral(CORVANE_IDENTIFIER_PREFIX ".CloudStore");
}

QString ZEBCloudStoreConfiguration::keychainAccount(const QString &connectionString)
{
    // user@host:port/dbname, as libpq reads them from the string.
    QString user, host, port, dbname;
    char *error = nullptr;
    if (PQconninfoOption *options = PQconninfoParse(connectionString.toUtf8().constData(), &error)) {
        for (PQconninfoOption *option = options; option->keyword; ++option) {
            // Options absent from the string have no value and leave their part empty: "user=ann
            // host=db dbname=main" gives "ann@db:/main".
            if (!option->val)
                continue;
            const QByteArray keyword(option->keyword);
            const QString value = QString::fromUtf8(option->val);
            if (keyword == "user")
                user = value;
            else if (keyword == "host" || (keyword == "hostaddr" && host.isEmpty()))
                host = value;
            else if (keyword == "port")
                port = value;
            else if (keyword == "dbname")
                dbname = value;
        }
        PQconninfoFree(options);
    } else if (error) {
        // libpq allocated the message, so libpq must free it. After a failed parse the four parts
        // stay empty and the account is "@:/".
        PQfreemem(error);
    }
    return user + QLatin1Char('@') + host + QLatin1Char(':') + port + QLatin1Char('/') + dbname;
}

ZEBCloudStoreConfiguration ZEBCloudStoreConfiguration::fromSettings(const QString &backendName, const QString &connectionString)
{
    ZEBCloudStoreConfiguration configuration;
    if (backendName.compare(QLatin1String("postgresql"), Qt::CaseInsensitive) == 0) {
        configuration.backend = Backend::PostgreSQL;
        configuration.connectionString = connectionString;
        configuration.passwordSource = std::make_shared<ZEBCloudKeychainPasswordSource>(keychainService());
    }
    return configuration;
}
