#pragma once

#include "libraries/updates/updater/UpdateHandOff.h"

#include <functional>

// The app's side of an update: writes the version for the Updater inside its
// own bundle (Contents/MacOS/Updater.app), starts it and asks the app to
// quit through its ordinary quit path, which may answer later or refuse.
class UpdaterAppHandOff : public UpdateHandOff
{
public:
    explicit UpdaterAppHandOff(std::function<void()> requestTermination);
    void performUpdate(const QString &version) override;

    // The Updater bundle in the running app's executable folder, or empty.
    static QString updaterBundlePath();

private:
    std::function<void()> m_requestTermination;
};
