#include "app/rules/ZEBRulesPanePreferences.h"
#include "app/shell/ZEBAppDelegate.h"
#include "app/shell/ZEBApplication.h"
#include "app/shell/ZEBLibraryIntegration.h"
#include "app/shell/ZEBSingleInstance.h"
#include "app/sitelogin/ZEBLoginWindowController.h"
#include "downloads/gui/ZEBTerminationAlert.h"
#include "downloads/linkcheck/ZEBURLDownloadabilityWebChecker.h"
#include "libraries/base/ZEBArtwork.h"
#include "libraries/base/interface/ZEBWindowPlacement.h"
#include "libraries/updates/updater/UpdaterAppHandOff.h"
#include "model/gui/ZEBCorvaneCommonsWidgets.h"
#include "platform/program/ZEBProgram.h"
#include "platform/system/ZEBModernLoginItemController.h"
#include "platform/system/ZEBReachability.h"
#include "windows/macs/ZEBInstalledWindowHooks.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/reset/ZEBAppReset.h"
#include "platform/desktop/ZEBDesktopRegistration.h"
#include "platform/notifications/ZEBNotificationCenter.h"
#include "platform/workspace/ZEBWorkspace.h"

#include <QClipboard>
#include <QDir>

#include <cstdio>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: corvane [LINK-OR-FILE...]\n"
    "       corvane --add-selection\n"
    "\n"
    "Downloads on this computer the links you send from any of your devices.\n"
    "Links and rules files given here are opened by Corvane, by the one already\n"
    "running if there is one.\n"
    "\n"
    "  --add-selection  add the selected text (else the clipboard's) as a link\n"
    "  -h, --help       show this help and exit\n"
    "\n"
    "Set QT_LOGGING_RULES=\"corvane.*.debug=true\" to follow what it does.\n";

} // namespace

int main(int argc, char **argv)
{
    ZEBProgram::ignoreFileSizeLimitSignal();
    if (ZEBProgram::helpRequested(argc, argv)) {
        ZEBProgram::printUsage(kUsage);
        return 0;
    }
    ZEBProgram::silenceChatter();

    // The page check runs a web engine; its sandbox stays on unless we are root.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    ZEBApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);

    // The desktop entry's action: the selected text (else the clipboard's) as the link.
    if (arguments == QStringList{QStringLiteral("--add-selection")}) {
        QString text = QGuiApplication::clipboard()->text(QClipboard::Selection).trimmed();
        if (text.isEmpty())
            text = QGuiApplication::clipboard()->text(QClipboard::Clipboard).trimmed();
        if (ZEBCorvaneCommons::linkLineOfText(text).link.isEmpty()) {
            QApplication::beep();
            std::fprintf(stderr, "corvane: the selected text is not a link Corvane can download\n");
            return 1;
        }
        arguments = {text};
    }

    // A later launch hands its links to the running app and ends.
    // When the running app ends without answering (it was quitting), this
    // launch stands again and becomes the app, so its link is not lost.
    ZEBSingleInstance instance;
    for (int round = 1;; ++round) {
        QString electionError;
        if (instance.elect(&electionError))
            break;
        if (!electionError.isEmpty()) {
            std::fprintf(stderr, "corvane: %s\n", qPrintable(electionError));
            return 1;
        }
        bool firstEnded = false;
        if (instance.forward(arguments, QDir::currentPath(), &firstEnded))
            return 0;
        if (!firstEnded || round == 3) {
            std::fprintf(stderr, "corvane: the running Corvane did not answer\n");
            return 1;
        }
    }

    // A reset that another program held back is finished before anything
    // of the user's is read.
    ZEBAppReset::finishUnfinishedReset();

    // The app ships as one folder, so it tells the desktop where it is each
    // time it starts; after a move or an update the files follow it.
    ZEBDesktopRegistration(ZEBWorkspace::bundlePathForExecutable(QCoreApplication::applicationFilePath())).refresh();
    ZEBModernLoginItemController().followExecutable();

    ZEBLibraryIntegration::initializeWithDefaults(ZEBLibraryIntegration::programDefaults(), std::nullopt);
    // The bundle's own icon file, so notifications show it before (or without) the desktop registration.
    if (const QString icon = ZEBArtwork::appIconFile(128); !icon.isEmpty())
        ZEBNotificationCenter::current().setApplicationIcon(icon);

    ZEBCorvaneCommonsWidgets::install();
    ZEBWindowPlacement::install();
    ZEBInstalledWindowHooks::install();
    ZEBRulesPanePreferences::install();
    ZEBLoginWindowController::install();
    ZEBTerminationAlert::install();
    ZEBURLDownloadabilityWebChecker checker;
    ZEBURLDownloadabilityChecking::setShared(&checker);
    ZEBReachability::sharedReachability();

    int status;
    {
        ZEBAppDelegate delegate;
        QObject::connect(&instance, &ZEBSingleInstance::openURLsRequested, &delegate, &ZEBAppDelegate::receiveURLs);
        // A launch while this app quits becomes the app after it.
        instance.refuseArgumentsWhile([&delegate] { return delegate.isEnding(); });
        delegate.takeReopenRequestsFrom(&instance);
        // The Updater asks the running app to quit as the Quit command does.
        delegate.takeQuitRequestsFrom(&instance);
        delegate.attach(&app);
        // The update notice's Download starts the bundled Updater, then quits
        // the way the Quit command does.
        UpdaterAppHandOff updaterHandOff([&delegate] { delegate.requestTermination(); });
        UpdateHandOff::install(&updaterHandOff);
        if (!arguments.isEmpty())
            delegate.receiveURLs(ZEBSingleInstance::urlsFromArguments(arguments, QDir::currentPath()));
        status = app.exec();
        UpdateHandOff::install(nullptr);
        instance.refuseArgumentsWhile([] { return true; });
    }
    ZEBURLDownloadabilityChecking::setShared(nullptr);
    return status;
}
