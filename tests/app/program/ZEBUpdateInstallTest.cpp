#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "libraries/updates/updater/Updater.h"
#include "libraries/updates/updater/UpdaterViewController.h"
#include "platform/defaults/ZEBDefaults.h"

#include "CorvaneBuildConfig.h"
#include "ZEBProcessEnded.h"
#include "ZEBTestBundles.h"
#include "ZEBTestHttpServer.h"
#include "ZEBTestPrivateBus.h"
#include "ZEBTestProgram.h"
#include "ZEBTestSigningKey.h"
#include "ZEBTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QString versionOf(const QString &bundle)
{
    QFile file(bundle + QStringLiteral("/Contents/Info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("CFBundleShortVersionString")).toString();
}

// The Updater's environment for the app at `installed`, taking the archive
// from the loopback server, signed with the run's key.
UpdaterEnvironment updaterEnvironment(const QString &installed, const QString &bundleID, const QByteArray &publicKey,
                                      const QUrl &archive, const QString &documents, QList<int> *exits)
{
    UpdaterEnvironment env;
    env.appName = QStringLiteral("Corvane");
    env.bundleID = bundleID;
    env.publicKeyPem = publicKey;
    env.mainAppPath = installed;
    env.ownBundlePath = installed + QStringLiteral("/Contents/MacOS/Updater.app");
    env.ownVersion = QStringLiteral("1.0.0");
    env.documentsFolder = documents;
    env.downloadURL = archive;
    env.quitTimeLimit = 60;
    env.terminateProcess = [exits](int status) { exits->append(status); };
    return env;
}

// Starts the Updater as the app's hand-off does and waits for its end.
UpdaterViewController *startUpdater(const UpdaterEnvironment &env)
{
    GroupAppDefaults().setString(groupdefaults_UpdaterWasStartedByApp, QStringLiteral("1.0.1"));
    GroupAppDefaults().synchronizeWithin(5000);
    Updater::runUpdater(env, true);
    return Updater::windowController();
}

bool ended(UpdaterViewController *controller)
{
    using Phase = UpdaterViewController::Phase;
    const Phase phase = controller->phase();
    return phase == Phase::Complete || phase == Phase::Failed || phase == Phase::ManualInstallation;
}

} // namespace

// The Updater asks the running app to quit the way the app's own Quit does,
// so the user's answer to the quit question holds: "Don't Quit" keeps the app
// and its download running and ends the installation with -555; "Quit
// Anyway" lets the app end, and the new version is installed and opened.
TEST(EndToEnd, TheUpdaterAsksTheRunningAppToQuitAndTheUsersAnswerDecides)
{
    ASSERT_TRUE(ZEBTestPrivateBus::start());
    ZEBTestHttpServer server;
    ASSERT_TRUE(server.start());
    // A download that runs until the test lets it go on.
    // (The link check before it reads only the start, but takes one pause.)
    ZEBTestHttpResponse slow = ZEBTestHttpResponse::pattern(8 << 20);
    slow.pauseOffsets = {4 << 20, 4 << 20};
    server.route("/slow.bin", slow);

    // A copy of the built app made of hard links, under an identifier of this
    // run, so that only this app can be taken for the one to update.
    QTemporaryDir place(QStringLiteral(CORVANE_BUILD_DIR "/update-bundle-XXXXXX"));
    ASSERT_TRUE(place.isValid());
    const QString installed = place.path() + QStringLiteral("/Corvane.app");
    const QString built = QFileInfo(QStringLiteral(CORVANE_PROGRAM)).canonicalFilePath();
    QProcess copy;
    copy.start(QStringLiteral("cp"), {QStringLiteral("-al"), QFileInfo(built).absolutePath() + QStringLiteral("/../.."), installed});
    ASSERT_TRUE(copy.waitForFinished(60000) && copy.exitCode() == 0) << copy.readAllStandardError().toStdString();
    const QString bundleID = ZEBTestBundles::uniqueBundleID();
    {
        const QString infoPath = installed + QStringLiteral("/Contents/Info.json");
        QFile info(infoPath);
        ASSERT_TRUE(info.open(QIODevice::ReadOnly));
        QJsonObject object = QJsonDocument::fromJson(info.readAll()).object();
        info.close();
        object.insert(QStringLiteral("CFBundleIdentifier"), bundleID);
        object.insert(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0.0"));
        // A new file: the old one is a link to the build's own.
        ASSERT_TRUE(QFile::remove(infoPath));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(QJsonDocument(object).toJson());
    }

    Program program;
    program.setProgram(installed + QStringLiteral("/Contents/MacOS/Corvane"));
    const ZEBTestProbeClient probe = program.probe();
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.showsWindow(QStringLiteral("ZEBDownloadsWindowController")); },
                                          90000))
        << program.output().toStdString();
    // The add sheet ticks the computers chosen last time: this one.
    QString thisComputer;
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] {
            QProcess query;
            query.start(QStringLiteral("sqlite3"),
                        {program.sqliteStorePath(), QStringLiteral("SELECT name FROM records WHERE type = 'Mac'")});
            query.waitForFinished(10000);
            thisComputer = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
            return !thisComputer.isEmpty();
        },
        60000));
    {
        QSettings group(program.home() + QStringLiteral("/config/" CORVANE_GROUP_FOLDER "/Group.conf"), QSettings::IniFormat);
        group.setValue(QStringLiteral("overrideSelectedMacIDs"), QStringList{thisComputer, QStringLiteral("none")});
        group.sync();
    }
    // The user sends a link to this computer; its download starts.
    const QString link = server.url(QStringLiteral("/slow.bin")).toString();
    QString output;
    EXPECT_EQ(program.run(installed + QStringLiteral("/Contents/MacOS/Corvane"), {link}, &output), 0) << output.toStdString();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return probe.ask(QStringLiteral("text urlField")) == link; }, 60000))
        << probe.ask(QStringLiteral("windows")).toStdString();
    ASSERT_TRUE(probe.click(QStringLiteral("saveButton")));
    const auto downloading = [&] {
        if (server.pausedConnections() != 1)
            return false;
        for (const ZEBTestHttpRequest &request : server.requests("/slow.bin"))
            if (request.header("user-agent").startsWith("Corvane/"))
                return true;
        return false;
    };
    ASSERT_TRUE(ZEBTestSupport::waitUntil(downloading, 60000)) << program.output().toStdString();

    // The Updater, in this process with the run's key, reaches the app on its
    // channel in the app's session folder.
    ZEBLibrary::resetForTesting();
    ZEBDefaults::resetForTesting();
    ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(QStringLiteral(CORVANE_BUILD_BUNDLE_DIR)));
    ZEBLibraryAppInfo::setupSharedObjectWith(ZEBAppBuildType::web, QStringLiteral("zebcrvnmac"), QStringLiteral("CRVNMC"),
                                             QStringLiteral(CORVANE_GROUP_FOLDER), QUrl(QStringLiteral("https://example.org/")),
                                             std::nullopt, std::nullopt, std::nullopt, {}, {});
    Updater::setModifierSourceForTesting([] { return Qt::NoModifier; });
    const QByteArray ownRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(program.home() + QStringLiteral("/runtime")));

    ZEBTestSigningKey key;
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    ZEBTestAppBundle next;
    next.bundleID = bundleID;
    next.version = QStringLiteral("1.0.1");
    next.standIn = true;
    const QByteArray archive = ZEBTestBundles::zipOfTree(ZEBTestBundles::make(work.path() + QStringLiteral("/payload"), next));
    ZEBTestHttpResponse archiveResponse;
    archiveResponse.body = archive;
    archiveResponse.contentType = "application/zip";
    archiveResponse.extraHeaders.append(
        {"x-update-signature", key.sign(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex()).toBase64()});
    server.route("/download/CRVNMC", archiveResponse);
    QList<int> exits;
    const UpdaterEnvironment env = updaterEnvironment(installed, bundleID, key.publicKeyPem(),
                                                      server.url(QStringLiteral("/download/CRVNMC")),
                                                      work.path() + QStringLiteral("/Documents"), &exits);

    // "Don't Quit": the installation ends with -555; the app and its download go on.
    UpdaterViewController *controller = startUpdater(env);
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(probe.click(QStringLiteral("dontQuitButton"), 60000))
        << probe.ask(QStringLiteral("windows")).toStdString() << " updater phase " << int(controller->phase()) << " code "
        << controller->failureCode() << "\n" << program.output().toStdString();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return ended(controller); }, 60000));
    EXPECT_EQ(controller->phase(), UpdaterViewController::Phase::Failed);
    EXPECT_EQ(controller->failureCode(), UpdaterViewController::appDidNotQuit);
    EXPECT_EQ(versionOf(installed), QStringLiteral("1.0.0"));
    EXPECT_TRUE(program.running());
    EXPECT_EQ(server.pausedConnections(), 1) << "the download was not cancelled";
    EXPECT_FALSE(probe.showsWindow(QStringLiteral("QMessageBox")));
    Updater::resetForTesting();

    // "Quit Anyway": the app ends, the new version is installed, Done opens it.
    const QString report = work.path() + QStringLiteral("/report");
    qputenv("ZEB_STANDIN_REPORT", QFile::encodeName(report));
    controller = startUpdater(env);
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(probe.click(QStringLiteral("quitAnywayButton"), 60000)) << probe.ask(QStringLiteral("windows")).toStdString();
    EXPECT_EQ(program.waitForExit(), 0) << program.output().toStdString();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return ended(controller); }, 60000));
    ASSERT_EQ(controller->phase(), UpdaterViewController::Phase::Complete) << controller->failureCode();
    EXPECT_EQ(versionOf(installed), QStringLiteral("1.0.1"));
    controller->done(controller->doneButton());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !ZEBTestBundles::reportLines(report).isEmpty(); }, 20000));
    const QString started = ZEBTestBundles::reportLines(report).first();
    EXPECT_TRUE(started.startsWith(QLatin1String("started "))) << started.toStdString();
    EXPECT_TRUE(started.contains(QStringLiteral(" 1.0.1 ") + installed)) << started.toStdString();
    const qint64 relaunched = started.section(u' ', 1, 1).toLongLong();
    if (relaunched > 0) {
        ::kill(pid_t(relaunched), SIGKILL);
        ZEBTestSupport::waitUntil([relaunched] { return processHasEnded(relaunched); }, 10000);
    }

    Updater::resetForTesting();
    qunsetenv("ZEB_STANDIN_REPORT");
    qputenv("XDG_RUNTIME_DIR", ownRuntime);
    ZEBBundle::setMainBundleForTesting(std::nullopt);
    ZEBLibrary::resetForTesting();
    ZEBDefaults::resetForTesting();
}
