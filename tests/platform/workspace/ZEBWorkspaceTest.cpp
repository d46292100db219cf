/*
 * Checks bundle lookup, the list of running programs, the launch records and desktop entry lookup
 * against real files and a real child process. Most cases build a small bundle in a temporary
 * folder with makeBundle and compare what ZEBWorkspace answers with the paths just written. The
 * launch record and desktop entry cases write to folders outside that temporary one, which other
 * cases in the same program share, so what they leave there matters.
 */
#include "platform/workspace/ZEBWorkspace.h"

#include "ZEBProcessEnded.h"
#include "ZEBTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// X.app/Contents/MacOS/<program> with an Info.json naming it.
QString makeBundle(const QString &folder, const QString &identifier, const QByteArray &program,
                   const QString &executable = QStringLiteral("tool"))
{
    // The program file is named tool whatever the executable argument says; that argument only
    // changes the name in Info.json. This lets a case describe a bundle whose Info.json points at
    // something other than its real program.
    const QString bundle = folder + QStringLiteral("/Tool.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    QFile info(bundle + QStringLiteral("/Contents/Info.json"));
    info.open(QIODevice::WriteOnly);
    info.write("{\"CFBundleIdentifier\":\"" + identifier.toUtf8() + "\",\"CFBundleExecutable\":\""
               + executable.toUtf8() + "\"}");
    info.close();
    QFile exe(bundle + QStringLiteral("/Contents/MacOS/tool"));
    exe.open(QIODevice::WriteOnly);
    exe.write(program);
    exe.close();
    exe.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return bundle;
}

} // namespace

TEST(Workspace, BundlesAreFoundFromTheirPrograms)
{
    QTemporaryDir dir;
    const QString bundle = makeBundle(dir.path(), QStringLiteral("org.example.Tool"), "#!/bin/sh\nexit 0\n");
    // The path must have the whole Tool.app/Contents/MacOS shape: a program beside the bundle, or
    // one under Contents/Resources, gives an empty string.
    EXPECT_EQ(ZEBWorkspace::bundlePathForExecutable(bundle + QStringLiteral("/Contents/MacOS/tool")), bundle);
    EXPECT_EQ(ZEBWorkspace::bundlePathForExecutable(dir.path() + QStringLiteral("/tool")), QString());
    EXPECT_EQ(ZEBWorkspace::bundlePathForExecutable(bundle + QStringLiteral("/Contents/Resources/tool")), QString());
    EXPECT_EQ(ZEBWorkspace::bundleExecutable(bundle), bundle + QStringLiteral("/Contents/MacOS/tool"));
    // Each name must be refused although Contents/MacOS/tool exists. From Contents/MacOS, three
    // steps up reach the folder holding Tool.app, so the first name leaves the bundle; the empty
    // name would mean the MacOS folder itself; the last has no file. The hash gives each name its
    // own folder without putting slashes in the path.
    for (const char *name : {"../../../bin/sh", "", "missing"}) {
        const QString other = makeBundle(dir.path() + QStringLiteral("/bad-") + QString::number(qHash(QByteArray(name))),
                                         QStringLiteral("x"), "#!/bin/sh\n", QString::fromLatin1(name));
        EXPECT_EQ(ZEBWorkspace::bundleExecutable(other), QString()) << name;
    }
}

TEST(Workspace, RunningProgramsOfABundleAreListedAndAskedToQuit)
{
    QTemporaryDir dir;
    const QString bundle = makeBundle(dir.path(), QStringLiteral("org.example.Sleeper"),
                                      "#!/bin/sh\ntrap 'exit 0' TERM\nsleep 60 &\nwait\n");
    // A shell script runs as /bin/sh, so the bundle's own program is a copy of sleep.
    QFile::remove(bundle + QStringLiteral("/Contents/MacOS/tool"));
    // QFile::copy does not overwrite, so the script has to be gone first. The copy keeps the
    // permissions of the source and can therefore be executed.
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")),
                            bundle + QStringLiteral("/Contents/MacOS/tool")));
    // Declared after dir, so if an assertion leaves the test early the process is killed before
    // its bundle is removed.
    QProcess process;
    process.start(bundle + QStringLiteral("/Contents/MacOS/tool"), {QStringLiteral("60")});
    ASSERT_TRUE(process.waitForStarted());
    const qint64 pid = process.processId();

    // Takes a fresh list on each call and matches by process id, so the same lambda shows the
    // program present before the quit and absent after it.
    const auto find = [&]() -> std::optional<ZEBRunningApplication> {
        for (const auto &app : ZEBWorkspace::runningApplications())
            if (app.processIdentifier == pid)
                return app;
        return std::nullopt;
    };
    auto app = find();
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->bundlePath, bundle);
    EXPECT_EQ(app->bundleIdentifier, QStringLiteral("org.example.Sleeper"));
    EXPECT_FALSE(app->finishedLaunching); // it never said so
    EXPECT_TRUE(ZEBWorkspace::isRunning(pid));

    ASSERT_TRUE(ZEBWorkspace::terminate(*app));
    // The program would sleep for 60 seconds, so ending within 10 shows that the request stopped
    // it. The wait also collects the ended child, which must happen before the list is read again.
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_FALSE(find().has_value());
}

TEST(Workspace, TheFinishedLaunchingRecordNamesThisProcessOnly)
{
    ZEBWorkspace::markFinishedLaunching();
    // The record is a file named by the process id, holding that id and one more non-empty field,
    // separated by a space.
    const QString record = ZEBWorkspace::finishedLaunchingFolder() + u'/' + QString::number(::getpid());
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields[0].toLongLong(), qint64(::getpid()));
    EXPECT_FALSE(fields[1].isEmpty());
    // In Qt's permission flags 0x0070 covers the group and 0x0007 all others. A folder open to its
    // owner alone gives 0 here.
    EXPECT_EQ(QFile::permissions(ZEBWorkspace::finishedLaunchingFolder()) & 0x0077, 0);
    // A record left by a process that ended is dropped at the next write.
    QFile stale(ZEBWorkspace::finishedLaunchingFolder() + QStringLiteral("/999999999"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("999999999 1\n");
    stale.close();
    ZEBWorkspace::markFinishedLaunching();
    EXPECT_FALSE(QFile::exists(stale.fileName()));
}

TEST(Workspace, AppsAreFoundByTheirDesktopEntry)
{
    QTemporaryDir dir;
    const QString bundle = makeBundle(dir.path(), QStringLiteral("org.example.Found"), "#!/bin/sh\nexit 0\n");
    const QString applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    QDir().mkpath(applications);
    QFile entry(applications + QStringLiteral("/org.example.Found.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    // The program path is quoted and followed by a field code, so the lookup has to take both
    // apart before it can get from the program to its bundle.
    entry.write("[Desktop Entry]\nType=Application\nName=Found\nExec=\"" + bundle.toUtf8()
                + "/Contents/MacOS/tool\" %U\nMimeType=x-scheme-handler/zebfoundtest;\n");
    entry.close();
    EXPECT_EQ(ZEBWorkspace::urlForApplicationWithBundleIdentifier(QStringLiteral("org.example.Found")), bundle);
    EXPECT_EQ(ZEBWorkspace::urlForApplicationWithBundleIdentifier(QStringLiteral("org.example.Missing")), std::nullopt);
    // An identifier with a path step must not be used to reach a file outside the applications
    // folder.
    EXPECT_EQ(ZEBWorkspace::urlForApplicationWithBundleIdentifier(QStringLiteral("../org.example.Found")), std::nullopt);
    // The entry lies outside dir, so the temporary folder's cleanup would not remove it.
    QFile::remove(entry.fileName());
}
