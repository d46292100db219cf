/*
 * Checks the SHA-256, SHA-512 and MD5 helpers on byte blocks and the first and last of them on
 * open file descriptors. Blocks are compared with fixed hex texts, and the descriptor tests then
 * take the block digest as their reference. A descriptor is digested from its current position to
 * the end of its data and stays open, so each test rewinds and closes it itself. A read error
 * gives an empty text.
 */
#include "libraries/base/ZEBDigests.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "ZEBBaseTestPrinting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

TEST(Digests, PublishedTestVectors)
{
    const QByteArray abc("abc");
    // These 56 bytes leave no room in a 64-byte block for the padding byte and the 8-byte length,
    // so SHA-256 has to process a second block.
    const QByteArray twoBlocks("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
    EXPECT_EQ(Data::sha256HexFrom(abc), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(Data::sha256HexFrom(QByteArray()),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(Data::sha256HexFrom(twoBlocks),
              QStringLiteral("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"));
    EXPECT_EQ(Data::sha512HexFrom(abc),
              QStringLiteral("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                             "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"));
    EXPECT_EQ(Data::sha512HexFrom(QByteArray()),
              QStringLiteral("cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                             "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"));
    const struct
    {
        const char *input;
        const char *md5;
    } rfc1321[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : rfc1321)
        EXPECT_EQ(Data::md5HexFrom(QByteArray(c.input)), QLatin1String(c.md5)) << c.input;
}

TEST(Digests, FilesMatchTheBlockDigestAcrossChunkBoundaries)
{
    QTemporaryDir dir;
    // Sizes just below, at and just above 1048576 bytes, and three times that plus 5, would expose
    // a chunk that is lost, repeated or digested beyond the bytes read into it.
    for (qsizetype size : {qsizetype(0), qsizetype(1048575), qsizetype(1048576), qsizetype(1048577), qsizetype(3 * 1048576 + 5)}) {
        QByteArray bytes(size, Qt::Uninitialized);
        // i * 131 alone repeats every 256 bytes and would make all chunks of 1048576 bytes equal.
        // Adding i / 1000 makes them differ, so swapped chunks change the digest.
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i * 131 + i / 1000) & 0xff);
        const QString path = dir.path() + QStringLiteral("/f%1").arg(size);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Flushes Qt's buffer; the descriptor opened next could otherwise see a shorter file.
        file.close();

        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(Data::sha256HexFrom(fd), Data::sha256HexFrom(bytes)) << size;
        // The handle now stands at the end: a second call digests no bytes.
        EXPECT_EQ(Data::sha256HexFrom(fd), Data::sha256HexFrom(QByteArray())) << size;
        ::lseek(fd, 0, SEEK_SET);
        EXPECT_EQ(Data::md5HexFrom(fd), Data::md5HexFrom(bytes)) << size;
        // Not rewound to the start first: the digest covers what follows the position.
        if (size > 10) {
            ::lseek(fd, 10, SEEK_SET);
            EXPECT_EQ(Data::sha256HexFrom(fd), Data::sha256HexFrom(bytes.mid(10))) << size;
        }
        ::close(fd);
    }
}

// A read from a pipe returns what is there, which may be less than asked for. The digest has to go
// on until read gives 0, and that happens once the writer has closed its end.
TEST(Digests, ShortReadsFromAPipeDoNotEndTheDigest)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const QByteArray part1(70000, 'a');
    const QByteArray part2(5000, 'b');
    // Nobody reads yet, so this part has to fit into the pipe's buffer, 65536 bytes by default on
    // Linux. All 75000 bytes would block here, hence the thread for the rest.
    ASSERT_EQ(::write(fds[1], part1.constData(), 60000), 60000);
    // The rest arrives while the digest is reading.
    std::thread writer([&] {
        ASSERT_EQ(::write(fds[1], part1.constData() + 60000, 10000), 10000);
        ASSERT_EQ(::write(fds[1], part2.constData(), part2.size()), part2.size());
        ::close(fds[1]);
    });
    EXPECT_EQ(Data::sha256HexFrom(fds[0]), Data::sha256HexFrom(part1 + part2));
    // The thread uses fds, part1 and part2 by reference, so it has to end before they do.
    writer.join();
    ::close(fds[0]);
}

// Reading fails on a write-only handle, on -1 and on a directory. The empty text differs from the
// digest of zero bytes, so a caller can tell a failure from an empty file.
TEST(Digests, AReadErrorGivesTheEmptyText)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path() + QStringLiteral("/w"));
    const int writeOnly = ::open(path.constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(writeOnly, 0);
    ASSERT_EQ(::write(writeOnly, "data", 4), 4);
    EXPECT_EQ(Data::sha256HexFrom(writeOnly), QString());
    EXPECT_EQ(Data::md5HexFrom(writeOnly), QString());
    ::close(writeOnly);
    EXPECT_EQ(Data::sha256HexFrom(-1), QString());

    // A directory opens but cannot be read.
    const int folder = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(Data::sha256HexFrom(folder), QString());
    ::close(folder);
}
