#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/archive/ZEBArchiveClassRegistry.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"
#include "platform/bookmark/ZEBBookmark.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QDateTime at(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

template<typename T>
std::shared_ptr<T> roundTrip(const ZEBSecureCoding &object, const QSet<QString> &allowed)
{
    ZEBError error;
    const ZEBCodingPtr decoded = ZEBKeyedUnarchiver::unarchivedObject(ZEBKeyedArchiver::archivedData(object), allowed, &error);
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    return std::dynamic_pointer_cast<T>(decoded);
}

// The archive's root object map, to see which keys were written.
QCborMap rootMap(const ZEBSecureCoding &object)
{
    const QCborValue archive = QCborValue::fromCbor(ZEBKeyedArchiver::archivedData(object));
    return archive.toMap().value(QStringLiteral("root")).toMap();
}

} // namespace

TEST(RecordArchive, DownloadRoundTripKeepsEveryField)
{
    ZEBDownload download;
    download.setChangesSynced(true);
    download.setDateSynced(at(1'700'000'000'123));
    download.setCreationDate(at(1'600'000'000'000));
    download.setModificationDate(ZEBBaseSyncObject::distantFuture());
    download.setRecordID(QStringLiteral("REC-1"));
    download.setIgnoresRules(true);
    download.setUrl(QUrl(QStringLiteral("https://example.org/a%20b.zip")));
    download.setFilename(QStringLiteral("a b.zip"));
    download.setFilesize(5'000'000'000);
    download.setMacRecordID(QStringLiteral("MAC-1"));
    download.setStatusString(QStringLiteral("stored text"));
    download.setFromDeviceID(QStringLiteral("PHONE"));
    download.setExternalAppUsedToDownload(QStringLiteral("Viewer"));
    download.setDateAssigned(at(1'650'000'000'000));
    download.setDownloadState(ZEBDownloadStateFinished);
    download.setStatusString(QStringLiteral("stored text"));

    const auto copy = roundTrip<ZEBDownload>(download, ZEBDownload::encodingClasses());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->changesSynced());
    EXPECT_EQ(copy->dateSynced(), download.dateSynced());
    EXPECT_EQ(copy->creationDate(), download.creationDate());
    // The in-flight marker must survive exactly, or a pending change would lose the next merge.
    EXPECT_EQ(copy->modificationDate(), ZEBBaseSyncObject::distantFuture());
    EXPECT_EQ(copy->recordID(), QStringLiteral("REC-1"));
    EXPECT_TRUE(copy->ignoresRules());
    EXPECT_EQ(copy->url(), download.url());
    EXPECT_EQ(copy->filename(), QStringLiteral("a b.zip"));
    EXPECT_EQ(copy->filesize(), 5'000'000'000);
    EXPECT_EQ(copy->downloadState(), ZEBDownloadStateFinished);
    EXPECT_EQ(copy->macRecordID(), QStringLiteral("MAC-1"));
    // The decoded status text stays as stored; it is not recomputed.
    EXPECT_EQ(copy->statusString(), QStringLiteral("stored text"));
    EXPECT_EQ(copy->fromDeviceID(), QStringLiteral("PHONE"));
    EXPECT_EQ(copy->externalAppUsedToDownload(), QStringLiteral("Viewer"));
    EXPECT_EQ(copy->dateAssigned(), download.dateAssigned());

    const QCborMap map = rootMap(download);
    EXPECT_TRUE(map.contains(QStringLiteral("synced")));
    EXPECT_FALSE(map.contains(QStringLiteral("changesSynced")));
}

TEST(RecordArchive, MissingStringsDecodeEmptyAndAssignmentDateFallsBack)
{
    ZEBDownload download;
    download.setCreationDate(at(1'600'000'000'000));
    download.setMacRecordID(QStringLiteral("MAC-1"));
    const QCborMap written = rootMap(download);
    // Unknown app is written as "", absent optional strings are not written.
    EXPECT_EQ(written.value(QStringLiteral("externalAppUsedToDownload")).toString(), QString());
    EXPECT_TRUE(written.value(QStringLiteral("externalAppUsedToDownload")).isString());
    EXPECT_FALSE(written.contains(QStringLiteral("fromDeviceID")));
    EXPECT_FALSE(written.contains(QStringLiteral("dateAssigned")));

    // An archive from an older build without the optional strings.
    QCborMap stripped = written;
    stripped.remove(QStringLiteral("statusString"));
    stripped.remove(QStringLiteral("externalAppUsedToDownload"));
    QCborMap archive = QCborValue::fromCbor(ZEBKeyedArchiver::archivedData(download)).toMap();
    archive.insert(QStringLiteral("root"), stripped);
    ZEBError error;
    const auto copy = std::dynamic_pointer_cast<ZEBDownload>(
        ZEBKeyedUnarchiver::unarchivedObject(QCborValue(archive).toCbor(), ZEBDownload::encodingClasses(), &error));
    ASSERT_TRUE(copy) << error.description().toStdString();
    EXPECT_FALSE(copy->statusString().isNull());
    EXPECT_TRUE(copy->statusString().isEmpty());
    EXPECT_FALSE(copy->externalAppUsedToDownload().isNull());
    EXPECT_FALSE(copy->fromDeviceID().isNull());
    EXPECT_EQ(copy->dateAssigned(), at(1'600'000'000'000));
}

TEST(RecordArchive, LocalDownloadsDecodeUnderTheDownloadSet)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("done.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    auto local = std::make_shared<ZEBLocalDownload>();
    local->setRecordID(QStringLiteral("L1"));
    local->setUrl(QUrl(QStringLiteral("https://example.org/done.bin")));
    local->setBytesLoaded(42);
    local->setTotalBytes(100);
    local->setLocalFileURL(QUrl::fromLocalFile(file.fileName()));
    local->setDesiredLocationForDownload(QUrl::fromLocalFile(dir.path()));
    local->setTotalBytes(100);
    local->createProgressAndFakeFileForDownload();
    ASSERT_NE(local->downloadProgress(), nullptr);

    auto plain = std::make_shared<ZEBDownload>();
    plain->setRecordID(QStringLiteral("D1"));

    ZEBError error;
    const auto list = ZEBKeyedUnarchiver::unarchivedArray(ZEBKeyedArchiver::archivedData(std::vector<ZEBCodingPtr>{local, plain}),
                                                          ZEBDownload::encodingClasses(), &error);
    ASSERT_EQ(list.size(), 2u) << error.description().toStdString();
    const auto copy = std::dynamic_pointer_cast<ZEBLocalDownload>(list[0]);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->bytesLoaded(), 42u);
    EXPECT_EQ(copy->totalBytes(), 100u);
    EXPECT_EQ(copy->localFileURLBookmarkData(), local->localFileURLBookmarkData());
    EXPECT_EQ(copy->desiredLocationBookmarkData(), local->desiredLocationBookmarkData());
    EXPECT_EQ(copy->localFileURL(), QUrl::fromLocalFile(file.fileName()));
    EXPECT_EQ(copy->downloadProgress(), nullptr);
    EXPECT_TRUE(std::dynamic_pointer_cast<ZEBDownload>(list[1]));
    EXPECT_FALSE(std::dynamic_pointer_cast<ZEBLocalDownload>(list[1]));

    // The device set does not accept requests.
    ZEBError refused;
    EXPECT_TRUE(ZEBKeyedUnarchiver::unarchivedArray(ZEBKeyedArchiver::archivedData(std::vector<ZEBCodingPtr>{local}),
                                                    ZEBRegisteredDevice::encodingClasses(), &refused)
                    .empty());
    EXPECT_FALSE(refused.isNull());
}

TEST(RecordArchive, DeviceRoundTripKeepsEveryField)
{
    ZEBRegisteredDevice device;
    device.setRecordID(QStringLiteral("MAC-9"));
    device.setNameChangedManually(true);
    device.setSelectedInUI(true);
    device.setIsiOSDevice(true);
    device.setName(QStringLiteral("Küche"));
    device.setSerialNumber(QString(64, QLatin1Char('a')));
    device.setMACAddress(QString(64, QLatin1Char('b')));
    device.setLastUsedDate(at(1'700'000'000'000));
    device.setType(ZEBDeviceTypeIPhone12);
    device.setStatus(ZEBDeviceStatusUnknown);
    device.setModificationDate(ZEBBaseSyncObject::distantFuture());

    const auto copy = roundTrip<ZEBRegisteredDevice>(device, ZEBRegisteredDevice::encodingClasses());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->recordID(), device.recordID());
    EXPECT_TRUE(copy->nameChangedManually());
    EXPECT_TRUE(copy->selectedInUI());
    EXPECT_TRUE(copy->isiOSDevice());
    EXPECT_FALSE(copy->isMacDevice());
    EXPECT_EQ(copy->name(), QStringLiteral("Küche"));
    EXPECT_EQ(copy->serialNumber(), device.serialNumber());
    EXPECT_EQ(copy->MACAddress(), device.MACAddress());
    EXPECT_EQ(copy->lastUsedDate(), device.lastUsedDate());
    EXPECT_EQ(copy->type(), ZEBDeviceTypeIPhone12);
    EXPECT_EQ(copy->status(), ZEBDeviceStatusUnknown);
    EXPECT_EQ(copy->modificationDate(), ZEBBaseSyncObject::distantFuture());

    // A fresh device has empty identity strings, never absent ones.
    ZEBRegisteredDevice fresh;
    const auto freshCopy = roundTrip<ZEBRegisteredDevice>(fresh, ZEBRegisteredDevice::encodingClasses());
    ASSERT_TRUE(freshCopy);
    EXPECT_FALSE(freshCopy->serialNumber().isNull());
    EXPECT_FALSE(freshCopy->name().isNull());
    // Requests are not devices.
    ZEBError refused;
    EXPECT_FALSE(ZEBKeyedUnarchiver::unarchivedObject(ZEBKeyedArchiver::archivedData(device), ZEBDownload::encodingClasses(), &refused));
}

TEST(RecordArchive, BaseObjectRoundTrip)
{
    ZEBBaseSyncObject base;
    base.setRecordID(QStringLiteral("X"));
    base.setChangesSynced(true);
    const auto copy = roundTrip<ZEBBaseSyncObject>(base, ZEBBaseSyncObject::encodingClasses());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->recordID(), QStringLiteral("X"));
    EXPECT_TRUE(copy->changesSynced());
    EXPECT_EQ(copy->creationDate(), base.creationDate());
    EXPECT_FALSE(copy->dateSynced().isValid());
}

TEST(RecordArchive, OneUnreadableRequestNeverCostsTheWholeList)
{
    std::vector<ZEBCodingPtr> stored;
    const char *links[] = {"https://example.org/good.zip", "http://exa mple.com/f", "http://example.com:99999/f",
                           "http://[::1/x"};
    for (const char *link : links) {
        auto download = std::make_shared<ZEBDownload>();
        download->setRecordID(QString::fromLatin1(link));
        download->setUrl(QUrl(QString::fromLatin1(link)));
        stored.push_back(download);
    }
    const QByteArray data = ZEBKeyedArchiver::archivedData(stored);
    ASSERT_FALSE(data.isEmpty());
    // A link Qt cannot parse comes back as "no link"; every request survives.
    const auto list = ZEBBaseSyncObject::listFromArchivedData<ZEBDownload>(data, "test");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]->url(), QUrl(QStringLiteral("https://example.org/good.zip")));
    for (size_t i = 1; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->recordID(), QString::fromLatin1(links[i]));
        EXPECT_TRUE(list[i]->url().isEmpty()) << links[i];
    }

    // A list stored before (an invalid link as an empty URL) or damaged in one
    // entry loses that entry only.
    QCborMap archive = QCborValue::fromCbor(data).toMap();
    QCborArray root = archive.value(QStringLiteral("root")).toArray();
    QCborMap broken = root.at(1).toMap();
    broken.insert(QStringLiteral("url"), QCborValue(QCborKnownTags::Url, QString()));
    root[1] = broken;
    QCborMap device;
    device.insert(QStringLiteral("$class"), QStringLiteral("ZEBRegisteredDevice"));
    root.append(device);
    archive.insert(QStringLiteral("root"), root);
    const auto kept = ZEBBaseSyncObject::listFromArchivedData<ZEBDownload>(QCborValue(archive).toCbor(), "test");
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0]->recordID(), QString::fromLatin1(links[0]));
    EXPECT_EQ(kept[1]->recordID(), QString::fromLatin1(links[2]));
    EXPECT_EQ(kept[2]->recordID(), QString::fromLatin1(links[3]));

    EXPECT_TRUE(ZEBBaseSyncObject::listFromArchivedData<ZEBRegisteredDevice>(data, "test").empty());
}
