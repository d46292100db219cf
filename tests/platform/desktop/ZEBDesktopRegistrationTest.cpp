/*
 * Runs ZEBDesktopRegistration::refresh() on a made-up bundle and reads back what it leaves in the
 * user's desktop folders. A case first points the XDG variables at a temporary folder, then builds
 * the bundle, then makes the registration from the bundle's path; without the first step refresh()
 * would write into the real home. Results are judged in two ways: by written(), which lists paths
 * relative to the data folder, and by the bytes on disk. The cases call refresh() repeatedly on
 * one registration, because what a later run leaves alone matters as much as what the first one
 * writes.
 */
#include "platform/desktop/ZEBDesktopRegistration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // The result is not checked here: without the folder the open below fails and the caller gets
    // false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // write() gives -1 on error and a smaller count on a partial write, so both compare unequal to
    // the size.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that is absent reads as empty, so a contains() check on it fails as an ordinary
// expectation.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The desktop's folders of one case, as in a home of its own: the program
// runs its cases in one process.
class FreshDesktopFolders
{
public:
    FreshDesktopFolders()
    {
        // An unset variable is kept as nullopt, apart from one set to an empty value, so that the
        // destructor can unset it again.
        for (const char *variable : kVariables)
            m_saved.append(qEnvironmentVariableIsSet(variable) ? std::optional<QByteArray>(qgetenv(variable)) : std::nullopt);
        // XDG_DATA_DIRS is saved above but not redirected here; a case that needs it sets it
        // itself and relies on the destructor to put it back.
        qputenv("XDG_DATA_HOME", (m_root.path() + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_root.path() + QStringLiteral("/config")).toUtf8());
    }
    ~FreshDesktopFolders()
    {
        // m_saved was filled in the order of kVariables, so one index serves both; the bound has
        // to follow the array's length.
        for (int i = 0; i < 3; ++i) {
            if (m_saved.at(i))
                qputenv(kVariables[i], *m_saved.at(i));
            else
                qunsetenv(kVariables[i]);
        }
    }

private:
    // A variable that a case changes has to be listed here, or its value leaks into the next case.
    static constexpr const char *kVariables[3] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"};
    // Removed only after the destructor's body has restored the variables, as members are
    // destroyed after it.
    QTemporaryDir m_root;
    QList<std::optional<QByteArray>> m_saved;
};

// A bundle as the build lays it out, with the templates it carries and one icon.
class FakeBundle
{
public:
    FakeBundle()
    {
        for (const char *program : {"MacOS/Corvane", "PlugIns/corvane-share", "PlugIns/corvane-intents"}) {
            writeFile(contents() + QLatin1String(program), "#!/bin/sh\n");
            // Done after the write, since these permissions take the owner's right to write away.
            QFile::setPermissions(contents() + QLatin1String(program), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        // The bundle gets the templates from the source folder named by the build, so the cases
        // exercise those and not copies made up here.
        const QDir templates(QStringLiteral(CORVANE_DESKTOP_TEMPLATES));
        for (const QString &name : templates.entryList(QDir::Files))
            writeFile(contents() + QStringLiteral("Resources/desktop/") + name, readFile(templates.filePath(name)));
        setIcon("first");
    }
    QString path() const { return m_dir.path() + QStringLiteral("/Corvane.app"); }
    QString contents() const { return path() + QStringLiteral("/Contents/"); }
    // Opening for writing truncates, so a second call replaces the icon at the same path with
    // other bytes.
    void setIcon(const QByteArray &bytes)
    {
        writeFile(contents() + QStringLiteral("Resources/icons/hicolor/48x48/apps/at.halvorn.Corvane.png"), bytes);
    }

private:
    QTemporaryDir m_dir;
};

// QStandardPaths looks at XDG_DATA_HOME at each call, so this follows the folders of the running
// case.
QString dataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString mimeappsList()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/mimeapps.list");
}

} // namespace

TEST(ZEBDesktopRegistration, WritesOnlyWhatDiffersAndKeepsTheUsersOtherAssociations)
{
    FreshDesktopFolders folders;
    // Written before the first refresh: a comment, a default and an added association that have
    // nothing to do with the bundle and must survive the merge.
    ASSERT_TRUE(writeFile(mimeappsList(), "# chosen by hand\n[Default Applications]\ntext/html=firefox.desktop\n\n"
                                          "[Added Associations]\nimage/png=viewer.desktop;\n"));
    FakeBundle bundle;
    ZEBDesktopRegistration registration(bundle.path());
    ASSERT_TRUE(registration.refresh());
    // On failure the paths are printed, which shows the file that is extra or absent.
    EXPECT_EQ(registration.written().size(), 5) << registration.written().join(u' ').toStdString();
    EXPECT_TRUE(readFile(dataHome() + QStringLiteral("/applications/at.halvorn.Corvane.desktop"))
                    .contains(("Exec=" + bundle.contents() + "MacOS/Corvane %U\n").toUtf8()));
    EXPECT_EQ(readFile(dataHome() + QStringLiteral("/icons/hicolor/48x48/apps/at.halvorn.Corvane.png")), "first");
    // The desktop's indexes are rebuilt from what was written.
    EXPECT_TRUE(readFile(dataHome() + QStringLiteral("/applications/mimeinfo.cache"))
                    .contains("x-scheme-handler/zebcrvnmac=at.halvorn.Corvane.desktop;"));
    EXPECT_TRUE(QFileInfo::exists(dataHome() + QStringLiteral("/mime/application/x-corvane-actions.xml")));
    // Kept whole, to compare byte for byte after the second refresh.
    const QByteArray list = readFile(mimeappsList());
    for (const char *kept : {"# chosen by hand", "text/html=firefox.desktop", "image/png=viewer.desktop;",
                             "x-scheme-handler/zebcrvnmac=at.halvorn.Corvane.desktop"})
        EXPECT_TRUE(list.contains(kept)) << kept << "\n" << list.toStdString();

    // A second start finds everything in place; a new icon is all that changes.
    ASSERT_TRUE(registration.refresh());
    // written() tells of the latest refresh only: the five paths of the first run are gone from
    // it.
    EXPECT_TRUE(registration.written().isEmpty()) << registration.written().join(u' ').toStdString();
    EXPECT_EQ(readFile(mimeappsList()), list);
    bundle.setIcon("second");
    ASSERT_TRUE(registration.refresh());
    EXPECT_EQ(registration.written(), QStringList{QStringLiteral("icons/hicolor/48x48/apps/at.halvorn.Corvane.png")});
}

// A copy installed for every user is registered by its installation; the
// user's folder gets nothing new, but an entry left there by a copy that ran
// elsewhere before is pointed at this one.
TEST(ZEBDesktopRegistration, AnInstalledCopyLeavesTheRegistrationToItsInstallation)
{
    FreshDesktopFolders folders;
    FakeBundle bundle;
    QTemporaryDir system;
    const QString launcher = system.path() + QStringLiteral("/bin/corvane");
    QDir().mkpath(system.path() + QStringLiteral("/bin"));
    // Only this link ties the launcher to the bundle; the system's entry below names the launcher
    // and never the bundle's own path.
    ASSERT_TRUE(QFile::link(bundle.contents() + QStringLiteral("MacOS/Corvane"), launcher));
    ASSERT_TRUE(writeFile(system.path() + QStringLiteral("/share/applications/at.halvorn.Corvane.desktop"),
                          ("[Desktop Entry]\nType=Application\nName=Corvane\nExec=" + launcher + " %U\n").toUtf8()));
    // Replaces the whole search list, so entries installed on the machine running the test play no
    // part. It has to be set before refresh() and after the folders object has saved the old
    // value.
    qputenv("XDG_DATA_DIRS", (system.path() + QStringLiteral("/share")).toUtf8());

    ZEBDesktopRegistration registration(bundle.path());
    ASSERT_TRUE(registration.refresh());
    EXPECT_TRUE(registration.leftToSystem());
    EXPECT_TRUE(registration.written().isEmpty()) << registration.written().join(u' ').toStdString();
    // Not even an empty folder may be made.
    EXPECT_FALSE(QFileInfo::exists(dataHome() + QStringLiteral("/applications")));
    // The scheme's default is still set in the user's own list, and written() stays empty all the
    // same: it does not count mimeapps.list.
    EXPECT_TRUE(readFile(mimeappsList()).contains("x-scheme-handler/zebcrvnmac=at.halvorn.Corvane.desktop"));

    const QString stale = dataHome() + QStringLiteral("/dbus-1/services/at.halvorn.Corvane.Intents.service");
    // An entry whose program no longer exists, put in the user's folder between two runs of the
    // same registration.
    ASSERT_TRUE(writeFile(stale, "[D-BUS Service]\nName=at.halvorn.Corvane.Intents\nExec=/gone/corvane-intents --dbus\n"));
    ASSERT_TRUE(registration.refresh());
    // Just the entry that was already there is rewritten; the other files still do not appear in
    // the user's folder.
    EXPECT_EQ(registration.written(), QStringList{QStringLiteral("dbus-1/services/at.halvorn.Corvane.Intents.service")});
    EXPECT_TRUE(readFile(stale).contains((bundle.contents() + QStringLiteral("PlugIns/corvane-intents --dbus")).toUtf8()));
}
