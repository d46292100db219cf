// Answers the Shortcuts protocol from a fixed set of Shortcuts and writes
// every request it receives to the file named by ZEB_FAKE_SHORTCUTS_LOG:
//   Alpha  accepts input, has an icon
//   Beta   no input, no icon
//   Gamma  no icon, input status unknown
//   Stale  has an icon whose file is gone by the time the client resolves it
//   hang   never answered (run and icon requests)
//   deferred  a run answered only after the next request was answered
#include "platform/bookmark/ZEBBookmark.h"
#include "platform/ipc/ZEBIPCServer.h"
#include "platform/shortcuts/ZEBShortcutObject.h"
#include "platform/shortcuts/ZEBShortcutsServiceProtocol.h"

#include <QCborArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>

#include <unistd.h>

namespace P = ZEBShortcutsServiceProtocol;

namespace {

void logLine(const QString &line)
{
    QFile log(qEnvironmentVariable("ZEB_FAKE_SHORTCUTS_LOG"));
    if (log.open(QIODevice::Append | QIODevice::Text))
        log.write(line.toUtf8() + '\n');
}

QByteArray archive(const QString &name, bool acceptsInput)
{
    ZEBShortcutObject object(name);
    object.setAcceptsInput(acceptsInput);
    return object.encodedObject();
}

QByteArray iconBookmark(const QString &name)
{
    const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/fake-icons");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    QImage image(8, 6, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 30));
    image.save(path, "PNG");
    QByteArray bookmark = ZEBBookmark::create(path);
    if (name == QLatin1String("Stale"))
        QFile::remove(path);
    return bookmark;
}

const QCborValue kAbsent(QCborSimpleType::Undefined);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    logLine(QStringLiteral("started %1").arg(::getpid()));
    ZEBIPCServer server;
    std::function<void()> deferredReply;
    server.setHandler([&](const ZEBIPCRequest &request) {
        const QCborArray args = request.arguments;
        logLine(request.operation + QLatin1Char(' ') + QCborValue(args).toDiagnosticNotation());
        QCborArray reply;
        bool answer = true;
        if (request.operation == P::shortcutsWithIcons) {
            QCborArray list{archive(QStringLiteral("Alpha"), true), 42, archive(QStringLiteral("Beta"), false),
                            QByteArray("not an archive"), archive(QStringLiteral("Gamma"), false)};
            // A long list for scrolling: "Extra 001" ... (icons and input like Alpha).
            const int extra = qEnvironmentVariableIntValue("ZEB_FAKE_SHORTCUTS_EXTRA");
            for (int i = 1; i <= extra; ++i)
                list.append(archive(QStringLiteral("Extra %1").arg(i, 3, 10, QLatin1Char('0')), false));
            reply.append(list);
        } else if (request.operation == P::updateShortcutsWithNames) {
            const QCborArray names = args.at(0).toArray();
            const QCborArray iconFlags = args.at(1).toArray();
            const QCborArray inputFlags = args.at(2).toArray();
            QCborArray icons, statuses;
            bool anyIcon = false, anyInput = false;
            for (qsizetype i = 0; i < names.size(); ++i) {
                const QString name = names.at(i).toString();
                const bool wantsIcon = iconFlags.at(i).toBool(), wantsInput = inputFlags.at(i).toBool();
                anyIcon |= wantsIcon;
                anyInput |= wantsInput;
                const bool hasIcon = name == QLatin1String("Alpha") || name == QLatin1String("Stale")
                                     || name.startsWith(QLatin1String("Extra "));
                icons.append(wantsIcon && hasIcon ? QCborValue(iconBookmark(name)) : QCborValue(nullptr));
                // Gamma's input status is unknown to the service.
                statuses.append(wantsInput && name != QLatin1String("Gamma") ? QCborValue(name == QLatin1String("Alpha"))
                                                                            : QCborValue(nullptr));
            }
            reply.append(anyIcon ? QCborValue(icons) : kAbsent);
            reply.append(anyInput ? QCborValue(statuses) : kAbsent);
        } else if (request.operation == P::singleIconOfShortcutWithName) {
            const QString name = args.at(0).toString();
            answer = name != QLatin1String("hang");
            reply.append(name == QLatin1String("Alpha") ? QCborValue(iconBookmark(name)) : kAbsent);
        } else if (request.operation == P::runShortcutWithName) {
            const QString name = args.at(0).toString();
            if (name == QLatin1String("hang"))
                return;
            if (name == QLatin1String("deferred")) {
                deferredReply = [reply = request.reply] { reply(QCborArray{true}); };
                return;
            }
            reply.append(!name.isEmpty() && name != QLatin1String("fails"));
        } else if (request.operation == P::terminateWithNoReply) {
            QCoreApplication::quit();
            return;
        }
        if (answer)
            request.reply(reply);
        if (deferredReply && request.operation != P::runShortcutWithName) {
            deferredReply();
            deferredReply = nullptr;
        }
    });
    QString error;
    if (!server.listen(P::serviceName(), &error)) {
        logLine(QStringLiteral("listen failed ") + error);
        return 1;
    }
    // As a real service must: unreachable, it makes way for a fresh one.
    QObject::connect(&server, &ZEBIPCServer::listeningFailed, &app, [] { QCoreApplication::exit(1); });
    return app.exec();
}
