/*
 * Checks how linkOfFile gets a web address out of the small files that hold one: property lists,
 * Windows shortcuts and desktop entries. A table of file names and contents is written to a
 * temporary folder one by one, and each result is compared with the expected link or with nullopt
 * for a refusal. The file name's extension selects the format, so the names matter as much as the
 * contents. Missing, unreadable and special files must be refused too, the special ones without
 * blocking.
 */
#include "model/ZEBInternetLocationFile.h"

#include "ZEBTestFifo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ZEBInternetLocationFile;

namespace {

// The Title entry comes first, so a reader that takes the first string instead of the one after
// the URL key fails.
const QByteArray webloc = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Title</key>
	<string>not this</string>
	<key>URL</key>
	<string>https://example.org/file.zip?a=1&amp;b=2</string>
</dict>
</plist>
)";

// One file to write and the answer expected for it, where nullopt means refused. The name appears
// only in failure messages.
struct Case
{
    const char *name;
    QString fileName;
    QByteArray content;
    std::optional<QString> link;
};

} // namespace

TEST(InternetLocationFile, ReadsEachKindAndRefusesWhatIsNotALinkFile)
{
    // The three valid files share this link. The property list has to write its ampersand as an
    // XML entity, while the other two hold it plain, so only the first may be unescaped.
    const QString zip = QStringLiteral("https://example.org/file.zip?a=1&b=2");
    const std::vector<Case> cases = {
        {"webloc", QStringLiteral("a.webloc"), webloc, zip},
        {"webloc without URL", QStringLiteral("b.webloc"),
         "<plist><dict><key>Title</key><string>x</string></dict></plist>", std::nullopt},
        {"webloc URL not text", QStringLiteral("c.webloc"),
         "<plist><dict><key>URL</key><integer>3</integer></dict></plist>", std::nullopt},
        {"webloc nested URL only", QStringLiteral("d.webloc"),
         "<plist><dict><key>x</key><dict><key>URL</key><string>https://a.example/x</string></dict></dict></plist>",
         std::nullopt},
        {"webloc broken XML", QStringLiteral("e.webloc"), "<plist><dict><key>URL</key><string>https://a", std::nullopt},
        {"webloc with entity", QStringLiteral("f.webloc"),
         "<!DOCTYPE plist [<!ENTITY e \"https://evil.example/\">]><plist><dict><key>URL</key><string>&e;</string></dict></plist>",
         std::nullopt},
        {"windows shortcut", QStringLiteral("g.URL"),
         "[InternetShortcut]\r\nURL=https://example.org/file.zip?a=1&b=2\r\nIconIndex=0\r\n", zip},
        {"windows shortcut no group", QStringLiteral("h.url"), "URL=https://example.org/x\n", std::nullopt},
        {"desktop link", QStringLiteral("i.desktop"),
         "[Desktop Entry]\nName=Link\nType=Link\nURL=https://example.org/file.zip?a=1&b=2\n", zip},
        {"desktop application", QStringLiteral("j.desktop"),
         "[Desktop Entry]\nType=Application\nExec=rm -rf ~\nURL=https://example.org/x\n", std::nullopt},
        {"desktop link empty URL", QStringLiteral("k.desktop"), "[Desktop Entry]\nType=Link\nURL=\n", std::nullopt},
        {"other kind", QStringLiteral("l.txt"), "https://example.org/x", std::nullopt},
        {"too large", QStringLiteral("m.url"),
         "[InternetShortcut]\nURL=https://example.org/x\n" + QByteArray(maximumSize, '#'), std::nullopt},
    };

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases) {
        const QString path = dir.filePath(c.fileName);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        // Closing flushes the buffered bytes; before that, linkOfFile could see an empty or
        // partial file.
        file.close();
        EXPECT_EQ(linkOfFile(path), c.link) << c.name;
    }
    EXPECT_EQ(linkOfFile(dir.filePath(QStringLiteral("missing.webloc"))), std::nullopt);
    // Reuses the valid a.webloc from the table, so that a refusal can only come from the
    // permissions.
    const QString unreadable = dir.filePath(QStringLiteral("a.webloc"));
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    if (!QFile(unreadable).open(QIODevice::ReadOnly)) // root reads anything
        EXPECT_EQ(linkOfFile(unreadable), std::nullopt);
}

// Something named like a link file that is no regular file (a named pipe no
// one writes to, a device, a folder) is refused at once: reading it would hold
// the main thread for good.
TEST(InternetLocationFile, RefusesSpecialFilesWithoutWaiting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ZEBTestFifo fifo(dir.filePath(QStringLiteral("pipe.webloc")));
    ASSERT_TRUE(fifo.created());
    // The device never reaches an end of file, and it is reached through a symbolic link whose own
    // name looks like a shortcut.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("zero.url"))));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("folder.desktop"))));
    for (const char *name : {"pipe.webloc", "zero.url", "folder.desktop"}) {
        QElapsedTimer timer;
        timer.start();
        // The result alone wouldn't show a reader that hung for a while before giving up, so the
        // time is checked as well.
        EXPECT_EQ(linkOfFile(dir.filePath(QString::fromLatin1(name))), std::nullopt) << name;
        EXPECT_LT(timer.elapsed(), 5000) << name;
    }
    EXPECT_FALSE(fifo.releasedABlockedReader());
}
