/*
 * Packs changes to the request lists into one CBOR file beside the store's file and reads them
 * back. append runs read, which passes the whole file through decode, puts the new changes behind
 * the old ones and replaces the file with what encode makes of them. read, append and remove find
 * the file through pathIn, so they agree on its place.
 */
#include "platform/requests/ZEBUnwrittenRows.h"

#include <QCborArray>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace ZEBUnwrittenRows {

namespace {
// Far more than a quit ever leaves; a larger file is no file of ours.
constexpr qint64 kMostBytes = 256ll * 1024 * 1024;
}

QString pathIn(const QString &folder)
{
    return QDir(folder).filePath(ZEBSharedRequestStore::fileName + QStringLiteral("-unwritten"));
}

QByteArray encode(const std::vector<ZEBSharedRequestStore::Change> &changes)
{
    QCborArray rows;
    for (const auto &change : changes) {
        // A removal goes out as null, which decode hands back as a null byte array.
        rows.append(QCborArray{change.list, change.owner, change.record,
                               change.removed() ? QCborValue(QCborValue::Null) : QCborValue(change.data)});
    }
    return QCborValue(rows).toCbor();
}

std::vector<ZEBSharedRequestStore::Change> decode(const QByteArray &bytes)
{
    std::vector<ZEBSharedRequestStore::Change> changes;
    QCborParserError error;
    const QCborValue root = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError || !root.isArray())
        return changes;
    for (const QCborValue &entry : root.toArray()) {
        if (!entry.isArray())
            continue;
        const QCborArray row = entry.toArray();
        // A malformed row is skipped alone and the rows after it still load. The owner may be an
        // empty string; list and record may not.
        if (row.size() != 4 || !row.at(0).isString() || !row.at(1).isString() || !row.at(2).isString()
            || !(row.at(3).isByteArray() || row.at(3).isNull()))
            continue;
        const QString list = row.at(0).toString();
        const QString record = row.at(2).toString();
        if (list.isEmpty() || record.isEmpty())
            continue;
        QByteArray data;
        if (row.at(3).isByteArray()) {
            data = row.at(3).toByteArray();
            if (data.isNull())
                data = QByteArray("", 0);
            // Zero-length bytes are dropped, while null in the same place passes as a removal.
            if (data.isEmpty())
                continue;
        }
        changes.push_back({list, row.at(1).toString(), record, data, 0});
    }
    return changes;
}

std::vector<ZEBSharedRequestStore::Change> read(const QString &folder)
{
    QFile file(pathIn(folder));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMostBytes)
        return {};
    return decode(file.readAll());
}

bool append(const QString &folder, const std::vector<ZEBSharedRequestStore::Change> &changes)
{
    std::vector<ZEBSharedRequestStore::Change> all = read(folder);
    all.insert(all.end(), changes.begin(), changes.end());
    // QSaveFile writes aside and replaces the file only on commit, so a failed write leaves the
    // earlier changes in place.
    QSaveFile file(pathIn(folder));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = encode(all);
    return file.write(bytes) == bytes.size() && file.commit();
}

void remove(const QString &folder)
{
    QFile::remove(pathIn(folder));
}

} // namespace ZEBUnwrittenRows
