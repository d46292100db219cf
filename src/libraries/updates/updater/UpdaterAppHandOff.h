#pragma once

#include "libraries/updates/updater/UpdateHandOff.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <functional>

// The app's side of an update: writes the version for the Updater inside its
// own bundle (Contents/MacOS/Updater.app), starts it and asks the app to
// quit through its ordinary quit path, which may answer later or refuse.
// The Updater learns only from the file that the app started it, so while
// another program holds the settings it is started once the version is
// written (tried again for up to 5 s), never before.
class UpdaterAppHandOff : public UpdateHandOff
{
public:
    explicit UpdaterAppHandOff(std::function<void()> requestTermination);
    ~UpdaterAppHandOff() override;
    void performUpdate(const QString &version) override;

    // The Updater bundle in the running app's executable folder, or empty.
    static QString updaterBundlePath();

private:
    void startOnceWritten(const QString &updater, int triesLeft);

    std::function<void()> m_requestTermination;
    ZEBDispatchToken m_retry;
};
