#include "UpdaterFlowFixture.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/updates/releasenotes/UpdateManager.h"
#include "libraries/updates/updater/Updater.h"
#include "libraries/updates/updater/UpdaterAppHandOff.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/workspace/ZEBWorkspace.h"

#include "ZEBProcessEnded.h"
#include "ZEBRecordingLauncher.h"
#include "ZEBTestLockHolder.h"
#include "ZEBTestSupport.h"

#include <QFile>
#include <QPushButton>

#include "CorvaneBuildConfig.h"
#include <QProcess>

#include <csignal>

namespace {


// The process number is the second field of a report line: "quit 4711" gives 4711. A line without
// a second field, or with text there, gives 0.
qint64 pidOfLine(const QString &line)
{
    return line.split(u' ').value(1).toLongLong();
}

} // namespace

TEST_F(UpdaterFlowTest, TheHandOffWritesTheVersionStartsTheUpdaterAndAsksTheAppToQuit)
{
    int quitRequests = 0;
    UpdaterAppHandOff handOff([&quitRequests] { ++quitRequests; });
    // UpdateManager::performUpdate() reaches the hand-off through this registration. The object is
    // a local, so it is taken out again at the end of the test, before it goes out of scope.
    UpdateHandOff::install(&handOff);
    RecordingLauncher launcher;

    // No Updater in the bundle: a beep, the app stays, the key holds the version.
    ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(m_installed));
    UpdateManager::performUpdate(QStringLiteral("1.0.1"));
    EXPECT_TRUE(launcher.started.isEmpty());
    EXPECT_EQ(quitRequests, 0);
    EXPECT_EQ(GroupAppDefaults().string(groupdefaults_UpdaterWasStartedByApp), QStringLiteral("1.0.1"));

    // This bundle carries the Updater inside it. It is built in a folder of its own, which leaves
    // the installed one without helpers as it was.
    ZEBTestAppBundle withHelpers = bundleSpec(QStringLiteral("1.0.0"));
    withHelpers.withHelpers = true;
    const QString bundle = ZEBTestBundles::make(m_dir.path() + QStringLiteral("/Other"), withHelpers);
    ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(bundle));
    // Calls in a row are not merged: each starts the Updater and asks for a quit, and 1.0.3
    // replaces 1.0.2 in the key.
    UpdateManager::performUpdate(QStringLiteral("1.0.2"));
    UpdateManager::performUpdate(QStringLiteral("1.0.3"));
    ASSERT_EQ(launcher.started.size(), 2);
    EXPECT_EQ(launcher.started.first(),
              QStringList{bundle + QStringLiteral("/Contents/MacOS/Updater.app/Contents/MacOS/Updater")});
    EXPECT_EQ(quitRequests, 2);
    // Written through to the file, where the Updater reads it.
    ZEBLibrary::resetForTesting();
    ZEBDefaults::resetForTesting();
    EXPECT_EQ(GroupAppDefaults().string(groupdefaults_UpdaterWasStartedByApp), QStringLiteral("1.0.3"));

    // When the start fails the app must stay open, so the count of quit requests remains at 2.
    launcher.startSucceeds = false;
    UpdateManager::performUpdate(QStringLiteral("1.0.4"));
    EXPECT_EQ(quitRequests, 2);
    UpdateHandOff::install(nullptr);
}

TEST_F(UpdaterFlowTest, WhileAnotherProgramHoldsTheSettingsTheUpdaterStartsOnceTheVersionIsWritten)
{
    int quitRequests = 0;
    RecordingLauncher launcher;
    ZEBTestAppBundle withHelpers = bundleSpec(QStringLiteral("1.0.0"));
    withHelpers.withHelpers = true;
    const QString bundle = ZEBTestBundles::make(m_dir.path() + QStringLiteral("/Other"), withHelpers);
    ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(bundle));
    // Both resets drop what this process holds in memory, so the string returned is the one read
    // back from the settings file.
    const auto onDisk = [] {
        ZEBLibrary::resetForTesting();
        ZEBDefaults::resetForTesting();
        return GroupAppDefaults().string(groupdefaults_UpdaterWasStartedByApp);
    };

    {
        // A shared hold by another process is already enough to keep the hand-off's write waiting.
        ZEBTestLockHolder holder(ZEBTestLockHolder::Kind::CompanionShared, GroupAppDefaults().filePath());
        ASSERT_TRUE(holder.start());
        UpdaterAppHandOff handOff([&quitRequests] { ++quitRequests; });
        handOff.performUpdate(QStringLiteral("1.0.6"));
        // Started now, the Updater would find no version and end, and the
        // app would quit for nothing.
        ZEBTestSupport::waitUntil([] { return false; }, 500);
        EXPECT_TRUE(launcher.started.isEmpty());
        EXPECT_EQ(quitRequests, 0);
        ASSERT_TRUE(holder.end());
        // Nobody calls performUpdate() again: the hand-off itself has to notice that the lock is
        // free, write the version and go on. It therefore has to stay alive until this wait is
        // over.
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return launcher.started.size() == 1; }, 5000));
        EXPECT_EQ(quitRequests, 1);
    }
    EXPECT_EQ(onDisk(), QStringLiteral("1.0.6"));

    // A hand-off that goes before the lock does starts nothing later.
    {
        ZEBTestLockHolder holder(ZEBTestLockHolder::Kind::CompanionExclusive, GroupAppDefaults().filePath());
        ASSERT_TRUE(holder.start());
        // The hand-off is a temporary and is destroyed at the end of this statement, while the
        // lock is still held. The write it was waiting for must go with it, so the counts stay at
        // 1 from the block above.
        UpdaterAppHandOff([&quitRequests] { ++quitRequests; }).performUpdate(QStringLiteral("1.0.7"));
        ASSERT_TRUE(holder.end());
        ZEBTestSupport::waitUntil([] { return false; }, 500);
        EXPECT_EQ(launcher.started.size(), 1);
        EXPECT_EQ(quitRequests, 1);
    }
}

TEST_F(UpdaterFlowTest, EndToEndTheRunningAppIsReplacedAndDoneOpensTheNewVersion)
{
    const QString report = m_dir.path() + QStringLiteral("/report");
    // Set before the app is opened, because a process receives its environment when it starts.
    qputenv("ZEB_STANDIN_REPORT", QFile::encodeName(report));
    // The plain bundle from SetUp() makes way for one that can really run and that contains the
    // Updater.
    QDir(m_installFolder).removeRecursively();
    ZEBTestAppBundle installed = bundleSpec(QStringLiteral("1.0.0"));
    installed.standIn = true;
    installed.withHelpers = true;
    m_installed = ZEBTestBundles::make(m_installFolder, installed);
    ASSERT_TRUE(ZEBWorkspace::openApplication(m_installed));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return ZEBTestBundles::reportLines(report).size() == 1; }, 20000));
    // Kept so that the "quit" line further down can be matched to this very process.
    const qint64 oldPid = pidOfLine(ZEBTestBundles::reportLines(report).first());
    ASSERT_TRUE(ZEBTestBundles::reportLines(report).first().contains(QLatin1String(" 1.0.0 ")));

    // The app's side: the version handed over, the Updater started, the quit asked for.
    {
        // The recording launcher lives only in this block. Later the Done button has to open the
        // new app for real, which a recorder still in place would prevent.
        RecordingLauncher launcher;
        ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(m_installed));
        int quitRequests = 0;
        UpdaterAppHandOff([&quitRequests] { ++quitRequests; }).performUpdate(QStringLiteral("1.0.1"));
        ASSERT_EQ(launcher.started.size(), 1);
        EXPECT_EQ(quitRequests, 1);
    }
    // The hand-off needed the installed copy as main bundle; the Updater's texts come from the
    // build tree's bundle, so that one is put back before the window is made.
    ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(QStringLiteral(CORVANE_BUILD_BUNDLE_DIR)));

    ZEBTestAppBundle next = bundleSpec(QStringLiteral("1.0.1"));
    next.standIn = true;
    next.withHelpers = true;
    serve(archiveResponse(updateArchive(next)));

    // The Updater's side, in this process with the run's key.
    UpdaterEnvironment env = environment();
    // Keys held down on the machine that runs the test must not influence the start.
    Updater::setModifierSourceForTesting([] { return Qt::NoModifier; });
    Updater::runUpdater(env, true);
    UpdaterViewController *controller = Updater::windowController();
    ASSERT_NE(controller, nullptr);
    // runUpdater() has taken the version from the defaults and removed the key, so a later start
    // without a hand-off finds nothing to do.
    EXPECT_EQ(controller->version(), QStringLiteral("1.0.1"));
    EXPECT_FALSE(GroupAppDefaults().isStored(groupdefaults_UpdaterWasStartedByApp));
    EXPECT_EQ(controller->property("collectionBehavior").toInt(), 0x60105);
    ASSERT_TRUE(runToEnd(controller));
    ASSERT_EQ(controller->phase(), Phase::Complete) << controller->failureCode();
    EXPECT_TRUE(ZEBTestBundles::reportLines(report).contains(QStringLiteral("quit %1").arg(oldPid)));
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.1"));

    controller->done(controller->doneButton());
    // The three lines are the start of 1.0.0, its quit and the start of 1.0.1, which is why the
    // last one describes the new app.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return ZEBTestBundles::reportLines(report).size() == 3; }, 20000));
    const QString started = ZEBTestBundles::reportLines(report).last();
    EXPECT_TRUE(started.startsWith(QLatin1String("started "))) << started.toStdString();
    EXPECT_TRUE(started.contains(QStringLiteral(" 1.0.1 ") + m_installed)) << started.toStdString();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([this] { return !m_exits.isEmpty(); }, 5000));
    EXPECT_EQ(m_exits, QList<int>{0});
    // The new app is a real process that would outlive the test, so it is ended and waited for
    // before the temporary folder with its bundle is deleted.
    const qint64 newPid = pidOfLine(started);
    ::kill(pid_t(newPid), SIGTERM);
    ZEBTestSupport::waitUntil([newPid] { return processHasEnded(newPid); }, 10000);
    // This controller belongs to Updater and not to the fixture's m_controller, so TearDown()
    // would not remove it.
    Updater::resetForTesting();
    qunsetenv("ZEB_STANDIN_REPORT");
}

TEST_F(UpdaterFlowTest, TheShippedUpdaterStartedWithoutTheHandOffEndsAtOnce)
{
    QProcess updater;
    // A separate process sees none of the overrides made inside this one, so the helper runs with
    // its own start-up code.
    updater.setProgram(ZEBTestBundles::builtHelpersFolder() + QStringLiteral("/Updater.app/Contents/MacOS/Updater"));
    updater.start();
    ASSERT_TRUE(updater.waitForFinished(30000));
    // NormalExit rules out a crash. Together with code 0 and empty output it means that a start
    // without a version ends quietly and not as an error.
    EXPECT_EQ(updater.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(updater.exitCode(), 0);
    EXPECT_TRUE(updater.readAllStandardOutput().isEmpty());
}
