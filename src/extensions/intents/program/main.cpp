// corvane-intents: the intents from a terminal, a keyboard shortcut or a
// script, and (with --dbus) as a service on the session bus.
//   corvane-intents save-link URL
//   corvane-intents download-link URL [MAC-ID...]
//   corvane-intents mac-status MAC-ID
//   corvane-intents mac-options
//   corvane-intents --dbus
// A command prints one JSON object. Exit status: 0 answered, 2 the link was
// refused (nothing stored), 64 usage.
#include "extensions/common/ZEBExtensionCloud.h"
#include "extensions/intents/IntentHandler.h"
#include "extensions/intents/ZEBIntentsAdapter.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/reset/ZEBAppReset.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/intents/ZEBIntentsBusService.h"
#include "platform/program/ZEBProgram.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitRefused = 2;
// A later call then sees Macs registered in the meantime, as a fresh process would.
constexpr double kIdleExitSeconds = 10;

// Compact form keeps each answer on a single line, and the newline ends it. The flush hands the
// line over at once, even when standard output is a pipe and would otherwise be buffered.
void print(const QJsonObject &object)
{
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

const char kUsage[] = "usage: corvane-intents save-link URL\n"
                      "       corvane-intents download-link URL [MAC-ID...]\n"
                      "       corvane-intents mac-status MAC-ID\n"
                      "       corvane-intents mac-options\n"
                      "       corvane-intents --dbus\n";

// Opens with a blank line because main appends it to kUsage for the help text; a usage error
// prints kUsage alone.
const char kHelp[] = "\n"
                     "Saves a link for later, sends it to some of your computers (by the\n"
                     "identifiers mac-options lists), tells a computer's status or lists your\n"
                     "computers; each answer is one JSON object on standard output. With --dbus\n"
                     "it serves the same on the session bus.\n"
                     "\n"
                     "Exit status: 0 answered, 2 the link was refused (nothing stored), 64 usage.\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// Puts the error in a nested object with domain, code and description. The refusal in printAndQuit
// differs: there "error" is a plain string, so a script has to tell the two shapes apart.
QJsonObject errorObject(const ZEBError &error)
{
    return QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("domain"), error.domain()},
                                                             {QStringLiteral("code"), error.code()},
                                                             {QStringLiteral("description"), error.message()}}}};
}

// A refused link says why; the error text itself stays as scripts already
// match it.
ZEBIntentsAdapter::Done printAndQuit(const QString &link = QString())
{
    // The link is captured by value, since the response can come after the caller's arguments are
    // gone. An empty response is the refusal and gives status 2; a map is printed as it is and
    // gives 0.
    return [link](const std::optional<QVariantMap> &response) {
        if (!response) {
            print(QJsonObject{{QStringLiteral("error"), QStringLiteral("the link is refused")},
                              {QStringLiteral("reason"), ZEBIntentsAdapter::refusalReason(link)}});
            // QCoreApplication::exit acts only on a running event loop, so the response has to
            // arrive after main has entered exec().
            QCoreApplication::exit(kExitRefused);
            return;
        }
        print(QJsonObject::fromVariantMap(*response));
        QCoreApplication::exit(0);
    };
}

// On the bus a refused link is answered with its reason, as the command prints it.
ZEBIntentsAdapter::Done answerOnBus(const QString &link, ZEBIntentsBusService::Reply reply)
{
    // The bus caller gets a map in both cases: either the response itself, or one whose single key
    // is refusalKey. The empty optional is not passed on, as it could not carry the reason.
    return [link, reply](const std::optional<QVariantMap> &response) {
        if (response)
            reply(response);
        else
            reply(QVariantMap{{ZEBIntentsBusService::refusalKey, ZEBIntentsAdapter::refusalReason(link)}});
    };
}

// Connects each bus call to the same adapter function the command uses, then runs the loop until
// the service has been idle long enough. The lambdas hold handler by reference, which works
// because main keeps it alive until this function returns.
int serveOnBus(IntentHandler &handler)
{
    ZEBIntentsBusService::Handlers handlers;
    handlers.saveLink = [&handler](const QString &link, ZEBIntentsBusService::Reply reply) {
        ZEBIntentsAdapter::saveLink(handler, link, answerOnBus(link, reply));
    };
    handlers.downloadLink = [&handler](const QString &link, const QStringList &macs, ZEBIntentsBusService::Reply reply) {
        ZEBIntentsAdapter::downloadLink(handler, link, macs, answerOnBus(link, reply));
    };
    handlers.getMacStatus = [&handler](const QString &mac, ZEBIntentsBusService::Reply reply) {
        // The reply goes in without answerOnBus, because this request has no link whose refusal
        // would need explaining.
        ZEBIntentsAdapter::macStatus(handler, mac, reply);
    };
    handlers.provideMacOptions = [&handler](ZEBIntentsBusService::OptionsReply reply) {
        ZEBIntentsAdapter::macOptions(handler, [reply](const auto &macs, const ZEBError &error) {
            if (!macs) {
                // A failed listing passes no options, only the code and the message. A successful
                // one passes the options with code 0 and an empty text, so an empty list of Macs
                // still differs from a failure.
                reply(std::nullopt, error.code(), error.message());
                return;
            }
            QList<ZEBIntentsBusMacOption> options;
            for (const ZEBIntentMacType &mac : *macs)
                options.append({mac.identifier, mac.displayString, mac.subtitle, mac.displayImage});
            reply(options, 0, QString());
        });
    };
    ZEBIntentsBusService service(handlers);
    QString error;
    // Without the registration no call could arrive, so the process ends with status 1 before the
    // loop starts, apart from the statuses 0, 2 and 64 the commands use.
    if (!service.registerOnSessionBus(&error)) {
        std::fprintf(stderr, "corvane-intents: %s\n", qPrintable(error));
        return 1;
    }
    ZEBDispatchToken idle;
    // Cancels the pending timer before starting another, so at most one is running and the 10
    // seconds count from the latest idle moment. The token lives in this frame and is shared by
    // reference with the slots below.
    auto armIdle = [&] {
        idle.cancel();
        idle = ZEBDispatch::after(kIdleExitSeconds, &service, [] { QCoreApplication::exit(0); });
    };
    // A call that takes longer than the idle time must not be cut off, so the timer is off from
    // its start until the service reports idle again.
    QObject::connect(&service, &ZEBIntentsBusService::callStarted, [&] { idle.cancel(); });
    QObject::connect(&service, &ZEBIntentsBusService::becameIdle, armIdle);
    // Armed once by hand, so that a service nobody calls ends too.
    armIdle();
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    ZEBProgram::ignoreFileSizeLimitSignal();
    // Help is answered before the application object, the reset and the cloud exist, so asking for
    // it touches no stored data.
    if (ZEBProgram::helpRequested(argc, argv)) {
        ZEBProgram::printUsage((QByteArray(kUsage) + kHelp).constData());
        return 0;
    }
    ZEBProgram::silenceChatter();
    ZEBCorvaneCommons::setRunsInExtension(true);
    QCoreApplication app(argc, argv);
    // Qt builds its default settings and data locations from these two names, so they are set
    // before the reset and the cloud below.
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    // A reset another program held back is finished before anything is read.
    ZEBAppReset::finishUnfinishedReset();

    // The first argument is the program's own name and is dropped. With nothing left, value(0)
    // gives an empty string, which matches no command and leads to the usage text.
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    // Argument counts include the command word: "download-link URL" has 2 and passes with no Macs
    // named, while "save-link URL extra" has 3 and is a usage error.
    const bool knownCommand = (command == QLatin1String("--dbus") && args.size() == 1) ||
                              (command == QLatin1String("save-link") && args.size() == 2) ||
                              (command == QLatin1String("download-link") && args.size() >= 2) ||
                              (command == QLatin1String("mac-status") && args.size() == 2) ||
                              (command == QLatin1String("mac-options") && args.size() == 1);
    if (!knownCommand)
        return usage();

    // The service answers for the links it is given and names computers; the
    // requests other programs keep are never its to read.
    ZEBExtensionCloud cloud(true);
    // Holds a pointer to the cloud's controller, so it is declared after the cloud and destroyed
    // before it.
    IntentHandler handler(&cloud.controller());
    if (command == QLatin1String("--dbus"))
        return serveOnBus(handler);

    if (command == QLatin1String("save-link")) {
        ZEBIntentsAdapter::saveLink(handler, args.at(1), printAndQuit(args.at(1)));
    } else if (command == QLatin1String("download-link")) {
        ZEBIntentsAdapter::downloadLink(handler, args.at(1), args.mid(2), printAndQuit(args.at(1)));
    } else if (command == QLatin1String("mac-status")) {
        ZEBIntentsAdapter::macStatus(handler, args.at(1), printAndQuit());
    } else {
        ZEBIntentsAdapter::macOptions(handler, [](const auto &macs, const ZEBError &error) {
            if (!macs) {
                // A listing that fails still counts as answered: the error is printed as JSON and
                // the status is 0, since 2 is kept for a refused link.
                print(errorObject(error));
                QCoreApplication::exit(0);
                return;
            }
            QJsonArray list;
            // JSON has no binary type, so the image bytes travel as base64 text. No registered
            // Macs gives an empty "macs" array.
            for (const ZEBIntentMacType &mac : *macs)
                list.append(QJsonObject{{QStringLiteral("identifier"), mac.identifier},
                                        {QStringLiteral("name"), mac.displayString},
                                        {QStringLiteral("subtitle"), mac.subtitle},
                                        {QStringLiteral("image"), QString::fromLatin1(mac.displayImage.toBase64())}});
            print(QJsonObject{{QStringLiteral("macs"), list}});
            QCoreApplication::exit(0);
        });
    }
    // Returns the status that the completion handed to QCoreApplication::exit.
    return QCoreApplication::exec();
}
