// Feeds arbitrary bytes to every entry point of the keyed-archive decoder.
// Whatever decodes must archive again and decode to the same shape.

#include "platform/archive/ZEBArchiveClassRegistry.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Reads one field of every kind, as real record classes do.
class FuzzRecord : public ZEBSecureCoding
{
public:
    QString text;
    bool flag = false;
    qint64 number = 0;
    double ratio = 0;
    QDateTime date;
    QUrl url;
    QByteArray data;
    QStringList strings;
    ZEBCodingPtr child;
    std::vector<ZEBCodingPtr> children;
    QVariant value;

    QString archiveClassName() const override { return QStringLiteral("FuzzRecord"); }
    // Each key and its kind must match the read in decode below, because a field written under one
    // key and read under another would be lost on the second trip.
    void encodeWithCoder(ZEBKeyedArchiver &coder) const override
    {
        coder.encodeString(QStringLiteral("t"), text);
        coder.encodeBool(QStringLiteral("f"), flag);
        coder.encodeInt64(QStringLiteral("n"), number);
        coder.encodeDouble(QStringLiteral("r"), ratio);
        coder.encodeDate(QStringLiteral("d"), date);
        coder.encodeURL(QStringLiteral("u"), url);
        coder.encodeData(QStringLiteral("b"), data);
        coder.encodeStringArray(QStringLiteral("s"), strings);
        // With no child, get() hands the coder a null pointer.
        coder.encodeObject(QStringLiteral("c"), child.get());
        coder.encodeObjects(QStringLiteral("cs"), children);
        coder.encodeValue(QStringLiteral("v"), value);
    }
    // Reads all eleven keys without stopping at a bad one and returns a record in every case, so a
    // failure can only be reported through the decoder itself.
    static ZEBCodingPtr decode(ZEBKeyedUnarchiver &decoder)
    {
        auto r = std::make_shared<FuzzRecord>();
        r->text = decoder.decodeString(QStringLiteral("t"));
        r->flag = decoder.decodeBool(QStringLiteral("f"));
        r->number = decoder.decodeInt64(QStringLiteral("n"));
        r->ratio = decoder.decodeDouble(QStringLiteral("r"));
        r->date = decoder.decodeDate(QStringLiteral("d"));
        r->url = decoder.decodeURL(QStringLiteral("u"));
        r->data = decoder.decodeData(QStringLiteral("b"));
        r->strings = decoder.decodeStringArray(QStringLiteral("s"));
        r->child = decoder.decodeObject(QStringLiteral("c"));
        r->children = decoder.decodeObjects(QStringLiteral("cs"));
        r->value = decoder.decodeValue(QStringLiteral("v"));
        return r;
    }
};

// Inherits the fields and encodeWithCoder, so its archive has the same keys as a FuzzRecord and
// differs in the class name.
class FuzzChild : public FuzzRecord
{
public:
    QString archiveClassName() const override { return QStringLiteral("FuzzChild"); }
    static ZEBCodingPtr decode(ZEBKeyedUnarchiver &decoder)
    {
        // The static cast holds because FuzzRecord::decode makes nothing but a FuzzRecord.
        auto base = std::static_pointer_cast<FuzzRecord>(FuzzRecord::decode(decoder));
        auto child = std::make_shared<FuzzChild>();
        // Assigns the base part only; the object stays a FuzzChild and archives under that name.
        static_cast<FuzzRecord &>(*child) = *base;
        return child;
    }
};

} // namespace

ZEB_REGISTER_ARCHIVE_CLASS(FuzzRecord, "NSObject", &FuzzRecord::decode)
ZEB_REGISTER_ARCHIVE_CLASS(FuzzChild, "FuzzRecord", &FuzzChild::decode)

namespace C = ZEBArchiveClasses;

// Unlike assert, this still stops the run when NDEBUG is defined, and the fuzzer keeps the input
// that led to the abort.
static void check(bool condition)
{
    if (!condition)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    // Static, so the sets are built once and not for each input. This one names FuzzRecord but not
    // FuzzChild, the other the reverse.
    static const QSet<QString> everything{C::String, C::Number, C::Date, C::URL, C::Data,
                                          C::Array,  C::Dictionary, QStringLiteral("FuzzRecord")};
    static const QSet<QString> narrow{QStringLiteral("FuzzChild"), C::String};
    // Wraps the fuzzer's buffer without copying it, so data is valid only during this call.
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), qsizetype(size));

    ZEBError error;
    const QVariant value = ZEBKeyedUnarchiver::unarchivedValue(data, everything, &error);
    // Exactly one of the two must come back: a value or an error.
    check(value.isValid() == error.isNull());
    if (value.isValid()) {
        // The input may encode the same value differently, so the bytes compared below are those
        // of two archives written here, never the input's.
        const QByteArray again = ZEBKeyedArchiver::archivedData(value);
        check(!again.isEmpty());
        ZEBError secondError;
        const QVariant second = ZEBKeyedUnarchiver::unarchivedValue(again, everything, &secondError);
        check(second.isValid());
        // The second trip is a fixed point: same bytes.
        check(ZEBKeyedArchiver::archivedData(second) == again);
    }

    // Cleared so that an error from the previous decode can't decide the next check.
    error = ZEBError();
    const ZEBCodingPtr object = ZEBKeyedUnarchiver::unarchivedObject(data, narrow, &error);
    check((object != nullptr) == error.isNull());

    error = ZEBError();
    const std::vector<ZEBCodingPtr> objects = ZEBKeyedUnarchiver::unarchivedArray(data, everything, &error);
    // Looser than the checks above, since an empty array may come with or without an error; only
    // elements together with an error abort.
    check(objects.empty() || error.isNull());
    return 0;
}
