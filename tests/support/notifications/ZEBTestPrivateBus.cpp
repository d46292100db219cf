#include "ZEBTestPrivateBus.h"

#include <QProcess>

#include <sys/prctl.h>

#include <csignal>

namespace ZEBTestPrivateBus {

bool start()
{
    static const bool started = [] {
        // Left running until this process ends, when the kernel stops it: a
        // client whose bus goes away first (libsecret's, for one) ends the
        // process it lives in, which would turn a passing run into a failure.
        auto *daemon = new QProcess;
        daemon->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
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
