#pragma once

#include <QString>

// Hands a version over to the updater, which downloads and installs it and
// then lets the app quit. The in-app updater installs its implementation at
// launch; until one is installed an update cannot be started.
class UpdateHandOff
{
public:
    virtual ~UpdateHandOff() = default;
    virtual void performUpdate(const QString &version) = 0;

    // The installed hand-off (not owned), or nullptr.
    static UpdateHandOff *installed();
    static void install(UpdateHandOff *handOff);
};
