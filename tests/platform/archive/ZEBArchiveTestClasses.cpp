#include "ZEBArchiveTestClasses.h"

void ZEBTestRecord::encodeWithCoder(ZEBKeyedArchiver &coder) const
{
    coder.encodeString(QStringLiteral("name"), name);
    coder.encodeDate(QStringLiteral("created"), created);
}

void ZEBTestRecord::decodeBase(ZEBKeyedUnarchiver &decoder)
{
    name = decoder.decodeString(QStringLiteral("name"));
    created = decoder.decodeDate(QStringLiteral("created"));
}

ZEBCodingPtr ZEBTestRecord::decode(ZEBKeyedUnarchiver &decoder)
{
    auto record = std::make_shared<ZEBTestRecord>();
    record->decodeBase(decoder);
    return record;
}

void ZEBTestEverything::encodeWithCoder(ZEBKeyedArchiver &coder) const
{
    ZEBTestRecord::encodeWithCoder(coder);
    coder.encodeBool(QStringLiteral("flag"), flag);
    coder.encodeInt64(QStringLiteral("count"), count);
    coder.encodeDouble(QStringLiteral("ratio"), ratio);
    coder.encodeURL(QStringLiteral("link"), link);
    coder.encodeData(QStringLiteral("blob"), blob);
    coder.encodeStringArray(QStringLiteral("tags"), tags);
    coder.encodeObject(QStringLiteral("child"), child.get());
    coder.encodeObjects(QStringLiteral("children"), children);
    coder.encodeValue(QStringLiteral("extra"), extra);
}

ZEBCodingPtr ZEBTestEverything::decode(ZEBKeyedUnarchiver &decoder)
{
    auto e = std::make_shared<ZEBTestEverything>();
    e->decodeBase(decoder);
    e->flag = decoder.decodeBool(QStringLiteral("flag"));
    e->count = decoder.decodeInt64(QStringLiteral("count"));
    e->ratio = decoder.decodeDouble(QStringLiteral("ratio"));
    e->link = decoder.decodeURL(QStringLiteral("link"));
    e->blob = decoder.decodeData(QStringLiteral("blob"));
    e->tags = decoder.decodeStringArray(QStringLiteral("tags"));
    e->child = decoder.decodeObject(QStringLiteral("child"));
    e->children = decoder.decodeObjects(QStringLiteral("children"));
    e->extra = decoder.decodeValue(QStringLiteral("extra"));
    return e;
}

ZEB_REGISTER_ARCHIVE_CLASS(ZEBTestRecord, "NSObject", &ZEBTestRecord::decode)
ZEB_REGISTER_ARCHIVE_CLASS(ZEBTestEverything, "ZEBTestRecord", &ZEBTestEverything::decode)
ZEB_REGISTER_ARCHIVE_CLASS(ZEBTestOther, "NSObject", &ZEBTestOther::decode)
