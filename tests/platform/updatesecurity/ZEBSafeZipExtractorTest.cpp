/*
 * Builds small ZIP archives in memory, writes them to a temporary folder and checks what the
 * extractor leaves on disk. A sound archive must give the exact files, links and permissions,
 * while a refused one must leave the surroundings as they were. For that the fixture lists the
 * whole temporary folder, not just the unzip folder, so a stray file one level up is noticed too.
 * The extractor creates the unzip folder itself, so its existence after a failure is a leftover.
 * The last test checks the rule for link targets on text alone, without a disk.
 */
#include "platform/updatesecurity/ZEBSafeZipExtractor.h"

#include "ZEBTestZipWriter.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Failure = ZEBSafeZipExtractor::Failure;
constexpr std::nullopt_t Extracted = std::nullopt;

// How an extraction failed, none when it did not; the reason is never empty.
std::optional<Failure> failureOf(const ZEBSafeZipExtractor::Result &result)
{
    if (result.ok())
        return std::nullopt;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns one.
    EXPECT_FALSE(result.reason().isEmpty());
    return result.code();
}

class SafeZipExtractorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The working folder sits one level below the temporary folder, so
        // anything written beside it or above it shows up in the listing.
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("work")));
        m_work = m_dir.filePath(QStringLiteral("work"));
        m_unzip = m_work + QStringLiteral("/unzip");
    }

    QString writeZip(const QByteArray &bytes)
    {
        // All archives of a test share this path, so a later one replaces the earlier one, and
        // listings show a single dl.zip. Truncating keeps no tail of a longer predecessor, and the
        // file is closed on return, before the extractor opens it.
        const QString path = m_work + QStringLiteral("/dl.zip");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    QStringList everythingUnder(const QString &root) const
    {
        QStringList found;
        // Hidden and System bring in dot files, dangling links, sockets and devices, which a plain
        // listing would pass over. Links are listed but not followed, so a link that leads out of
        // the folder cannot pull foreign files into the result.
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(root).relativeFilePath(it.next());
        // The iterator promises no order, and callers compare whole lists.
        found.sort();
        return found;
    }

    QTemporaryDir m_dir;
    QString m_work;
    QString m_unzip;
};

// Unix mode words in octal: the digits in front give the kind of entry, the last three its
// permissions.
const quint32 kFile = 0100644;
const quint32 kTool = 0100755;
const quint32 kFolder = 040755;
const quint32 kLink = 0120777;

TEST_F(SafeZipExtractorTest, UnpacksABundleIntoAPrivateFolder)
{
    // The Resources link sits in Corvane.app/Contents, so its one parent step leads to Corvane.app
    // and the target stays in the bundle. A parent step as such is therefore no ground for
    // refusal.
    const QString zip = writeZip(zebTestZip({
        {"Corvane.app/", {}, kFolder},
        {"Corvane.app/Contents/", {}, kFolder},
        {"Corvane.app/Contents/Info.plist", "<plist/>", kFile},
        {"Corvane.app/Contents/MacOS/", {}, kFolder},
        {"Corvane.app/Contents/MacOS/Corvane", "#!/bin/sh\n", 0104777}, // set-user-ID, world-writable
        {"Corvane.app/Contents/Frameworks/", {}, kFolder},
        {"Corvane.app/Contents/Frameworks/libcore.so.1", "elf", kFile},
        {"Corvane.app/Contents/Frameworks/libcore.so", "libcore.so.1", kLink},
        {"Corvane.app/Contents/Resources", "../Contents/Frameworks", kLink},
    }));
    // A stale folder from an earlier attempt is replaced, not merged.
    ASSERT_TRUE(QDir(m_unzip).mkpath(QStringLiteral("stale")));

    ASSERT_EQ(failureOf(ZEBSafeZipExtractor::extract(zip, m_unzip)), Extracted);

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(m_unzip).constData(), &info), 0);
    // The mask drops the file type bits, which stat returns in the same word as the permissions.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_FALSE(QFileInfo::exists(m_unzip + QStringLiteral("/stale")));

    const QString tool = m_unzip + QStringLiteral("/Corvane.app/Contents/MacOS/Corvane");
    ASSERT_EQ(::stat(QFile::encodeName(tool).constData(), &info), 0);
    // The archive asked for 04777; without the set-user-ID bit and the write bits for group and
    // others, 0755 remains.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    QFile plist(m_unzip + QStringLiteral("/Corvane.app/Contents/Info.plist"));
    ASSERT_TRUE(plist.open(QIODevice::ReadOnly));
    EXPECT_EQ(plist.readAll(), QByteArray("<plist/>"));
    EXPECT_EQ(QFileInfo(m_unzip + QStringLiteral("/Corvane.app/Contents/Frameworks/libcore.so")).symLinkTarget(),
              QFileInfo(m_unzip + QStringLiteral("/Corvane.app/Contents/Frameworks/libcore.so.1")).canonicalFilePath());
}

TEST_F(SafeZipExtractorTest, HostileArchivesAreRefusedAndLeaveNothingBehind)
{
    // Stands ahead of the bad entry in some cases. The refusal covers the whole archive, so this
    // sound file may not stay behind either.
    const QByteArray goodFirst = "Corvane.app/Contents/Info.plist";
    // Beside the unzip folder, in this case's own folder.
    const QString absoluteEscape = m_dir.path() + QStringLiteral("/absolute-escape");
    struct Case
    {
        const char *label;
        QList<ZEBTestZipEntry> entries;
    };
    // Counted from the unzip folder, Corvane.app/../../x goes down one and up two, which ends at
    // work/x. The link target Contents/../../.. starts in Corvane.app and also ends in work. In
    // the case with the link named out, the file x would land directly in the unzip folder instead
    // of below Corvane.app.
    const QList<Case> cases = {
        {"parent component", {{goodFirst, "x", kFile}, {"../x", "escaped", kFile}}},
        {"parent inside the name", {{"Corvane.app/../../x", "escaped", kFile}}},
        {"absolute name", {{QFile::encodeName(absoluteEscape), "escaped", kFile}}},
        {"link to the parent of the parent", {{"Corvane.app/up", "../..", kLink}}},
        {"link to /etc", {{"Corvane.app/etc", "/etc", kLink}}},
        {"link stepping out after a component", {{"Corvane.app/a", "Contents/../../..", kLink}}},
        {"file written through a link", {{"Corvane.app/out", "..", kLink}, {"Corvane.app/out/x", "escaped", kFile}}},
        {"character device", {{goodFirst, "x", kFile}, {"Corvane.app/dev", {}, 020644}}},
        {"block device", {{"Corvane.app/blk", {}, 060644}}},
        {"socket", {{"Corvane.app/sock", {}, 0140644}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString zip = writeZip(zebTestZip(c.entries));
        EXPECT_EQ(failureOf(ZEBSafeZipExtractor::extract(zip, m_unzip)), Failure::Refused);
        EXPECT_FALSE(QFileInfo::exists(m_unzip));
        EXPECT_EQ(everythingUnder(m_dir.path()), QStringList({QStringLiteral("work"), QStringLiteral("work/dl.zip")}));
        EXPECT_FALSE(QFileInfo::exists(absoluteEscape));
    }
}

// An archive may unpack to so many bytes and so many entries; one beyond
// either is refused whole, counted over all its entries, and leaves nothing.
TEST_F(SafeZipExtractorTest, ArchivesBeyondTheSizeOrEntryLimitAreRefusedWhole)
{
    // The folder entry counts as well, so the archive holds count + 1 entries.
    const auto files = [](int count, int bytes) {
        QList<ZEBTestZipEntry> entries{{"Corvane.app/", {}, kFolder}};
        for (int i = 0; i < count; ++i)
            entries.append({"Corvane.app/f" + QByteArray::number(i), QByteArray(bytes, 'z'), kFile});
        return entries;
    };
    const ZEBSafeZipExtractor::Limits small{1000, 5};
    // With 1000 bytes and 5 entries allowed, files(4, 250) meets both limits exactly. files(5, 0)
    // has 6 entries and no bytes at all, so the entry limit alone refuses it. files(3, 400) holds
    // 1200 bytes although no single file passes 1000, which shows that sizes are added up. The
    // last case has 10001 entries against the default limits.
    const struct {
        const char *label;
        QList<ZEBTestZipEntry> entries;
        ZEBSafeZipExtractor::Limits limits;
        std::optional<Failure> outcome;
    } cases[] = {
        {"at both limits", files(4, 250), small, Extracted},
        {"one entry more", files(5, 0), small, Failure::Refused},
        {"one byte more in one file", files(1, 1001), small, Failure::Refused},
        {"more bytes over several files", files(3, 400), small, Failure::Refused},
        {"more entries than an update ever holds", files(10000, 0), ZEBSafeZipExtractor::Limits(), Failure::Refused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const QString zip = writeZip(zebTestZip(c.entries));
        EXPECT_EQ(failureOf(ZEBSafeZipExtractor::extract(zip, m_unzip, c.limits)), c.outcome);
        // An unpacked archive has to be counted and cleared here, because the listing below
        // expects the same untouched folder after each case, successful or not.
        if (c.outcome == Extracted) {
            EXPECT_EQ(everythingUnder(m_unzip).size(), c.entries.size());
            QDir(m_unzip).removeRecursively();
        }
        EXPECT_EQ(everythingUnder(m_dir.path()), QStringList({QStringLiteral("work"), QStringLiteral("work/dl.zip")}));
    }
}

TEST_F(SafeZipExtractorTest, FifoAndDeviceEntriesRefuseTheArchive)
{
    // libarchive would hand these over as ordinary files; the archive's own
    // directory still names their type, and that type refuses it.
    for (const quint32 mode : {014777u, 020644u, 060644u, 0140644u}) {
        // The ordinary file in front makes sure that one entry of a special kind is enough to
        // refuse an otherwise sound archive.
        const QString zip = writeZip(zebTestZip({{"Corvane.app/Contents/Info.json", "{}", kFile},
                                                 {"Corvane.app/special", {}, mode}}));
        EXPECT_EQ(failureOf(ZEBSafeZipExtractor::extract(zip, m_unzip)), Failure::Refused) << Qt::oct << mode;
        EXPECT_FALSE(QFileInfo::exists(m_unzip));
    }
}

TEST_F(SafeZipExtractorTest, DamagedOrMissingArchives)
{
    const QByteArray whole = zebTestZip({{"Corvane.app/Contents/Info.plist", QByteArray(4096, 'p'), kFile},
                                         {"Corvane.app/Contents/MacOS/Corvane", QByteArray(4096, 'e'), kTool}});
    // Cut inside the second entry's data: the central directory is gone too.
    const std::optional<Failure> truncated =
        failureOf(ZEBSafeZipExtractor::extract(writeZip(whole.left(4096 + 200)), m_unzip));
    // Which failure is reported for a cut archive is left open; it must fail and clean up.
    EXPECT_NE(truncated, Extracted);
    EXPECT_FALSE(QFileInfo::exists(m_unzip));

    EXPECT_EQ(failureOf(ZEBSafeZipExtractor::extract(m_work + QStringLiteral("/missing.zip"), m_unzip)),
              Failure::CannotOpen);
    EXPECT_EQ(failureOf(ZEBSafeZipExtractor::extract(writeZip("this is not a zip at all"), m_unzip)), Failure::CannotOpen);
    EXPECT_FALSE(QFileInfo::exists(m_unzip));
}

TEST(SafeZipExtractorLinks, OnlyLeadingParentStepsThatStayInside)
{
    struct Case
    {
        const char *entry;
        const char *target;
        bool inside;
    };
    // The target is followed from the folder that holds the link. From a/b two parent steps reach
    // the root and are still inside, a third leaves it; a link at the root has no step to spare.
    // c/../d would end at a/d by its text, but c may itself be a link, and then the parent step
    // leads somewhere else, so parent steps after a name are refused. Absolute and empty targets
    // are refused too.
    const Case cases[] = {
        {"a/b/link", "../c", true},
        {"a/b/link", "../../c", true},
        {"a/b/link", "../../../c", false},
        {"link", "c/d", true},
        {"link", "./c", true},
        {"link", "..", false},
        {"a/link", "c/../d", false},
        {"a/link", "/a/c", false},
        {"a/link", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " -> " + c.target);
        EXPECT_EQ(ZEBSafeZipExtractor::linkStaysInside(QString::fromUtf8(c.entry), QString::fromUtf8(c.target)),
                  c.inside);
    }
}

} // namespace
