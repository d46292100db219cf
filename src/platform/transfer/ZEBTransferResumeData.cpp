/*
 * Turns the state of an interrupted transfer into compact JSON and back, and puts such records on
 * disk. decode() is the gate for what comes back in: it rejects a foreign format, an impossible
 * byte count and a partial path outside the given folder. writeMakingRoom() builds on the other
 * functions: when writeAtomically() fails, it decodes the record, shortens the partial file it
 * names and writes the adjusted record.
 */
#include "platform/transfer/ZEBTransferResumeData.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {
const QString kFormat = QStringLiteral("corvane-transfer-resume");
}

QByteArray ZEBTransferResumeData::encoded() const
{
    QJsonObject o;
    o.insert(QStringLiteral("format"), kFormat);
    // decode() accepts exactly this number, so a change to the layout has to change both places.
    o.insert(QStringLiteral("version"), 1);
    o.insert(QStringLiteral("url"), url.toString(QUrl::FullyEncoded));
    o.insert(QStringLiteral("originalURL"), originalURL.toString(QUrl::FullyEncoded));
    o.insert(QStringLiteral("partial"), partialPath);
    o.insert(QStringLiteral("bytes"), bytes);
    o.insert(QStringLiteral("expected"), expectedBytes);
    o.insert(QStringLiteral("etag"), QString::fromLatin1(etag));
    o.insert(QStringLiteral("lastModified"), QString::fromLatin1(lastModified));
    o.insert(QStringLiteral("suggestedFilename"), suggestedFilename);
    // Written only when true; decode() reads a missing key as false.
    if (bytesOnDisk)
        o.insert(QStringLiteral("bytesOnDisk"), true);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<ZEBTransferResumeData> ZEBTransferResumeData::decode(const QByteArray &data, const QString &partialFolder)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    if (o.value(QStringLiteral("format")).toString() != kFormat || o.value(QStringLiteral("version")).toInt() != 1)
        return std::nullopt;
    ZEBTransferResumeData r;
    r.url = QUrl(o.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    r.originalURL = QUrl(o.value(QStringLiteral("originalURL")).toString(), QUrl::StrictMode);
    r.partialPath = o.value(QStringLiteral("partial")).toString();
    // A missing or non-numeric count becomes -1, which the check below rejects. For "expected", -1
    // is legitimate and means the size is unknown.
    r.bytes = qint64(o.value(QStringLiteral("bytes")).toDouble(-1));
    r.expectedBytes = qint64(o.value(QStringLiteral("expected")).toDouble(-1));
    r.etag = o.value(QStringLiteral("etag")).toString().toLatin1();
    r.lastModified = o.value(QStringLiteral("lastModified")).toString().toLatin1();
    r.suggestedFilename = o.value(QStringLiteral("suggestedFilename")).toString();
    r.bytesOnDisk = o.value(QStringLiteral("bytesOnDisk")).toBool(false);
    if (!r.url.isValid() || r.bytes < 0)
        return std::nullopt;
    // The record sits in a user-writable file; it may only ever point at one of
    // our own partial files, never make us truncate or append to another file.
    const QFileInfo partial(r.partialPath);
    // The folder is compared after cleaning: with the folder /c/T, the path /c/T/../x.part reduces
    // to /c and is refused. The name must also end in ".part" and not start with a dot.
    if (!partial.isAbsolute() || QDir::cleanPath(partial.absolutePath()) != QDir::cleanPath(partialFolder)
        || partial.fileName().startsWith(QLatin1Char('.')) || !partial.fileName().endsWith(QLatin1String(".part")))
        return std::nullopt;
    return r;
}

bool ZEBTransferResumeData::writeAtomically(const QByteArray &data, const QString &path)
{
    // Unbuffered, synced and checked at every step before the rename: a full
    // disk or a quota then fails the write and the record before it stays.
    // (A buffered QSaveFile on a full file system reports success and puts
    // an empty file in the record's place.)
    const QFileInfo target(path);
    QDir().mkpath(target.absolutePath());
    const QByteArray finalName = QFile::encodeName(target.absoluteFilePath());
    // The temporary sits in the target's own folder because rename() replaces in one step only
    // within a file system. The random id keeps two writers from sharing one.
    const QByteArray scratch = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                                                 + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128)
                                                 + QStringLiteral(".tmp"));
    // O_EXCL makes the open fail rather than reuse an existing file, and mode 0600 keeps the
    // record private.
    const int fd = ::open(scratch.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool written = true;
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is repeated; zero bytes or another error ends it as a failure.
    for (qsizetype done = 0; written && done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += written ? qsizetype(n) : 0;
    }
    written = written && ::fsync(fd) == 0;
    // close() stands first so that the descriptor is closed even when an earlier step failed.
    written = (::close(fd) == 0) && written;
    if (!written || ::rename(scratch.constData(), finalName.constData()) != 0) {
        ::unlink(scratch.constData());
        return false;
    }
    return true;
}

bool ZEBTransferResumeData::writeMakingRoom(const QByteArray &data, const QString &path, const QString &partialFolder)
{
    if (writeAtomically(data, path))
        return true;
    std::optional<ZEBTransferResumeData> record = decode(data, partialFolder);
    // A checkpoint is refused because its good bytes are counted from the file, not from this
    // field. A partial file of 1 MiB or less has too little to give back.
    if (!record || record->bytesOnDisk || record->bytes <= roomForRecord)
        return false;
    // With 5242880 bytes recorded, the file is cut to 4194304 and the new record says the same, so
    // the two agree when the transfer is resumed.
    record->bytes -= roomForRecord;
    if (::truncate(QFile::encodeName(record->partialPath).constData(), record->bytes) != 0)
        return false;
    return writeAtomically(record->encoded(), path);
}
