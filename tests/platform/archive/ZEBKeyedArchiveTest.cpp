#include "ZEBArchiveTestClasses.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QPoint>

#include <gtest/gtest.h>

#include <limits>

namespace {

namespace C = ZEBArchiveClasses;

const QSet<QString> kRecordSet{QStringLiteral("ZEBTestRecord"), C::String, C::Date, C::Number};
const QSet<QString> kPlainSet{C::String, C::Number, C::Date, C::URL, C::Data, C::Array, C::Dictionary};

QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

QByteArray archiveWithRoot(const QCborValue &root)
{
    QCborMap archive;
    archive.insert(QStringLiteral("$archiver"), QStringLiteral("ZEBKeyedArchiver"));
    archive.insert(QStringLiteral("$version"), 1);
    archive.insert(QStringLiteral("root"), root);
    return QCborValue(archive).toCbor();
}

QCborMap object(const char *className)
{
    QCborMap map;
    map.insert(QStringLiteral("$class"), QString::fromLatin1(className));
    return map;
}

std::shared_ptr<ZEBTestEverything> fullObject()
{
    auto e = std::make_shared<ZEBTestEverything>();
    e->name = QStringLiteral("Grüße 📦");
    e->created = utc("2024-03-05T06:07:08.123Z");
    e->flag = true;
    e->count = std::numeric_limits<qint64>::min();
    e->ratio = -0.125;
    e->link = QUrl(QStringLiteral("https://example.org/a b/ü?q=1&r=%2F#frag"));
    e->blob = QByteArray("\x00\xff\x01zz", 5);
    e->tags = {QStringLiteral("x"), QString(), QStringLiteral("ÿ")};
    auto child = std::make_shared<ZEBTestRecord>();
    child->name = QStringLiteral("child");
    child->created = utc("4001-01-01T00:00:00Z");
    e->child = child;
    auto second = std::make_shared<ZEBTestEverything>();
    second->count = std::numeric_limits<qint64>::max();
    e->children = {child, second};
    e->extra = QVariantMap{{QStringLiteral("n"), 7},
                           {QStringLiteral("list"), QVariantList{QStringLiteral("s"), 1.5, false}},
                           {QStringLiteral("when"), utc("1969-12-31T23:59:59.999Z")}};
    return e;
}

const QSet<QString> kEverythingSet{QStringLiteral("ZEBTestRecord"), C::String, C::Date, C::Number, C::Array,
                                   C::Dictionary};

} // namespace

TEST(ZEBKeyedArchive, RoundTripsEveryFieldType)
{
    const auto original = fullObject();
    const QByteArray data = ZEBKeyedArchiver::archivedData(*original);
    ASSERT_FALSE(data.isEmpty());
    ZEBError error;
    const auto decoded =
        std::dynamic_pointer_cast<ZEBTestEverything>(ZEBKeyedUnarchiver::unarchivedObject(data, kEverythingSet, &error));
    ASSERT_TRUE(decoded) << error.description().toStdString();
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(decoded->name, original->name);
    EXPECT_EQ(decoded->created, original->created);
    EXPECT_EQ(decoded->created.toMSecsSinceEpoch() % 1000, 123);
    EXPECT_TRUE(decoded->flag);
    EXPECT_EQ(decoded->count, original->count);
    EXPECT_EQ(decoded->ratio, -0.125);
    EXPECT_EQ(decoded->link, original->link);
    EXPECT_EQ(decoded->blob, original->blob);
    EXPECT_EQ(decoded->tags, (QStringList{QStringLiteral("x"), QStringLiteral(""), QStringLiteral("ÿ")}));
    const auto child = std::dynamic_pointer_cast<ZEBTestRecord>(decoded->child);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->name, QStringLiteral("child"));
    EXPECT_EQ(child->created, utc("4001-01-01T00:00:00Z"));
    ASSERT_EQ(decoded->children.size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<ZEBTestEverything>(decoded->children[1])->count,
              std::numeric_limits<qint64>::max());
    const QVariantMap extra = decoded->extra.toMap();
    EXPECT_EQ(extra.value(QStringLiteral("n")).toLongLong(), 7);
    EXPECT_EQ(extra.value(QStringLiteral("list")).toList(), (QVariantList{QStringLiteral("s"), 1.5, false}));
    EXPECT_EQ(extra.value(QStringLiteral("when")).toDateTime(), utc("1969-12-31T23:59:59.999Z"));
    // Re-archiving the decoded object gives the same bytes: the format is stable.
    EXPECT_EQ(ZEBKeyedArchiver::archivedData(*decoded), data);
}

TEST(ZEBKeyedArchive, DatesKeepEveryMillisecondAndTheDistantFutureExactly)
{
    const QDateTime reference = utc("2001-01-01T00:00:00Z");
    for (const char *iso : {"4001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "2001-01-01T00:00:00Z",
                            "2023-10-29T01:30:00.001Z", "2038-01-19T03:14:08.999Z", "1970-01-01T00:00:00.000Z"}) {
        const QDateTime date = utc(iso);
        ZEBError error;
        const QVariant back = ZEBKeyedUnarchiver::unarchivedValue(ZEBKeyedArchiver::archivedData(QVariant(date)),
                                                                  {C::Date}, &error);
        ASSERT_TRUE(error.isNull()) << iso << error.description().toStdString();
        EXPECT_EQ(back.toDateTime().toMSecsSinceEpoch(), date.toMSecsSinceEpoch()) << iso;
        EXPECT_EQ(back.toDateTime().timeSpec(), Qt::UTC);
    }
    const QVariant future =
        ZEBKeyedUnarchiver::unarchivedValue(ZEBKeyedArchiver::archivedData(QVariant(utc("4001-01-01T00:00:00Z"))), {C::Date});
    EXPECT_EQ(reference.secsTo(future.toDateTime()), 63113904000);
}

// Stored archives must not change their bytes: each value is written as the
// CBOR value tree of Qt writes it, dates and links in the forms Qt turns them into.
TEST(ZEBKeyedArchive, ValuesAreWrittenAsTheCborValueTreeWritesThem)
{
    std::vector<std::pair<QVariant, QCborValue>> cases;
    const auto date = [](qint64 msecs) {
        return std::pair<QVariant, QCborValue>(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC),
                                               QCborValue(QCborKnownTags::UnixTime_t, QCborValue(double(msecs) / 1000.0)));
    };
    for (const qint64 msecs : {qint64(0), qint64(1), qint64(999), qint64(-1), qint64(-86400001), qint64(951782400000),
                               qint64(68256835200000), qint64(253402300799999), qint64(253402300800000),
                               qint64(-62135596800000), qint64(-62135596800001), qint64(4102444800000)})
        cases.push_back(date(msecs));
    quint64 seed = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        cases.push_back(date(qint64(seed >> 16) % 253402300800000LL));
    }
    for (const qint64 n : {qint64(0), qint64(23), qint64(24), qint64(255), qint64(256), qint64(65535), qint64(65536),
                           qint64(4294967295LL), qint64(4294967296LL), qint64(-1), qint64(-24), qint64(-25), qint64(-257),
                           std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()})
        cases.emplace_back(QVariant(n), QCborValue(n));
    for (const double d : {0.0, -0.0, 0.1, 1.0, -2.5, 1e300, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()})
        cases.emplace_back(QVariant(d), QCborValue(d));
    cases.emplace_back(QVariant(std::numeric_limits<quint64>::max()), QCborValue(double(std::numeric_limits<quint64>::max())));
    for (const QString &text : {QString(), QStringLiteral("plain"), QStringLiteral("Grüße 📦"), QString(QChar(0xD800)),
                                QString(300, QLatin1Char('x')), QString(70000, QChar(0x00E9))})
        cases.emplace_back(QVariant(text), QCborValue(text.isNull() ? QStringLiteral("") : text));
    for (const QByteArray &bytes : {QByteArray(), QByteArray("\x00\xff", 2), QByteArray(70000, 'b')})
        cases.emplace_back(QVariant(bytes), QCborValue(bytes));
    for (const char *link : {"https://example.org/a b/ü?q=1&r=%2F#frag", "http://[::1]:80/%7euser/", "file:///tmp/x%20y",
                             "HTTP://Example.ORG/%41", "ftp://host/a%2Fb?%3D", "https://xn--bcher-kva.example/",
                             "https://bücher.example/", "mailto:someone@example.org", "https://h/%E2%82%AC%zz"}) {
        const QUrl url(QString::fromUtf8(link));
        cases.emplace_back(QVariant(url), QCborValue(QCborKnownTags::Url, QCborValue(QString::fromUtf8(url.toEncoded()))));
    }
    cases.emplace_back(QVariant(true), QCborValue(true));
    cases.emplace_back(QVariant(QStringList{QStringLiteral("a"), QString()}),
                       QCborArray{QStringLiteral("a"), QStringLiteral("")});

    for (const auto &[value, reference] : cases) {
        const QByteArray expected = archiveWithRoot(reference);
        EXPECT_EQ(ZEBKeyedArchiver::archivedData(value).toHex().toStdString(), expected.toHex().toStdString())
            << value.toString().left(80).toStdString();
    }

    // Objects, arrays and dictionaries: a tree Qt reads and writes again is unchanged.
    for (const QByteArray &data : {ZEBKeyedArchiver::archivedData(*fullObject()),
                                   ZEBKeyedArchiver::archivedData(std::vector<ZEBCodingPtr>{fullObject(), nullptr, fullObject()}),
                                   ZEBKeyedArchiver::archivedData(QVariant(QVariantMap{
                                       {QStringLiteral("z"), QVariantList{1, QStringLiteral("two"), QVariantMap{}}},
                                       {QStringLiteral("a"), QVariant::fromValue(ZEBCodingPtr(fullObject()))}}))}) {
        ASSERT_FALSE(data.isEmpty());
        EXPECT_EQ(QCborValue::fromCbor(data).toCbor().toHex().toStdString(), data.toHex().toStdString());
    }
}

TEST(ZEBKeyedArchive, PlainTreesRoundTripAndAbsentKeysReadNeutral)
{
    const QVariantMap tree{{QStringLiteral("s"), QStringLiteral("text")},
                           {QStringLiteral("b"), true},
                           {QStringLiteral("i"), qint64(-5)},
                           {QStringLiteral("d"), 2.5},
                           {QStringLiteral("u"), QUrl(QStringLiteral("file:///tmp/x%20y"))},
                           {QStringLiteral("data"), QByteArray("ab")},
                           {QStringLiteral("nested"), QVariantList{QVariantMap{}, QVariantList{}}}};
    ZEBError error;
    const QVariant back = ZEBKeyedUnarchiver::unarchivedValue(ZEBKeyedArchiver::archivedData(QVariant(tree)), kPlainSet, &error);
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    EXPECT_EQ(back.toMap(), tree);

    // A bare record: absent keys read as neutral values and are not "contained".
    ZEBKeyedUnarchiver decoder(object("ZEBTestEverything"), kEverythingSet, 2);
    EXPECT_FALSE(decoder.containsValue(QStringLiteral("name")));
    EXPECT_FALSE(decoder.containsValue(QStringLiteral("$class")));
    EXPECT_EQ(decoder.decodeString(QStringLiteral("name")), QStringLiteral(""));
    EXPECT_FALSE(decoder.decodeDate(QStringLiteral("created")).isValid());
    EXPECT_EQ(decoder.decodeInt64(QStringLiteral("count")), 0);
    EXPECT_FALSE(decoder.decodeObject(QStringLiteral("child")));
    EXPECT_FALSE(decoder.hasFailed());
}

TEST(ZEBKeyedArchive, SubclassOfAnAllowedClassIsAccepted)
{
    auto e = std::make_shared<ZEBTestEverything>();
    e->name = QStringLiteral("sub");
    const std::vector<ZEBCodingPtr> list{e, std::make_shared<ZEBTestRecord>()};
    ZEBError error;
    const auto decoded = ZEBKeyedUnarchiver::unarchivedArray(ZEBKeyedArchiver::archivedData(list), kRecordSet, &error);
    ASSERT_EQ(decoded.size(), 2u) << error.description().toStdString();
    EXPECT_TRUE(std::dynamic_pointer_cast<ZEBTestEverything>(decoded[0]));
    EXPECT_EQ(decoded[1]->archiveClassName(), QStringLiteral("ZEBTestRecord"));

    // The other way round, a base object is not a member of a subclass set.
    EXPECT_FALSE(ZEBKeyedUnarchiver::unarchivedObject(ZEBKeyedArchiver::archivedData(ZEBTestRecord()),
                                                      {QStringLiteral("ZEBTestEverything"), C::String}, &error));
    EXPECT_EQ(error.code(), 4864);
}

TEST(ZEBKeyedArchive, ArchiverRefusesWhatItCannotStore)
{
    EXPECT_TRUE(ZEBKeyedArchiver::archivedData(QVariant(QPoint(1, 2))).isEmpty());
    EXPECT_TRUE(ZEBKeyedArchiver::archivedData(QVariant(QVariantList{QVariant()})).isEmpty());
    EXPECT_TRUE(ZEBKeyedArchiver::archivedData(QVariant()).isEmpty());
    QVariant deep = QVariantList{};
    for (int i = 0; i < 80; ++i)
        deep = QVariantList{deep};
    EXPECT_TRUE(ZEBKeyedArchiver::archivedData(deep).isEmpty());
}

namespace {

enum class Entry { Object, Array, Value };

struct HostileCase {
    const char *name;
    QByteArray data;
    Entry entry;
    QSet<QString> allowed;
};

QByteArray nestedArrays(int depth)
{
    QByteArray bytes = QByteArray(depth, char(0x81)); // arrays of one element
    bytes.append(char(0x01));
    return bytes;
}

std::vector<HostileCase> hostileCases()
{
    const QSet<QString> everything = kEverythingSet;
    QCborMap withOther = object("ZEBTestEverything");
    withOther.insert(QStringLiteral("child"), object("ZEBTestOther"));
    QCborMap wrongName = object("ZEBTestRecord");
    wrongName.insert(QStringLiteral("name"), 5);
    QCborMap wrongDate = object("ZEBTestRecord");
    wrongDate.insert(QStringLiteral("created"), QStringLiteral("yesterday"));
    QCborMap wrongTags = object("ZEBTestEverything");
    wrongTags.insert(QStringLiteral("tags"), QCborArray{QStringLiteral("a"), 1});
    QCborMap wrongChild = object("ZEBTestEverything");
    wrongChild.insert(QStringLiteral("child"), QStringLiteral("not an object"));
    QCborMap dictAsChild = object("ZEBTestEverything");
    QCborMap dict = object("NSDictionary");
    dict.insert(QStringLiteral("NS.dict"), QCborMap{});
    dictAsChild.insert(QStringLiteral("child"), dict);
    QCborMap undefinedField = object("ZEBTestRecord");
    undefinedField.insert(QStringLiteral("name"), QCborValue(QCborValue::Undefined));
    QCborMap nullField = object("ZEBTestRecord");
    nullField.insert(QStringLiteral("name"), QCborValue(QCborValue::Null));
    QCborMap bigNumField = object("ZEBTestRecord");
    bigNumField.insert(QStringLiteral("name"), QCborValue(QCborKnownTags::PositiveBignum, QByteArray(40, '\x7f')));
    QCborMap badDict = object("NSDictionary");
    badDict.insert(QStringLiteral("NS.dict"), QCborMap{{1, 2}});
    QCborMap extraDictKey = object("NSDictionary");
    extraDictKey.insert(QStringLiteral("NS.dict"), QCborMap{});
    extraDictKey.insert(QStringLiteral("other"), 1);
    QCborMap nonTextKey = object("ZEBTestRecord");
    nonTextKey.insert(7, QStringLiteral("x"));
    QCborMap hugeDate = object("ZEBTestRecord");
    hugeDate.insert(QStringLiteral("created"), QCborValue(QCborKnownTags::UnixTime_t, 1e300));
    QCborMap nanDate = object("ZEBTestRecord");
    nanDate.insert(QStringLiteral("created"), QCborValue(QCborKnownTags::UnixTime_t, qQNaN()));
    QCborMap wrongVersion;
    wrongVersion.insert(QStringLiteral("$archiver"), QStringLiteral("ZEBKeyedArchiver"));
    wrongVersion.insert(QStringLiteral("$version"), 2);
    wrongVersion.insert(QStringLiteral("root"), object("ZEBTestRecord"));
    QCborMap wrongArchiver = wrongVersion;
    wrongArchiver.insert(QStringLiteral("$version"), 1);
    wrongArchiver.insert(QStringLiteral("$archiver"), QStringLiteral("Other"));
    QCborMap noRoot = wrongArchiver;
    noRoot.insert(QStringLiteral("$archiver"), QStringLiteral("ZEBKeyedArchiver"));
    noRoot.remove(QStringLiteral("root"));

    const QByteArray valid = ZEBKeyedArchiver::archivedData(*fullObject());
    const QByteArray header = valid.left(valid.indexOf("root") + 4);
    QByteArray duplicateKey = archiveWithRoot(object("ZEBTestRecord"));
    // {"$class": "ZEBTestRecord"} → the same map with "$class" given twice.
    duplicateKey.replace(QByteArray("\xa1", 1), QByteArray("\xa2", 1));
    duplicateKey.append(QByteArray("\x66$class\x6cZEBTestOther"));
    QByteArray invalidUtf8 = archiveWithRoot(QStringLiteral("abcd"));
    invalidUtf8.replace("abcd", "\xff\xfe\xfd\xfc");

    return {
        {"empty", QByteArray(), Entry::Object, everything},
        {"not CBOR", QByteArray("hello world"), Entry::Object, everything},
        {"a bare string", QCborValue(QStringLiteral("x")).toCbor(), Entry::Value, kPlainSet},
        {"trailing bytes", valid + QByteArray(1, '\x01'), Entry::Object, everything},
        {"truncated in the middle", valid.left(valid.size() / 2), Entry::Object, everything},
        {"truncated by one byte", valid.chopped(1), Entry::Object, everything},
        {"wrong archiver", QCborValue(wrongArchiver).toCbor(), Entry::Object, everything},
        {"wrong version", QCborValue(wrongVersion).toCbor(), Entry::Object, everything},
        {"no root", QCborValue(noRoot).toCbor(), Entry::Value, kPlainSet},
        {"disallowed class at the root", archiveWithRoot(object("ZEBTestOther")), Entry::Object, everything},
        {"disallowed class nested", archiveWithRoot(withOther), Entry::Object, everything},
        {"unknown class", archiveWithRoot(object("ZEBNoSuchClass")), Entry::Object, everything},
        {"unknown class inside an allowed set", archiveWithRoot(object("ZEBNoSuchClass")), Entry::Object,
         {QStringLiteral("ZEBNoSuchClass")}},
        {"map without a class", archiveWithRoot(QCborMap{{QStringLiteral("a"), 1}}), Entry::Value, kPlainSet},
        {"text where a string field should be a number", archiveWithRoot(wrongName), Entry::Object, everything},
        {"text where a date should be", archiveWithRoot(wrongDate), Entry::Object, everything},
        {"number inside a string array", archiveWithRoot(wrongTags), Entry::Object, everything},
        {"text where an object should be", archiveWithRoot(wrongChild), Entry::Object, everything},
        {"dictionary where an object should be", archiveWithRoot(dictAsChild), Entry::Object, everything},
        {"undefined value", archiveWithRoot(undefinedField), Entry::Object, everything},
        {"null value", archiveWithRoot(nullField), Entry::Object, everything},
        {"bignum value", archiveWithRoot(bigNumField), Entry::Object, everything},
        {"date out of range", archiveWithRoot(hugeDate), Entry::Object, everything},
        {"date not a number", archiveWithRoot(nanDate), Entry::Object, everything},
        {"dictionary with a number key", archiveWithRoot(badDict), Entry::Value, kPlainSet},
        {"dictionary with an extra key", archiveWithRoot(extraDictKey), Entry::Value, kPlainSet},
        {"object with a number key", archiveWithRoot(nonTextKey), Entry::Object, everything},
        {"repeated key", duplicateKey, Entry::Object, everything},
        {"invalid UTF-8 text", invalidUtf8, Entry::Value, kPlainSet},
        {"plain value outside the set", archiveWithRoot(QStringLiteral("x")), Entry::Value, {C::Number}},
        {"data outside the set", archiveWithRoot(QCborArray{QByteArray("x")}), Entry::Value, {C::Array}},
        {"array root for an object", archiveWithRoot(QCborArray{}), Entry::Object, everything},
        {"object root for an array", archiveWithRoot(object("ZEBTestRecord")), Entry::Array, everything},
        {"plain element in an object array", archiveWithRoot(QCborArray{QStringLiteral("x")}), Entry::Array, everything},
        {"deep nesting", header + nestedArrays(100000), Entry::Value, kPlainSet},
        {"nesting just over the limit", header + nestedArrays(64), Entry::Value, kPlainSet},
        {"array claiming 2^62 elements", header + QByteArray::fromHex("9b4000000000000000") + QByteArray(4, '\x01'),
         Entry::Value, kPlainSet},
        {"byte string claiming 2^62 bytes", header + QByteArray::fromHex("5b4000000000000000") + "abc", Entry::Value,
         kPlainSet},
        {"text claiming 4 GiB", header + QByteArray::fromHex("7affffffff") + "abc", Entry::Value, kPlainSet},
        {"map claiming 2^32 pairs", header + QByteArray::fromHex("bb0000000100000000") + "\x01\x02", Entry::Value,
         kPlainSet},
        {"unterminated indefinite array", header + QByteArray::fromHex("9f0101"), Entry::Value, kPlainSet},
        {"stray break", header + QByteArray::fromHex("ff"), Entry::Value, kPlainSet},
        {"reserved additional info", header + QByteArray::fromHex("1c"), Entry::Value, kPlainSet},
        {"unknown tag", header + QByteArray::fromHex("d9ffff01"), Entry::Value, kPlainSet},
    };
}

bool decodesWithError(const HostileCase &c, ZEBError &error)
{
    switch (c.entry) {
    case Entry::Object:
        return !ZEBKeyedUnarchiver::unarchivedObject(c.data, c.allowed, &error) && !error.isNull();
    case Entry::Array:
        return ZEBKeyedUnarchiver::unarchivedArray(c.data, c.allowed, &error).empty() && !error.isNull();
    case Entry::Value:
        return !ZEBKeyedUnarchiver::unarchivedValue(c.data, c.allowed, &error).isValid() && !error.isNull();
    }
    return false;
}

} // namespace

TEST(ZEBKeyedArchive, HostileInputsDecodeToErrors)
{
    for (const HostileCase &c : hostileCases()) {
        ZEBError error;
        EXPECT_TRUE(decodesWithError(c, error)) << c.name;
        EXPECT_EQ(error.domain(), QStringLiteral("ZEBArchiveErrorDomain")) << c.name;
        EXPECT_EQ(error.code(), 4864) << c.name;
    }
}

TEST(ZEBKeyedArchive, NestingUpToTheLimitStillDecodes)
{
    const QByteArray valid = archiveWithRoot(1);
    const QByteArray header = valid.left(valid.indexOf("root") + 4);
    ZEBError error;
    const QVariant value = ZEBKeyedUnarchiver::unarchivedValue(header + nestedArrays(63), kPlainSet, &error);
    EXPECT_TRUE(value.isValid()) << error.description().toStdString();
}

TEST(ZEBKeyedArchive, EveryPrefixOfAValidArchiveIsAnError)
{
    const QByteArray valid = ZEBKeyedArchiver::archivedData(*fullObject());
    for (qsizetype n = 0; n < valid.size(); ++n) {
        ZEBError error;
        ASSERT_FALSE(ZEBKeyedUnarchiver::unarchivedObject(valid.left(n), kEverythingSet, &error)) << n;
        ASSERT_FALSE(error.isNull()) << n;
    }
}

TEST(ZEBKeyedArchive, FactoryRejectionBecomesTheDecodeError)
{
    ZEBArchiveClassRegistry::registerClass(QStringLiteral("ZEBTestRefuser"), QStringLiteral("NSObject"),
                                           [](ZEBKeyedUnarchiver &decoder) -> ZEBCodingPtr {
                                               decoder.failWithError(ZEBError(QStringLiteral("Test"), 9));
                                               return nullptr;
                                           });
    ZEBArchiveClassRegistry::registerClass(QStringLiteral("ZEBTestSilentNull"), QStringLiteral("NSObject"),
                                           [](ZEBKeyedUnarchiver &) -> ZEBCodingPtr { return nullptr; });
    ZEBError error;
    EXPECT_FALSE(ZEBKeyedUnarchiver::unarchivedObject(archiveWithRoot(object("ZEBTestRefuser")),
                                                      {QStringLiteral("ZEBTestRefuser")}, &error));
    EXPECT_EQ(error, ZEBError(QStringLiteral("Test"), 9));
    EXPECT_FALSE(ZEBKeyedUnarchiver::unarchivedObject(archiveWithRoot(object("ZEBTestSilentNull")),
                                                      {QStringLiteral("ZEBTestSilentNull")}, &error));
    EXPECT_EQ(error.code(), 4864);
}

TEST(ZEBKeyedArchive, ALinkQtCannotParseIsLeftOutInsteadOfSpoilingTheArchive)
{
    for (const char *text : {"http://exa mple.com/f", "http://example.com:99999/f", "http://[::1/x"}) {
        ZEBTestEverything e;
        e.name = QStringLiteral("kept");
        e.link = QUrl(QString::fromLatin1(text));
        const QByteArray data = ZEBKeyedArchiver::archivedData(e);
        ASSERT_FALSE(data.isEmpty()) << text;
        EXPECT_FALSE(QCborValue::fromCbor(data).toMap().value(QStringLiteral("root")).toMap().contains(QStringLiteral("link")))
            << text;
        ZEBError error;
        const auto copy = std::dynamic_pointer_cast<ZEBTestEverything>(
            ZEBKeyedUnarchiver::unarchivedObject(data, {QStringLiteral("ZEBTestEverything"), C::String}, &error));
        ASSERT_TRUE(copy) << text << ": " << error.description().toStdString();
        EXPECT_EQ(copy->name, QStringLiteral("kept"));
        EXPECT_TRUE(copy->link.isEmpty()) << text;
    }
}

TEST(ZEBKeyedArchive, AListReadElementByElementKeepsWhatItCanRead)
{
    QCborMap good = object("ZEBTestRecord");
    good.insert(QStringLiteral("name"), QStringLiteral("first"));
    QCborMap alsoGood = object("ZEBTestRecord");
    alsoGood.insert(QStringLiteral("name"), QStringLiteral("last"));
    QCborMap wrongType = object("ZEBTestRecord");
    wrongType.insert(QStringLiteral("name"), 5);
    QCborMap emptyLink = object("ZEBTestEverything");
    emptyLink.insert(QStringLiteral("link"), QCborValue(QCborKnownTags::Url, QString()));
    const QByteArray data = archiveWithRoot(QCborArray{good, wrongType, object("ZEBTestOther"), QStringLiteral("text"),
                                                       object("ZEBNoSuchClass"), emptyLink, alsoGood});
    const QSet<QString> allowed = kRecordSet + QSet<QString>{QStringLiteral("ZEBTestEverything"), C::URL};

    // All or nothing for the strict reader; the rest survive the lenient one.
    ZEBError strictError;
    EXPECT_TRUE(ZEBKeyedUnarchiver::unarchivedArray(data, allowed, &strictError).empty());
    EXPECT_FALSE(strictError.isNull());
    int skipped = -1;
    ZEBError error;
    const auto kept = ZEBKeyedUnarchiver::unarchivedArrayOfReadableElements(data, allowed, &skipped, &error);
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(std::static_pointer_cast<ZEBTestRecord>(kept[0])->name, QStringLiteral("first"));
    EXPECT_EQ(std::static_pointer_cast<ZEBTestRecord>(kept[1])->name, QStringLiteral("last"));
    EXPECT_EQ(skipped, 5);

    // A broken frame or a root that is no list is still an error.
    for (const QByteArray &bad : {data.left(data.size() / 2), archiveWithRoot(good), QByteArray()}) {
        ZEBError frameError;
        EXPECT_TRUE(ZEBKeyedUnarchiver::unarchivedArrayOfReadableElements(bad, allowed, &skipped, &frameError).empty());
        EXPECT_EQ(frameError.code(), 4864);
    }
}
