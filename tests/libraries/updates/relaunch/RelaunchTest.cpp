/*
 * Builds app bundles in a temporary folder, opens them as real processes and judges relaunching by
 * the lines they add to a shared report file. The fixture gives each case a fresh report path
 * through the environment and removes the stored relaunch reason, because processes pass that
 * reason on through the group's defaults file. Two cases let the helper quit and reopen an app;
 * one of them holds a lock on that file meanwhile. The other two provoke failures, first by
 * calling the relaunch function in process with incomplete helpers, then by running the helper
 * alone.
 */
#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "libraries/updates/relaunch/Relaunch.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/workspace/ZEBWorkspace.h"

#include "CorvaneBuildConfig.h"
#include "ZEBProcessEnded.h"
#include "ZEBTestLockHolder.h"
#include "ZEBTestBundles.h"
#include "ZEBTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>

using NSApplication::RelaunchError;
using NSApplication::RelaunchReason;

namespace {


// Reads the report anew on each call, so it can serve as a polled condition. File order is kept,
// which lets the cases tell the runs apart by index.
QStringList linesStarting(const QString &path, const QString &prefix)
{
    QStringList lines;
    for (const QString &line : ZEBTestBundles::reportLines(path))
        if (line.startsWith(prefix))
            lines << line;
    return lines;
}

// The process id is the second field when split at single blanks: "terminated 4711" gives 4711. A
// line without a number there gives 0.
qint64 pidOf(const QString &line)
{
    return line.split(u' ').value(1).toLongLong();
}

class RelaunchTest : public ::testing::Test
{
protected:
    // The resets come first, and the group is configured before GroupAppDefaults() is used, so
    // that this process and the started ones work on the same settings file.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ZEBLibrary::resetForTesting();
        ZEBDefaults::resetForTesting();
        // The group the helper and the stand-in use.
        ZEBLibraryAppInfo::setupSharedObjectWith(ZEBAppBuildType::web, QStringLiteral("zebcrvnmac"),
                                                 QStringLiteral("CRVNMC"), QStringLiteral(CORVANE_GROUP_ID),
                                                 QUrl(QStringLiteral("https://example.org/")), std::nullopt,
                                                 std::nullopt, std::nullopt, {}, {});
        // The group's file outlives the case before (one process, one home),
        // and a relaunch there leaves its reason behind.
        GroupAppDefaults().removeObject(groupdefaults_RelaunchReason);
        // Other processes read the reason from the file, so the removal has to be written out
        // before a case starts one.
        GroupAppDefaults().synchronize();
        m_report = m_dir.path() + QStringLiteral("/report");
        // The started apps learn the report's path from this variable, so it has to be set before
        // anything is opened.
        qputenv("ZEB_STANDIN_REPORT", QFile::encodeName(m_report));
    }

    // Also runs after a failed ASSERT has left a case early. For that reason the cases add a
    // process id to m_pids as soon as they know it.
    void TearDown() override
    {
        for (qint64 pid : m_pids)
            ::kill(pid_t(pid), SIGKILL);
        qunsetenv("ZEB_STANDIN_REPORT");
        // Undoes the override that one case sets, since the main bundle is shared by the whole
        // test process.
        ZEBBundle::setMainBundleForTesting(std::nullopt);
        ZEBLibrary::resetForTesting();
        ZEBDefaults::resetForTesting();
    }

    // Synchronizes first, so that a value another process has written or removed since the last
    // look is taken into account.
    bool group(const QString &key)
    {
        GroupAppDefaults().synchronize();
        return GroupAppDefaults().isStored(key);
    }

    QTemporaryDir m_dir;
    QString m_report;
    QList<qint64> m_pids;
};

} // namespace

// Expects three starts in a fixed order: the copy, the app, and the app again after the helper
// reopened it. The helper may pick its target by place only, as the identifier fits both bundles.
TEST_F(RelaunchTest, TheRealHelperQuitsAndReopensTheAppAtItsPlaceOnly)
{
    const QString bundleID = ZEBTestBundles::uniqueBundleID();
    ZEBTestAppBundle spec;
    spec.bundleID = bundleID;
    spec.withHelpers = true;
    const QString app = ZEBTestBundles::make(m_dir.path() + QStringLiteral("/Applications"), spec);
    // Just the app under test carries the helpers; the copy shares its identifier but has none.
    spec.withHelpers = false;
    const QString copy = ZEBTestBundles::make(m_dir.path() + QStringLiteral("/Elsewhere"), spec);
    ASSERT_FALSE(app.isEmpty());
    ASSERT_FALSE(copy.isEmpty());

    // A copy with the same identifier runs elsewhere and must be left alone.
    ASSERT_TRUE(ZEBWorkspace::openApplication(copy));
    // Waiting here fixes the copy's line as the first one in the report, so the indexes 1 and 2
    // below belong to the app.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return linesStarting(m_report, QStringLiteral("started")).size() == 1; }, 20000));
    const qint64 copyPid = pidOf(ZEBTestBundles::reportLines(m_report).first());
    m_pids << copyPid;

    // An empty file beside the report is the request. It is created after the copy has started, so
    // the copy starts without one.
    QFile request(m_dir.path() + QStringLiteral("/relaunch-request"));
    ASSERT_TRUE(request.open(QIODevice::WriteOnly));
    request.close();
    ASSERT_TRUE(ZEBWorkspace::openApplication(app));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return linesStarting(m_report, QStringLiteral("started")).size() == 3; }, 30000))
        << ZEBTestBundles::reportLines(m_report).join(u'\n').toStdString();
    const QStringList started = linesStarting(m_report, QStringLiteral("started"));
    const qint64 firstPid = pidOf(started[1]);
    const qint64 secondPid = pidOf(started[2]);
    m_pids << firstPid << secondPid;
    // The line ends with the bundle path and the reason, so one comparison checks both. The reason
    // is still empty on this run because SetUp removed it.
    EXPECT_TRUE(started[1].endsWith(app + QStringLiteral(" reason="))) << started[1].toStdString();
    // The reopened app finds the reason again.
    EXPECT_TRUE(started[2].endsWith(app + QStringLiteral(" reason=relaunch"))) << started[2].toStdString();
    EXPECT_NE(firstPid, secondPid);
    const QStringList lines = ZEBTestBundles::reportLines(m_report);
    EXPECT_TRUE(lines.contains(QStringLiteral("relaunch ok")));
    EXPECT_TRUE(lines.contains(QStringLiteral("terminated %1").arg(firstPid)));
    EXPECT_FALSE(lines.contains(QStringLiteral("terminated %1").arg(copyPid)));
    // Checked in addition to the report, because a process that was killed outright would leave no
    // "terminated" line.
    EXPECT_FALSE(processHasEnded(copyPid));
    // Starting the app again does not use up the reason; it stays stored after the relaunch.
    EXPECT_TRUE(group(groupdefaults_RelaunchReason));
    // The helper ends once it saw the app again (before the test ends it).
    const QString helper = app + QStringLiteral("/Contents/MacOS/respawnd.app");
    // Compares by bundle path, so helpers of other bundles that happen to run on the machine do
    // not matter.
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] {
            const auto running = ZEBWorkspace::runningApplications();
            return std::none_of(running.begin(), running.end(),
                                [&](const ZEBRunningApplication &a) { return a.bundlePath == helper; });
        },
        20000));
}

// Another process holds the lock while the app asks for its relaunch. Nothing may happen until the
// lock is released, and then the usual quit and reopen must follow with the reason intact.
TEST_F(RelaunchTest, WhileAnotherProgramHoldsTheSettingsTheReasonIsHandedOverOnceItLetsGo)
{
    ZEBTestAppBundle spec;
    spec.bundleID = ZEBTestBundles::uniqueBundleID();
    spec.withHelpers = true;
    const QString app = ZEBTestBundles::make(m_dir.path() + QStringLiteral("/Applications"), spec);
    ASSERT_FALSE(app.isEmpty());
    // The lock has to be held before the app is opened, otherwise the reason could reach the file
    // first and the case would prove nothing.
    ZEBTestLockHolder holder(ZEBTestLockHolder::Kind::CompanionExclusive, GroupAppDefaults().filePath());
    ASSERT_TRUE(holder.start());

    QFile request(m_dir.path() + QStringLiteral("/relaunch-request"));
    ASSERT_TRUE(request.open(QIODevice::WriteOnly));
    request.close();
    ASSERT_TRUE(ZEBWorkspace::openApplication(app));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return linesStarting(m_report, QStringLiteral("started")).size() == 1; }, 20000));
    m_pids << pidOf(linesStarting(m_report, QStringLiteral("started")).first());
    // A helper started before the reason reached the file would find none,
    // and would quit and reopen the app while the lock is still held.
    ZEBTestSupport::waitUntil([] { return false; }, 1500);
    // Counts the whole report and not just the starts, so an early "terminated" or "relaunch ok"
    // line fails here too.
    EXPECT_EQ(ZEBTestBundles::reportLines(m_report).size(), 1) << ZEBTestBundles::reportLines(m_report).join(u'\n').toStdString();

    ASSERT_TRUE(holder.end());
    // Two starts suffice in this case, as no copy runs beside the app; index 1 is the reopened
    // one.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return linesStarting(m_report, QStringLiteral("started")).size() == 2; }, 30000))
        << ZEBTestBundles::reportLines(m_report).join(u'\n').toStdString();
    const QStringList started = linesStarting(m_report, QStringLiteral("started"));
    m_pids << pidOf(started[1]);
    EXPECT_TRUE(started[1].endsWith(QStringLiteral(" reason=relaunch"))) << started[1].toStdString();
    EXPECT_TRUE(ZEBTestBundles::reportLines(m_report).contains(QStringLiteral("relaunch ok")));
}

// The steps build on each other and must keep their order: no helper at all, a helper without its
// program, then a program that does not do its part. Each step adds one piece to the same bundle.
TEST_F(RelaunchTest, TheAppSideReportsEachWayTheHelperCanFail)
{
    const QString bundle = m_dir.path() + QStringLiteral("/Corvane.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    // Makes the relaunch function look for the helper inside this temporary bundle and not beside
    // the test program.
    ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(bundle));

    // No reason: nothing written, nothing started, no error.
    EXPECT_EQ(NSApplication::relaunch(RelaunchReason::unsupported()), std::nullopt);
    EXPECT_FALSE(group(groupdefaults_RelaunchReason));

    EXPECT_EQ(NSApplication::relaunch(RelaunchReason::relaunch()), RelaunchError::respawndNotFound);
    // The reason is stored although no helper was found, so a failed call leaves it behind.
    EXPECT_TRUE(group(groupdefaults_RelaunchReason));

    const QString helper = bundle + QStringLiteral("/Contents/MacOS/respawnd.app");
    QDir().mkpath(helper + QStringLiteral("/Contents/MacOS"));
    QFile info(helper + QStringLiteral("/Contents/Info.json"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    // The description names a program that does not exist yet, which separates "not executable"
    // from "not found".
    info.write("{\"CFBundleExecutable\":\"respawnd\"}");
    info.close();
    EXPECT_EQ(NSApplication::relaunch(RelaunchReason::relaunch()), RelaunchError::respawndNotExecutable);

    // A helper that starts but never takes the reason.
    QFile program(helper + QStringLiteral("/Contents/MacOS/respawnd"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\nexit 0\n");
    program.close();
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(NSApplication::relaunch(RelaunchReason{QStringLiteral("settings")}), RelaunchError::respawndDidNotLaunch);
    // The script exits at once, yet the call must keep waiting about five seconds for the reason
    // to be taken. A steady clock keeps the measurement free of changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
    GroupAppDefaults().synchronize();
    // The new reason has replaced "relaunch" from the steps before and survives the failure.
    EXPECT_EQ(GroupAppDefaults().string(groupdefaults_RelaunchReason), QStringLiteral("settings"));
}

// Runs the built helper on its own, outside a usable app, and expects it to give up by itself with
// exit code 1 and a message on standard error.
TEST_F(RelaunchTest, TheHelperEndsWithAMessageWhenTheAppCannotBeFound)
{
    // Neither above it, nor registered under the identifier or the scheme.
    const QString helper = m_dir.path() + QStringLiteral("/Somewhere.app/Contents/MacOS/respawnd.app/Contents/MacOS");
    QDir().mkpath(helper);
    ASSERT_TRUE(QFile::copy(ZEBTestBundles::builtHelpersFolder() + QStringLiteral("/respawnd.app/Contents/MacOS/respawnd"),
                            helper + QStringLiteral("/respawnd")));
    // The program lies in Contents/MacOS, so one folder up is Contents, where the helper's own
    // description belongs.
    QFile::copy(ZEBTestBundles::builtHelpersFolder() + QStringLiteral("/respawnd.app/Contents/Info.json"),
                helper + QStringLiteral("/../Info.json"));
    QProcess respawnd;
    respawnd.start(helper + QStringLiteral("/respawnd"), {});
    ASSERT_TRUE(respawnd.waitForFinished(30000));
    EXPECT_EQ(respawnd.exitCode(), 1);
    EXPECT_TRUE(respawnd.readAllStandardError().contains("main bundle app url not found"));
}
