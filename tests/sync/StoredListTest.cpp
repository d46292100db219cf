// The cached request lists as the app reads them back (at launch and when an
// extension announces a request): one damaged entry costs that entry only.

#include "SyncTestSupport.h"

#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "platform/archive/ZEBArchiveFormat.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>

using namespace SyncTest;

namespace {

using Damage = std::function<void(QCborMap &element)>;

struct Case
{
    const char *what;
    Damage damage;
};

const std::vector<Case> &damages()
{
    static const std::vector<Case> cases = {
        {"an empty link, as an older version stored an invalid one",
         [](QCborMap &e) { e.insert(QStringLiteral("url"), QCborValue(QCborKnownTags::Url, QString())); }},
        {"an invalid link", [](QCborMap &e) { e.insert(QStringLiteral("url"), QCborValue(QCborKnownTags::Url, QStringLiteral("http://[::1/x"))); }},
        {"a number where a link belongs", [](QCborMap &e) { e.insert(QStringLiteral("url"), 42); }},
        {"a map where a name belongs", [](QCborMap &e) { e.insert(QStringLiteral("filename"), QCborMap{{QStringLiteral("a"), 1}}); }},
        {"an element of an unknown class", [](QCborMap &e) { e.insert(ZEBArchiveFormat::ClassKey, QStringLiteral("NSWindow")); }},
        {"an element with no class", [](QCborMap &e) { e.remove(ZEBArchiveFormat::ClassKey); }},
    };
    return cases;
}

// Applies the damage to the second element of every list in the stored value.
QByteArray damaged(const QByteArray &data, const Damage &damage)
{
    QCborMap archive = QCborValue::fromCbor(data).toMap();
    QCborValue root = archive.value(ZEBArchiveFormat::RootKey);
    const auto hurt = [&](QCborArray list) {
        if (list.size() > 1) {
            QCborMap element = list.at(1).toMap();
            damage(element);
            list[1] = element;
        }
        return list;
    };
    if (root.isArray()) {
        root = hurt(root.toArray());
    } else {
        QCborMap dictionary = root.toMap();
        QCborMap entries = dictionary.value(ZEBArchiveFormat::DictionaryKey).toMap();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            it.value() = hurt(it.value().toArray());
        dictionary.insert(ZEBArchiveFormat::DictionaryKey, entries);
        root = dictionary;
    }
    archive.insert(ZEBArchiveFormat::RootKey, root);
    return QCborValue(archive).toCbor();
}

template<typename T>
std::shared_ptr<T> request(const QString &name, const QString &macID)
{
    auto download = std::make_shared<T>();
    download->setRecordID(name);
    download->setMacRecordID(macID);
    download->setUrl(QUrl(QStringLiteral("https://example.com/") + name));
    download->setFilename(name);
    download->setDownloadState(ZEBDownloadStateSynced);
    download->setChangesSynced(true);
    return download;
}

QStringList names(const auto &list)
{
    QStringList out;
    for (const auto &download : list)
        out << download->recordID();
    return out;
}

class StoredLists : public SyncFixture
{
};

} // namespace

TEST_P(StoredLists, EveryReaderKeepsTheReadableEntries)
{
    const QStringList keys = {ZEBCloudController::unassignedDownloadsKey, ZEBCloudController::downloadsOnThisMacKey,
                              ZEBCloudController::downloadsOnOtherMacsKey};
    for (const Case &c : damages()) {
        SCOPED_TRACE(c.what);
        Machine &app = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'));
        const QString thisMac = app->localDevice()->recordID();
        app->setUnassignedDownloads({request<ZEBDownload>(QStringLiteral("U1"), QString()),
                                     request<ZEBDownload>(QStringLiteral("U2"), QString()),
                                     request<ZEBDownload>(QStringLiteral("U3"), QString())});
        app->setDownloadsOnThisMac({request<ZEBLocalDownload>(QStringLiteral("H1"), thisMac),
                                    request<ZEBLocalDownload>(QStringLiteral("H2"), thisMac),
                                    request<ZEBLocalDownload>(QStringLiteral("H3"), thisMac)});
        app->setDownloadsOnOtherMacs({{QStringLiteral("MAC-B"),
                                       {request<ZEBDownload>(QStringLiteral("B1"), QStringLiteral("MAC-B")),
                                        request<ZEBDownload>(QStringLiteral("B2"), QStringLiteral("MAC-B")),
                                        request<ZEBDownload>(QStringLiteral("B3"), QStringLiteral("MAC-B"))}}});
        app->_updateUserDefaults();
        for (const QString &key : keys)
            app.defaults->setData(key, damaged(app.defaults->data(key), c.damage));

        // The launch's restore.
        app.launch();
        EXPECT_EQ(names(app->unassignedDownloads()), (QStringList{"U1", "U3"}));
        EXPECT_EQ(names(app->downloadsOnThisMac()), (QStringList{"H1", "H3"}));
        ASSERT_EQ(app->downloadsOnOtherMacs().count(QStringLiteral("MAC-B")), 1u);
        EXPECT_EQ(names(app->downloadsOnOtherMacs().at(QStringLiteral("MAC-B"))), (QStringList{"B1", "B3"}));

        // The reload after an extension's announcement takes in what is new and readable.
        app->setUnassignedDownloads({});
        app->setDownloadsOnThisMac({});
        app->setDownloadsOnOtherMacs({});
        app->reloadDownloadsFromShareExtension();
        EXPECT_EQ(names(app->unassignedDownloads()), (QStringList{"U1", "U3"}));
        EXPECT_EQ(names(app->downloadsOnThisMac()), (QStringList{"H1", "H3"}));
        ASSERT_EQ(app->downloadsOnOtherMacs().count(QStringLiteral("MAC-B")), 1u);
        EXPECT_EQ(names(app->downloadsOnOtherMacs().at(QStringLiteral("MAC-B"))), (QStringList{"B1", "B3"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, StoredLists, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
