#include "ZEBTestProgram.h"
#include "ZEBTestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

const QString kLinkScheme = QStringLiteral("zebcrvnmac");
// What the running app says when it is handed its own scheme's link that is no web link.
const QString kRefusedOwnLink = QStringLiteral("\u201czebcrvnmac:\u201d");

// A session bus that reads its activation files from the program's own data
// folder, as a desktop session's bus reads them from the user's.
class ProgramBus
{
public:
    explicit ProgramBus(Program &program)
    {
        m_daemon.setProcessEnvironment(program.environment());
        m_daemon.setStandardErrorFile(QProcess::nullDevice());
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(10000))
            return;
        QByteArray address;
        while (!address.contains('\n') && m_daemon.waitForReadyRead(10000))
            address += m_daemon.readAllStandardOutput();
        m_address = QString::fromUtf8(address.trimmed());
        program.setEnvironmentValue(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    }
    ~ProgramBus()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
    }
    bool started() const { return !m_address.isEmpty(); }

private:
    QProcess m_daemon;
    QString m_address;
};

QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Asks the intents service by its bus name only, so the bus has to start it.
QString callIntentsByName(Program &program)
{
    QString output;
    const int status = program.run(
        QStringLiteral("gdbus"),
        {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"), QStringLiteral("at.halvorn.Corvane.Intents"),
         QStringLiteral("--object-path"), QStringLiteral("/at/halvorn/Corvane/Intents"), QStringLiteral("--method"),
         QStringLiteral("at.halvorn.Corvane.Intents.SaveLink"), QStringLiteral("https://example.org/by-activation")},
        &output, 90000);
    return status == 0 ? output : QStringLiteral("status %1: %2").arg(status).arg(output);
}

bool waitForDownloadsWindow(Program &program, const ZEBTestProbeClient &probe)
{
    return ZEBTestSupport::waitUntil(
        [&] { return !program.running() || probe.showsWindow(QStringLiteral("ZEBDownloadsWindowController")); }, 90000)
        && program.running();
}

} // namespace

// One launch in a home and session bus of its own makes the desktop's own
// tools find the app: its scheme, its rules files and its intents service.
TEST(DesktopRegistration, OneLaunchMakesTheDesktopOpenTheSchemeTypeTheRulesFilesAndStartTheIntentsService)
{
    Program program;
    // A desktop whose xdg-mime asks GIO (and so shared-mime-info) for file types.
    program.setEnvironmentValue(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    ProgramBus bus(program);
    ASSERT_TRUE(bus.started());
    const ZEBTestProbeClient probe = program.probe();
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(waitForDownloadsWindow(program, probe)) << program.output().toStdString();

    QString output;
    EXPECT_EQ(program.run(QStringLiteral("xdg-mime"),
                          {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + kLinkScheme},
                          &output),
              0);
    EXPECT_EQ(output.trimmed(), QStringLiteral("at.halvorn.Corvane.desktop"));

    const QString rules = program.home() + QStringLiteral("/Exported Rules.zebcvac");
    QFile rulesFile(rules);
    ASSERT_TRUE(rulesFile.open(QIODevice::WriteOnly));
    rulesFile.write(QByteArray("\xa1\x00\x01\x02", 4));
    rulesFile.close();
    EXPECT_EQ(program.run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("filetype"), rules}, &output), 0);
    EXPECT_EQ(output.trimmed(), QStringLiteral("application/x-corvane-actions"));

    // The desktop hands the app's own link to the running app, which judges
    // it (this one is no web link, so the app says why it takes nothing).
    const QString link = kLinkScheme + QStringLiteral("://example.org/from-gio.bin");
    EXPECT_EQ(program.run(QStringLiteral("gio"), {QStringLiteral("open"), link}, &output), 0) << output.toStdString();
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return program.output().contains(kRefusedOwnLink); }, 60000))
        << program.output().toStdString();

    const QString answer = callIntentsByName(program);
    EXPECT_TRUE(answer.contains(QStringLiteral("'code': <int64 4>"))) << answer.toStdString();

    // The file manager's "Open With" offers the share tool for link files.
    EXPECT_EQ(program.run(QStringLiteral("gio"), {QStringLiteral("mime"), QStringLiteral("application/x-mswinurl")}, &output), 0);
    EXPECT_TRUE(output.contains(QStringLiteral("at.halvorn.Corvane.Share.desktop"))) << output.toStdString();

    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}

// An update swaps the bundle and a user may move it: the next launch points
// the desktop's files and the login entry at the new place, even one whose
// path needs quoting.
TEST(DesktopRegistration, ALaunchFromAMovedBundleRewritesEveryPath)
{
    // A copy of the built bundle made of hard links, so moving it costs nothing.
    QTemporaryDir place(QStringLiteral(CORVANE_BUILD_DIR "/moved-bundle-XXXXXX"));
    ASSERT_TRUE(place.isValid());
    const QString before = place.path() + QStringLiteral("/Corvane.app");
    const QString built = QFileInfo(QStringLiteral(CORVANE_PROGRAM)).canonicalFilePath();
    const QString builtBundle = QFileInfo(built).absolutePath() + QStringLiteral("/../..");
    QProcess copy;
    copy.start(QStringLiteral("cp"), {QStringLiteral("-al"), builtBundle, before});
    ASSERT_TRUE(copy.waitForFinished(60000) && copy.exitCode() == 0) << copy.readAllStandardError().toStdString();

    Program program;
    ProgramBus bus(program);
    ASSERT_TRUE(bus.started());
    program.setProgram(before + QStringLiteral("/Contents/MacOS/Corvane"));
    {
        const ZEBTestProbeClient probe = program.probe();
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(waitForDownloadsWindow(program, probe)) << program.output().toStdString();
        EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
    }
    const QString applications = program.home() + QStringLiteral("/data/applications/");
    const QString entryPath = applications + QStringLiteral("at.halvorn.Corvane.desktop");
    const QString servicePath = program.home() + QStringLiteral("/data/dbus-1/services/at.halvorn.Corvane.Intents.service");
    EXPECT_TRUE(fileText(entryPath).contains(QStringLiteral("Exec=") + before)) << fileText(entryPath).toStdString();
    // The login entry, as the Preferences' switch leaves it.
    const QString autostart = program.home() + QStringLiteral("/config/autostart/at.halvorn.Corvane.desktop");
    QDir().mkpath(QFileInfo(autostart).absolutePath());
    QFile login(autostart);
    ASSERT_TRUE(login.open(QIODevice::WriteOnly));
    login.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Corvane\nExec=%1/Contents/MacOS/Corvane\n"
                               "X-GNOME-Autostart-enabled=true\nNoDisplay=true\n")
                    .arg(before)
                    .toUtf8());
    login.close();

    const QString folder = place.path() + QStringLiteral("/Bob's \"Apps\" $HOME");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString after = folder + QStringLiteral("/Corvane.app");
    ASSERT_TRUE(QDir().rename(before, after));
    program.setProgram(after + QStringLiteral("/Contents/MacOS/Corvane"));
    const ZEBTestProbeClient probe = program.probe();
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(waitForDownloadsWindow(program, probe)) << program.output().toStdString();

    for (const QString &path : {entryPath, applications + QStringLiteral("at.halvorn.Corvane.Share.desktop"), servicePath,
                                autostart}) {
        EXPECT_FALSE(fileText(path).contains(before + QStringLiteral("/"))) << path.toStdString();
        EXPECT_TRUE(fileText(path).contains(QStringLiteral("Corvane.app/Contents/"))) << path.toStdString();
    }
    // The quoted paths still lead to the new place: the desktop opens the
    // app's link with it, and the bus starts the intents service from it.
    QString output;
    const QString link = kLinkScheme + QStringLiteral("://example.org/after-move.bin");
    EXPECT_EQ(program.run(QStringLiteral("gio"), {QStringLiteral("open"), link}, &output), 0) << output.toStdString();
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return program.output().contains(kRefusedOwnLink); }, 60000))
        << program.output().toStdString() << fileText(entryPath).toStdString();
    const QString answer = callIntentsByName(program);
    EXPECT_TRUE(answer.contains(QStringLiteral("'code': <int64 4>"))) << answer.toStdString() << fileText(servicePath).toStdString();
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}
