#include "platform/cbor/ZEBCheckedCbor.h"

#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborMap>
#include <QDateTime>
#include <QFile>
#include <QUrl>
#include <QUuid>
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

// Qt makes dates, links, patterns and UUIDs of these tags and keeps what does
// not fit half-made (turning a link tag around an empty text into JSON
// crashes); the decoder takes a tag only around what it means, and each of
// the refused cases has a sound twin that passes.
TEST(CheckedCbor, TagsAreTakenOnlyAroundWhatTheyMean)
{
    const Case refused[] = {
        {"link around an empty text", QByteArray::fromHex("d82060")},
        {"link around a text that is no link", QByteArray::fromHex("d820623a2f")},
        {"link around a number", QByteArray::fromHex("d82001")},
        {"link around a map", QByteArray::fromHex("d820a0")},
        {"link around another tag", QByteArray::fromHex("d820d8206161")},
        {"link inside a map", QByteArray::fromHex("a16161d82060")},
        {"text date that does not parse", QByteArray::fromHex("c0616b")},
        {"text date around a number", QByteArray::fromHex("c001")},
        {"epoch date around a text", QByteArray::fromHex("c16131")},
        {"epoch date of infinity", QByteArray::fromHex("c1fb7ff0000000000000")},
        {"epoch date of NaN", QByteArray::fromHex("c1f97e00")},
        {"epoch date past what milliseconds hold", QByteArray::fromHex("c11b7fffffffffffffff")},
        {"UUID of one byte", QByteArray::fromHex("d8254101")},
        {"UUID around a text", QByteArray::fromHex("d8256161")},
        {"pattern that does not compile", QByteArray::fromHex("d8236128")},
        {"pattern around a number", QByteArray::fromHex("d82301")},
        {"base64 that is not", QByteArray::fromHex("d82262212a")},
        {"big number around a text", QByteArray::fromHex("c26161")},
    };
    for (const Case &c : refused) {
        QString why;
        EXPECT_FALSE(ZEBCheckedCbor::decode(c.bytes, &why).has_value()) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
        // A reader that keeps the rest of a list sees that one value as
        // undefined; a tag around a container or another tag is still refused.
        const QByteArray inList = QByteArray::fromHex("8301") + c.bytes + QByteArray::fromHex("02");
        const std::optional<QCborValue> decoded =
            ZEBCheckedCbor::decode(inList, nullptr, ZEBCheckedCbor::kDefaultMaxNesting, ZEBCheckedCbor::Misfit::Undefined);
        const std::string name = c.name;
        if (name == "link around a map" || name == "link around another tag") {
            EXPECT_FALSE(decoded.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(decoded.has_value()) << c.name;
        const QCborArray list = decoded->toArray();
        ASSERT_EQ(list.size(), 3) << c.name;
        EXPECT_EQ(list.at(0), QCborValue(1)) << c.name;
        EXPECT_EQ(list.at(2), QCborValue(2)) << c.name;
        if (name == "link inside a map")
            EXPECT_TRUE(list.at(1).toMap().value(QStringLiteral("a")).isUndefined());
        else
            EXPECT_TRUE(list.at(1).isUndefined()) << c.name;
    }
    const Case taken[] = {
        {"link", QCborValue(QUrl(QStringLiteral("https://a.example/x"))).toCbor()},
        {"link in chunks", QByteArray::fromHex("d8207f") + QCborValue(QStringLiteral("https")).toCbor()
                               + QCborValue(QStringLiteral("://a.example/x")).toCbor() + QByteArray::fromHex("ff")},
        {"text date", QCborValue(QDateTime::fromMSecsSinceEpoch(1600000000123, Qt::UTC)).toCbor()},
        {"epoch date before 1970", QByteArray::fromHex("c13903e7")},
        {"epoch date as a double", QByteArray::fromHex("c1fb41d7d78400000000")},
        {"UUID", QCborValue(QUuid::createUuid()).toCbor()},
        {"pattern", QByteArray::fromHex("d823625e61")},
        {"empty pattern", QByteArray::fromHex("d82360")},
        {"base64", QByteArray::fromHex("d82264595746" "68")},
        {"big number", QByteArray::fromHex("c249010000000000000000")},
        {"a tag of no fixed meaning", QByteArray::fromHex("d9d9f7a0")},
    };
    for (const Case &c : taken) {
        QString why;
        EXPECT_TRUE(ZEBCheckedCbor::decode(c.bytes, &why).has_value()) << c.name << ": " << why.toStdString();
    }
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
