#include "libraries/updates/updater/UpdateHandOff.h"

#include "libraries/updates/releasenotes/UpdateManager.h"

#include <QApplication>

namespace {
UpdateHandOff *g_handOff = nullptr;
}

UpdateHandOff *UpdateHandOff::installed()
{
    return g_handOff;
}

void UpdateHandOff::install(UpdateHandOff *handOff)
{
    g_handOff = handOff;
}

void UpdateManager::performUpdate(const QString &version)
{
    if (UpdateHandOff *handOff = UpdateHandOff::installed()) {
        handOff->performUpdate(version);
        return;
    }
    // Without an updater nothing can be installed; say so the way a failed
    // hand-off does.
    QApplication::beep();
}
