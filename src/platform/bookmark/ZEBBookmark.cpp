#include "platform/bookmark/ZEBBookmark.h"

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

const QString kPath = QStringLiteral("path");
const QString kDevice = QStringLiteral("dev");
const QString kInode = QStringLiteral("ino");
const QString kKind = QStringLiteral("kind");
const QString kBookmark = QStringLiteral("ZEBBookmark");
constexpr int kMaxBookmarkSize = 64 * 1024;

bool statPath(const QString &path, struct stat *st)
{
    return ::stat(QFile::encodeName(path).constData(), st) == 0;
}

} // namespace

namespace ZEBBookmark {

QByteArray create(const QString &absolutePath)
{
    if (absolutePath.isEmpty())
        return {};
    const QString path = QDir::cleanPath(QFileInfo(absolutePath).absoluteFilePath());
    struct stat st {};
    if (!statPath(path, &st))
        return {};
    QCborMap record;
    record.insert(kKind, kBookmark);
    record.insert(kPath, path);
    record.insert(kDevice, qint64(st.st_dev));
    record.insert(kInode, qint64(st.st_ino));
    return QCborValue(record).toCbor();
}

Resolved resolve(const QByteArray &bookmarkData)
{
    if (bookmarkData.isEmpty() || bookmarkData.size() > kMaxBookmarkSize)
        return {};
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(bookmarkData, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return {};
    const QCborMap record = value.toMap();
    if (record.value(kKind).toString() != kBookmark || !record.value(kPath).isString()
        || !record.value(kDevice).isInteger() || !record.value(kInode).isInteger())
        return {};
    const QString path = record.value(kPath).toString();
    if (!QDir::isAbsolutePath(path))
        return {};
    struct stat st {};
    // Nothing at the recorded place: the item cannot be found any more.
    if (!statPath(path, &st))
        return {};
    Resolved resolved;
    resolved.path = path;
    resolved.stale = qint64(st.st_dev) != record.value(kDevice).toInteger()
        || qint64(st.st_ino) != record.value(kInode).toInteger();
    return resolved;
}

} // namespace ZEBBookmark
