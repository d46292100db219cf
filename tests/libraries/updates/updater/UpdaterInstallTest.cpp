#include "UpdaterFlowFixture.h"

#include "platform/files/ZEBBundleSwap.h"
#include "platform/workspace/ZEBWorkspace.h"

#include "ZEBProcessEnded.h"
#include "ZEBTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <cerrno>

namespace {

// Gives an empty string when Info.json cannot be opened, is not valid JSON or lacks the key, so a
// broken bundle shows up as a failed version comparison.
QString versionOf(const QString &bundle)
{
    QFile file(bundle + QStringLiteral("/Contents/Info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("CFBundleShortVersionString")).toString();
}


} // namespace

TEST_F(UpdaterFlowTest, InstallationTable)
{
    // A row with code 0 expects Complete. versionAfter is what the install folder must hold at the
    // end, so it stays at the old version wherever the update may not replace the app.
    struct Case {
        const char *what;
        QString installedName;
        QString archiveID; // empty: this run's identifier
        QString archiveVersion;
        std::optional<int> exchangeError;
        Phase phase;
        int code;
        QString versionAfter;
    };
    const QString app = QStringLiteral("Corvane.app");
    const QString newer = QStringLiteral("1.0.1");
    const QString same = QStringLiteral("1.0.0");
    // sameVersion covers lower versions too: 0.9.5 over an installed 1.0.0 ends with the same code
    // as 1.0.0 over 1.0.0. The two swap errors part ways: EINVAL still reaches Complete, while EIO
    // ends in ManualInstallation with 1.0.0 left in place.
    const Case cases[] = {
        {"a newer version installs", app, {}, newer, std::nullopt, Phase::Complete, 0, newer},
        {"the identifier in other letter case installs", app, QStringLiteral("UPPER"), newer, std::nullopt,
         Phase::Complete, 0, newer},
        {"a prefix before the app name still installs", QStringLiteral("My Corvane.app"), {}, newer, std::nullopt,
         Phase::Complete, 0, newer},
        {"another app", app, QStringLiteral("org.example.Other"), newer, std::nullopt, Phase::Failed,
         UpdaterViewController::notThisApp, same},
        {"the installed version again", app, {}, same, std::nullopt, Phase::Failed, UpdaterViewController::sameVersion,
         same},
        {"an older version", app, {}, QStringLiteral("0.9.5"), std::nullopt, Phase::Failed,
         UpdaterViewController::sameVersion, same},
        {"a renamed bundle goes to manual installation", QStringLiteral("Corvane-old.app"), {}, newer, std::nullopt,
         Phase::ManualInstallation, UpdaterViewController::cannotReplace, same},
        {"a file system without exchange renames", app, {}, newer, EINVAL, Phase::Complete, 0, newer},
        {"a failed swap keeps the installed app", app, {}, newer, EIO, Phase::ManualInstallation,
         UpdaterViewController::cannotReplace, same},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Rows use different bundle names, so a leftover such as "My Corvane.app" would break the
        // later check that the install folder holds one entry.
        QDir(m_installFolder).removeRecursively();
        QDir(m_documents).removeRecursively();
        ZEBTestAppBundle installed = bundleSpec(QStringLiteral("1.0.0"));
        installed.fileName = c.installedName;
        m_installed = ZEBTestBundles::make(m_installFolder, installed);
        ASSERT_FALSE(m_installed.isEmpty());
        ZEBTestAppBundle archived = bundleSpec(c.archiveVersion);
        // "UPPER" is a marker in the table, not an identifier: it is swapped for m_bundleID in
        // capitals. An empty archiveID leaves what bundleSpec set.
        if (c.archiveID == QLatin1String("UPPER"))
            archived.bundleID = m_bundleID.toUpper();
        else if (!c.archiveID.isEmpty())
            archived.bundleID = c.archiveID;
        serve(archiveResponse(updateArchive(archived)));
        // Set in every row, with nullopt for no forced error, and cleared at the end of the row.
        ZEBBundleSwap::setExchangeErrorForTesting(c.exchangeError);

        UpdaterViewController *controller = makeController();
        controller->viewDidLoad();
        ASSERT_TRUE(runToEnd(controller));
        EXPECT_EQ(controller->phase(), c.phase);
        EXPECT_EQ(controller->failureCode(), c.code);
        EXPECT_EQ(installedVersion(), c.versionAfter);
        // Nothing beside the installed app: no staging folder, no old copy.
        EXPECT_EQ(installFolderEntries(), QStringList{c.installedName});
        if (c.phase == Phase::ManualInstallation) {
            const QString folder = controller->manualInstallFolder();
            ASSERT_TRUE(controller->updateAppURL().has_value());
            EXPECT_EQ(*controller->updateAppURL(), folder + u'/' + c.installedName);
            EXPECT_EQ(versionOf(*controller->updateAppURL()), c.archiveVersion);
            // QDir::System also lists links whose target is gone, so a stray one would be counted.
            // The two entries expected are the app copy and a link to the install folder.
            const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
            EXPECT_EQ(entries.size(), 2);
            bool linkToInstallFolder = false;
            for (const QString &entry : entries) {
                const QFileInfo info(folder + u'/' + entry);
                if (info.isSymLink() && info.symLinkTarget() == QFileInfo(m_installFolder).absoluteFilePath())
                    linkToInstallFolder = true;
            }
            EXPECT_TRUE(linkToInstallFolder) << entries.join(u',').toStdString();
            EXPECT_EQ(controller->doneButton()->property("tag").toInt(), UpdaterViewController::cannotReplace);
            EXPECT_TRUE(controller->manualInstallExplanationView()->isVisibleTo(controller));
            // Cancel takes the copy away again.
            controller->cancel();
            EXPECT_FALSE(QFileInfo::exists(folder));
            EXPECT_EQ(m_exits.last(), 0);
        }
        EXPECT_FALSE(QFileInfo::exists(controller->workingFolder()));
        ZEBBundleSwap::setExchangeErrorForTesting(std::nullopt);
    }
    // The app left in place after the failed swap still starts.
    EXPECT_TRUE(ZEBWorkspace::openApplication(m_installed));
}

// The running app is asked on its own channel, the way its Quit command asks;
// SIGTERM (the session's end, which asks nobody) is never sent. A refusal
// stops the installation at once, an app that cannot be asked when the time
// is up; either is reported once and leaves the app running.
TEST_F(UpdaterFlowTest, TheRunningAppIsAskedToQuitAndOneThatRefusesOrCannotBeAskedStopsTheInstallationOnce)
{
    using Answer = ZEBTestAppBundle::QuitAnswer;
    const QString report = m_dir.path() + QStringLiteral("/report");
    qputenv("ZEB_STANDIN_REPORT", QFile::encodeName(report));
    for (const Answer answer : {Answer::Quits, Answer::Refuses, Answer::Unreachable}) {
        SCOPED_TRACE(int(answer));
        QDir(m_installFolder).removeRecursively();
        QFile::remove(report);
        ZEBTestAppBundle installed = bundleSpec(QStringLiteral("1.0.0"));
        installed.standIn = true;
        installed.quitAnswer = answer;
        m_installed = ZEBTestBundles::make(m_installFolder, installed);
        ASSERT_TRUE(ZEBWorkspace::openApplication(m_installed));
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return ZEBTestBundles::reportLines(report).size() == 1; }, 20000));
        // The second field is the process ID: "started 4321 ..." gives 4321. A line without it
        // gives 0, which must stop the test here, since kill with 0 would signal the test's own
        // process group.
        const qint64 pid = ZEBTestBundles::reportLines(report).first().split(u' ').value(1).toLongLong();
        ASSERT_GT(pid, 0);

        serve(archiveResponse(updateArchive(QStringLiteral("1.0.1"))));
        UpdaterEnvironment env = environment();
        // A refusal must not wait for the time limit.
        env.quitTimeLimit = answer == Answer::Unreachable ? 2 : 30;
        UpdaterViewController *controller = makeController(env);
        QElapsedTimer run;
        run.start();
        controller->viewDidLoad();
        ASSERT_TRUE(runToEnd(controller));
        const qint64 tookMs = run.elapsed();
        EXPECT_TRUE(m_phases.contains(Phase::Quitting));
        // The condition is never true, so this is a plain wait of 300 ms with its result ignored.
        ZEBTestSupport::waitUntil([] { return false; }, 300); // a second report would arrive by now
        const QStringList lines = ZEBTestBundles::reportLines(report);
        EXPECT_FALSE(lines.contains(QStringLiteral("terminated %1").arg(pid)));
        if (answer == Answer::Quits) {
            EXPECT_EQ(controller->phase(), Phase::Complete);
            EXPECT_TRUE(lines.contains(QStringLiteral("quit %1").arg(pid))) << lines.join(u'|').toStdString();
            EXPECT_EQ(installedVersion(), QStringLiteral("1.0.1"));
        } else {
            EXPECT_EQ(controller->failureCode(), UpdaterViewController::appDidNotQuit);
            EXPECT_EQ(m_phases.count(Phase::Failed), 1);
            EXPECT_FALSE(m_phases.contains(Phase::Installing));
            EXPECT_FALSE(processHasEnded(pid));
            EXPECT_EQ(installedVersion(), QStringLiteral("1.0.0"));
            if (answer == Answer::Refuses) {
                EXPECT_EQ(lines.count(QStringLiteral("refused quit %1").arg(pid)), 1) << lines.join(u'|').toStdString();
                // The limit is 30 seconds in this round, so a refusal that was waited out would
                // overrun this bound.
                EXPECT_LT(tookMs, 20000) << "a refusal ends the installation at once";
            } else {
                // The limit is 2 seconds in this round; 1500 leaves half a second of slack.
                EXPECT_GE(tookMs, 1500) << "an app that cannot be asked gets the whole time";
            }
            ::kill(pid_t(pid), SIGKILL);
        }
        // The next round deletes the install folder and the report, so the old process has to be
        // gone first.
        ZEBTestSupport::waitUntil([pid] { return processHasEnded(pid); }, 10000);
    }
    qunsetenv("ZEB_STANDIN_REPORT");
}
