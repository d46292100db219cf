#include "platform/transfer/ZEBTransferResumeData.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {
const QString kFormat = QStringLiteral("corvane-transfer-resume");
}

QByteArray ZEBTransferResumeData::encoded() const
{
    QJsonObject o;
    o.insert(QStringLiteral("format"), kFormat);
    o.insert(QStringLiteral("version"), 1);
    o.insert(QStringLiteral("url"), url.toString(QUrl::FullyEncoded));
    o.insert(QStringLiteral("originalURL"), originalURL.toString(QUrl::FullyEncoded));
    o.insert(QStringLiteral("partial"), partialPath);
    o.insert(QStringLiteral("bytes"), bytes);
    o.insert(QStringLiteral("expected"), expectedBytes);
    o.insert(QStringLiteral("etag"), QString::fromLatin1(etag));
    o.insert(QStringLiteral("lastModified"), QString::fromLatin1(lastModified));
    o.insert(QStringLiteral("suggestedFilename"), suggestedFilename);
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
    if (!partial.isAbsolute() || QDir::cleanPath(partial.absolutePath()) != QDir::cleanPath(partialFolder)
        || partial.fileName().startsWith(QLatin1Char('.')) || !partial.fileName().endsWith(QLatin1String(".part")))
        return std::nullopt;
    return r;
}

bool ZEBTransferResumeData::writeAtomically(const QByteArray &data, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(data) != data.size())
        return false;
    return file.commit();
}
