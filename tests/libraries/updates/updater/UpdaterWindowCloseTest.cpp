#include "UpdaterFlowFixture.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/updates/updater/Updater.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/workspace/ZEBWorkspace.h"

#include "ZEBProcessEnded.h"
#include "ZEBRecordingLauncher.h"
#include "ZEBTestFileManager.h"
#include "ZEBTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <csignal>

namespace {

// Hidden and System make dot names and dangling links count as leftovers, so an empty result means
// an empty folder.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Searches the visible top-level windows and returns the first visible match, or null when there
// is none yet, which makes it fit for polling.
QAbstractButton *visibleButtonWithText(const QString &text)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        for (QAbstractButton *button : top->findChildren<QAbstractButton *>()) {
            // text() returns a copy, so removing the mnemonic mark changes no label: "&OK" is
            // compared as "OK".
            if (button->isVisible() && button->text().remove(u'&') == text)
                return button;
        }
    }
    return nullptr;
}

} // namespace

// Where Cancel may be pressed, closing the window does what Cancel does: the
// process ends and neither the working folder nor the manual-installation
// folder stays.
TEST_F(UpdaterFlowTest, ClosingTheWindowWhereCancelIsEnabledCancels)
{
    const struct {
        const char *what;
        Phase phase;
    } cases[] = {{"downloading", Phase::Downloading}, {"paused", Phase::Paused}, {"failed", Phase::Failed}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        m_exits.clear();
        // The server pauses after 131072 bytes, so the body has to be larger than that; asking for
        // 262144 keeps the download unfinished while the test acts.
        ZEBTestHttpResponse response = archiveResponse(updateArchive(bundleSpec(QStringLiteral("1.0.1")), 256 * 1024));
        response.pauseOffsets = {128 * 1024};
        serve(c.phase == Phase::Failed ? ZEBTestHttpResponse::withStatus(404) : response);
        UpdaterViewController *controller = makeController();
        // None of these rows reaches a manual installation, so the test makes the folder itself;
        // otherwise the check that it is gone would pass for nothing.
        QDir().mkpath(controller->manualInstallFolder());
        controller->viewDidLoad();
        controller->show();
        if (c.phase == Phase::Failed) {
            ASSERT_TRUE(runToEnd(controller));
        } else {
            // The held download cannot reach an end, so runToEnd is no use here. Waiting for the
            // paused connection makes sure the transfer has begun before Pause or close.
            ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return m_server.pausedConnections() == 1; }));
            if (c.phase == Phase::Paused)
                controller->pauseButton()->click();
        }
        ASSERT_EQ(controller->phase(), c.phase);
        ASSERT_TRUE(controller->cancelButton()->isEnabled());
        controller->close();
        EXPECT_EQ(m_exits, QList<int>{0});
        EXPECT_FALSE(QFileInfo::exists(controller->workingFolder()));
        EXPECT_FALSE(QFileInfo::exists(controller->manualInstallFolder()));
        // Comes after the checks, so the download could not have finished by itself in the
        // meantime, and frees the connection before the next row waits for a count of 1.
        m_server.releasePause();
        EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
    }
}

// Once the running app was asked to quit, closing the window cannot stop the
// update half way: it goes on, and the app is either updated and reopened or
// left running. Closing the finished window then does what Done or Cancel does.
TEST_F(UpdaterFlowTest, ClosingTheWindowWhileTheRunningAppQuitsLetsTheUpdateFinish)
{
    using Answer = ZEBTestAppBundle::QuitAnswer;
    const QString report = m_dir.path() + QStringLiteral("/report");
    qputenv("ZEB_STANDIN_REPORT", QFile::encodeName(report));
    Updater::setModifierSourceForTesting([] { return Qt::NoModifier; });
    for (const Answer answer : {Answer::Quits, Answer::Refuses}) {
        SCOPED_TRACE(answer == Answer::Quits ? "quits" : "refuses");
        m_exits.clear();
        QFile::remove(report);
        QDir(m_installFolder).removeRecursively();
        ZEBTestAppBundle installed = bundleSpec(QStringLiteral("1.0.0"));
        installed.standIn = true;
        installed.quitAnswer = answer;
        m_installed = ZEBTestBundles::make(m_installFolder, installed);
        ASSERT_TRUE(ZEBWorkspace::openApplication(m_installed));
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return ZEBTestBundles::reportLines(report).size() == 1; }, 20000));
        const qint64 pid = ZEBTestBundles::reportLines(report).first().split(u' ').value(1).toLongLong();
        ZEBTestAppBundle next = bundleSpec(QStringLiteral("1.0.1"));
        next.standIn = true;
        serve(archiveResponse(updateArchive(next)));

        // Started the way the app hands over, with the shown window.
        GroupAppDefaults().setString(groupdefaults_UpdaterWasStartedByApp, QStringLiteral("1.0.1"));
        GroupAppDefaults().synchronize();
        Updater::runUpdater(environment(), true);
        UpdaterViewController *controller = Updater::windowController();
        ASSERT_NE(controller, nullptr);
        EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed()) << "only the Updater ends its process";
        QList<Phase> refusedIn;
        // Tries to close the window from within the phase change itself, as Quitting or Installing
        // begins. close() returns false when the window refuses; a phase in which it gave way
        // would be missing from refusedIn and fail the comparison below. In other phases the &&
        // stops before close() is called.
        QObject::connect(controller, &UpdaterViewController::phaseChanged, controller, [&](Phase phase) {
            if ((phase == Phase::Quitting || phase == Phase::Installing) && !controller->close())
                refusedIn.append(phase);
        });
        ASSERT_TRUE(runToEnd(controller));
        EXPECT_TRUE(controller->isVisible());
        EXPECT_TRUE(m_exits.isEmpty());

        if (answer == Answer::Quits) {
            ASSERT_EQ(controller->phase(), Phase::Complete) << controller->failureCode();
            EXPECT_EQ(refusedIn, (QList<Phase>{Phase::Quitting, Phase::Installing}));
            EXPECT_EQ(installedVersion(), QStringLiteral("1.0.1"));
            EXPECT_TRUE(ZEBTestBundles::reportLines(report).contains(QStringLiteral("quit %1").arg(pid)));
            // Closing now is Done: the new version opens and the Updater ends.
            EXPECT_TRUE(controller->close());
            ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !m_exits.isEmpty(); }, 10000));
            EXPECT_EQ(m_exits, QList<int>{0});
            // The report's lines are the old app's start, its quit and then the new app's start,
            // so index 2 is the new one. value() gives an empty string when it is missing, which
            // fails the next check instead of crashing.
            const QString started = ZEBTestBundles::reportLines(report).value(2);
            EXPECT_TRUE(started.startsWith(QLatin1String("started ")) && started.contains(QLatin1String(" 1.0.1 ")))
                << started.toStdString();
            // "started 4321 1.0.1 ..." gives 4321. A missing line gives 0, and kill with 0 would
            // signal the test's own process group, hence the guard.
            const qint64 newPid = started.section(u' ', 1, 1).toLongLong();
            if (newPid > 0)
                ::kill(pid_t(newPid), SIGTERM);
            ZEBTestSupport::waitUntil([newPid] { return processHasEnded(newPid); }, 10000);
        } else {
            ASSERT_EQ(controller->phase(), Phase::Failed);
            EXPECT_EQ(controller->failureCode(), UpdaterViewController::appDidNotQuit);
            // A refusal ends the run before Installing, so a single attempt is expected.
            EXPECT_EQ(refusedIn, QList<Phase>{Phase::Quitting});
            EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
            EXPECT_FALSE(processHasEnded(pid));
            // Closing now is Cancel.
            controller->close();
            EXPECT_EQ(m_exits, QList<int>{0});
            ::kill(pid_t(pid), SIGKILL);
        }
        // The process must be gone before the next round removes its bundle and the report.
        ZEBTestSupport::waitUntil([pid] { return processHasEnded(pid); }, 10000);
        EXPECT_EQ(entriesOf(m_documents), QStringList()) << "nothing left in the working folders";
        EXPECT_EQ(installFolderEntries(), QStringList{QStringLiteral("Corvane.app")});
        // Has to come after the last use of controller, which the Updater handed out; the next
        // round then starts from a reset Updater.
        Updater::resetForTesting();
    }
    qunsetenv("ZEB_STANDIN_REPORT");
}

// Done in the manual installation hands the copy to the file manager, or to
// the desktop's opener when no file manager is on the bus, and the process
// ends a second after the click; closing the window there is the same Done.
TEST_F(UpdaterFlowTest, DoneInTheManualInstallationShowsTheCopyBeforeTheProcessEnds)
{
    // The rounds also differ in how Done is given: by the button without a file manager, by
    // closing the window with one.
    for (const bool withFileManager : {false, true}) {
        SCOPED_TRACE(withFileManager ? "file manager on the bus" : "no file manager");
        m_exits.clear();
        std::unique_ptr<ZEBTestFileManager> fileManager;
        if (withFileManager) {
            fileManager = std::make_unique<ZEBTestFileManager>();
            ASSERT_TRUE(fileManager->start());
        }
        RecordingLauncher launcher;
        QDir(m_installFolder).removeRecursively();
        ZEBTestAppBundle installed = bundleSpec(QStringLiteral("1.0.0"));
        installed.fileName = QStringLiteral("Corvane-old.app"); // may not be replaced: manual installation
        m_installed = ZEBTestBundles::make(m_installFolder, installed);
        serve(archiveResponse(updateArchive(QStringLiteral("1.0.1"))));
        UpdaterViewController *controller = makeController();
        controller->viewDidLoad();
        controller->show();
        ASSERT_TRUE(runToEnd(controller));
        ASSERT_EQ(controller->phase(), Phase::ManualInstallation);
        const QString copy = controller->updateAppURL().value_or(QString());

        QElapsedTimer sinceDone;
        sinceDone.start();
        if (withFileManager)
            EXPECT_TRUE(controller->close());
        else
            controller->doneButton()->click();
        EXPECT_FALSE(controller->isVisible());
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !m_exits.isEmpty(); }, 10000));
        const qint64 endedAfterMs = sinceDone.elapsed();
        // The clock starts before the click and the expected delay is one second; 950 leaves 50 ms
        // of slack for timing.
        EXPECT_GE(endedAfterMs, 950);
        EXPECT_LT(endedAfterMs, 5000);
        EXPECT_EQ(m_exits, QList<int>{0});
        if (withFileManager) {
            // The file manager is given the URL of the copy itself, xdg-open the folder that holds
            // it: for folder/Corvane-old.app that is folder.
            EXPECT_EQ(fileManager->shown(), QStringList{QUrl::fromLocalFile(copy).toString()});
            EXPECT_TRUE(launcher.started.isEmpty());
        } else {
            const QList<QStringList> expected{{QStringLiteral("xdg-open"), QFileInfo(copy).absolutePath()}};
            EXPECT_EQ(launcher.started, expected);
        }
        EXPECT_TRUE(QFileInfo(copy).isDir()) << "the copy stays for the user to move";
        ZEBTestSupport::drainMainQueue();
    }
}

// Done in Complete: when the new version cannot be opened, the alert says so
// after the window went, and only the user's OK ends the process, after the
// folders are cleaned up.
TEST_F(UpdaterFlowTest, DoneInCompleteKeepsItsAlertAndCleanUp)
{
    serve(archiveResponse(updateArchive(QStringLiteral("1.0.1"))));
    UpdaterViewController *controller = makeController();
    controller->viewDidLoad();
    controller->show();
    ASSERT_TRUE(runToEnd(controller));
    ASSERT_EQ(controller->phase(), Phase::Complete) << controller->failureCode();
    ASSERT_TRUE(QDir().mkpath(controller->manualInstallFolder())); // from an earlier update

    RecordingLauncher launcher;
    // Set only after the update is complete, so the forced failure hits the opening of the new
    // version and nothing before it.
    launcher.startSucceeds = false;
    controller->doneButton()->click();
    EXPECT_FALSE(controller->isVisible());
    ASSERT_EQ(launcher.started.size(), 1);
    // The first word of the command is the program, and it has to lie inside the updated bundle.
    EXPECT_TRUE(launcher.started.first().first().startsWith(m_installed + u'/'));
    QAbstractButton *ok = nullptr;
    // ok is assigned inside the condition, so it holds the button found by the last poll.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return (ok = visibleButtonWithText(QStringLiteral("OK"))) != nullptr; }));
    auto *alert = qobject_cast<QMessageBox *>(ok->window());
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->text().contains(QLatin1String("could not be opened"))) << alert->text().toStdString();
    EXPECT_TRUE(m_exits.isEmpty());
    ok->click();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !m_exits.isEmpty(); }));
    EXPECT_EQ(m_exits, QList<int>{0});
    EXPECT_FALSE(QFileInfo::exists(controller->manualInstallFolder()));
    EXPECT_EQ(entriesOf(m_documents), QStringList());
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.1"));
}
