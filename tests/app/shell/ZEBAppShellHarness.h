#pragma once

#include "app/shell/ZEBAppDelegate.h"
#include "app/shell/ZEBAppUIProxy.h"
#include "app/shell/ZEBLibraryIntegration.h"
#include "app/onboarding/ZEBSplashScreenViewController.h"
#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/updates/releasenotes/UpdateManager.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "windows/downloads/ZEBDownloadsWindowController.h"

#include "ZEBTestCloudController.h"
#include "ZEBTestSupport.h"

#include "CorvaneBuildConfig.h"

#include <QCoreApplication>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

// The app shell as the program sets it up, with a controller double and hooks
// that record the launch steps, the engine's quit answers and exits.
// The libraries set up as the program does, the update feed pointed at a
// port of this machine that refuses, so no test reaches the network.
inline void setUpLikeTheProgram(QVariantMap defaults = ZEBLibraryIntegration::programDefaults())
{
    // The update check reads the running version from the app's bundle.
    ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(QStringLiteral(CORVANE_BUILD_BUNDLE_DIR)));
    ZEBLibraryIntegration::initializeWithDefaults(defaults, std::nullopt);
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const quint16 port = closed.serverPort();
    closed.close();
    AppDefaults().setString(UpdateManager::defaults_UpdateFeedBaseURL,
                            QStringLiteral("http://127.0.0.1:%1/feed").arg(port));
}

struct Harness
{
    QStringList steps;
    std::vector<int> exits;
    int engineAnswer = ZEBAppDelegate::TerminateLater;
    int engineAsked = 0;
    // Runs while the engine "asks" (the quit warning is up).
    std::function<void()> whileAsking;
    int systemTerminations = 0;
    std::function<void()> systemTerminationDone;
    ZEBTestCloudController *controller = nullptr;

    ZEBAppDelegate::Hooks hooks()
    {
        ZEBAppDelegate::Hooks h;
        h.makeCloudController = [this] {
            controller = new ZEBTestCloudController();
            controller->local = std::make_shared<ZEBRegisteredDevice>();
            return controller;
        };
        h.engineShouldTerminate = [this] {
            ++engineAsked;
            if (whileAsking)
                whileAsking();
            return engineAnswer;
        };
        h.engineTerminateForSystem = [this](std::function<void()> done) {
            ++systemTerminations;
            systemTerminationDone = std::move(done);
        };
        h.exit = [this](int status) { exits.push_back(status); };
        h.trace = [this](const QString &step) { steps << step; };
        h.servicesBusName.clear();
        h.desktopNotifications = false;
        return h;
    }
};

class AppShellTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        delegate.reset();
        ZEBAppUIProxy::resetForTesting();
        // A window closed for good goes on the next turn of an event loop,
        // which a test never returns to; it goes now, so that nothing it
        // started (a list still fading, the swap it holds) outlives the case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete harness.controller;
        harness.controller = nullptr;
        clock.uninstall();
        ZEBLibraryIntegration::resetForTesting();
        ZEBAppUIProxy::setStatusItemFactory(nullptr);
        ZEBDefaults::standard().removeObject(ZEBAppUIProxy::useMenuBarIconKey);
        // The onboarding pages show at each case's first launch, as in a
        // home of its own.
        if (ZEBSplashScreenViewController::isInstantiated())
            delete ZEBSplashScreenViewController::shared();
        ZEBDefaults::standard().removeObject(ZEBAppDelegate::hasShownSplashScreenKey);
    }

    void launch()
    {
        setUpLikeTheProgram();
        clock.install();
        delegate = std::make_unique<ZEBAppDelegate>(harness.hooks());
        delegate->applicationWillFinishLaunching();
        delegate->finishDidLaunch(false);
    }

    Harness harness;
    ZEBVirtualClock clock;
    std::unique_ptr<ZEBAppDelegate> delegate;
};

inline bool downloadsWindowShown()
{
    return ZEBDownloadsWindowController::exists() && ZEBDownloadsWindowController::sharedController()->isVisible();
}

