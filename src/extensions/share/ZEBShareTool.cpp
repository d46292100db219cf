/*
 * Shows the share window for the given items and runs the event loop; the cloud is built first so
 * that it outlives the window using its controller.
 */
#include "extensions/share/ZEBShareTool.h"

#include "extensions/common/ZEBExtensionCloud.h"
#include "extensions/share/ZEBCorvaneURLShareViewController.h"

#include <QApplication>

namespace ZEBShareTool {

int run(const QStringList &inputItems)
{
    ZEBExtensionCloud cloud;
    ZEBCorvaneURLShareViewController window(&cloud.controller(), inputItems);
    window.show();
    return QApplication::exec();
}

} // namespace ZEBShareTool
