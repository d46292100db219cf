/*
 * Checks the file helpers against real folders: number texts, temporary files, zip archives and
 * the replacement of one item by another. Results are judged from the disk, by reading files back,
 * listing archives through libarchive and comparing folder listings to find leftovers. Temporary
 * files and archives go below the scratch root, while the tests keep their sources in a
 * QTemporaryDir that is removed with the test. Archiving a folder reports through a callback, so
 * that test has to wait for it.
 */
#include "libraries/base/ZEBFileUtilities.h"
#include "platform/files/ZEBScratchFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include "ZEBBaseTestPrinting.h"
#include "ZEBTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <system_error>

namespace {

// Makes the missing parent folders first; WriteOnly on its own empties an existing file, so old
// contents are replaced. A failed open leaves this helper but not the calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened gives a marker text instead of no bytes, so comparisons tell it
// from an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Entry name → contents ("->target" for a link, "/" for a folder).
std::map<QString, QByteArray> zipEntries(const QString &path)
{
    std::map<QString, QByteArray> entries;
    archive *reader = archive_read_new();
    archive_read_support_format_zip(reader);
    // The ASSERT macros need a function that returns nothing, so this one uses EXPECT. After a
    // failed open the loop below ends at once and the map stays empty.
    EXPECT_EQ(archive_read_open_filename(reader, QFile::encodeName(path).constData(), 65536), ARCHIVE_OK);
    archive_entry *entry = nullptr;
    // Any status other than ARCHIVE_OK ends the listing, so a damaged archive shows up as missing
    // entries in the comparison.
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        const QString name = QString::fromUtf8(archive_entry_pathname_utf8(entry));
        QByteArray contents;
        if (archive_entry_filetype(entry) == AE_IFLNK) {
            contents = QByteArray("->") + archive_entry_symlink(entry);
        } else if (archive_entry_filetype(entry) == AE_IFDIR) {
            contents = "/";
        } else {
            char buffer[4096];
            la_ssize_t n;
            // The result is 0 at the end of the entry and negative on an error; both end the loop.
            while ((n = archive_read_data(reader, buffer, sizeof(buffer))) > 0)
                contents.append(buffer, n);
        }
        // Entries with the same name would collapse into one here, so the expected maps also show
        // that names were kept apart.
        entries[name] = contents;
    }
    archive_read_free(reader);
    return entries;
}

// Lists just the top level of the scratch root, hidden entries included, so a staging folder left
// there shows up when two listings are compared.
QStringList scratchEntries()
{
    return QDir(ZEBScratchFolder::root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

// A whole value keeps its decimal, so 100.0 gives "100.0" and not "100". The long value shows that
// the text neither turns to an exponent nor stops after six digits.
TEST(FileUtilities, DoubleTextAlwaysHasAPoint)
{
    const struct
    {
        double value;
        const char *text;
    } cases[] = {{12.5, "12.5"}, {100.0, "100.0"}, {0.0, "0.0"}, {0.1, "0.1"}, {787654321.123456, "787654321.123456"},
                 {-3.0, "-3.0"}};
    for (const auto &c : cases)
        EXPECT_EQ(defaultDoubleText(c.value), QLatin1String(c.text));
    EXPECT_EQ(Date::systemUptime() <= Date::timeIntervalSinceSystemStartup(), true);
    EXPECT_EQ(NSFileAttributeKey::extendedAttributes(), QStringLiteral("NSFileExtendedAttributes"));
}

TEST(FileUtilities, WrittenTempFilesStayInsideTheirNewFolder)
{
    const QString root = ZEBScratchFolder::root();
    ASSERT_FALSE(root.isEmpty());
    // Without a name the file is called tempfile. It lies in a new folder whose name reads as a
    // decimal number, below the given subfolder: root, exports, number, tempfile.
    const QUrl plain = Data::writtenToTempURL("one", std::nullopt, QStringLiteral("exports"));
    EXPECT_EQ(QFileInfo(plain.toLocalFile()).fileName(), QStringLiteral("tempfile"));
    const QString folder = QFileInfo(plain.toLocalFile()).path();
    EXPECT_EQ(QFileInfo(folder).path(), root + QStringLiteral("/exports"));
    bool numeric = false;
    QFileInfo(folder).fileName().toDouble(&numeric);
    EXPECT_TRUE(numeric) << folder.toStdString();
    EXPECT_TRUE(QFileInfo(folder).fileName().contains(QLatin1Char('.')));
    EXPECT_EQ(readFile(plain.toLocalFile()), QByteArray("one"));
    // The mask keeps the read bits of group and others, and neither may be set on the new folder.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    for (const char *hostile : {"../../escape.txt", "/etc/passwd", "a/../../b"}) {
        const QUrl url = Data::writtenToTempURL("x", QString::fromLatin1(hostile), QStringLiteral("../../sub/../x"));
        EXPECT_TRUE(url.toLocalFile().startsWith(root + QLatin1Char('/'))) << url.toLocalFile().toStdString();
        // The prefix check alone would also accept a path that starts at the root and then climbs
        // out through "..". A path equal to its cleaned form has no such steps left.
        EXPECT_EQ(QDir::cleanPath(url.toLocalFile()), url.toLocalFile());
        EXPECT_FALSE(QFileInfo(url.toLocalFile()).fileName().contains(QLatin1Char('/')));
    }
    // None of these can name a new item, so they raise std::system_error both as file name and as
    // subfolder. nullopt differs: it selects the default name.
    for (const char *refused : {"", ".", ".."}) {
        EXPECT_THROW(Data::writtenToTempURL("x", QString::fromLatin1(refused), QStringLiteral("sub")), std::system_error) << refused;
        EXPECT_THROW(Data::writtenToTempURL("x", std::nullopt, QString::fromLatin1(refused)), std::system_error) << refused;
    }
}

// Items from different folders end up side by side at the top of the archive, so the second
// photo.jpg becomes photo-1.jpg. A source that does not exist is skipped without failing the call,
// and a folder keeps its name and its contents.
TEST(FileUtilities, ZipOfFilesKeepsSameNamesApartAndLeavesNoStaging)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.path() + QStringLiteral("/a/photo.jpg"), "first");
    writeFile(dir.path() + QStringLiteral("/b/photo.jpg"), "second");
    writeFile(dir.path() + QStringLiteral("/b/README"), "readme");
    writeFile(dir.path() + QStringLiteral("/c/folder/inner.txt"), "inner");
    // The link has to be stored as a link: the target's path is compared below, not the contents
    // of the file it points to.
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/hostname"), dir.path() + QStringLiteral("/c/folder/link")));
    const QStringList before = scratchEntries();

    const auto archive = NSFileManager::createZipFolderArchive(
        {QUrl::fromLocalFile(dir.path() + QStringLiteral("/a/photo.jpg")), QUrl::fromLocalFile(dir.path() + QStringLiteral("/b/photo.jpg")),
         QUrl::fromLocalFile(dir.path() + QStringLiteral("/missing.png")), QUrl::fromLocalFile(dir.path() + QStringLiteral("/b/README")),
         QUrl::fromLocalFile(dir.path() + QStringLiteral("/c/folder"))});
    ASSERT_TRUE(archive.has_value());
    const QString path = archive->toLocalFile();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("Archive")));
    EXPECT_TRUE(QFileInfo(path).fileName().endsWith(QStringLiteral(".zip")));
    EXPECT_TRUE(QFileInfo(QFileInfo(path).path()).fileName().startsWith(QStringLiteral("archive")));
    const std::map<QString, QByteArray> expected = {
        {QStringLiteral("photo.jpg"), "first"},
        {QStringLiteral("photo-1.jpg"), "second"},
        {QStringLiteral("README"), "readme"},
        {QStringLiteral("folder/"), "/"},
        {QStringLiteral("folder/inner.txt"), "inner"},
        {QStringLiteral("folder/link"), "->/etc/hostname"},
    };
    EXPECT_EQ(zipEntries(path), expected);

    // Only the archive's own folder is new; the staging folder is gone.
    QStringList after = scratchEntries();
    after.removeOne(QFileInfo(QFileInfo(path).path()).fileName());
    EXPECT_EQ(after, before);

    // No sources, or none that exists, gives nullopt. The listing taken afterwards shows that
    // these calls leave no folder behind either.
    EXPECT_EQ(NSFileManager::createZipFolderArchive({}), std::nullopt);
    EXPECT_EQ(NSFileManager::createZipFolderArchive({QUrl::fromLocalFile(dir.path() + QStringLiteral("/missing"))}), std::nullopt);
    after = scratchEntries();
    after.removeOne(QFileInfo(QFileInfo(path).path()).fileName());
    EXPECT_EQ(after, before);
}

// Input that cannot give an archive calls the handler before createArchiveOfFolder returns, which
// is why the flag can be checked straight after the call. A folder with contents calls it later,
// once the event loop has run.
TEST(FileUtilities, FolderArchiveCompletesOnTheMainQueueOrAtOnceForNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.path() + QStringLiteral("/f/one.txt"), "1");
    writeFile(dir.path() + QStringLiteral("/f/.hidden"), "h");
    QDir().mkpath(dir.path() + QStringLiteral("/empty"));

    const QUrl cases[] = {
        QUrl::fromLocalFile(dir.path() + QStringLiteral("/empty/")),
        QUrl::fromLocalFile(dir.path() + QStringLiteral("/f/one.txt")),
        QUrl::fromLocalFile(dir.path() + QStringLiteral("/f")), // not written as a folder
        QUrl(QStringLiteral("https://example.org/f/")),
        QUrl::fromLocalFile(dir.path() + QStringLiteral("/gone/")),
    };
    for (const QUrl &url : cases) {
        bool called = false;
        NSFileManager::createArchiveOfFolder(url, [&](std::optional<QUrl> result) {
            called = true;
            EXPECT_EQ(result, std::nullopt);
        });
        EXPECT_TRUE(called) << url.toString().toStdString();
    }

    // The outer optional tells whether the handler has run, the inner one holds what it delivered.
    // It is still empty right after the call, which shows that the answer comes later.
    std::optional<std::optional<QUrl>> result;
    NSFileManager::createArchiveOfFolder(QUrl::fromLocalFile(dir.path() + QStringLiteral("/f/")),
                                         [&](std::optional<QUrl> url) { result = url; });
    EXPECT_FALSE(result.has_value());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    // Names are relative to the folder, with no entry for f itself, unlike the folder in the zip
    // of several items above. Hidden files are included.
    const std::map<QString, QByteArray> expected = {{QStringLiteral("one.txt"), "1"}, {QStringLiteral(".hidden"), "h"}};
    EXPECT_EQ(zipEntries((*result)->toLocalFile()), expected);
}

// The steps build on each other: each target is the old item of the next step, and the move uses
// up new.pdf, which makes it the missing source afterwards. The third argument chooses between
// copying, true, and moving, false.
TEST(FileUtilities, SafeReplacementRestoresTheOriginalWhenPlacingFails)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.path() + QStringLiteral("/report.pdf");
    const QString source = dir.path() + QStringLiteral("/new.pdf");
    // Sorted by name, so the result compares directly with a fixed list. A backup or partial copy
    // left under a visible name would appear as one entry too many.
    const auto names = [&] { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name); };

    // Nothing in the place yet; copying keeps the source.
    writeFile(source, "new");
    EXPECT_TRUE(NSFileManager::safelyReplaceURL(QUrl::fromLocalFile(target), QUrl::fromLocalFile(source), true, false));
    EXPECT_EQ(readFile(target), QByteArray("new"));
    EXPECT_EQ(readFile(source), QByteArray("new"));

    // Moving replaces and deletes the old item.
    writeFile(source, "newer");
    EXPECT_TRUE(NSFileManager::safelyReplaceURL(QUrl::fromLocalFile(target), QUrl::fromLocalFile(source), false, false));
    EXPECT_EQ(readFile(target), QByteArray("newer"));
    EXPECT_EQ(names(), QStringList{QStringLiteral("report.pdf")});

    // The source is missing: the old item is back under its own name.
    EXPECT_FALSE(NSFileManager::safelyReplaceURL(QUrl::fromLocalFile(target), QUrl::fromLocalFile(source), false, false));
    EXPECT_EQ(readFile(target), QByteArray("newer"));
    EXPECT_EQ(names(), QStringList{QStringLiteral("report.pdf")});

    // A copy that fails half-way (a pipe cannot be copied) leaves no partial
    // folder in the way of the restore.
    const QString folderTarget = dir.path() + QStringLiteral("/bundle");
    writeFile(folderTarget + QStringLiteral("/old.txt"), "old");
    writeFile(dir.path() + QStringLiteral("/src/a.txt"), "a");
    // A pipe makes the copy fail whoever runs the test; a file without read permission would not
    // stop root.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.path() + QStringLiteral("/src/pipe")).constData(), 0600), 0);
    EXPECT_FALSE(NSFileManager::safelyReplaceURL(QUrl::fromLocalFile(folderTarget),
                                                 QUrl::fromLocalFile(dir.path() + QStringLiteral("/src")), true, false));
    // The old file present and a.txt absent show together that the old folder came back whole and
    // was not mixed with the partial copy.
    EXPECT_EQ(readFile(folderTarget + QStringLiteral("/old.txt")), QByteArray("old"));
    EXPECT_FALSE(QFileInfo::exists(folderTarget + QStringLiteral("/a.txt")));
    // src is still there because a copy leaves its source in place, even when it fails.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("bundle"), QStringLiteral("report.pdf"), QStringLiteral("src")}));
}
