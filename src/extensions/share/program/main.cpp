// corvane-share LINK-OR-FILE...: sends a link to the user's computers through
// Corvane. Each argument is one shared item: a link, a link file (.webloc,
// .url, a .desktop link) or a text that holds a link.
#include "downloads/linkcheck/ZEBURLDownloadabilityWebChecker.h"
#include "extensions/share/ZEBShareTool.h"
#include "model/ZEBCorvaneCommons.h"

#include <QApplication>

#include <unistd.h>

int main(int argc, char **argv)
{
    ZEBCorvaneCommons::setRunsInExtension(true);
    // The link check runs a web engine; its sandbox stays on unless we are root.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvane"));
    ZEBURLDownloadabilityWebChecker checker;
    ZEBURLDownloadabilityChecking::setShared(&checker);
    const int status = ZEBShareTool::run(QCoreApplication::arguments().mid(1));
    ZEBURLDownloadabilityChecking::setShared(nullptr);
    return status;
}
