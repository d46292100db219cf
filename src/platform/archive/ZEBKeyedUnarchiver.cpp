/*
 * Reads an archive in two passes. openArchive() decodes the bytes, checks the outer map and
 * normally has TreeCheck walk the whole tree against the allowed classes before any object is
 * built. Then buildObject() gives each object map its own child unarchiver and calls the
 * registered factory, which reads its fields through the typed decode calls. The first error is
 * kept, climbs from child to parent and makes the entry points return an empty result. The two
 * readers for readable elements check element by element instead, and leave out those that fail.
 */
#include "platform/archive/ZEBKeyedUnarchiver.h"

#include "platform/archive/ZEBArchiveClassRegistry.h"
#include "platform/archive/ZEBArchiveFormat.h"
#include "platform/cbor/ZEBCheckedCbor.h"

#include <QCborArray>
#include <QCborValue>

#include <cmath>

using namespace ZEBArchiveFormat;
namespace Classes = ZEBArchiveClasses;

namespace {

// Dictionaries also carry a text $class and so pass this test. Code that needs a real object must
// rule out isDictionaryMap() as well.
bool isObjectMap(const QCborValue &value)
{
    return value.isMap() && value.toMap().value(ClassKey).isString();
}

bool isDictionaryMap(const QCborValue &value)
{
    return isObjectMap(value) && value.toMap().value(ClassKey).toString() == Classes::Dictionary;
}

bool isNumber(const QCborValue &value)
{
    return value.isInteger() || value.isDouble() || value.isBool();
}

// The class a plain CBOR value stands for, or "" when the value has no place
// in an archive (null, undefined, simple values, unknown tags, bignums...).
QString plainClassName(const QCborValue &value)
{
    if (isNumber(value))
        return Classes::Number;
    if (value.isString())
        return Classes::String;
    if (value.isByteArray())
        return Classes::Data;
    if (value.isDateTime())
        return Classes::Date;
    if (value.isUrl())
        return Classes::URL;
    if (value.isArray())
        return Classes::Array;
    return {};
}

// Checks a decoded tree recursively without building anything from it. It stops at the first fault
// and keeps the reason for why().
class TreeCheck
{
public:
    explicit TreeCheck(const QSet<QString> &allowed) : m_allowed(allowed) {}

    // `plain` says whether plain values here must be in the allowed set:
    // they must where they are reached through the root or through arrays
    // and dictionaries, but not as the direct fields of an object, whose
    // typed reads decide themselves which value types they take.
    bool check(const QCborValue &value, int level, bool plain)
    {
        // The limit binds containers only: a string in an array at level 64 passes at level 65,
        // while another array there does not.
        if (level > MaxNesting && (value.isMap() || value.isArray()))
            return fail(QStringLiteral("nested too deeply"));
        // Maps must be handled first, because plainClassName() has no name for them and they would
        // be refused as unsupported.
        if (value.isMap())
            return checkMap(value.toMap(), level, plain);
        const QString className = plainClassName(value);
        if (className.isEmpty())
            return fail(QStringLiteral("a value of an unsupported type"));
        // isDateTime() and isUrl() tell only the type of the value, so its content needs a test of
        // its own.
        if (value.isDateTime() && !value.toDateTime().isValid())
            return fail(QStringLiteral("an invalid date"));
        if (value.isUrl() && !value.toUrl().isValid())
            return fail(QStringLiteral("an invalid URL"));
        if (plain && !plainAllowed(className))
            return fail(QStringLiteral("the class %1 is not allowed here").arg(className));
        if (value.isArray()) {
            const QCborArray array = value.toArray();
            for (const QCborValue &element : array) {
                // Elements inherit `plain`: an array that is a direct field of an object may hold
                // strings even when NSString is not in the allowed set.
                if (!check(element, level + 1, plain))
                    return false;
            }
        }
        return true;
    }

    const QString &why() const { return m_why; }

private:
    bool checkMap(const QCborMap &map, int level, bool plain)
    {
        const QCborValue classValue = map.value(ClassKey);
        if (!classValue.isString())
            return fail(QStringLiteral("a map without a class"));
        const QString className = classValue.toString();
        // value() returns a single match, so with a repeated key it would be unclear which entry a
        // later read gets. Maps with one are refused.
        QSet<QString> keys;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (!it.key().isString())
                return fail(QStringLiteral("a key that is not text"));
            const QString key = it.key().toString();
            if (keys.contains(key))
                return fail(QStringLiteral("a repeated key"));
            keys.insert(key);
        }
        if (className == Classes::Dictionary) {
            if (plain && !m_allowed.contains(Classes::Dictionary))
                return fail(QStringLiteral("the class NSDictionary is not allowed here"));
            const QCborValue entries = map.value(DictionaryKey);
            // With two unique keys, one of them $class and the other holding a map under NS.dict,
            // there is no room for a stray entry.
            if (map.size() != 2 || !entries.isMap())
                return fail(QStringLiteral("a malformed dictionary"));
            QSet<QString> entryKeys;
            const QCborMap entryMap = entries.toMap();
            for (auto it = entryMap.constBegin(); it != entryMap.constEnd(); ++it) {
                // The inner map is not passed to check(), so it needs no $class, and an entry that
                // happens to be named "$class" is an ordinary one.
                if (!it.key().isString() || entryKeys.contains(it.key().toString()))
                    return fail(QStringLiteral("a dictionary key that is not unique text"));
                entryKeys.insert(it.key().toString());
                // The inner map takes level + 1, so its values are at level + 2, matching the
                // archiver.
                if (!check(it.value(), level + 2, plain))
                    return false;
            }
            return true;
        }
        // isAllowed() accepts a name found in the set without asking the table, so a listed name
        // that has no factory must be caught here.
        if (!ZEBArchiveClassRegistry::isRegistered(className))
            return fail(QStringLiteral("the unknown class %1").arg(className));
        if (!ZEBArchiveClassRegistry::isAllowed(className, m_allowed))
            return fail(QStringLiteral("the class %1 is not allowed").arg(className));
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            // Plain values below an object need no place in the allowed set, but a nested object
            // is still checked against it, since that test does not depend on `plain`.
            if (it.key().toString() != ClassKey && !check(it.value(), level + 1, false))
                return false;
        }
        return true;
    }

    bool plainAllowed(const QString &className) const
    {
        // A set that lists only the mutable data class also admits byte strings.
        if (className == Classes::Data)
            return m_allowed.contains(Classes::Data) || m_allowed.contains(Classes::MutableData);
        return m_allowed.contains(className);
    }

    bool fail(const QString &why)
    {
        m_why = why;
        return false;
    }

    // Held by reference, so the caller's set must outlive the check.
    const QSet<QString> &m_allowed;
    QString m_why;
};

// Opens and checks an archive; on success returns its root.
std::optional<QCborValue> openArchive(const QByteArray &data, const QSet<QString> &allowed, bool rootIsPlain,
                                      ZEBError *error, bool checkTree = true)
{
    // The error pointer is optional, and it is written only on failure.
    auto failed = [&](const QString &why) -> std::optional<QCborValue> {
        if (error)
            *error = corrupted(why);
        return std::nullopt;
    };
    QString why;
    // Lists stored by earlier versions hold an empty link under the link tag:
    // that value reads as undefined, and only its entry is lost.
    const std::optional<QCborValue> decoded = ZEBCheckedCbor::decode(data, &why, MaxNesting, ZEBCheckedCbor::Misfit::Undefined);
    if (!decoded)
        return failed(why);
    const QCborValue &top = *decoded;
    // toMap() gives an empty map for any other type, so the type can be tested afterwards.
    const QCborMap archive = top.toMap();
    if (!top.isMap() || archive.value(ArchiverKey).toString() != ArchiverName)
        return failed(QStringLiteral("not a keyed archive"));
    // toInteger() also converts doubles, so without the type test a version stored as 1.0 would
    // pass.
    if (!archive.value(VersionKey).isInteger() || archive.value(VersionKey).toInteger() != Version)
        return failed(QStringLiteral("an unsupported archive version"));
    if (!archive.contains(RootKey))
        return failed(QStringLiteral("no root"));
    const QCborValue root = archive.value(RootKey);
    TreeCheck check(allowed);
    // The root is at level 2 because the archive's map is level 1. A caller that turns checkTree
    // off gets an unchecked root and must check what it uses.
    if (checkTree && !check.check(root, 2, rootIsPlain))
        return failed(check.why());
    return root;
}

} // namespace

// depth is the nesting level of map. The entry points pass an empty map and use the object only to
// start building and to collect the error.
ZEBKeyedUnarchiver::ZEBKeyedUnarchiver(QCborMap map, QSet<QString> allowed, int depth)
    : m_map(std::move(map)), m_allowed(std::move(allowed)), m_depth(depth)
{
}

void ZEBKeyedUnarchiver::failWithError(const ZEBError &error)
{
    // The first error wins, as later ones are often just its consequences. A null argument is
    // replaced by a general error, so that the failure is still recorded.
    if (m_error.isNull())
        m_error = error.isNull() ? corrupted(QStringLiteral("rejected by its class")) : error;
}

bool ZEBKeyedUnarchiver::containsValue(const QString &key) const
{
    return key != ClassKey && m_map.contains(key);
}

QCborValue ZEBKeyedUnarchiver::fieldValue(const QString &key) const
{
    // $class is hidden from factories as if it were absent. Undefined is also what the map returns
    // for a missing key, and the typed reads rely on it to tell absent from wrong.
    if (key == ClassKey)
        return QCborValue(QCborValue::Undefined);
    return m_map.value(key);
}

bool ZEBKeyedUnarchiver::wrongType(const QString &key)
{
    // This records the error but does not stop the factory: the typed read returns its default and
    // the factory runs on. buildObject() then finds the error and discards the object.
    failWithError(corrupted(QStringLiteral("the value for \"%1\" has the wrong type").arg(key)));
    return false;
}

void ZEBKeyedUnarchiver::expectAbsent(const QString &key, const QCborValue &value)
{
    if (!value.isUndefined())
        wrongType(key);
}

QString ZEBKeyedUnarchiver::decodeString(const QString &key)
{
    const QCborValue value = fieldValue(key);
    if (value.isString())
        return value.toString();
    expectAbsent(key, value);
    // An absent string reads as empty but not null, the same as a null string that was archived.
    return QString(QLatin1String(""));
}

bool ZEBKeyedUnarchiver::decodeBool(const QString &key)
{
    const QCborValue value = fieldValue(key);
    if (value.isBool())
        return value.toBool();
    // Integers are accepted too, with any value but 0 read as true.
    if (value.isInteger())
        return value.toInteger() != 0;
    if (!value.isUndefined())
        wrongType(key);
    return false;
}

qint64 ZEBKeyedUnarchiver::decodeInt64(const QString &key)
{
    const QCborValue value = fieldValue(key);
    if (value.isInteger())
        return value.toInteger();
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    if (value.isDouble()) {
        // A number stored as a double still reads as an integer when it fits.
        const double d = value.toDouble();
        // The bounds lie just inside the qint64 range, which ends near 9.223e18, because
        // converting a double beyond it is undefined. A fraction is cut off, so 2.9 reads as 2;
        // NaN, infinities and larger values count as the wrong type.
        if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18)
            return qint64(d);
    }
    if (!value.isUndefined())
        wrongType(key);
    return 0;
}

double ZEBKeyedUnarchiver::decodeDouble(const QString &key)
{
    const QCborValue value = fieldValue(key);
    // An integer is converted, which can round it once its magnitude exceeds 2^53.
    if (value.isDouble() || value.isInteger())
        return value.toDouble();
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    if (!value.isUndefined())
        wrongType(key);
    return 0;
}

QDateTime ZEBKeyedUnarchiver::decodeDate(const QString &key)
{
    const QCborValue value = fieldValue(key);
    // Converted to UTC whatever offset the stored text had, so the time spec does not depend on
    // the archive.
    if (value.isDateTime())
        return value.toDateTime().toUTC();
    expectAbsent(key, value);
    return QDateTime();
}

QUrl ZEBKeyedUnarchiver::decodeURL(const QString &key)
{
    const QCborValue value = fieldValue(key);
    if (value.isUrl())
        return value.toUrl();
    expectAbsent(key, value);
    return QUrl();
}

QByteArray ZEBKeyedUnarchiver::decodeData(const QString &key)
{
    const QCborValue value = fieldValue(key);
    if (value.isByteArray())
        return value.toByteArray();
    expectAbsent(key, value);
    return QByteArray();
}

QStringList ZEBKeyedUnarchiver::decodeStringArray(const QString &key)
{
    const QCborValue value = fieldValue(key);
    if (value.isUndefined())
        return {};
    if (!value.isArray()) {
        wrongType(key);
        return {};
    }
    QStringList strings;
    const QCborArray array = value.toArray();
    for (const QCborValue &element : array) {
        // One element of another type spoils the whole list: the error is recorded and the strings
        // read so far are dropped.
        if (!element.isString()) {
            wrongType(key);
            return {};
        }
        strings.append(element.toString());
    }
    return strings;
}

// Expects an object map that is not a dictionary; the callers test this first. Whenever it returns
// null an error has been recorded, so callers need not add one.
ZEBCodingPtr ZEBKeyedUnarchiver::buildObject(const QCborValue &value)
{
    // After a failure nothing more is built, which lets lists and dictionaries stop at the first
    // bad member.
    if (hasFailed())
        return nullptr;
    if (m_depth + 1 > MaxNesting) {
        failWithError(corrupted(QStringLiteral("nested too deeply")));
        return nullptr;
    }
    const QCborMap map = value.toMap();
    const QString className = map.value(ClassKey).toString();
    // The tree was checked when the archive was opened; this repeats the
    // class check for objects reached from a factory's own reads.
    if (!ZEBArchiveClassRegistry::isRegistered(className)
        || !ZEBArchiveClassRegistry::isAllowed(className, m_allowed)) {
        failWithError(corrupted(QStringLiteral("the class %1 is not allowed").arg(className)));
        return nullptr;
    }
    ZEBKeyedUnarchiver child(map, m_allowed, m_depth + 1);
    ZEBCodingPtr object = ZEBArchiveClassRegistry::instantiate(className, child);
    // The child's error is looked at before the object, so that its precise reason is kept, and an
    // object returned in spite of an error is dropped.
    if (child.hasFailed()) {
        failWithError(child.error());
        return nullptr;
    }
    // Reached with null only when the factory returned nothing without reporting why.
    if (!object)
        failWithError(corrupted(QStringLiteral("an object of class %1 could not be built").arg(className)));
    return object;
}

ZEBCodingPtr ZEBKeyedUnarchiver::decodeObject(const QString &key)
{
    const QCborValue value = fieldValue(key);
    // An absent object gives null without an error, while a wrong type gives null with one, so the
    // null alone does not tell a factory which it was.
    if (value.isUndefined())
        return nullptr;
    if (!isObjectMap(value) || isDictionaryMap(value)) {
        wrongType(key);
        return nullptr;
    }
    return buildObject(value);
}

std::vector<ZEBCodingPtr> ZEBKeyedUnarchiver::decodeObjects(const QString &key)
{
    const QCborValue value = fieldValue(key);
    if (value.isUndefined())
        return {};
    if (!value.isArray()) {
        wrongType(key);
        return {};
    }
    return buildObjects(value.toArray());
}

std::vector<ZEBCodingPtr> ZEBKeyedUnarchiver::buildObjects(const QCborArray &array)
{
    std::vector<ZEBCodingPtr> objects;
    for (const QCborValue &element : array) {
        if (!isObjectMap(element) || isDictionaryMap(element)) {
            failWithError(corrupted(QStringLiteral("an array element that is not an object")));
            return {};
        }
        ZEBCodingPtr object = buildObject(element);
        // buildObject() has already recorded the reason. The objects built before are dropped, as
        // the array is read whole or not at all.
        if (!object)
            return {};
        objects.push_back(std::move(object));
    }
    return objects;
}

QVariant ZEBKeyedUnarchiver::decodeValue(const QString &key)
{
    const QCborValue value = fieldValue(key);
    if (value.isUndefined())
        return {};
    // The check made on opening did not hold an object's fields to the allowed set, because typed
    // reads judge their own types. A generic read has no expected type, so the field is checked
    // again with plain values included: a text read here needs NSString in the set.
    TreeCheck check(m_allowed);
    if (!check.check(value, m_depth + 1, true)) {
        failWithError(corrupted(check.why()));
        return {};
    }
    return buildValue(value);
}

QVariant ZEBKeyedUnarchiver::buildValue(const QCborValue &value)
{
    if (hasFailed())
        return {};
    if (value.isBool())
        return value.toBool();
    // Integers come back as qint64 whatever integer type was archived, since CBOR does not keep
    // the width.
    if (value.isInteger())
        return value.toInteger();
    if (value.isDouble())
        return value.toDouble();
    if (value.isString())
        return value.toString();
    if (value.isByteArray())
        return value.toByteArray();
    if (value.isDateTime())
        return value.toDateTime().toUTC();
    if (value.isUrl())
        return value.toUrl();
    if (value.isArray()) {
        QVariantList list;
        const QCborArray array = value.toArray();
        for (const QCborValue &element : array) {
            list.append(buildValue(element));
            // An error in a nested value must end the loop, or a list with gaps would be returned.
            if (hasFailed())
                return {};
        }
        return list;
    }
    // This test must come before isObjectMap(), which accepts dictionaries too and would send them
    // to buildObject(), where they have no factory.
    if (isDictionaryMap(value)) {
        QVariantMap map;
        const QCborMap entries = value.toMap().value(DictionaryKey).toMap();
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
            map.insert(it.key().toString(), buildValue(it.value()));
            if (hasFailed())
                return {};
        }
        return map;
    }
    if (isObjectMap(value)) {
        ZEBCodingPtr object = buildObject(value);
        // The pointer is stored under its own type, which the archiver's appendValue() recognises,
        // so the variant can be archived again.
        return object ? QVariant::fromValue(object) : QVariant();
    }
    failWithError(corrupted(QStringLiteral("a value of an unsupported type")));
    return {};
}

ZEBCodingPtr ZEBKeyedUnarchiver::unarchivedObject(const QByteArray &data, const QSet<QString> &allowedClasses,
                                                  ZEBError *error)
{
    // With rootIsPlain false, plain values are not held to the allowed set; a root that is not an
    // object is refused below anyway.
    const auto root = openArchive(data, allowedClasses, false, error);
    if (!root)
        return nullptr;
    // Depth 1 stands for the archive's own map, so the root object is built at depth 2.
    ZEBKeyedUnarchiver top(QCborMap(), allowedClasses, 1);
    ZEBCodingPtr object;
    if (!isObjectMap(*root) || isDictionaryMap(*root))
        top.failWithError(corrupted(QStringLiteral("the root is not an object")));
    else
        object = top.buildObject(*root);
    if (top.hasFailed()) {
        if (error)
            *error = top.error();
        return nullptr;
    }
    return object;
}

// The root array passes without NSArray in the set, because rootIsPlain is false. Plain elements
// also pass the tree check, but buildObjects() refuses them, and a single bad element loses the
// whole array.
std::vector<ZEBCodingPtr> ZEBKeyedUnarchiver::unarchivedArray(const QByteArray &data,
                                                              const QSet<QString> &allowedClasses, ZEBError *error)
{
    const auto root = openArchive(data, allowedClasses, false, error);
    if (!root)
        return {};
    ZEBKeyedUnarchiver top(QCborMap(), allowedClasses, 1);
    std::vector<ZEBCodingPtr> objects;
    if (!root->isArray())
        top.failWithError(corrupted(QStringLiteral("the root is not an array")));
    else
        objects = top.buildObjects(root->toArray());
    if (top.hasFailed()) {
        if (error)
            *error = top.error();
        return {};
    }
    return objects;
}

std::vector<ZEBCodingPtr> ZEBKeyedUnarchiver::unarchivedArrayOfReadableElements(const QByteArray &data,
                                                                                const QSet<QString> &allowedClasses,
                                                                                int *skipped, ZEBError *error)
{
    // Reset first, so the count is defined even when the archive cannot be opened.
    if (skipped)
        *skipped = 0;
    // The frame is checked as a whole; the elements one by one below.
    const auto root = openArchive(data, allowedClasses, false, error, false);
    if (!root)
        return {};
    if (!root->isArray()) {
        if (error)
            *error = corrupted(QStringLiteral("the root is not an array"));
        return {};
    }
    // The array is at level 2, so its elements are checked from level 3.
    return readableElements(root->toArray(), allowedClasses, 3, skipped);
}

std::vector<ZEBCodingPtr> ZEBKeyedUnarchiver::readableElements(const QCborArray &array, const QSet<QString> &allowedClasses,
                                                               int depth, int *skipped)
{
    std::vector<ZEBCodingPtr> objects;
    for (const QCborValue &element : array) {
        TreeCheck check(allowedClasses);
        // A new unarchiver for each element, because a recorded error sticks and would stop
        // buildObject() for the elements after it. For a root array depth - 2 is 1, the same start
        // as in unarchivedArray().
        ZEBKeyedUnarchiver top(QCborMap(), allowedClasses, depth - 2);
        ZEBCodingPtr object;
        // The element must pass the tree check before its factory runs, since openArchive() was
        // told not to check the tree.
        if (isObjectMap(element) && !isDictionaryMap(element) && check.check(element, depth, false))
            object = top.buildObject(element);
        if (!object || top.hasFailed()) {
            if (skipped)
                ++*skipped;
            continue;
        }
        objects.push_back(std::move(object));
    }
    return objects;
}

QMap<QString, std::vector<ZEBCodingPtr>>
ZEBKeyedUnarchiver::unarchivedDictionaryOfReadableArrays(const QByteArray &data, const QSet<QString> &allowedClasses,
                                                         int *skipped, ZEBError *error)
{
    if (skipped)
        *skipped = 0;
    const auto root = openArchive(data, allowedClasses, true, error, false);
    if (!root)
        return {};
    // The tree check that would normally demand NSDictionary in the allowed set is off here, so it
    // is demanded by hand.
    if (!isDictionaryMap(*root) || !allowedClasses.contains(Classes::Dictionary)) {
        if (error)
            *error = corrupted(QStringLiteral("the root is not a dictionary"));
        return {};
    }
    QMap<QString, std::vector<ZEBCodingPtr>> lists;
    const QCborMap entries = root->toMap().value(DictionaryKey).toMap();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        if (!it.key().isString() || !it.value().isArray()) {
            // An entry that is not a list counts as one skipped item; readableElements() adds one
            // for each element it drops.
            if (skipped)
                ++*skipped;
            continue;
        }
        // A list whose elements were all dropped still gets its key, with an empty vector, so a
        // caller can tell it from a missing list.
        lists.insert(it.key().toString(), readableElements(it.value().toArray(), allowedClasses, 4, skipped));
    }
    return lists;
}

QVariant ZEBKeyedUnarchiver::unarchivedValue(const QByteArray &data, const QSet<QString> &allowedClasses,
                                             ZEBError *error)
{
    // rootIsPlain is true here, so the plain types reached through the root, arrays and
    // dictionaries must be in the allowed set, the containers included. A list of strings needs
    // both NSArray and NSString.
    const auto root = openArchive(data, allowedClasses, true, error);
    if (!root)
        return {};
    ZEBKeyedUnarchiver top(QCborMap(), allowedClasses, 1);
    QVariant value = top.buildValue(*root);
    // A failure deep in the tree discards the whole value, so no partly built list or dictionary
    // is returned.
    if (top.hasFailed()) {
        if (error)
            *error = top.error();
        return {};
    }
    return value;
}
