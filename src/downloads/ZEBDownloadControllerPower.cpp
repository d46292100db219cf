// Sleep, wake and quit: the three ways running transfers end from outside.
#include "downloads/ZEBDownloadController.h"

#include "model/ZEBCloudControlling.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/system/ZEBSleepPreventer.h"

namespace {

// The cross-device notification that a device went on- or offline.
constexpr int kDeviceStatusChangedNotification = 100;

// How long a quit by the session or the system waits at most for resume data
// and the cloud: the session's own patience is short.
constexpr double kSystemTerminationSeconds = 4.0;

// Marks this Mac offline and tells the other devices, then runs `done`, always
// in a later turn of the main loop: the quit reply must never come before the
// "later" answer it belongs to. No cloud controller: `done` in the next turn.
void goOffline(std::function<void()> done)
{
    ZEBCloudControlling *cloud = ZEBCloudControlling::sharedController();
    if (!cloud) {
        ZEBDispatch::main(std::move(done));
        return;
    }
    cloud->setThisMacOfflineWithCompletionHandler([done = std::move(done)] {
        ZEBDispatch::main([done] {
            ZEBCloudControlling *cloud = ZEBCloudControlling::sharedController();
            if (!cloud) {
                done();
                return;
            }
            cloud->postRemoteNotificationOfType(kDeviceStatusChangedNotification, cloud->localDevice(),
                                                [done](bool, const ZEBError &) { ZEBDispatch::main(done); });
        });
    });
}

} // namespace

void ZEBDownloadController::cancelDownloadsDueToSystemSleep(const ZEBSleepDelayHold &delay)
{
    const auto list = m_queue.list(); // held: a new list may come meanwhile
    for (const auto &download : *list) {
        // A download whose rule runs or whose file is being placed has no
        // transfer to pause; restarting it on wake would load it again.
        if (!download->downloadStateIsDownloading() || isFinishing(download))
            continue;
        download->setDownloadState(ZEBDownloadStatePausedForSystemSleep);
        cancelDownloadKeeping(download, delay);
    }
}

void ZEBDownloadController::restartDownloadsCancelledDueToSystemSleep()
{
    // Straight to the start, not through the queue: paused downloads go on
    // even when that exceeds the limit.
    const auto list = m_queue.list(); // held: a new list may come meanwhile
    for (const auto &download : *list) {
        if (download->downloadState() != ZEBDownloadStatePausedForSystemSleep)
            continue;
        download->setDownloadState(ZEBDownloadStateDownloading);
        startDownloadTaskForDownload(download);
    }
    startDownloads();
}

void ZEBDownloadController::appShouldTerminate(std::function<void(int answer)> answered)
{
    DownloadList collected;
    for (const auto &download : m_queue.downloads()) {
        if (download->downloadStateIsDownloading() || download->downloadStateIsWaitingForDownload())
            collected.push_back(download);
    }
    // Each quit asked here is one of its own: the delays of an earlier one
    // (its cancels, its offline reply, its fallback) never answer this one.
    const quint64 quit = ++m_quitRequests;
    m_terminationPending = false;
    QPointer<ZEBDownloadController> self(this);
    auto current = [self, quit] { return self && self->m_quitRequests == quit; };
    auto reply = [self, current] {
        if (current())
            self->_delayedTerminateResponse();
    };
    auto fallback = [reply] { ZEBDispatch::after(16.0, reply); };

    if (!collected.empty()) {
        m_askingToTerminate = true;
        m_environment->confirmTerminationWithRunningDownloads(
            [self, current, reply, collected, fallback, answered = std::move(answered)](bool quitAnyway) {
                if (!current())
                    return;
                self->m_askingToTerminate = false;
                // The system ended the app while the user was asked: that quit
                // has taken over, and it cancels nothing.
                if (self->m_terminatingForSystem || !quitAnyway) {
                    answered(0);
                    return;
                }
                self->m_terminationPending = true;
                answered(2);
                ZEBDispatch::after(0.5, [self, current, reply, collected, fallback] {
                    if (!current())
                        return;
                    auto count = std::make_shared<size_t>(0);
                    const size_t total = collected.size();
                    auto counted = [reply, count, total] {
                        if (++*count != total)
                            return;
                        goOffline(reply);
                    };
                    for (const auto &download : collected) {
                        // Transfers went on while the user was asked: a download
                        // that ended meanwhile keeps its state and its file (a
                        // cancel would delete the finished file). One whose rule
                        // runs has its file already; a cancel would delete it.
                        if ((!download->downloadStateIsDownloading() && !download->downloadStateIsWaitingForDownload())
                            || (self && self->isFinishing(download))) {
                            ZEBDispatch::main(counted);
                            continue;
                        }
                        download->cancelWithCompletionHandler(
                            [counted](bool, const ZEBError &) { ZEBDispatch::main(counted); });
                    }
                    fallback();
                });
            });
        return;
    }

    m_terminationPending = true;
    goOffline([reply] {
        ZEBSleepPreventer::sharedPreventer().endTemporaryIdleSleepPrevention();
        reply();
    });
    fallback();
    answered(2);
}

void ZEBDownloadController::dismissTerminationQuestion()
{
    if (m_askingToTerminate)
        m_environment->dismissTerminationQuestion();
}

void ZEBDownloadController::terminateForSystem(std::function<void()> done)
{
    if (m_terminatingForSystem)
        return;
    m_terminatingForSystem = true;
    if (m_askingToTerminate)
        m_environment->dismissTerminationQuestion();
    QPointer<ZEBDownloadController> self(this);
    auto once = std::make_shared<std::function<void()>>(std::move(done));
    auto finish = [once] {
        if (!*once)
            return;
        auto run = std::move(*once);
        *once = nullptr;
        run();
    };
    // Whatever does not answer (a transfer thread, the cloud), the app ends.
    ZEBDispatch::after(kSystemTerminationSeconds, this, finish);

    // Every running transfer hands over its resume data before the app goes
    // offline; the hold's last copy lets go when the last one is written.
    struct ResumeDataWritten : ZEBSleepDelay {
        std::function<void()> then;
        ~ResumeDataWritten() override
        {
            ZEBDispatch::main([then = std::move(then)] { then(); });
        }
    };
    auto written = std::make_shared<ResumeDataWritten>();
    written->then = [self, finish] {
        if (!self)
            return;
        goOffline([finish] {
            ZEBSleepPreventer::sharedPreventer().endTemporaryIdleSleepPrevention();
            finish();
        });
    };
    const auto list = m_queue.list(); // held: a new list may come meanwhile
    for (const auto &download : *list) {
        if (download->downloadStateIsDownloading() && !isFinishing(download))
            cancelDownloadKeeping(download, written);
    }
}

void ZEBDownloadController::_delayedTerminateResponse()
{
    if (!m_terminationPending)
        return;
    m_terminationPending = false;
    ZEBCorvaneCommons::userDefaults().synchronize();
    ZEBDefaults::standard().synchronize();
    m_environment->replyToApplicationShouldTerminate(true);
}
