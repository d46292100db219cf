/*
 * Checks a save that puts a new entry in the place of whatever stands at the chosen name, instead
 * of opening the old entry and writing into it. The first test varies what stands there and the
 * second makes the save fail. Both list the whole folder afterwards, so a scratch file left behind
 * would show, and entry types are read without following links.
 */
#include "platform/files/ZEBFileReplacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from one that is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    // lstat describes the entry itself. With stat, a link to a regular file would pass for a
    // regular file, and the test could not tell that the link is gone. An entry that cannot be
    // examined gives 0, which matches no file type.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

QStringList entries(const QString &folder)
{
    // Hidden and System are both needed: QDir otherwise passes over dot files, and on Unix also
    // over FIFOs and dangling links, so a leftover could go unseen.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Whatever stands at the chosen name is replaced as an entry: the bytes land
// in the chosen folder under the chosen name, what a link leads to is never
// touched, and a FIFO is replaced without anyone waiting for a reader.
TEST(FileReplacement, ReplacesWhatStandsAtTheNameAndNeverWritesThroughIt)
{
    enum class Standing { Nothing, File, LinkToFile, DanglingLink, Fifo };
    const Standing cases[] = {Standing::Nothing, Standing::File, Standing::LinkToFile, Standing::DanglingLink,
                              Standing::Fifo};
    const QByteArray mine = "the user's own bytes";
    const QByteArray saved = "what the save wrote";
    for (const Standing standing : cases) {
        SCOPED_TRACE(int(standing));
        // Links lead into the second folder, so that bytes written through one would show up
        // there.
        QTemporaryDir chosen, elsewhere;
        ASSERT_TRUE(chosen.isValid() && elsewhere.isValid());
        const QString target = chosen.filePath(QStringLiteral("Saved.zebcvac"));
        const QString linkedTo = elsewhere.filePath(QStringLiteral("notes.txt"));
        const QString danglingTo = elsewhere.filePath(QStringLiteral("made through a link"));
        switch (standing) {
        case Standing::Nothing:
            break;
        case Standing::File:
            ASSERT_TRUE(put(target, mine));
            // A new file would not get this mode under the common umask 022, so finding it after
            // the save shows that it was carried over.
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
            break;
        case Standing::LinkToFile:
            ASSERT_TRUE(put(linkedTo, mine));
            ASSERT_TRUE(QFile::link(linkedTo, target));
            break;
        case Standing::DanglingLink:
            // Nothing exists at the far end. Writing through the link would create a file there,
            // and the listing of the second folder below would no longer be empty.
            ASSERT_TRUE(QFile::link(danglingTo, target));
            break;
        case Standing::Fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
            break;
        }

        QString error;
        ASSERT_TRUE(ZEBFileReplacement::write(target, saved, &error)) << error.toStdString();
        EXPECT_TRUE(S_ISREG(modeOf(target))) << "a regular file stands at the name";
        EXPECT_EQ(contentsOf(target), saved);
        EXPECT_EQ(entries(chosen.path()), QStringList{QStringLiteral("Saved.zebcvac")}) << "no scratch file is left";
        if (standing == Standing::File) {
            // st_mode also holds the file type, so the permission bits are masked out before they
            // are compared.
            EXPECT_EQ(modeOf(target) & 0777, 0640u) << "a replaced file keeps its permissions";
        }
        EXPECT_EQ(entries(elsewhere.path()), standing == Standing::LinkToFile ? QStringList{QStringLiteral("notes.txt")}
                                                                              : QStringList{});
        if (standing == Standing::LinkToFile) {
            EXPECT_EQ(contentsOf(linkedTo), mine);
        }
    }
}

// A save that cannot happen says why and leaves the folder as it found it:
// the old file byte for byte, and no scratch file beside it.
TEST(FileReplacement, AFailedSaveLeavesTheOldEntryAndNoScratchFile)
{
    QTemporaryDir chosen;
    ASSERT_TRUE(chosen.isValid());
    QString error;
    // The parent folder does not exist, and the save has to fail rather than create it.
    EXPECT_FALSE(ZEBFileReplacement::write(chosen.filePath(QStringLiteral("missing/Saved.zebcvac")), "x", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(ZEBFileReplacement::write(chosen.path() + QStringLiteral("/"), "x", &error)) << "no file name";

    // A folder at the name is not replaced by a file.
    const QString folder = chosen.filePath(QStringLiteral("Folder.zebcvac"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inside")));
    // Emptied first, or the text of the earlier failure would satisfy the check below.
    error.clear();
    EXPECT_FALSE(ZEBFileReplacement::write(folder, "x", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("inside")});
    EXPECT_EQ(entries(chosen.path()), QStringList{QStringLiteral("Folder.zebcvac")});

    // Skipping returns from the test at this point, so root still goes through the checks above.
    if (::geteuid() == 0)
        GTEST_SKIP() << "a read-only folder does not stop root";
    const QString kept = chosen.filePath(QStringLiteral("Kept.zebcvac"));
    ASSERT_TRUE(put(kept, "old"));
    // Replacing an entry needs write permission on the folder, not on the file. With 0500 the
    // folder can be read but no entry can be added or renamed in it, although the old file itself
    // stays writable. The mode goes back to 0700 right after the save, since the temporary folder
    // could not be emptied otherwise.
    ASSERT_EQ(::chmod(QFile::encodeName(chosen.path()).constData(), 0500), 0);
    error.clear();
    EXPECT_FALSE(ZEBFileReplacement::write(kept, "new", &error));
    ::chmod(QFile::encodeName(chosen.path()).constData(), 0700);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(contentsOf(kept), QByteArray("old"));
    EXPECT_EQ(entries(chosen.path()), (QStringList{QStringLiteral("Folder.zebcvac"), QStringLiteral("Kept.zebcvac")}));
}
