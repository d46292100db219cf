// corvane-share LINK-OR-FILE...: sends a link to the user's computers through
// Corvane. Each argument is one shared item: a link, a link file (.webloc,
// .url, a .desktop link) or a text that holds a link.
#include "downloads/linkcheck/ZEBURLDownloadabilityWebChecker.h"
#include "extensions/share/ZEBShareInput.h"
#include "extensions/share/ZEBShareTool.h"
#include "libraries/base/ZEBArtwork.h"
#include "libraries/base/interface/ZEBWindowPlacement.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/reset/ZEBAppReset.h"
#include "platform/program/ZEBProgram.h"

#include <QApplication>

#include <cstdio>
#include <unistd.h>

namespace {

const char kUsage[] = "usage: corvane-share LINK-OR-FILE...\n"
                      "\n"
                      "Sends a link to your computers through Corvane: a window shows the link\n"
                      "and lets you choose the computers that download it. Each argument is a\n"
                      "link, a link file (.webloc, .url, a .desktop link) or a text that holds a\n"
                      "link; the window takes one link.\n"
                      "\n"
                      "  -h, --help  show this help and exit\n";

} // namespace

int main(int argc, char **argv)
{
    ZEBProgram::ignoreFileSizeLimitSignal();
    if (ZEBProgram::helpRequested(argc, argv)) {
        ZEBProgram::printUsage(kUsage);
        return 0;
    }
    ZEBProgram::silenceChatter();
    ZEBCorvaneCommons::setRunsInExtension(true);
    // The link check runs a web engine; its sandbox stays on unless we are root.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    // A reset another program held back is finished before anything is read.
    ZEBAppReset::finishUnfinishedReset();
    QApplication::setWindowIcon(ZEBArtwork::appIcon());
    ZEBArtwork::useFallbackIconTheme();
    ZEBWindowPlacement::install();
    ZEBURLDownloadabilityWebChecker checker;
    ZEBURLDownloadabilityChecking::setShared(&checker);
    const QStringList items = QCoreApplication::arguments().mid(1);
    const QString note = ZEBShareInput::noteOnTakenLink(items);
    if (!note.isEmpty())
        std::fprintf(stderr, "corvane-share: %s\n", qPrintable(note));
    const int status = ZEBShareTool::run(items);
    ZEBURLDownloadabilityChecking::setShared(nullptr);
    return status;
}
