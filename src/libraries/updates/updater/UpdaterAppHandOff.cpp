#include "libraries/updates/updater/UpdaterAppHandOff.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/updates/updater/Updater.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/workspace/ZEBWorkspace.h"

#include <QApplication>
#include <QFileInfo>

UpdaterAppHandOff::UpdaterAppHandOff(std::function<void()> requestTermination)
    : m_requestTermination(std::move(requestTermination))
{
}

QString UpdaterAppHandOff::updaterBundlePath()
{
    const QString path = ZEBBundle::mainBundle().bundlePath() + QStringLiteral("/Contents/MacOS/Updater.app");
    return QFileInfo(path).isDir() ? path : QString();
}

void UpdaterAppHandOff::performUpdate(const QString &version)
{
    const QString updater = updaterBundlePath();
    ZEBDefaults &group = GroupAppDefaults();
    group.setString(groupdefaults_UpdaterWasStartedByApp, version);
    group.synchronize();
    if (updater.isEmpty() || !ZEBWorkspace::openApplication(updater)) {
        QApplication::beep();
        return;
    }
    if (m_requestTermination)
        m_requestTermination();
}
