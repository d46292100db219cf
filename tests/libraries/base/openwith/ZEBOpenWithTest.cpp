/*
 * Checks which applications are offered for opening a link, in which order, and how the menu rows
 * for them look. The fixture writes desktop entries, an index of handlers and a list of defaults
 * into a temporary folder and points the XDG variables at it. A case may replace the defaults,
 * then asks for the list and compares names. The first place in a list is a slot for the default
 * application and may be empty; the rest follow by name without regard to case. The menu test at
 * the end needs none of this.
 */
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBOpenWith.h"

#include <QAction>
#include <QFont>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

// A private XDG tree of applications and defaults. GIO reads where the tree
// is once per process, so each case builds its own before its first call and
// makes its calls in a process of its own (see inOwnProcess).
class OpenWith : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char *folder : {"/share/applications", "/home/applications", "/config", "/bin", "/Corvane.app/Contents/MacOS"})
            QDir().mkpath(m_dir.path() + QLatin1String(folder));
        // The MIME database stays the system's; the applications are ours alone.
        QDir().mkpath(m_dir.path() + QStringLiteral("/mime"));
        // Data folders are searched for a subfolder called mime, so the link sits one level down.
        // Listing /usr/share itself instead would also bring in the applications installed on the
        // machine.
        QFile::link(QStringLiteral("/usr/share/mime"), m_dir.path() + QStringLiteral("/mime/mime"));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.path() + QStringLiteral("/share:") + m_dir.path() + QStringLiteral("/mime")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/home")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/config")));
        // This folder is never created, so no system-wide defaults can mix with those written
        // here.
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir.path() + QStringLiteral("/config-dirs")));
        // With a desktop named, GIO would also look for lists of defaults specific to that
        // desktop.
        qunsetenv("XDG_CURRENT_DESKTOP");
        // Places this app's bundle inside the tree, so that the programs registered below for
        // Corvane and its helper lie within it.
        ZEBBundle::setMainBundleForTesting(ZEBBundle::bundleWithPath(m_dir.path() + QStringLiteral("/Corvane.app")));

        // The order of these calls is part of the test data: it becomes the order of handlers for
        // each type. The three entries named alpha depend on it, as their names are equal when
        // case is ignored.
        app("firefox", "Firefox", "x-scheme-handler/http;x-scheme-handler/https;text/html;");
        app("chromium", "chromium", "x-scheme-handler/http;x-scheme-handler/https;");
        app("brave", "Brave", "x-scheme-handler/https;x-scheme-handler/http;image/png;");
        app("thunderbird", "Thunderbird", "x-scheme-handler/mailto;");
        app("viewer", "Viewer", "image/png;image/jpeg;");
        app("alpha-one", "alpha", "x-scheme-handler/ftp;");
        app("alpha-two", "Alpha", "x-scheme-handler/ftp;");
        app("alpha-three", "ALPHA", "x-scheme-handler/ftp;");
        app("nothing", "Nothing", "x-scheme-handler/gopher;");
        // This app, with a helper inside its bundle.
        app("corvane", "Corvane", "x-scheme-handler/https;image/png;",
            m_dir.path() + QStringLiteral("/Corvane.app/Contents/MacOS/Corvane"));
        app("corvane-helper", "Corvane Helper", "x-scheme-handler/https;",
            m_dir.path() + QStringLiteral("/Corvane.app/Contents/MacOS/Helper"));
        // Has to follow the last app() call, because those calls collect the handlers that it
        // writes out.
        writeMimeCache();
        defaults("x-scheme-handler/https=firefox.desktop\nx-scheme-handler/http=firefox.desktop\n"
                 "x-scheme-handler/mailto=thunderbird.desktop\nimage/png=viewer.desktop\n");
    }
    // The bundle override is static and would otherwise outlive the case, pointing into a
    // temporary folder that has been deleted.
    void TearDown() override { ZEBBundle::setMainBundleForTesting(std::nullopt); }

    // Registers one application: writes its program and its desktop entry, and notes it as a
    // handler for each of its types. Without a program path, one named after the id is created in
    // the tree's bin folder.
    void app(const char *id, const char *name, const char *mimeTypes, QString program = QString())
    {
        if (program.isEmpty())
            program = m_dir.path() + QStringLiteral("/bin/") + QLatin1String(id);
        QFile executable(program);
        ASSERT_TRUE(executable.open(QIODevice::WriteOnly));
        executable.write("#!/bin/sh\n");
        // GIO drops a desktop entry whose program it cannot find as an executable, so a real file
        // with the execute bit is needed.
        executable.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile file(m_dir.path() + QStringLiteral("/share/applications/") + QLatin1String(id) + QStringLiteral(".desktop"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (const QByteArray &type : QByteArray(mimeTypes).split(';')) {
            // The lists end in a semicolon, so splitting "image/png;image/jpeg;" gives a third,
            // empty piece that must not become a type.
            if (!type.isEmpty())
                m_handlers[type] += QByteArray(id) + ".desktop;";
        }
        file.write("[Desktop Entry]\nType=Application\nName=" + QByteArray(name) + "\nExec=" + QFile::encodeName(program)
                   + " %u\nIcon=" + id + "\nMimeType=" + mimeTypes + "\n");
    }
    // The index of handlers that the system's packaging keeps (what
    // update-desktop-database writes), in registration order.
    void writeMimeCache()
    {
        QFile file(m_dir.path() + QStringLiteral("/share/applications/mimeinfo.cache"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[MIME Cache]\n");
        // The map hands out the types sorted by name. The order that counts is inside each value:
        // for ftp it is "alpha-one.desktop;alpha-two.desktop;alpha-three.desktop;".
        for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it)
            file.write(it.key() + '=' + it.value() + '\n');
    }
    // Opening for writing empties the file, so a second call replaces the list instead of adding
    // to it. A case that names only https and mailto thereby leaves http and image/png without a
    // default. It must run before the first lookup in the process.
    void defaults(const QByteArray &lines)
    {
        QFile file(m_dir.path() + QStringLiteral("/config/mimeapps.list"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Default Applications]\n" + lines);
    }

    // Shows an empty default slot as "-", so that one comparison covers the slot and the names
    // after it.
    QStringList names(const QList<std::optional<NSWorkspace::ApplicationEntry>> &list)
    {
        QStringList result;
        for (const auto &entry : list)
            result << (entry ? entry->appName : QStringLiteral("-"));
        return result;
    }

    // Runs the case's calls in a child process that builds the tree anew;
    // its failures fail the case.
    static void inOwnProcess(const std::function<void()> &calls)
    {
        // In this style the test program is started again for the child and runs the case from its
        // beginning, including SetUp. The calls themselves run in the child alone.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Failed expectations in the child do not reach the parent by themselves, so they are
        // turned into exit code 1, which the parent rejects.
        EXPECT_EXIT(
            {
                calls();
                std::exit(::testing::Test::HasFailure() ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }

    QTemporaryDir m_dir;
    // Maps a MIME type to the desktop ids that handle it, each followed by a semicolon as the
    // index file needs.
    QMap<QByteArray, QByteArray> m_handlers;
};

const QUrl kWeb(QStringLiteral("https://example.org/page"));

} // namespace

TEST_F(OpenWith, DefaultFirstThenOthersAndTheMailProgramByName)
{
    inOwnProcess([&] {
        // Firefox takes the slot as the default for https and is not listed again. Thunderbird
        // declares no https; it is there as the default for mailto.
        const auto list = NSWorkspace::urlsToAppsThatOpen(kWeb, std::nullopt, true);
        EXPECT_EQ(names(list), (QStringList{QStringLiteral("Firefox"), QStringLiteral("Brave"), QStringLiteral("chromium"),
                                            QStringLiteral("Thunderbird")}));
        ASSERT_TRUE(list[0].has_value());
        // The address of an application is that of its desktop entry, not of the program it
        // starts.
        EXPECT_EQ(list[0]->appURL, QUrl::fromLocalFile(m_dir.path() + QStringLiteral("/share/applications/firefox.desktop")));
        EXPECT_TRUE(list[0]->icon.has_value());
    });
}

TEST_F(OpenWith, ThisAppAndItsHelpersAreLeftOutOnRequest)
{
    inOwnProcess([&] {
        // Makes this app the default. Leaving it out keeps its slot, shown as "-", and Firefox
        // moves to its place by name; the helper is gone as well.
        defaults("x-scheme-handler/https=corvane.desktop\nx-scheme-handler/mailto=thunderbird.desktop\n");
        EXPECT_EQ(names(NSWorkspace::urlsToAppsThatOpen(kWeb, std::nullopt, true)),
                  (QStringList{QStringLiteral("-"), QStringLiteral("Brave"), QStringLiteral("chromium"), QStringLiteral("Firefox"),
                               QStringLiteral("Thunderbird")}));
    });
}

TEST_F(OpenWith, ThisAppMayStandFirstWhenNotExcluded)
{
    inOwnProcess([&] {
        // The same defaults as in the case before, but with exclusion off. The app fills the slot,
        // and its helper is sorted among the others, between chromium and Firefox.
        defaults("x-scheme-handler/https=corvane.desktop\nx-scheme-handler/mailto=thunderbird.desktop\n");
        EXPECT_EQ(names(NSWorkspace::urlsToAppsThatOpen(kWeb, std::nullopt, false)),
                  (QStringList{QStringLiteral("Corvane"), QStringLiteral("Brave"), QStringLiteral("chromium"),
                               QStringLiteral("Corvane Helper"), QStringLiteral("Firefox"), QStringLiteral("Thunderbird")}));
    });
}

TEST_F(OpenWith, ASecondLinkFiltersAndKeepsTheSlotForACommonDefault)
{
    inOwnProcess([&] {
        QTemporaryDir files;
        QFile png(files.path() + QStringLiteral("/a.png"));
        ASSERT_TRUE(png.open(QIODevice::WriteOnly));
        png.write("\x89PNG\r\n\x1a\n");
        // Closing flushes the signature to disk, so the lookup does not meet an empty file.
        png.close();
        // Defaults differ: the slot stays empty; only apps for both remain (the
        // mail program is added to both lists).
        EXPECT_EQ(names(NSWorkspace::urlsToAppsThatOpen(kWeb, QUrl::fromLocalFile(png.fileName()), true)),
                  (QStringList{QStringLiteral("-"), QStringLiteral("Brave"), QStringLiteral("Thunderbird")}));
        // A second link that no application opens: nothing at all.
        EXPECT_TRUE(NSWorkspace::urlsToAppsThatOpen(kWeb, QUrl(QStringLiteral("telnet://host")), true).isEmpty());
        // A second link that names no kind of content: no filter, no slot.
        EXPECT_EQ(names(NSWorkspace::urlsToAppsThatOpen(kWeb, QUrl(QStringLiteral("relative/path")), true)),
                  (QStringList{QStringLiteral("-"), QStringLiteral("Brave"), QStringLiteral("chromium"), QStringLiteral("Firefox"),
                               QStringLiteral("Thunderbird")}));
        // The same default for both links keeps it in the slot.
        EXPECT_EQ(names(NSWorkspace::urlsToAppsThatOpen(kWeb, QUrl(QStringLiteral("http://example.org/")), true)),
                  (QStringList{QStringLiteral("Firefox"), QStringLiteral("Brave"), QStringLiteral("chromium"),
                               QStringLiteral("Thunderbird")}));
    });
}

TEST_F(OpenWith, NoApplicationGivesNothingAndEqualNamesKeepTheirOrder)
{
    inOwnProcess([&] {
        EXPECT_TRUE(NSWorkspace::urlsToAppsThatOpen(QUrl(QStringLiteral("telnet://host")), std::nullopt, true).isEmpty());
        // Without a default set, the desktop takes the first registered handler.
        EXPECT_EQ(names(NSWorkspace::urlsToAppsThatOpen(QUrl(QStringLiteral("ftp://host/f")), std::nullopt, true)),
                  (QStringList{QStringLiteral("alpha"), QStringLiteral("Alpha"), QStringLiteral("ALPHA"), QStringLiteral("Thunderbird")}));
    });
}

// Works on plain actions and needs no tree of applications, so it runs in the test process itself.
TEST(OpenWithMenuItems, BoldTitlesAndDisabledSpacers)
{
    QAction item(QStringLiteral("Open With"));
    NSMenuItem::useStandardAttributedTitle(item);
    EXPECT_TRUE(item.font().bold());
    // The caller owns the returned action, so it is held in a smart pointer that deletes it.
    std::unique_ptr<QAction> spacer(NSMenuItem::emptySeparator());
    EXPECT_EQ(spacer->text(), QStringLiteral("  "));
    EXPECT_FALSE(spacer->isEnabled());
    EXPECT_TRUE(spacer->font().bold());
    // A font of one point keeps the row as low as possible, so that it reads as a gap and not as
    // an entry.
    EXPECT_EQ(spacer->font().pointSizeF(), 1.0);
    EXPECT_TRUE(spacer->shortcut().isEmpty());
}
