#include "platform/archive/ZEBKeyedArchiver.h"

#include "platform/archive/ZEBArchiveClassRegistry.h"
#include "platform/archive/ZEBArchiveFormat.h"

#include <QCborArray>
#include <QDebug>

using namespace ZEBArchiveFormat;

namespace {

QCborValue dateValue(const QDateTime &date)
{
    return QCborValue(QCborKnownTags::UnixTime_t, QCborValue(double(date.toMSecsSinceEpoch()) / 1000.0));
}

QCborValue urlValue(const QUrl &url)
{
    return QCborValue(QCborKnownTags::Url, QCborValue(QString::fromUtf8(url.toEncoded())));
}

} // namespace

void ZEBKeyedArchiver::put(const QString &key, const QCborValue &value)
{
    if (key == ClassKey) {
        qWarning() << "ZEBKeyedArchiver: the key" << key << "is reserved";
        m_failed = true;
        return;
    }
    m_map.insert(key, value);
}

void ZEBKeyedArchiver::encodeString(const QString &key, const QString &value)
{
    put(key, value.isNull() ? QString(QLatin1String("")) : value);
}

void ZEBKeyedArchiver::encodeBool(const QString &key, bool value)
{
    put(key, value);
}

void ZEBKeyedArchiver::encodeInt64(const QString &key, qint64 value)
{
    put(key, value);
}

void ZEBKeyedArchiver::encodeDouble(const QString &key, double value)
{
    put(key, value);
}

void ZEBKeyedArchiver::encodeDate(const QString &key, const QDateTime &value)
{
    if (value.isValid())
        put(key, dateValue(value));
}

void ZEBKeyedArchiver::encodeURL(const QString &key, const QUrl &value)
{
    // A link Qt cannot parse would be written as one the decoder refuses,
    // and with it the whole archive; it is left out like an empty one.
    if (!value.isEmpty() && value.isValid() && QUrl::fromEncoded(value.toEncoded()).isValid())
        put(key, urlValue(value));
}

void ZEBKeyedArchiver::encodeData(const QString &key, const QByteArray &value)
{
    put(key, value);
}

void ZEBKeyedArchiver::encodeStringArray(const QString &key, const QStringList &value)
{
    put(key, QCborArray::fromStringList(value));
}

void ZEBKeyedArchiver::encodeObject(const QString &key, const ZEBSecureCoding *value)
{
    if (value)
        put(key, objectFor(*value, m_level + 1));
}

void ZEBKeyedArchiver::encodeObjects(const QString &key, const std::vector<ZEBCodingPtr> &values)
{
    QCborArray array;
    for (const ZEBCodingPtr &object : values) {
        if (object)
            array.append(objectFor(*object, m_level + 2));
    }
    put(key, array);
}

void ZEBKeyedArchiver::encodeValue(const QString &key, const QVariant &value)
{
    if (value.isValid())
        put(key, valueFor(value, m_level + 1));
}

QCborValue ZEBKeyedArchiver::objectFor(const ZEBSecureCoding &object, int level)
{
    if (level > MaxNesting) {
        m_failed = true;
        return {};
    }
    ZEBKeyedArchiver child;
    child.m_level = level;
    child.m_map.insert(ClassKey, object.archiveClassName());
    object.encodeWithCoder(child);
    if (child.m_failed)
        m_failed = true;
    return child.m_map;
}

QCborValue ZEBKeyedArchiver::valueFor(const QVariant &value, int level)
{
    if (level > MaxNesting) {
        m_failed = true;
        return {};
    }
    const int type = value.metaType().id();
    if (type == qMetaTypeId<ZEBCodingPtr>()) {
        const ZEBCodingPtr object = value.value<ZEBCodingPtr>();
        if (object)
            return objectFor(*object, level);
        m_failed = true;
        return {};
    }
    switch (type) {
    case QMetaType::QString:
        return value.toString().isNull() ? QString(QLatin1String("")) : value.toString();
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Above the int64 range CBOR would need an unsigned integer that no
        // typed read can return; keep the magnitude as a double instead.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return double(value.toULongLong());
        return value.toLongLong();
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QDateTime:
        if (value.toDateTime().isValid())
            return dateValue(value.toDateTime());
        break;
    case QMetaType::QUrl:
        if (!value.toUrl().isEmpty())
            return urlValue(value.toUrl());
        break;
    case QMetaType::QByteArray:
        return value.toByteArray();
    case QMetaType::QStringList:
        return QCborArray::fromStringList(value.toStringList());
    case QMetaType::QVariantList: {
        QCborArray array;
        for (const QVariant &element : value.toList())
            array.append(valueFor(element, level + 1));
        return array;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QCborMap entries;
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            entries.insert(it.key(), valueFor(it.value(), level + 2));
        QCborMap dictionary;
        dictionary.insert(ClassKey, ZEBArchiveClasses::Dictionary);
        dictionary.insert(DictionaryKey, entries);
        return dictionary;
    }
    default:
        break;
    }
    qWarning() << "ZEBKeyedArchiver: cannot archive a value of type" << value.metaType().name();
    m_failed = true;
    return {};
}

QByteArray ZEBKeyedArchiver::wrapRoot(ZEBKeyedArchiver &archiver, const QCborValue &root)
{
    if (archiver.m_failed)
        return {};
    QCborMap archive;
    archive.insert(ArchiverKey, ArchiverName);
    archive.insert(VersionKey, Version);
    archive.insert(RootKey, root);
    return QCborValue(archive).toCbor();
}

QByteArray ZEBKeyedArchiver::archivedData(const ZEBSecureCoding &root)
{
    ZEBKeyedArchiver archiver;
    const QCborValue value = archiver.objectFor(root, 2);
    return wrapRoot(archiver, value);
}

QByteArray ZEBKeyedArchiver::archivedData(const std::vector<ZEBCodingPtr> &rootArray)
{
    ZEBKeyedArchiver archiver;
    QCborArray array;
    for (const ZEBCodingPtr &object : rootArray) {
        if (object)
            array.append(archiver.objectFor(*object, 3));
    }
    return wrapRoot(archiver, array);
}

QByteArray ZEBKeyedArchiver::archivedData(const QVariant &root)
{
    ZEBKeyedArchiver archiver;
    if (!root.isValid())
        return {};
    const QCborValue value = archiver.valueFor(root, 2);
    return wrapRoot(archiver, value);
}
