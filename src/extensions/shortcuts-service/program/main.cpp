// The Shortcuts service program. The app starts it on demand; it serves the
// app's requests on a private socket and ends when asked, when it has had no
// client for a while, or when its socket cannot be kept.
#include "extensions/shortcuts-service/ZEBShortcutsService.h"
#include "platform/ipc/ZEBIPCServer.h"
#include "platform/program/ZEBProgram.h"
#include "platform/shortcuts/ZEBShortcutsServiceProtocol.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <csignal>

int main(int argc, char **argv)
{
    ZEBProgram::ignoreFileSizeLimitSignal();
    // A Shortcut that ends without reading its input must not take the service with it.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("CorvaneShortcutsService"));

    ZEBShortcutsService service{ZEBShortcutsBackend(), ZEBShortcutIconCache()};
    ZEBIPCServer server;
    server.setHandler([&service](const ZEBIPCRequest &request) { service.handle(request); });
    QObject::connect(&server, &ZEBIPCServer::connectionCountChanged, &service, &ZEBShortcutsService::setClientCount);
    QObject::connect(&service, &ZEBShortcutsService::exitRequested, &app, [](int status) { QCoreApplication::exit(status); });
    QObject::connect(&server, &ZEBIPCServer::listeningFailed, &app, [] {
        qWarning("Shortcuts service: the socket was lost; ending so the app starts a fresh service");
        QCoreApplication::exit(1);
    });

    QString error;
    if (!server.listen(ZEBShortcutsServiceProtocol::serviceName(), &error)) {
        qWarning("Shortcuts service: cannot listen: %s", qPrintable(error));
        return 1;
    }
    return app.exec();
}
