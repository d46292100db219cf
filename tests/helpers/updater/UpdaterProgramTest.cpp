// The Updater as a program of its own, started the way the app hands over,
// driven through its window (the probe inside it) like a user would: the
// archive signed on 127.0.0.1 with a key of the run, a stand-in for the
// running app, the desktop's file manager and opener recorded.
#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "libraries/updates/updater/Updater.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/workspace/ZEBWorkspace.h"

#include "CorvaneBuildConfig.h"
#include "ZEBProcessEnded.h"
#include "ZEBTestBundles.h"
#include "ZEBTestFileManager.h"
#include "ZEBTestHttpServer.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestProbeClient.h"
#include "ZEBTestSigningKey.h"
#include "ZEBTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

using Answer = ZEBTestAppBundle::QuitAnswer;

QString versionOf(const QString &bundle)
{
    QFile file(bundle + QStringLiteral("/Contents/Info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("CFBundleShortVersionString")).toString();
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

class UpdaterProgramTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(ZEBTestPrivateBus::start());
        ASSERT_TRUE(m_dir.isValid());
        ZEBLibrary::resetForTesting();
        ZEBDefaults::resetForTesting();
        // As the helpers describe themselves: the Updater reads what this writes.
        ZEBLibraryAppInfo::setupSharedObjectWith(ZEBAppBuildType::web, QStringLiteral("zebcrvnmac"), QStringLiteral("CRVNMC"),
                                                 QStringLiteral(CORVANE_GROUP_ID),
                                                 QUrl(QStringLiteral("https://example.org/")), std::nullopt, std::nullopt,
                                                 std::nullopt, {}, {});
        ASSERT_TRUE(m_server.start());
        AppDefaults().setString(defaults_UpdateDownloadBaseURL, m_server.url(QStringLiteral("/download/")).toString());
        AppDefaults().synchronizeWithin(5000);
        m_bundleID = ZEBTestBundles::uniqueBundleID();
        m_installFolder = m_dir.path() + QStringLiteral("/Applications");
        m_report = m_dir.path() + QStringLiteral("/report");
        m_documents = ZEBLibrary::appGroupPath() + QStringLiteral("/Documents");
        QFile key(m_dir.path() + QStringLiteral("/key.pem"));
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write(m_key.publicKeyPem());
        // The desktop's opener, first on the path: it writes its arguments, one a line.
        QDir().mkpath(m_dir.path() + QStringLiteral("/bin"));
        QFile opener(m_dir.path() + QStringLiteral("/bin/xdg-open"));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + QFile::encodeName(m_dir.path()) + "/opened\"\n");
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("ZEB_STANDIN_REPORT", QFile::encodeName(m_report));
    }

    void TearDown() override
    {
        if (m_updater.state() != QProcess::NotRunning) {
            m_updater.kill();
            m_updater.waitForFinished(10000);
        }
        for (const QString &line : ZEBTestBundles::reportLines(m_report)) {
            const qint64 pid = line.startsWith(QLatin1String("started ")) ? line.section(u' ', 1, 1).toLongLong() : 0;
            if (pid > 0) {
                ::kill(pid_t(pid), SIGCONT);
                ::kill(pid_t(pid), SIGKILL);
                ZEBTestSupport::waitUntil([pid] { return processHasEnded(pid); }, 10000);
            }
        }
        qunsetenv("ZEB_STANDIN_REPORT");
        m_server.stop();
        ZEBLibrary::resetForTesting();
        ZEBDefaults::resetForTesting();
    }

    // The app at <install folder>/<name> 1.0.0 with the Updater program in it.
    void install(const QString &name, bool standIn, Answer answer)
    {
        QDir(m_installFolder).removeRecursively();
        ZEBTestAppBundle spec;
        spec.fileName = name;
        spec.bundleID = m_bundleID;
        spec.standIn = standIn;
        spec.quitAnswer = answer;
        spec.withHelpers = true;
        m_installed = ZEBTestBundles::make(m_installFolder, spec);
        ASSERT_FALSE(m_installed.isEmpty());
        const QString updater = m_installed + QStringLiteral("/Contents/MacOS/Updater.app/Contents/MacOS/Updater");
        ASSERT_TRUE(QFile::remove(updater));
        ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_TEST_UPDATER_HOST), updater));
        QFile::setPermissions(updater, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Serves the next version, signed with the run's key.
    void serveNextVersion()
    {
        ZEBTestAppBundle next;
        next.bundleID = m_bundleID;
        next.version = QStringLiteral("999.0.0"); // newer than any build's own
        next.standIn = true;
        const QByteArray archive = ZEBTestBundles::zipOfTree(ZEBTestBundles::make(m_dir.path() + QStringLiteral("/payload-") + QString::number(++m_payloads), next));
        ZEBTestHttpResponse response;
        response.body = archive;
        response.contentType = "application/zip";
        response.extraHeaders.append(
            {"x-update-signature",
             m_key.sign(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex()).toBase64()});
        m_server.route("/download/CRVNMC", response);
    }

    // Starts the program the way the app's hand-off does.
    ZEBTestProbeClient startUpdater(const QString &program, bool handOff = true)
    {
        if (handOff) {
            GroupAppDefaults().setString(groupdefaults_UpdaterWasStartedByApp, QStringLiteral("999.0.0"));
            GroupAppDefaults().synchronizeWithin(5000);
        }
        // A new socket for each run: an earlier run's stays behind and would keep the probe silent.
        const QString socket = m_dir.path() + QStringLiteral("/probe-") + QString::number(++m_runs);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), ZEBTestProbeClient::library());
        environment.insert(QStringLiteral("ZEB_TEST_PROBE_SOCKET"), socket);
        environment.insert(QStringLiteral("ZEB_TEST_UPDATER_KEY"), m_dir.path() + QStringLiteral("/key.pem"));
        environment.insert(QStringLiteral("ZEB_TEST_UPDATER_BUNDLE_ID"), m_bundleID);
        environment.insert(QStringLiteral("PATH"), m_dir.path() + QStringLiteral("/bin:") + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_updater.setProcessEnvironment(environment);
        m_updater.setProcessChannelMode(QProcess::MergedChannels);
        m_updater.start(program, {});
        return ZEBTestProbeClient(socket);
    }

    bool waitForText(const ZEBTestProbeClient &probe, const QString &field, const QString &text)
    {
        return ZEBTestSupport::waitUntil([&] { return probe.ask(QStringLiteral("text ") + field) == text; }, 60000);
    }

    // Ended by itself with status 0.
    // Ended by itself with status 0; this process's events go on meanwhile
    // (the file manager it may ask lives here).
    bool endsWithZero(int timeoutMs = 30000)
    {
        return ZEBTestSupport::waitUntil([&] { return m_updater.state() == QProcess::NotRunning; }, timeoutMs)
            && m_updater.exitStatus() == QProcess::NormalExit && m_updater.exitCode() == 0;
    }

    QStringList opened() const
    {
        QFile file(m_dir.path() + QStringLiteral("/opened"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    }

    QString installedUpdater() const
    {
        return m_installed + QStringLiteral("/Contents/MacOS/Updater.app/Contents/MacOS/Updater");
    }

public:
    QTemporaryDir m_dir;
    ZEBTestHttpServer m_server;
    ZEBTestSigningKey m_key;
    QProcess m_updater;
    QString m_bundleID;
    QString m_installFolder;
    QString m_installed;
    QString m_report;
    QString m_documents;
    int m_payloads = 0;
    int m_runs = 0;
};

} // namespace

// Closed while the running app is being asked to quit, the Updater goes on:
// the app that quits is updated and reopened, the app that stays ("Don't
// Quit") keeps running with the failure -555. Closed again at the end, it
// does what Done or Cancel does, and nothing stays in its working folders.
static void closeWhileTheAppIsAskedToQuit(UpdaterProgramTest &t, Answer answer)
{
    t.install(QStringLiteral("Corvane.app"), true, answer);
    ASSERT_TRUE(ZEBWorkspace::openApplication(t.m_installed));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return ZEBTestBundles::reportLines(t.m_report).size() == 1; }, 20000));
    const qint64 pid = ZEBTestBundles::reportLines(t.m_report).first().section(u' ', 1, 1).toLongLong();
    ASSERT_GT(pid, 0);
    // Held, so that its answer waits while the window is closed.
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
    t.serveNextVersion();

    const ZEBTestProbeClient probe = t.startUpdater(t.installedUpdater());
    ASSERT_TRUE(t.waitForText(probe, QStringLiteral("subheadlineField"), QStringLiteral("Waiting for Corvane to quit…")))
        << t.m_updater.readAll().toStdString();
    ASSERT_EQ(probe.ask(QStringLiteral("close UpdaterViewController")), QStringLiteral("ok"));
    EXPECT_EQ(probe.ask(QStringLiteral("visible UpdaterViewController")), QStringLiteral("yes"));
    EXPECT_EQ(t.m_updater.state(), QProcess::Running);
    ASSERT_EQ(::kill(pid_t(pid), SIGCONT), 0);

    if (answer == Answer::Quits) {
        ASSERT_TRUE(t.waitForText(probe, QStringLiteral("headlineField"), QStringLiteral("Corvane is up to date")))
            << probe.ask(QStringLiteral("text headlineField")).toStdString();
        EXPECT_EQ(versionOf(t.m_installed), QStringLiteral("999.0.0"));
        EXPECT_TRUE(ZEBTestBundles::reportLines(t.m_report).contains(QStringLiteral("quit %1").arg(pid)));
        ASSERT_EQ(probe.ask(QStringLiteral("close UpdaterViewController")), QStringLiteral("ok"));
        ASSERT_TRUE(t.endsWithZero()) << t.m_updater.readAll().toStdString();
        const QString started = ZEBTestBundles::reportLines(t.m_report).value(2);
        EXPECT_TRUE(started.startsWith(QLatin1String("started ")) && started.contains(QLatin1String(" 999.0.0 ")))
            << started.toStdString();
    } else {
        ASSERT_TRUE(t.waitForText(probe, QStringLiteral("headlineField"), QStringLiteral("The update failed (-555)")));
        EXPECT_EQ(versionOf(t.m_installed), QStringLiteral("1.0.0"));
        ASSERT_EQ(probe.ask(QStringLiteral("close UpdaterViewController")), QStringLiteral("ok"));
        ASSERT_TRUE(t.endsWithZero()) << t.m_updater.readAll().toStdString();
        EXPECT_FALSE(processHasEnded(pid)) << "the app the user kept still runs";
    }
    EXPECT_EQ(entriesOf(t.m_documents), QStringList()) << "nothing stays in the working folders";
    EXPECT_EQ(entriesOf(t.m_installFolder), QStringList{QStringLiteral("Corvane.app")});
}

TEST_F(UpdaterProgramTest, ClosedWhileTheAppQuitsItInstallsAndReopensTheApp)
{
    closeWhileTheAppIsAskedToQuit(*this, Answer::Quits);
}

TEST_F(UpdaterProgramTest, ClosedWhileTheAppIsAskedToQuitItLeavesTheAppTheUserKeptRunning)
{
    closeWhileTheAppIsAskedToQuit(*this, Answer::Refuses);
}

// Done in the manual installation shows the new copy through the file
// manager, or through the desktop's opener when no file manager is on the
// bus, and the program ends about a second after the click; closing the
// window there is the same Done.
TEST_F(UpdaterProgramTest, DoneInTheManualInstallationShowsTheCopyAndEndsASecondLater)
{
    for (const bool withFileManager : {false, true}) {
        SCOPED_TRACE(withFileManager ? "a file manager on the bus" : "no file manager");
        std::unique_ptr<ZEBTestFileManager> fileManager;
        if (withFileManager) {
            fileManager = std::make_unique<ZEBTestFileManager>();
            ASSERT_TRUE(fileManager->start());
        }
        QFile::remove(m_dir.path() + QStringLiteral("/opened"));
        // A name the Updater may not replace: the new version goes to the manual installation.
        install(QStringLiteral("Corvane-old.app"), false, Answer::Quits);
        serveNextVersion();
        const ZEBTestProbeClient probe = startUpdater(installedUpdater());
        ASSERT_TRUE(waitForText(probe, QStringLiteral("headlineField"), QStringLiteral("Please finish the installation by hand")))
            << probe.ask(QStringLiteral("text headlineField")).toStdString() << m_updater.readAll().toStdString();
        const QString copy = m_documents + QStringLiteral("/Corvane Update/Corvane-old.app");
        ASSERT_EQ(versionOf(copy), QStringLiteral("999.0.0"));

        QElapsedTimer sinceDone;
        sinceDone.start();
        ASSERT_EQ(probe.ask(withFileManager ? QStringLiteral("close UpdaterViewController") : QStringLiteral("click doneButton")),
                  QStringLiteral("ok"));
        ASSERT_TRUE(endsWithZero()) << m_updater.readAll().toStdString();
        const qint64 endedAfterMs = sinceDone.elapsed();
        EXPECT_GE(endedAfterMs, 900);
        EXPECT_LT(endedAfterMs, 5000);
        if (withFileManager) {
            EXPECT_EQ(fileManager->shown(), QStringList{QUrl::fromLocalFile(copy).toString()});
            EXPECT_EQ(opened(), QStringList());
        } else {
            // Started before the program ended; its own write may come a moment later.
            ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !opened().isEmpty(); }));
            EXPECT_EQ(opened(), QStringList{QFileInfo(copy).absolutePath()}) << "one run, the folder its one argument";
        }
        EXPECT_TRUE(QFileInfo(copy).isDir()) << "the copy stays for the user to move";
        EXPECT_FALSE(QFileInfo::exists(m_documents + QStringLiteral("/zeb_update")));
    }
}

// A file, or a folder of another user, where the app group's data folder
// belongs: the shipped Updater shows why it cannot update and ends with 0 on
// Cancel, and without a hand-off ends at once; the blocking file stays.
TEST_F(UpdaterProgramTest, TheShippedUpdaterWithABlockedDataFolderShowsItsFailureAndEndsCleanly)
{
    const QString group = ZEBLibrary::appGroupPath();
    QDir(group).removeRecursively();
    QDir().mkpath(QFileInfo(group).absolutePath());
    {
        QFile blocker(group);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
    }
    const QString shipped = ZEBTestBundles::builtHelpersFolder() + QStringLiteral("/Updater.app/Contents/MacOS/Updater");

    startUpdater(shipped, false);
    ASSERT_TRUE(endsWithZero()) << m_updater.readAll().toStdString();

    const ZEBTestProbeClient probe = startUpdater(shipped);
    ASSERT_TRUE(waitForText(probe, QStringLiteral("headlineField"), QStringLiteral("The update failed (-45)")))
        << probe.ask(QStringLiteral("text headlineField")).toStdString() << m_updater.readAll().toStdString();
    EXPECT_TRUE(probe.ask(QStringLiteral("text subheadlineField")).contains(group));
    ASSERT_TRUE(probe.click(QStringLiteral("cancelButton")));
    ASSERT_TRUE(endsWithZero()) << m_updater.readAll().toStdString();
    QFile blocker(group);
    ASSERT_TRUE(blocker.open(QIODevice::ReadOnly));
    EXPECT_EQ(blocker.readAll(), QByteArray("not a folder"));
}
