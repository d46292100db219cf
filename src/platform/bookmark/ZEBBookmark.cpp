#include "platform/bookmark/ZEBBookmark.h"

#include "platform/cbor/ZEBCheckedCbor.h"

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>

namespace {

const QString kPath = QStringLiteral("path");
const QString kDevice = QStringLiteral("dev");
const QString kInode = QStringLiteral("ino");
const QString kSize = QStringLiteral("size");
const QString kModified = QStringLiteral("mtime");
const QString kBorn = QStringLiteral("btime");
const QString kKind = QStringLiteral("kind");
const QString kBookmark = QStringLiteral("ZEBBookmark");
constexpr int kMaxBookmarkSize = 64 * 1024;

struct Identity {
    qint64 device = 0;
    qint64 inode = 0;
    bool regularFile = false;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    bool hasBirth = false;
    qint64 bornNs = 0;
};

qint64 nanoseconds(const struct statx_timestamp &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool identify(const QString &path, Identity *identity)
{
    struct statx stx {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0,
                STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME, &stx) != 0)
        return false;
    identity->device = qint64(makedev(stx.stx_dev_major, stx.stx_dev_minor));
    identity->inode = qint64(stx.stx_ino);
    identity->regularFile = S_ISREG(stx.stx_mode);
    identity->size = qint64(stx.stx_size);
    identity->modifiedNs = nanoseconds(stx.stx_mtime);
    // Not every file system keeps a birth time; where one does, it tells a
    // new file on a reused inode apart even when size and time agree.
    identity->hasBirth = (stx.stx_mask & STATX_BTIME) != 0;
    identity->bornNs = identity->hasBirth ? nanoseconds(stx.stx_btime) : 0;
    return true;
}

// A recorded field that is absent (older bookmarks, folders) is not compared.
bool differs(const QCborMap &record, const QString &key, qint64 now)
{
    const QCborValue recorded = record.value(key);
    return recorded.isInteger() && recorded.toInteger() != now;
}

} // namespace

namespace ZEBBookmark {

QByteArray create(const QString &absolutePath)
{
    if (absolutePath.isEmpty())
        return {};
    const QString path = QDir::cleanPath(QFileInfo(absolutePath).absoluteFilePath());
    Identity identity;
    if (!identify(path, &identity))
        return {};
    QCborMap record;
    record.insert(kKind, kBookmark);
    record.insert(kPath, path);
    record.insert(kDevice, identity.device);
    record.insert(kInode, identity.inode);
    // A folder's times change with every file put in it; only a file's
    // contents and times say whether it is still the same file.
    if (identity.regularFile) {
        record.insert(kSize, identity.size);
        record.insert(kModified, identity.modifiedNs);
        if (identity.hasBirth)
            record.insert(kBorn, identity.bornNs);
    }
    return QCborValue(record).toCbor();
}

Resolved resolve(const QByteArray &bookmarkData)
{
    if (bookmarkData.isEmpty() || bookmarkData.size() > kMaxBookmarkSize)
        return {};
    const std::optional<QCborMap> decoded = ZEBCheckedCbor::decodeMap(bookmarkData);
    if (!decoded)
        return {};
    const QCborMap &record = *decoded;
    if (record.value(kKind).toString() != kBookmark || !record.value(kPath).isString()
        || !record.value(kDevice).isInteger() || !record.value(kInode).isInteger())
        return {};
    const QString path = record.value(kPath).toString();
    if (!QDir::isAbsolutePath(path))
        return {};
    Identity identity;
    // Nothing at the recorded place: the item cannot be found any more.
    if (!identify(path, &identity))
        return {};
    Resolved resolved;
    resolved.path = path;
    resolved.stale = differs(record, kDevice, identity.device) || differs(record, kInode, identity.inode)
        || differs(record, kSize, identity.regularFile ? identity.size : -1)
        || differs(record, kModified, identity.regularFile ? identity.modifiedNs : -1)
        || (identity.hasBirth && differs(record, kBorn, identity.bornNs))
        || (!identity.hasBirth && record.contains(kBorn));
    return resolved;
}

} // namespace ZEBBookmark
