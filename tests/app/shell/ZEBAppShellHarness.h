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
#include "downloads/ZEBDownloadController.h"
#include "windows/downloads/ZEBDownloadsWindowController.h"

#include "downloads/gui/ZEBTerminationAlert.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"

#include "ZEBQuestions.h"
#include "ZEBTestCloudController.h"
#include "ZEBTestHttpServer.h"
#include "ZEBTestSupport.h"

#include "CorvaneBuildConfig.h"

#include <QCoreApplication>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

// The app shell as the program sets it up, with a controller double and hooks
// that record the launch steps and exits. The download engine and its quit
// question are the real ones.
// The libraries set up as the program does, the update feed pointed at a
// port of this machine that refuses, so no test reaches the network.
inline void setUpLikeTheProgram(QVariantMap defaults = ZEBLibraryIntegration::programDefaults())
{
    // The update check reads the running version from the app's bundle.
    ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(QStringLiteral(CORVANE_BUILD_BUNDLE_DIR)));
    ZEBLibraryIntegration::initializeWithDefaults(defaults, std::nullopt);
    ZEBTerminationAlert::install();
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
    int systemTerminations = 0;
    std::function<void()> systemTerminationDone;
    ZEBTestCloudController *controller = nullptr;

    ZEBAppDelegate::Hooks hooks()
    {
        ZEBAppDelegate::Hooks h;
        h.makeCloudController = [this] {
            controller = new ZEBTestCloudController();
            controller->local = std::make_shared<ZEBRegisteredDevice>();
            controller->local->setRecordID(QStringLiteral("THIS-COMPUTER"));
            if (cloudAnswers)
                controller->setAutoComplete(true);
            if (running) {
                running->setMacRecordID(controller->local->recordID());
                controller->thisMac = {running};
            }
            return controller;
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

    // The record store's double answers every call at once (a quit then ends
    // as soon as this computer is marked offline, not after the fallback).
    bool cloudAnswers = false;

    // A download that really runs at launch: the loopback server sends its
    // first bytes and holds the rest until the test ends.
    std::unique_ptr<ZEBTestHttpServer> server;
    std::shared_ptr<ZEBLocalDownload> running;
    void addRunningDownload()
    {
        server = std::make_unique<ZEBTestHttpServer>();
        ASSERT_TRUE(server->start());
        ZEBTestHttpResponse slow = ZEBTestHttpResponse::pattern(4 * 1024 * 1024);
        slow.pauseOffsets = {64 * 1024};
        server->route("/slow.bin", slow);
        running = std::make_shared<ZEBLocalDownload>();
        running->setRecordID(QStringLiteral("RUNNING-1"));
        running->setUrl(server->url(QStringLiteral("/slow.bin")));
        running->setFilename(QStringLiteral("Pending"));
        running->setDownloadState(ZEBDownloadStateWaitingInQueue);
        running->setChangesSynced(true);
    }
    bool downloadRuns() const
    {
        return running && running->downloadStateIsDownloading() && running->bytesLoaded() > 0;
    }
};

// The engine's question about running downloads, as the user sees it.
inline QString dontQuitText()
{
    return ZEBLocalizedText::text(QStringLiteral("ApplicationTerminationDownloadsRunningCancelQuitButton"));
}
inline QString quitAnywayText()
{
    return ZEBLocalizedText::text(QStringLiteral("ApplicationTerminationDownloadsRunningQuitAnywayButton"));
}
inline bool quitQuestionShown()
{
    QMessageBox *box = ZEBTestSupport::openQuestion();
    return box && box->text() == ZEBLocalizedText::text(QStringLiteral("ApplicationTerminationDownloadsRunningTitle"));
}
// How long a case waits at most for a download to run or a question to come:
// generous, so that the cases hold under valgrind and on a busy machine.
constexpr int kQuitWaitMs = 120000;

// Waits for the question, then presses its button with this text.
inline bool answerQuitQuestion(const QString &buttonText)
{
    return ZEBTestSupport::waitUntil(quitQuestionShown, kQuitWaitMs) && ZEBTestSupport::answerQuestion(buttonText);
}

class AppShellTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        ZEBTerminationAlert::dismiss();
        delegate.reset();
        ZEBAppUIProxy::resetForTesting();
        // A window closed for good goes on the next turn of an event loop,
        // which a test never returns to; it goes now, so that nothing it
        // started (a list still fading, the swap it holds) outlives the case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete harness.controller;
        harness.controller = nullptr;
        // The engine outlives the case: it lets go of the case's downloads.
        if (ZEBDownloadController *engine = ZEBDownloadController::sharedController()) {
            if (harness.running && harness.running->downloadStateIsDownloading())
                engine->cancelDownload(harness.running);
            engine->setDownloads({});
        }
        if (harness.server)
            harness.server->stop();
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

