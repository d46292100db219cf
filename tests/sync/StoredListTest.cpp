// The cached request lists as the app reads them back (the lists an older
// version stored whole, taken over at the first launch, and the rows another
// program adds, read when it announces them): one damaged entry costs that
// entry only.

#include "SyncTestSupport.h"

#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "platform/archive/ZEBArchiveFormat.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/requests/ZEBSharedRequestStore.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace SyncTest;

namespace {

using Damage = std::function<void(QCborMap &element)>;

// One way to spoil an archived request. The text in what goes to SCOPED_TRACE, so a failed
// expectation names the damage, and damage edits the element's CBOR map in place.
struct Case
{
    const char *what;
    Damage damage;
};

// The list is built at the first call and shared by later ones. The same entries serve both paths
// of the first test: the second element of an old stored list, and a single row written by another
// program.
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
    // The archive is edited as plain CBOR, not through the archiver, so that an element can take a
    // form a live request object might not be able to hold.
    QCborMap archive = QCborValue::fromCbor(data).toMap();
    QCborValue root = archive.value(ZEBArchiveFormat::RootKey);
    // Works on its own copy and returns it, so the caller has to store the result. Lists of fewer
    // than two elements come back unchanged: with U1, U2 and U3 only U2 is hurt.
    const auto hurt = [&](QCborArray list) {
        if (list.size() > 1) {
            // toMap() gives a copy, so the element has to be written back into the list after the
            // damage.
            QCborMap element = list.at(1).toMap();
            damage(element);
            list[1] = element;
        }
        return list;
    };
    // The root has three shapes: an array from wholeList(), one object from row(), and a
    // dictionary from wholeLists(). The array has to be tested first, because toMap() on an array
    // gives an empty map, which would pass for a single object and replace the whole list.
    if (root.isArray()) {
        root = hurt(root.toArray());
    } else if (!root.toMap().contains(ZEBArchiveFormat::DictionaryKey)) {
        // A single archived request has no neighbours, so it takes the damage itself.
        QCborMap element = root.toMap();
        damage(element);
        root = element;
    } else {
        // Each level is a copy, so the changes go back from the inside out: entries into
        // dictionary, dictionary into root, root into archive. A step left out would return the
        // data undamaged.
        QCborMap dictionary = root.toMap();
        QCborMap entries = dictionary.value(ZEBArchiveFormat::DictionaryKey).toMap();
        // Assigning through the iterator writes into entries. Each computer's list is hurt on its
        // own, so for MAC-B the entry B2 is the damaged one.
        for (auto it = entries.begin(); it != entries.end(); ++it)
            it.value() = hurt(it.value().toArray());
        dictionary.insert(ZEBArchiveFormat::DictionaryKey, entries);
        root = dictionary;
    }
    archive.insert(ZEBArchiveFormat::RootKey, root);
    return QCborValue(archive).toCbor();
}

// Builds a request whose name serves as record ID, file name and last part of the link, so a list
// can be checked by its IDs alone. An empty macID is used for the unassigned list.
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

// A list as an older version stored it: one archive of the whole list.
template<typename T>
QByteArray wholeList(const std::vector<std::shared_ptr<T>> &list)
{
    // Vectors of different pointer types do not convert into each other, so the new vector is
    // built from the range, which converts pointer by pointer.
    return ZEBKeyedArchiver::archivedData(std::vector<ZEBCodingPtr>(list.begin(), list.end()));
}

// The lists keyed by computer ID become one archived dictionary, the shape the last branch of
// damaged() takes apart.
QByteArray wholeLists(const ZEBCloudController::DownloadsByMac &byMac)
{
    QVariantMap others;
    for (const auto &[mac, downloads] : byMac) {
        QVariantList list;
        // A QVariant records the exact static type it is given, so the pointer is converted to
        // ZEBCodingPtr first instead of being stored as a pointer to ZEBDownload.
        for (const auto &download : downloads)
            list.append(QVariant::fromValue(ZEBCodingPtr(download)));
        others.insert(mac, list);
    }
    return ZEBKeyedArchiver::archivedData(QVariant(others));
}

// A row another program writes: the request's archive, damaged when asked.
template<typename T>
ZEBSharedRequestStore::Change row(const QString &list, const QString &owner, const std::shared_ptr<T> &download,
                                  const Damage &damage = {})
{
    // The request itself is archived, not a list holding it, so damaged() goes through its
    // single-object branch. An empty damage function tests false and leaves the archive as it is.
    const QByteArray data = ZEBKeyedArchiver::archivedData(*download);
    return {list, owner, download->recordID().toCaseFolded(), damage ? damaged(data, damage) : data, 0};
}

// Keeps the order of the list, so comparing the result checks the order of the requests as well as
// which ones are there. It takes lists of either request type.
QStringList names(const auto &list)
{
    QStringList out;
    for (const auto &download : list)
        out << download->recordID();
    return out;
}

// Adds nothing to the fixture; the name of its own lets these tests be instantiated for the
// backends separately from other suites.
class StoredLists : public SyncFixture
{
};

} // namespace

TEST_P(StoredLists, EveryReaderKeepsTheReadableEntries)
{
    // The suite keys an older version filled; after the takeover each of them must be gone.
    const QStringList keys = {ZEBCloudController::unassignedDownloadsKey, ZEBCloudController::downloadsOnThisMacKey,
                              ZEBCloudController::downloadsOnOtherMacsKey};
    for (const Case &c : damages()) {
        SCOPED_TRACE(c.what);
        // machine() adds a running number to the suite name, so each damage starts with a suite of
        // its own. The cloud store stays the same one throughout the test, and the machines live
        // until TearDown().
        Machine &app = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'));
        // Copied now, because the controller is destroyed below and app-> has nothing to point to
        // until launch() makes a new one.
        const QString thisMac = app->localDevice()->recordID();
        // Three entries put the damaged second one between two good ones: U3 shows that reading
        // goes on after U2 and does not merely stop there.
        const ZEBCloudController::DownloadList unassigned = {request<ZEBDownload>(QStringLiteral("U1"), QString()),
                                                             request<ZEBDownload>(QStringLiteral("U2"), QString()),
                                                             request<ZEBDownload>(QStringLiteral("U3"), QString())};
        const ZEBCloudController::LocalDownloadList here = {request<ZEBLocalDownload>(QStringLiteral("H1"), thisMac),
                                                            request<ZEBLocalDownload>(QStringLiteral("H2"), thisMac),
                                                            request<ZEBLocalDownload>(QStringLiteral("H3"), thisMac)};
        const ZEBCloudController::DownloadsByMac others = {
            {QStringLiteral("MAC-B"),
             {request<ZEBDownload>(QStringLiteral("B1"), QStringLiteral("MAC-B")),
              request<ZEBDownload>(QStringLiteral("B2"), QStringLiteral("MAC-B")),
              request<ZEBDownload>(QStringLiteral("B3"), QStringLiteral("MAC-B"))}}};
        // An older version's suite, whole lists in it, and no rows yet.
        app.controller.reset();
        // The request store keeps its file in the folder of the suite's own file, which is also
        // how the second store object below finds the same rows.
        const QString group = QFileInfo(app.defaults->filePath()).absolutePath();
        // SQLite keeps recent writes in the -wal file and its index in -shm, so both go with the
        // database; a leftover could otherwise be matched with the new file. A file that is not
        // there makes remove() return false, which is fine here.
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(QDir(group).filePath(ZEBSharedRequestStore::fileName + QLatin1String(suffix)));
        // The old lists go in while no controller exists, so the launch that follows is the first
        // to see them.
        app.defaults->setData(ZEBCloudController::unassignedDownloadsKey, damaged(wholeList(unassigned), c.damage));
        app.defaults->setData(ZEBCloudController::downloadsOnThisMacKey, damaged(wholeList(here), c.damage));
        app.defaults->setData(ZEBCloudController::downloadsOnOtherMacsKey, damaged(wholeLists(others), c.damage));

        // The launch's restore takes the lists over.
        app.launch();
        EXPECT_EQ(names(app->unassignedDownloads()), (QStringList{"U1", "U3"}));
        EXPECT_EQ(names(app->downloadsOnThisMac()), (QStringList{"H1", "H3"}));
        // Ends the test here if the computer has no list, since at() below needs the key to exist.
        ASSERT_EQ(app->downloadsOnOtherMacs().count(QStringLiteral("MAC-B")), 1u);
        EXPECT_EQ(names(app->downloadsOnOtherMacs().at(QStringLiteral("MAC-B"))), (QStringList{"B1", "B3"}));
        for (const QString &key : keys)
            EXPECT_FALSE(app.defaults->isStored(key)) << "taken over: " << key.toStdString();
        // The suite no longer holds the old lists, so what this launch shows has to come from the
        // rows written by the takeover.
        app.launch();
        EXPECT_EQ(names(app->unassignedDownloads()), (QStringList{"U1", "U3"})) << "taken over once, kept since";

        // The reload after another program's announcement takes in what is new and readable.
        ZEBSharedRequestStore other(group);
        qint64 sequence = 0;
        // Each of the three lists gets one good new row and one damaged one: U4, H4 and B4 are to
        // arrive, while U5, H5 and B5 are to be passed over without costing the others.
        ASSERT_TRUE(other.write(sequence, {row(ZEBCloudController::unassignedDownloadsKey, QString(), request<ZEBDownload>(QStringLiteral("U4"), QString())),
                                         row(ZEBCloudController::unassignedDownloadsKey, QString(), request<ZEBDownload>(QStringLiteral("U5"), QString()), c.damage),
                                         row(ZEBCloudController::downloadsOnThisMacKey, QString(), request<ZEBLocalDownload>(QStringLiteral("H4"), thisMac)),
                                         row(ZEBCloudController::downloadsOnThisMacKey, QString(), request<ZEBLocalDownload>(QStringLiteral("H5"), thisMac), c.damage),
                                         row(ZEBCloudController::downloadsOnOtherMacsKey, QStringLiteral("MAC-B"), request<ZEBDownload>(QStringLiteral("B4"), QStringLiteral("MAC-B"))),
                                         row(ZEBCloudController::downloadsOnOtherMacsKey, QStringLiteral("MAC-B"), request<ZEBDownload>(QStringLiteral("B5"), QStringLiteral("MAC-B")), c.damage)}).ok());
        // Nothing announces the rows in this test, so the reload an announcement would cause is
        // called directly, on the running controller.
        app->reloadDownloadsFromShareExtension();
        EXPECT_EQ(names(app->unassignedDownloads()), (QStringList{"U1", "U3", "U4"}));
        // The new request comes first in this computer's list, whereas U4 and B4 are added at the
        // end of theirs.
        EXPECT_EQ(names(app->downloadsOnThisMac()), (QStringList{"H4", "H1", "H3"}));
        ASSERT_EQ(app->downloadsOnOtherMacs().count(QStringLiteral("MAC-B")), 1u);
        EXPECT_EQ(names(app->downloadsOnOtherMacs().at(QStringLiteral("MAC-B"))), (QStringList{"B1", "B3", "B4"}));
    }
}

// Another program's rows name requests by their folded IDs: each reaches
// the request held here whatever the case of its ID, in plain letters or
// not. A change elsewhere of a request held here leaves this process's copy;
// a removal takes it out unless it changed here since.
TEST_P(StoredLists, TheRowsOfAnotherProgramReachTheHeldRequestsWhateverTheCaseOfTheirIDs)
{
    Machine &app = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'));
    // The rows carry folded IDs, so "MiXeD-2" is addressed as "mixed-2". The third ID begins with
    // a capital outside ASCII, and the last with one outside the 16-bit range, which a QString
    // holds as two units, so folding unit by unit would miss it.
    const QStringList held = {"Kept-1", "MiXeD-2", QString::fromUtf8("\u00c4B-3"), "Changed-4", QString::fromUtf8("\U00010400-5")};
    ZEBCloudController::DownloadList unassigned;
    for (const QString &name : held)
        unassigned.push_back(request<ZEBDownload>(name, QString()));
    app->setUnassignedDownloads(unassigned);
    // The rows have to be in the file before the other store changes them; the edit of "Changed-4"
    // below must come after this, so that the held request differs from its row.
    ASSERT_TRUE(app->_updateUserDefaults());
    // Holding the pointer keeps the object alive and lets the end of the test check identity, not
    // just an equal ID.
    const std::shared_ptr<ZEBDownload> kept = app->unassignedDownloads().at(0);
    app->unassignedDownloads().at(3)->setFilename(QStringLiteral("renamed here"));

    // A second store object on the same folder plays the other program, with a sequence counter of
    // its own.
    ZEBSharedRequestStore other(QFileInfo(app.defaults->filePath()).absolutePath());
    qint64 sequence = 0;
    // A change whose archive is empty stands for a removal; the list, the owner and the folded ID
    // say which row it means.
    const auto removal = [](const QString &name) {
        return ZEBSharedRequestStore::Change{ZEBCloudController::unassignedDownloadsKey, QString(), name.toCaseFolded(), QByteArray(), 0};
    };
    // The same ID with another file name: the reload must not bring this name into the request
    // held here.
    auto changedElsewhere = request<ZEBDownload>(QStringLiteral("Kept-1"), QString());
    changedElsewhere->setFilename(QStringLiteral("renamed elsewhere"));
    // Rows of plain IDs alone, then rows of others.
    ASSERT_TRUE(other.write(sequence, {row(ZEBCloudController::unassignedDownloadsKey, QString(), changedElsewhere), removal(held[1]),
                                     removal(held[3]),
                                     row(ZEBCloudController::unassignedDownloadsKey, QString(), request<ZEBDownload>(QStringLiteral("New-6"), QString()))}).ok());
    app->reloadDownloadsFromShareExtension();
    // Of the five held, only "MiXeD-2" has gone. "Changed-4" outlives its removal because it was
    // renamed here after the save, and "New-6" is added at the end.
    EXPECT_EQ(names(app->unassignedDownloads()), (QStringList{"Kept-1", held[2], "Changed-4", held[4], "New-6"}));
    ASSERT_TRUE(other.write(sequence, {removal(held[2]), removal(held[4])}).ok());
    app->reloadDownloadsFromShareExtension();

    EXPECT_EQ(names(app->unassignedDownloads()), (QStringList{"Kept-1", "Changed-4", "New-6"}));
    // Comparing shared pointers compares addresses, so an equal copy put in its place would fail.
    EXPECT_EQ(app->unassignedDownloads().front(), kept) << "the request held here stays the same object";
    EXPECT_EQ(kept->filename(), QStringLiteral("Kept-1"));
}

// A program killed after the import's rows were committed but before the
// suite lost the old lists leaves them there: the next start takes them out,
// and the rows stay as they were, once each.
TEST_P(StoredLists, OldListsLeftInTheSuiteAfterTheImportGoAtTheNextStart)
{
    Machine &app = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'));
    const auto u1 = request<ZEBDownload>(QStringLiteral("U1"), QString());
    const auto u2 = request<ZEBDownload>(QStringLiteral("U2"), QString());
    app.controller.reset();
    const QString group = QFileInfo(app.defaults->filePath()).absolutePath();
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(QDir(group).filePath(ZEBSharedRequestStore::fileName + QLatin1String(suffix)));
    // The first start imports a list of U1 alone, which leaves exactly one row.
    app.defaults->setData(ZEBCloudController::unassignedDownloadsKey, wholeList(ZEBCloudController::DownloadList{u1}));
    app.launch();
    ASSERT_FALSE(app.defaults->isStored(ZEBCloudController::unassignedDownloadsKey));
    // As the killed program left it: rows committed, the old list still in the suite.
    app.controller.reset();
    // The list put back differs from the rows on purpose: a second import would show up as U2 in
    // the result, and a repeated U1 as a duplicate.
    app.defaults->setData(ZEBCloudController::unassignedDownloadsKey, wholeList(ZEBCloudController::DownloadList{u2, u1}));
    app.launch();
    EXPECT_FALSE(app.defaults->isStored(ZEBCloudController::unassignedDownloadsKey)) << "removed at this start";
    EXPECT_EQ(names(app->unassignedDownloads()), QStringList{"U1"}) << "the rows stay as committed, once each";
    app.launch();
    EXPECT_EQ(names(app->unassignedDownloads()), QStringList{"U1"});
}

// Another program finds the file damaged and sets it aside: the app, which
// held the requests all along, writes them into the fresh file, takes in
// what the other program saved there, and hears of the set-aside once.
TEST_P(StoredLists, AFileSetAsideElsewhereGetsWhatTheAppHolds)
{
    Machine &app = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'));
    app->setUnassignedDownloads({request<ZEBDownload>(QStringLiteral("U1"), QString()),
                                 request<ZEBDownload>(QStringLiteral("U2"), QString())});
    ASSERT_TRUE(app->_updateUserDefaults());
    const QString group = QFileInfo(app.defaults->filePath()).absolutePath();
    const QString path = QDir(group).filePath(ZEBSharedRequestStore::fileName);
    // A link cannot be made over an existing name, so the real -wal file goes first. The link in
    // its place points to a path that does not exist, which makes the file unusable for the store
    // opened next, while the app's controller is still running.
    QFile::remove(path + "-wal");
    ASSERT_TRUE(QFile::link(QDir(group).filePath("nowhere"), path + "-wal"));
    ZEBSharedRequestStore other(group);
    qint64 sequence = 0;
    // The write succeeds although the old file is unusable: U3 lands in a fresh file at the same
    // path, and at this point U1 and U2 are held only by the app and the file set aside.
    ASSERT_TRUE(other.write(sequence, {row(ZEBCloudController::unassignedDownloadsKey, QString(),
                                           request<ZEBDownload>(QStringLiteral("U3"), QString()))}).ok());
    int told = 0;
    // Connected before the reload so that no signal is missed. The connection ends with this
    // controller, which launch() replaces while told is still in scope.
    QObject::connect(app.controller.get(), &ZEBCloudController::sharedListsSetAside, [&] { ++told; });

    app->reloadDownloadsFromShareExtension();
    // Lets work queued on the main queue run before the lists and the counter are looked at.
    ZEBTestSupport::drainMainQueue();
    QStringList held = names(app->unassignedDownloads());
    // Sorted because only the merged content matters here, not the order in which held and found
    // requests were joined.
    held.sort();
    EXPECT_EQ(held, (QStringList{"U1", "U2", "U3"}));
    const auto aside = app->takeSharedListsSetAside();
    ASSERT_TRUE(aside.has_value());
    EXPECT_TRUE(aside->damagedFile.contains("Requests.damaged-")) << aside->damagedFile.toStdString();
    EXPECT_EQ(aside->freshFile, path);
    // The signal may come more than once; what is handed out a single time is the report, so the
    // second take has to be empty.
    EXPECT_GE(told, 1);
    EXPECT_FALSE(app->takeSharedListsSetAside().has_value()) << "told once";

    // The new controller starts without the old one's memory, so U1 and U2 can appear only if the
    // reload wrote them into the fresh file.
    app.launch();
    held = names(app->unassignedDownloads());
    held.sort();
    EXPECT_EQ(held, (QStringList{"U1", "U2", "U3"})) << "the fresh file holds what the app held";
}

// The backend changes the cloud store alone; the request file is handled the same way in both
// runs. The PostgreSQL run fails in SetUp() when no test cluster is available.
INSTANTIATE_TEST_SUITE_P(Backends, StoredLists, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
