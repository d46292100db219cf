/*
 * Checks which entries of a working folder the clean-up functions delete and which they must leave
 * alone. A test hands check() a table of names, kinds and expected fates, together with a callback
 * that runs one removal; check() builds the folder, calls it and looks at each entry again. The
 * reset and the clean-up tests share the table for the partial folder, and the latter adds a file
 * that is kept only because resume data names it.
 */
#include "platform/transfer/ZEBTransferResumeData.h"
#include "platform/transfer/ZEBTransferSession.h"
#include "platform/transfer/ZEBTransferWorkingFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Links, folders and fifos get names that would fit, so that the kind of entry is tested apart
// from its name.
enum class Made { File, Link, Folder, Fifo };

struct Entry {
    const char *name;
    Made made;
    bool removed;
};

using Kind = ZEBTransferWorkingFiles::Kind;

// Lays out the entries in a fresh folder, runs `clean` on it, and checks
// what is left; a link's target (a file of the user's) must always survive.
void check(const std::vector<Entry> &entries, const std::function<void(const QString &)> &clean)
{
    QTemporaryDir root;
    const QDir folder(root.filePath(QStringLiteral("working")));
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    const QString users = root.filePath(QStringLiteral("users.bin"));
    // The link target lies outside the cleaned folder, so a removal that followed a link would
    // show up as its loss.
    QFile target(users);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("the user's own bytes");
    target.close();
    for (const Entry &e : entries) {
        const QString path = folder.filePath(QString::fromUtf8(e.name));
        switch (e.made) {
        case Made::File: {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << e.name;
            file.write("bytes");
            break;
        }
        case Made::Link:
            ASSERT_TRUE(QFile::link(users, path)) << e.name;
            break;
        case Made::Folder:
            ASSERT_TRUE(QDir().mkpath(path)) << e.name;
            break;
        case Made::Fifo:
            // The fifo is only created and never opened, since opening one can block until the
            // other end is opened.
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << e.name;
            break;
        }
    }
    clean(folder.path());
    for (const Entry &e : entries) {
        // lstat looks at the entry itself. A check that follows links would report on the target
        // instead of the link.
        struct stat info {};
        const bool there = ::lstat(QFile::encodeName(folder.filePath(QString::fromUtf8(e.name))).constData(), &info) == 0;
        EXPECT_EQ(there, !e.removed) << e.name;
    }
    EXPECT_TRUE(QFile::exists(users));
}

const char *const kPartial = "0f8fad5b-d9cb-469f-a165-70867728950e.part";
// Has the same form as kPartial, so only the record that names it can save it from the clean-up.
const char *const kKeptPartial = "7c9e6679-7425-40de-944b-e07fc1f90ae7.part";

// Everything a partial folder may hold: only a transfer's own partial files go.
const std::vector<Entry> kPartialFolder = {
    {kPartial, Made::File, true},
    {"1b4e28ba-2fa1-11d2-883f-0016d3cca427.part", Made::Link, false},
    {"6ba7b810-9dad-11d1-80b4-00c04fd430c8.part", Made::Folder, false},
    {"6ba7b811-9dad-11d1-80b4-00c04fd430c8.part", Made::Fifo, false},
    {"0F8FAD5B-D9CB-469F-A165-70867728950E.part", Made::File, false},
    {"notes.part", Made::File, false},
    {".0f8fad5b-d9cb-469f-a165-70867728950e.part", Made::File, false},
    {"0f8fad5b-d9cb-469f-a165-70867728950e.part.bak", Made::File, false},
    {"0f8fad5b-d9cb-469f-a165-70867728950e.partial", Made::File, false},
    {"{0f8fad5b-d9cb-469f-a165-70867728950e}.part", Made::File, false},
    {"REC-1.crvstmp", Made::File, false},
};

} // namespace

TEST(TransferWorkingFiles, OnlyTheTransfersOwnPartialFilesAreRemoved)
{
    SCOPED_TRACE("reset");
    check(kPartialFolder, [](const QString &folder) { ZEBTransferSession::removeAllPartialFiles(folder); });
}

TEST(TransferWorkingFiles, TheCleanUpKeepsWhatResumeDataNamesAndRemovesNothingElseOfOthers)
{
    std::vector<Entry> entries = kPartialFolder;
    entries.push_back({kKeptPartial, Made::File, false});
    check(entries, [](const QString &folder) {
        ZEBTransferSession::Configuration configuration;
        configuration.partialFolder = folder;
        ZEBTransferSession session(configuration);
        // Nothing is downloaded; the record only has to name the file. Its 5 bytes match the word
        // "bytes" that check() writes into each file.
        ZEBTransferResumeData record;
        record.url = QUrl(QStringLiteral("http://127.0.0.1:9/a.zip"));
        record.partialPath = QDir(folder).filePath(QString::fromLatin1(kKeptPartial));
        record.bytes = 5;
        record.etag = "\"v1\"";
        session.removeUnusedPartialFiles({record.encoded()});
    });
}

TEST(TransferWorkingFiles, OnlyResumeRecordsByTheirOwnNameAreRemoved)
{
    // 200 characters before the suffix are still accepted and 201 are not. With the 8 of
    // ".crvstmp" both names stay below the usual limit of 255, so the files can be created.
    const std::string longest(200, 'a');
    const std::string tooLong(201, 'a');
    // Entry keeps bare pointers, so these strings need names of their own and must live until
    // check() returns.
    const std::string longestName = longest + ".crvstmp";
    const std::string tooLongName = tooLong + ".crvstmp";
    const std::vector<Entry> entries = {
        {"REC-1.crvstmp", Made::File, true},
        {"6a09e667f3bcc908b2fb1366ea957d3e3adec17512775099da2f590b066d9c84.crvstmp", Made::File, true},
        {longestName.c_str(), Made::File, true},
        {tooLongName.c_str(), Made::File, false},
        {"REC-2.crvstmp", Made::Link, false},
        {"REC-3.crvstmp", Made::Folder, false},
        {"REC-4.crvstmp", Made::Fifo, false},
        {"my notes.crvstmp", Made::File, false},
        {".crvstmp", Made::File, false},
        {".REC-5.crvstmp", Made::File, false},
        {"REC-6.crvstmp.bak", Made::File, false},
        {"REC.7.crvstmp", Made::File, false},
        {kPartial, Made::File, false},
    };
    // The kind selects the name pattern: removing resume records must leave a partial file in the
    // same folder untouched.
    check(entries, [](const QString &folder) { ZEBTransferWorkingFiles::remove(Kind::ResumeRecord, folder); });
}
