/*
 * Runs the download controller against a local HTTP server inside a temporary folder, with test
 * versions of the cloud, the clock and the engine's environment. SetUp prepares the folder, the
 * device record and the defaults before it builds the engine; makeDownload later reads the
 * device's record ID. What the engine asks of its surroundings goes to the shared TestEnvironment,
 * which records requests and answers as the test has set. Tests hand their downloads to the engine
 * themselves and then wait for a state or drain the main queue before they check results.
 */
#pragma once

#include "ZEBTestCloudController.h"
#include "ZEBQuestions.h"
#include "ZEBTestHttpServer.h"
#include "ZEBTestSupport.h"

#include "downloads/ZEBDownloadController.h"
#include "downloads/gui/ZEBTerminationAlert.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBPlaceholderFiles.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBVirtualClock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

#include <gtest/gtest.h>

// Placeholders are made and removed on the utility queue; this waits for
// what was asked so far and for its reports to the main thread.
inline void settlePlaceholders()
{
    // The order matters: changes still running may yet post reports, so draining first would miss
    // them.
    ZEBPlaceholderFiles::waitForPendingChanges();
    ZEBTestSupport::drainMainQueue();
}

// Records what the engine asks of the rest of the system, and answers as told.
class TestEnvironment : public ZEBDownloadControllerEnvironment
{
public:
    struct Post {
        Notification notification;
        std::shared_ptr<ZEBLocalDownload> download;
        bool badge;
        quint64 bytesLoaded = 0; // what the download said had arrived when it was posted
    };
    std::vector<Post> posts;
    QMap<QString, QUrl> applications; // scheme → application
    bool applicationOpens = true;
    QList<QUrl> openedWithApplication;
    QList<QUrl> openedInBrowser;
    int dialogues = 0;
    int replies = 0;
    // When set, answers link checks (in a later turn, as the real check does).
    std::function<void(const QUrl &, ZEBURLDownloadabilityChecking::Completion)> checker;

    std::shared_ptr<ZEBRule> ruleForAssignedURL(const QUrl &) override { return nullptr; }
    std::shared_ptr<ZEBRule> ruleForDownloadedFileURL(const QUrl &, const QUrl &, const QString &) override { return nullptr; }
    void post(Notification n, const std::shared_ptr<ZEBLocalDownload> &d, bool badge) override
    {
        posts.push_back({n, d, badge, d ? d->bytesLoaded() : 0});
    }
    void checkURLForDownloadability(const QUrl &url, ZEBURLDownloadabilityChecking::Completion completion) override
    {
        if (checker)
            checker(url, std::move(completion));
        else
            ZEBDownloadControllerEnvironment::checkURLForDownloadability(url, std::move(completion));
    }
    // When set, applications are the desktop's own (GIO, the test's private XDG folders).
    bool realDesktop = false;
    QUrl applicationToOpenURL(const QUrl &url) override
    {
        return realDesktop ? ZEBDownloadControllerEnvironment::applicationToOpenURL(url) : applications.value(url.scheme());
    }
    void openURLWithApplication(const QUrl &url, const QUrl &application, std::function<void(bool)> completion) override
    {
        // Noted in both modes before anything is opened. Without the real desktop the completion
        // runs before this call returns, with applicationOpens as its result.
        openedWithApplication << url;
        if (realDesktop)
            ZEBDownloadControllerEnvironment::openURLWithApplication(url, application, std::move(completion));
        else
            completion(applicationOpens);
    }
    QString nameForAppAtURL(const QUrl &application) override
    {
        return realDesktop ? ZEBDownloadControllerEnvironment::nameForAppAtURL(application) : application.fileName();
    }
    void openURLInBrowser(const QUrl &url) override { openedInBrowser << url; }
    // The app's own question, answered with its buttons.
    void confirmTerminationWithRunningDownloads(std::function<void(bool)> answered) override
    {
        // Counts the ask, then opens the real question, which stays open until a test answers or
        // dismisses it.
        ++dialogues;
        ZEBTerminationAlert::open(std::move(answered));
    }
    void replyToApplicationShouldTerminate(bool) override { ++replies; }
    int dismissals = 0;
    void dismissTerminationQuestion() override
    {
        ++dismissals;
        ZEBTerminationAlert::dismiss();
    }

    int postsOf(Notification n) const
    {
        int count = 0;
        for (const auto &p : posts)
            count += p.notification == n ? 1 : 0;
        return count;
    }
};

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        clock.install();
        cloud.setAutoComplete(true);
        cloud.local = std::make_shared<ZEBRegisteredDevice>();
        cloud.local->setRecordID(QStringLiteral("THIS-MAC"));
        downloadFolder = dir.path() + QStringLiteral("/Downloads");
        QDir().mkpath(downloadFolder);
        ZEBCorvaneCommons::setDownloadFolderURL(QUrl::fromLocalFile(downloadFolder));
        setLimit(2);
        cookies = std::make_unique<ZEBCookieStorage>(dir.path() + QStringLiteral("/Cookies.sqlite"));
        environment = std::make_shared<TestEnvironment>();
        restartEngine();
    }

    // A new engine on the fixture's environment, cookies and partial folder;
    // the one before is gone first.
    void restartEngine()
    {
        // Assigning alone would build the new engine while the old one still exists; the reset
        // keeps two engines from sharing the partial folder.
        engine.reset();
        ZEBTransferSession::Configuration configuration;
        configuration.cookieStorage = cookies.get();
        configuration.partialFolder = dir.path() + QStringLiteral("/partial");
        engine = std::make_unique<ZEBDownloadController>(environment, configuration);
    }

    void TearDown() override
    {
        // Dismissing an open question answers it with "don't quit", so this comes while the engine
        // that asked is still there.
        ZEBTerminationAlert::dismiss();
        engine.reset();
        clock.uninstall();
    }

    // Asks the engine whether the app may quit; the answer lands in the
    // holder once it is given (at once, or when the question is answered).
    std::shared_ptr<std::optional<int>> askToQuit()
    {
        // The callback shares ownership of the holder, so a late answer has somewhere to land even
        // if the test has let go of it. An empty optional means no answer yet, which differs from
        // an answer of 0.
        auto answer = std::make_shared<std::optional<int>>();
        engine->appShouldTerminate([answer](int given) { *answer = given; });
        return answer;
    }

    static QString stayText() { return ZEBLocalizedText::text("ApplicationTerminationDownloadsRunningCancelQuitButton"); }
    static QString quitAnywayText() { return ZEBLocalizedText::text("ApplicationTerminationDownloadsRunningQuitAnywayButton"); }

    // Waits for the quit question, then presses its button with this text.
    static bool answerQuitQuestion(const QString &buttonText)
    {
        return ZEBTestSupport::waitUntil([] { return ZEBTestSupport::openQuestion() != nullptr; })
               && ZEBTestSupport::answerQuestion(buttonText);
    }

    // Drains the main queue after the write, so whatever the change put there has run before the
    // test goes on.
    void setLimit(int limit)
    {
        ZEBDefaults::standard().setInteger(ZEBDownloadController::allowedSimultaneousDownloadsKey, limit);
        ZEBTestSupport::drainMainQueue();
    }

    // The download is only built here; a test passes it to the engine through setupDownloads. It
    // carries this device's record ID and is marked synced after the other setters, so it starts
    // with that mark whatever they did.
    std::shared_ptr<ZEBLocalDownload> makeDownload(const QUrl &url, const QString &id,
                                                   ZEBDownloadState state = ZEBDownloadStateWaitingInQueue)
    {
        auto download = std::make_shared<ZEBLocalDownload>();
        download->setRecordID(id);
        download->setUrl(url);
        download->setFilename(QStringLiteral("Pending"));
        download->setMacRecordID(cloud.local->recordID());
        download->setDownloadState(state);
        download->setChangesSynced(true);
        return download;
    }

    bool waitForState(const std::shared_ptr<ZEBLocalDownload> &download, ZEBDownloadState state, int ms = 10000)
    {
        // Looks at the current state only, so a state that is left again quickly can be missed;
        // wait for one that lasts.
        return ZEBTestSupport::waitUntil([&] { return download->downloadState() == state; }, ms);
    }

    QString resumeFile(const std::shared_ptr<ZEBLocalDownload> &download) const
    {
        return ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(download->recordID()).toLocalFile();
    }

    // A failed ASSERT returns from this helper alone: the test is marked failed, but the caller's
    // next lines still run. The file is closed, and so flushed, when it goes out of scope.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    static void writeExecutable(const QString &path, const QByteArray &bytes)
    {
        writeFile(path, bytes);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // A file that cannot be opened and an empty one both give an empty array, so check existence
    // separately where the difference matters.
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Members are destroyed from the last to the first: the engine goes before the cookie store it
    // was given as a bare pointer, and the folder is removed after everything that works in it.
    QTemporaryDir dir;
    QString downloadFolder;
    ZEBTestHttpServer server;
    ZEBVirtualClock clock;
    ZEBTestCloudController cloud;
    std::unique_ptr<ZEBCookieStorage> cookies;
    std::shared_ptr<TestEnvironment> environment;
    std::unique_ptr<ZEBDownloadController> engine;
};
