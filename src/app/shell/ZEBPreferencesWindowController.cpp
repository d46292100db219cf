/*
 * Applies the preferences that matter at launch: it resets the download folder setting if the
 * folder cannot be used, and starts idle sleep prevention when the user chose it. The default
 * settings must be registered before this runs.
 */
#include "app/shell/ZEBPreferencesWindowController.h"

#include "downloads/system/ZEBSleepPreventer.h"
#include "libraries/base/ZEBAppDefaults.h"
#include "model/ZEBCorvaneCommons.h"
#include "platform/defaults/ZEBDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>

void ZEBPreferencesWindowController::setupAppForPreferences()
{
    checkDownloadFolderAccessibility();
    if (AppDefaults().boolValue(QStringLiteral("preventIdleSleepWhenRunning")))
        ZEBSleepPreventer::sharedPreventer().beginIdleSleepPreventionWithReason(
            QCoreApplication::translate("ZEBPreferencesWindowController",
                                        "Corvane keeps the computer awake while it runs"));
}

bool ZEBPreferencesWindowController::checkDownloadFolderAccessibility()
{
    // A URL that is not a local file gives an empty path, which does not exist, so it is reset as
    // well.
    const QFileInfo folder(ZEBCorvaneCommons::downloadFolderURL().toLocalFile());
    if (folder.exists() && folder.isDir() && folder.isWritable())
        return true;
    ZEBCorvaneCommons::setDownloadFolderURL(QUrl());
    return false;
}

bool ZEBPreferencesWindowController::showSplash()
{
    return false;
}
