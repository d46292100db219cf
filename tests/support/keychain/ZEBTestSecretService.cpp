/*
 * Runs a real gnome-keyring-daemon as a child process, so keychain code under test talks to a
 * working Secret Service. The private bus must be up first, because the daemon claims its name
 * there. start() then gives the daemon fresh folders and a random password, and waits until it
 * owns the name. store() writes through ZEBKeychain and does not call start() itself, so callers
 * start the service first.
 */
#include "ZEBTestSecretService.h"

#include "ZEBTestPrivateBus.h"
#include "ZEBTestSupport.h"

#include "platform/keychain/ZEBKeychain.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/prctl.h>

#include <csignal>

namespace ZEBTestSecretService {

bool start(QString *why)
{
    static QString problem;
    // The initializer runs once per process, so a failure is remembered too: later calls return
    // false with the same reason and do not try again.
    static const bool started = [] {
        if (!ZEBTestPrivateBus::start()) {
            problem = QStringLiteral("no private D-Bus session");
            return false;
        }
        auto *folder = new QTemporaryDir; // kept: the keyring writes into it until the end
        if (!folder->isValid()) {
            problem = QStringLiteral("no folder for the keyring");
            return false;
        }
        const QString data = folder->filePath(QStringLiteral("data"));
        const QString runtime = folder->filePath(QStringLiteral("runtime"));
        QDir().mkpath(data);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Only this copy is changed, so the test process keeps its own XDG folders.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // Stopped by the kernel when this process ends, never before the bus.
        auto *keyring = new QProcess;
        keyring->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        keyring->setProcessEnvironment(environment);
        keyring->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        keyring->setStandardOutputFile(QProcess::nullDevice());
        // It takes the name over from a keyring the bus may have started on
        // demand for an earlier case (locked, so of no use to anyone).
        keyring->start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--replace"), QStringLiteral("--foreground"),
                                                                QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!keyring->waitForStarted()) {
            problem = QStringLiteral("gnome-keyring-daemon did not start");
            return false;
        }
        // The login keyring's password, read from standard input.
        keyring->write(QByteArray::number(QRandomGenerator::system()->generate64(), 16));
        // End of input tells the daemon that the password is complete.
        keyring->closeWriteChannel();
        const QString probeName = QStringLiteral("secret-service-probe");
        QDBusConnection probe = QDBusConnection::connectToBus(QDBusConnection::SessionBus, probeName);
        const uint pid = uint(keyring->processId());
        // Comparing process ids matters because an earlier keyring may still own the name. With no
        // owner the reply's value is 0, which does not match either, so the wait goes on for up to
        // 20 seconds.
        const bool up = probe.isConnected() && ZEBTestSupport::waitUntil([&] {
            return probe.interface()->servicePid(QStringLiteral("org.freedesktop.secrets")).value() == pid;
        }, 20000);
        QDBusConnection::disconnectFromBus(probeName);
        if (!up)
            problem = QStringLiteral("the Secret Service did not appear on the bus");
        return up;
    }();
    if (!started && why)
        *why = problem;
    return started;
}

bool store(const QString &service, const QString &account, const QString &secret)
{
    // Any status other than ok comes back as false, without saying which.
    return ZEBKeychain::writeSecret(service, account, secret.toUtf8()) == ZEBKeychain::Status::ok;
}

} // namespace ZEBTestSecretService
