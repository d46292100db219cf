#pragma once

#include "windows/ZEBUIProxy.h"

#include <QStringList>

#include <functional>
#include <vector>

// Records what the windows ask of the shell; installs itself for its lifetime.
class ZEBTestUIProxy : public ZEBUIProxy
{
public:
    ZEBTestUIProxy();
    ~ZEBTestUIProxy() override;

    bool menuBarMode = false;
    // The answer of shakeTableViewIconAtIndex; it is recorded either way.
    bool shakeAnswer = true;
    // Runs on every shake request when set (a test can forward to a real content).
    std::function<bool(int)> shakeHandler;

    QStringList calls;
    std::vector<int> shakes;

    bool useMenuBarIcon() const override { return menuBarMode; }
    void showAddDownloadSheet() override { calls << QStringLiteral("showAddDownloadSheet"); }
    bool shakeTableViewIconAtIndex(int index) override;
    void showMacsWindow() override { calls << QStringLiteral("showMacsWindow"); }
    void showAboutWindow() override { calls << QStringLiteral("showAboutWindow"); }
    void showPreferences() override { calls << QStringLiteral("showPreferences"); }
    void temporarilyHideUIForMacDeletion() override { calls << QStringLiteral("hide"); }
    void resetTemporaryUIHidingAfterFailedDeletion() override { calls << QStringLiteral("reset"); }
};
