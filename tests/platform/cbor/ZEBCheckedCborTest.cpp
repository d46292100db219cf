#include "platform/cbor/ZEBCheckedCbor.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

struct Case {
    const char *name;
    QByteArray bytes;
};

QByteArray nested(int depth)
{
    return QByteArray(depth, '\x81') + QByteArray(1, '\x00');
}

} // namespace

// Qt's parser alone hands back a value of the claimed type holding garbage for
// each of these (using it crashes); every one must come back as nothing.
TEST(CheckedCbor, DamagedBytesGiveNothingAndSayWhy)
{
    const Case cases[] = {
        {"nothing", QByteArray()},
        {"byte string cut short", QByteArray::fromHex("4301")},
        {"byte string without its byte", QByteArray::fromHex("41")},
        {"text cut short", QByteArray::fromHex("6301")},
        {"chunked bytes without their end", QByteArray::fromHex("5f4101")},
        {"chunked text without its end", QByteArray::fromHex("7f6161")},
        {"map key without its value", QByteArray::fromHex("a100")},
        {"a length past the end", QByteArray::fromHex("5bffffffffffffffff00")},
        {"invalid UTF-8", QByteArray::fromHex("62c328")},
        {"bytes after the item", QByteArray::fromHex("a0a0")},
        {"a break with nothing open", QByteArray::fromHex("ff")},
        {"nested too deeply", nested(ZEBCheckedCbor::kDefaultMaxNesting + 1)},
    };
    for (const Case &c : cases) {
        QString why;
        EXPECT_FALSE(ZEBCheckedCbor::decode(c.bytes, &why).has_value()) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
        EXPECT_FALSE(ZEBCheckedCbor::decodeMap(c.bytes).has_value()) << c.name;
        EXPECT_FALSE(ZEBCheckedCbor::decodeArray(c.bytes).has_value()) << c.name;
    }
}

TEST(CheckedCbor, SoundBytesGiveTheirValueAndTheExpectedContainer)
{
    QCborMap map;
    map.insert(QStringLiteral("k"), QCborArray{1, QStringLiteral("ü"), QByteArray("\0\1", 2)});
    const QByteArray mapBytes = QCborValue(map).toCbor();
    const std::optional<QCborMap> decoded = ZEBCheckedCbor::decodeMap(mapBytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, map);
    EXPECT_FALSE(ZEBCheckedCbor::decodeArray(mapBytes).has_value());

    EXPECT_EQ(ZEBCheckedCbor::decode(QByteArray::fromHex("c11a5f5e1000"))->toDateTime().toSecsSinceEpoch(), 1600000000);
    EXPECT_TRUE(ZEBCheckedCbor::decode(nested(ZEBCheckedCbor::kDefaultMaxNesting)).has_value());
    EXPECT_EQ(ZEBCheckedCbor::decodeArray(QByteArray::fromHex("9f0102ff"))->size(), 2);
}

TEST(CheckedCbor, FilesAreReadWholeAndOnlyWithinTheirBound)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    QString why;
    EXPECT_FALSE(ZEBCheckedCbor::readFile(folder.filePath(QStringLiteral("missing")), 100, &why).has_value());
    EXPECT_TRUE(why.isEmpty()) << "a missing file is no damage";

    EXPECT_FALSE(ZEBCheckedCbor::readFile(write(QStringLiteral("cut"), QByteArray::fromHex("4301")), 100, &why));
    EXPECT_FALSE(why.isEmpty());

    const QByteArray sound = QCborValue(QCborArray{QStringLiteral("a"), QStringLiteral("b")}).toCbor();
    const QString path = write(QStringLiteral("sound"), sound);
    EXPECT_EQ(ZEBCheckedCbor::readFile(path, sound.size(), &why)->toArray().size(), 2);
    EXPECT_FALSE(ZEBCheckedCbor::readFile(path, sound.size() - 1, &why).has_value());
    EXPECT_FALSE(why.isEmpty());
}
