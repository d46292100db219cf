#include "ZEBTestPrivateBus.h"

#include <QCoreApplication>
#include <QProcess>

namespace ZEBTestPrivateBus {

bool start()
{
    static const bool started = [] {
        auto *daemon = new QProcess(QCoreApplication::instance());
        daemon->setProcessChannelMode(QProcess::SeparateChannels);
        daemon->setStandardErrorFile(QProcess::nullDevice());
        daemon->start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon->waitForStarted(5000))
            return false;
        QByteArray address;
        while (!address.contains('\n') && daemon->waitForReadyRead(5000))
            address += daemon->readAllStandardOutput();
        address = address.trimmed();
        if (address.isEmpty())
            return false;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        return true;
    }();
    return started;
}

} // namespace ZEBTestPrivateBus
