/*
 * Checks that the record needed to resume a transfer survives a full disk. Each test mounts a
 * small tmpfs, fills it with real writes until one falls short, and then tries to save a record
 * there. One expects the older record to stay intact, the other expects room to be made by
 * shortening the partial file. Without the right to mount, both are skipped.
 */
#include "platform/transfer/ZEBTransferResumeData.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// An unreadable file gives an empty array, which matches none of the records expected here.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A record written on a file system with no room left fails, and the record
// before it stays whole: resuming depends on it.
TEST(ResumeRecord, AWriteThatFindsNoRoomFailsAndKeepsTheRecordBefore)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/small");
    QDir().mkpath(folder);
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "a small file system to fill needs the right to mount one (mount: " << std::strerror(errno) << ")";
    // Declared after the temporary directory, so it runs first: the file system must be gone
    // before the directory under it is removed.
    auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });

    const QString record = folder + QStringLiteral("/R1.crvstmp");
    ASSERT_TRUE(ZEBTransferResumeData::writeAtomically("the record before", record));
    // The record must not be readable by the group or by others.
    EXPECT_EQ(QFile(record).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    {
        QFile fill(folder + QStringLiteral("/fill"));
        // Unbuffered, so that a lack of room shows in the write itself and ends the loop.
        ASSERT_TRUE(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size()) {
        }
    }
    EXPECT_FALSE(ZEBTransferResumeData::writeAtomically(QByteArray(600, 'n'), record));
    EXPECT_EQ(contents(record), "the record before");
    // Hidden files are listed too, so a leftover scratch file with a leading dot would be noticed.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), (QStringList{"R1.crvstmp", "fill"}))
        << "no scratch file is left behind";

    // Giving the room back shows that the failure came from the full disk alone and did not spoil
    // later writes.
    QFile::remove(folder + QStringLiteral("/fill"));
    ASSERT_TRUE(ZEBTransferResumeData::writeAtomically("the record after", record));
    EXPECT_EQ(contents(record), "the record after");
}

// A transfer that filled the disk leaves no room for its record: the end of
// its partial file is given back so that the record of the rest fits.
TEST(ResumeRecord, ARecordWithNoRoomLeftTakesItsRoomFromTheEndOfThePartialFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + QStringLiteral("/small");
    QDir().mkpath(folder);
    // Three times the room a record takes, so the partial file is longer than the piece to be cut
    // from it and some of it remains.
    const qint64 size = 3 * ZEBTransferResumeData::roomForRecord;
    const QByteArray options = "size=" + QByteArray::number(size) + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
        GTEST_SKIP() << "a small file system to fill needs the right to mount one (mount: " << std::strerror(errno) << ")";
    auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });

    // The partial file takes all the room there is.
    ZEBTransferResumeData record;
    record.url = QUrl(QStringLiteral("https://example.org/big.iso"));
    record.partialPath = folder + QStringLiteral("/0b6c.part");
    record.etag = "\"v1\"";
    {
        QFile partial(record.partialPath);
        ASSERT_TRUE(partial.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'p');
        // Counts whole blocks only; the short or failed write that ends the loop adds nothing.
        while (partial.write(block) == block.size())
            record.bytes += block.size();
    }
    ASSERT_GT(record.bytes, ZEBTransferResumeData::roomForRecord);
    const QString path = folder + QStringLiteral("/R2.crvstmp");
    ASSERT_FALSE(ZEBTransferResumeData::writeAtomically(record.encoded(), path)) << "the file system is full";

    // The record passed in still carries the old byte count. The count has to be lowered by the
    // same amount as the file, since a record claiming more than the file holds would leave a gap
    // on resuming.
    ASSERT_TRUE(ZEBTransferResumeData::writeMakingRoom(record.encoded(), path, folder));
    const auto written = ZEBTransferResumeData::decode(contents(path), folder);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->bytes, record.bytes - ZEBTransferResumeData::roomForRecord);
    // File and record must agree on where the rest begins.
    EXPECT_EQ(QFileInfo(record.partialPath).size(), written->bytes);
    EXPECT_EQ(written->etag, record.etag);
}
