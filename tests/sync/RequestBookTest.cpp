// The request book on its own: two books on the same suite act as two
// programs of the app group (the app and the intents service), each holding
// its lists and writing only what it changed.

#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/requests/ZEBSharedRequestStore.h"
#include "sync/ZEBRequestBook.h"

#include "platform/requests/ZEBUnwrittenRows.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <random>

namespace {

template<typename T = ZEBDownload>
std::shared_ptr<T> request(const QString &name, const QString &macID = {})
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

std::shared_ptr<ZEBRegisteredDevice> computer(const QString &name)
{
    auto device = std::make_shared<ZEBRegisteredDevice>();
    device->setRecordID(name);
    device->setName(name);
    return device;
}

QStringList names(const auto &list)
{
    QStringList out;
    for (const auto &item : list)
        out << item->recordID();
    return out;
}

// A save's answer: whether the rows were written.
bool saved(ZEBRequestBook &book)
{
    bool written = false;
    book.save([&](bool ok, const QString &) { written = ok; });
    return written;
}

bool allRowsRemoved(ZEBRequestBook &book)
{
    bool removed = false;
    book.removeAllRows([&](bool ok) { removed = ok; });
    return removed;
}

class RequestBook : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static int counter = 0;
        m_suite = ZEBDefaults::suite(QStringLiteral("corvane.sync.test.book.%1").arg(++counter));
        ASSERT_NE(m_suite, nullptr);
    }

    // A program of the group starting on the suite.
    std::unique_ptr<ZEBRequestBook> open(const QString &thisMac = {}, bool ownRequestsOnly = false)
    {
        auto book = std::make_unique<ZEBRequestBook>();
        book->setSuite(m_suite, ownRequestsOnly);
        book->load(thisMac);
        return book;
    }

    // The rows as another program reads them.
    std::vector<ZEBSharedRequestStore::Row> rows() const
    {
        ZEBSharedRequestStore store(QFileInfo(m_suite->filePath()).absolutePath());
        std::vector<ZEBSharedRequestStore::Row> out;
        qint64 sequence = 0;
        EXPECT_TRUE(store.load(out, sequence)) << "the row file could not be read";
        return out;
    }

    qint64 lastChange() const
    {
        qint64 last = 0;
        for (const auto &row : rows())
            last = std::max(last, row.sequence);
        return last;
    }

    ZEBDefaults *m_suite = nullptr;
};

TEST_F(RequestBook, EveryListComesBackInItsOrderAfterARestart)
{
    {
        auto book = open(QStringLiteral("this"));
        book->localDevice() = computer(QStringLiteral("this"));
        book->registeredDevices() = {computer(QStringLiteral("b")), computer(QStringLiteral("c"))};
        book->deletedMacs() = {computer(QStringLiteral("gone"))};
        // Newest first, as the lists keep them.
        book->downloadsOnThisMac() = {request<ZEBLocalDownload>(QStringLiteral("L2"), QStringLiteral("this")),
                                      request<ZEBLocalDownload>(QStringLiteral("L1"), QStringLiteral("this"))};
        book->downloadsOnOtherMacs()[QStringLiteral("b")] = {request(QStringLiteral("B2"), QStringLiteral("b")),
                                                             request(QStringLiteral("B1"), QStringLiteral("b"))};
        book->unassignedDownloads() = {request(QStringLiteral("U2")), request(QStringLiteral("U1"))};
        book->deletedDownloads() = {request(QStringLiteral("D1"))};
        ASSERT_TRUE(saved(*book));
    }
    m_suite->synchronize();
    auto again = open(QStringLiteral("this"));
    ASSERT_NE(again->storedLocalDevice(), nullptr);
    EXPECT_EQ(again->storedLocalDevice()->recordID(), QStringLiteral("this"));
    EXPECT_EQ(names(again->registeredDevices()), QStringList({QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(names(again->deletedMacs()), QStringList({QStringLiteral("gone")}));
    EXPECT_EQ(names(again->downloadsOnThisMac()), QStringList({QStringLiteral("L2"), QStringLiteral("L1")}));
    EXPECT_EQ(names(again->downloadsOnOtherMacs()[QStringLiteral("b")]), QStringList({QStringLiteral("B2"), QStringLiteral("B1")}));
    EXPECT_EQ(names(again->unassignedDownloads()), QStringList({QStringLiteral("U2"), QStringLiteral("U1")}));
    EXPECT_EQ(names(again->deletedDownloads()), QStringList({QStringLiteral("D1")}));
}

// The lists that grow at their end (the other computers, oldest first; the
// removals in the order made) come back in that order after entries were
// added on a later save, as do those that grow at their front.
TEST_F(RequestBook, ListsGrownOnLaterSavesKeepTheirOrder)
{
    const auto made = [](const QString &name, int day) {
        auto device = computer(name);
        device->setCreationDate(QDateTime(QDate(2024, 1, day), QTime(12, 0), QTimeZone::utc()));
        return device;
    };
    auto book = open();
    book->registeredDevices() = {made(QStringLiteral("b"), 1), made(QStringLiteral("c"), 2)};
    book->deletedDownloads() = {request(QStringLiteral("D1")), request(QStringLiteral("D2"))};
    book->unassignedDownloads() = {request(QStringLiteral("U1"))};
    ASSERT_TRUE(saved(*book));
    book->registeredDevices().push_back(made(QStringLiteral("d"), 3));
    book->deletedDownloads().push_back(request(QStringLiteral("D3")));
    book->unassignedDownloads().insert(book->unassignedDownloads().begin(), request(QStringLiteral("U2")));
    ASSERT_TRUE(saved(*book));

    auto again = open();
    EXPECT_EQ(names(again->registeredDevices()), QStringList({QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
    EXPECT_EQ(names(again->deletedDownloads()), QStringList({QStringLiteral("D1"), QStringLiteral("D2"), QStringLiteral("D3")}));
    EXPECT_EQ(names(again->unassignedDownloads()), QStringList({QStringLiteral("U2"), QStringLiteral("U1")}));
}

TEST_F(RequestBook, TwoProgramsChangingDifferentRequestsKeepBothChanges)
{
    auto app = open();
    app->unassignedDownloads() = {request(QStringLiteral("B")), request(QStringLiteral("A"))};
    ASSERT_TRUE(saved(*app));
    auto service = open();
    ASSERT_EQ(service->unassignedDownloads().size(), 2u);

    // Each changes a different request; neither has seen the other's change.
    app->unassignedDownloads()[1]->setFilename(QStringLiteral("app's name"));
    service->unassignedDownloads()[0]->setFilename(QStringLiteral("service's name"));
    ASSERT_TRUE(saved(*app));
    ASSERT_TRUE(saved(*service));

    auto later = open();
    ASSERT_EQ(later->unassignedDownloads().size(), 2u);
    std::map<QString, QString> filenames;
    for (const auto &download : later->unassignedDownloads())
        filenames[download->recordID()] = download->filename();
    EXPECT_EQ(filenames[QStringLiteral("A")], QStringLiteral("app's name"));
    EXPECT_EQ(filenames[QStringLiteral("B")], QStringLiteral("service's name"));
}

TEST_F(RequestBook, AReloadTakesInTheOthersRequestsAndTheirRemovalsUnlessChangedHere)
{
    auto app = open();
    app->unassignedDownloads() = {request(QStringLiteral("kept")), request(QStringLiteral("dropped"))};
    ASSERT_TRUE(saved(*app));
    auto service = open();

    // The service adds one and removes both held ones; the app changed "kept" meanwhile.
    app->unassignedDownloads()[0]->setFilename(QStringLiteral("changed here"));
    service->unassignedDownloads() = {request(QStringLiteral("new"))};
    ASSERT_TRUE(saved(*service));
    app->reload();

    QStringList held = names(app->unassignedDownloads());
    held.sort();
    EXPECT_EQ(held, QStringList({QStringLiteral("kept"), QStringLiteral("new")}));
    // Writing the app's own change brings "kept" back into the file.
    ASSERT_TRUE(saved(*app));
    QStringList stored;
    for (const auto &row : rows())
        stored << row.record;
    stored.sort();
    EXPECT_EQ(stored, QStringList({QStringLiteral("kept"), QStringLiteral("new")}));
}

TEST_F(RequestBook, AnOlderVersionsWholeListsAreTakenOverOnceAndLeaveTheSuite)
{
    const auto list = std::vector<ZEBCodingPtr>{request(QStringLiteral("second")), request(QStringLiteral("first"))};
    m_suite->setData(ZEBRequestBook::unassignedDownloadsKey, ZEBKeyedArchiver::archivedData(list));
    m_suite->synchronize();

    auto book = open();
    EXPECT_EQ(names(book->unassignedDownloads()), QStringList({QStringLiteral("second"), QStringLiteral("first")}));
    EXPECT_FALSE(m_suite->isStored(ZEBRequestBook::unassignedDownloadsKey));

    // A value left in the suite later (an older build writing it) is not taken again.
    m_suite->setData(ZEBRequestBook::unassignedDownloadsKey,
                     ZEBKeyedArchiver::archivedData(std::vector<ZEBCodingPtr>{request(QStringLiteral("stale"))}));
    auto again = open();
    EXPECT_EQ(names(again->unassignedDownloads()), QStringList({QStringLiteral("second"), QStringLiteral("first")}));
}

TEST_F(RequestBook, ThisComputersListHoldsOnlyItsOwnRequests)
{
    {
        auto copied = open();
        copied->downloadsOnThisMac() = {request<ZEBLocalDownload>(QStringLiteral("mine"), QStringLiteral("this")),
                                        request<ZEBLocalDownload>(QStringLiteral("original's"), QStringLiteral("original")),
                                        request<ZEBLocalDownload>(QStringLiteral("unnamed"))};
        ASSERT_TRUE(saved(*copied));
    }
    EXPECT_EQ(names(open(QStringLiteral("this"))->downloadsOnThisMac()),
              QStringList({QStringLiteral("mine"), QStringLiteral("unnamed")}));
    // A program that does not know this computer keeps them all.
    EXPECT_EQ(open()->downloadsOnThisMac().size(), 3u);
}

TEST_F(RequestBook, AProgramOfItsOwnRequestsNeverReadsNorRemovesTheOthers)
{
    {
        auto app = open();
        app->registeredDevices() = {computer(QStringLiteral("b"))};
        app->unassignedDownloads() = {request(QStringLiteral("app's"))};
        ASSERT_TRUE(saved(*app));
    }
    auto service = open({}, true);
    EXPECT_EQ(names(service->registeredDevices()), QStringList({QStringLiteral("b")}));
    EXPECT_TRUE(service->unassignedDownloads().empty());
    service->unassignedDownloads() = {request(QStringLiteral("service's"))};
    ASSERT_TRUE(saved(*service));

    QStringList held = names(open()->unassignedDownloads());
    held.sort();
    EXPECT_EQ(held, QStringList({QStringLiteral("app's"), QStringLiteral("service's")}));
}

TEST_F(RequestBook, ForgottenRequestsLeaveEveryListAndRemovingAllLeavesNoRow)
{
    auto book = open();
    const auto made = request(QStringLiteral("made"), QStringLiteral("b"));
    book->downloadsOnOtherMacs()[QStringLiteral("b")] = {made};
    book->unassignedDownloads() = {request(QStringLiteral("other"))};
    book->requestsMadeHere().insert(made->recordID());
    book->forget({made});
    EXPECT_TRUE(book->downloadsOnOtherMacs().empty());
    EXPECT_FALSE(book->requestsMadeHere().contains(made->recordID()));
    EXPECT_EQ(names(book->unassignedDownloads()), QStringList({QStringLiteral("other")}));

    ASSERT_TRUE(saved(*book));
    ASSERT_FALSE(rows().empty());
    ASSERT_TRUE(allRowsRemoved(*book));
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(open()->unassignedDownloads().empty());
}

// Every write of a stored field, each as one program would make it between two saves.
struct Change
{
    const char *what;
    std::function<void(ZEBLocalDownload &request, ZEBRegisteredDevice &computer)> make;
};

const std::vector<Change> &changes()
{
    static const QDateTime later = QDateTime::fromSecsSinceEpoch(1900000000, QTimeZone::utc());
    static const std::vector<Change> cases = {
        {"the link", [](auto &r, auto &) { r.setUrl(QUrl(QStringLiteral("https://example.org/other"))); }},
        {"the file name", [](auto &r, auto &) { r.setFilename(QStringLiteral("renamed")); }},
        {"the size", [](auto &r, auto &) { r.setFilesize(4096); }},
        {"the state", [](auto &r, auto &) { r.setDownloadState(ZEBDownloadStateDownloading); }},
        {"the status text", [](auto &r, auto &) { r.setStatusString(QStringLiteral("half way")); }},
        {"the target computer", [](auto &r, auto &) { r.setMacRecordID(QStringLiteral("other")); }},
        {"the sender", [](auto &r, auto &) { r.setFromDeviceID(QStringLiteral("phone")); }},
        {"the date assigned", [](auto &r, auto &) { r.setDateAssigned(later); }},
        {"the rules switch", [](auto &r, auto &) { r.setIgnoresRules(true); }},
        {"the app that took it", [](auto &r, auto &) { r.setExternalAppUsedToDownload(QStringLiteral("browser")); }},
        {"the bytes loaded", [](auto &r, auto &) { r.setBytesLoaded(100); }},
        {"the bytes in all", [](auto &r, auto &) { r.setTotalBytes(200); }},
        {"the file's bookmark", [](auto &r, auto &) { r.setLocalFileURLBookmarkData(QByteArray("bookmark")); }},
        {"the folder's bookmark", [](auto &r, auto &) { r.setDesiredLocationBookmarkData(QByteArray("folder")); }},
        {"the synced flag", [](auto &r, auto &) { r.setChangesSynced(false); }},
        {"the date synced", [](auto &r, auto &) { r.setDateSynced(later); }},
        {"the creation date", [](auto &r, auto &) { r.setCreationDate(later); }},
        {"the modification date", [](auto &r, auto &) { r.setModificationDate(later); }},
        {"a computer's name", [](auto &, auto &c) { c.setName(QStringLiteral("renamed")); }},
        {"a computer's status", [](auto &, auto &c) { c.setStatus(ZEBDeviceStatusUnknown); }},
        {"a computer's type", [](auto &, auto &c) { c.setType(ZEBDeviceType(205)); }},
        {"a computer's named-by-hand flag", [](auto &, auto &c) { c.setNameChangedManually(true); }},
        {"a computer's phone flag", [](auto &, auto &c) { c.setIsiOSDevice(true); }},
        {"a computer's serial", [](auto &, auto &c) { c.setSerialNumber(QStringLiteral("serial")); }},
        {"a computer's address", [](auto &, auto &c) { c.setMACAddress(QStringLiteral("address")); }},
        {"a computer's last use", [](auto &, auto &c) { c.setLastUsedDate(later); }},
        {"a computer's selection", [](auto &, auto &c) { c.setSelectedInUI(true); }},
    };
    return cases;
}

// The archive of a record as a reader of its row has it (reading fills in
// what an archive may leave out).
template<typename T>
QByteArray asRead(const T &record)
{
    const auto read = ZEBKeyedUnarchiver::unarchivedObject(ZEBKeyedArchiver::archivedData(record), T::encodingClasses());
    return read ? ZEBKeyedArchiver::archivedData(*std::dynamic_pointer_cast<T>(read)) : QByteArray();
}

// A save archives only the records changed since the last one, so every write
// of a stored field must count as a change: one that did not would be lost.
TEST_F(RequestBook, EveryChangeOfAStoredFieldIsWrittenAndNothingElseIs)
{
    for (const Change &change : changes()) {
        SCOPED_TRACE(change.what);
        SetUp();
        auto book = open(QStringLiteral("this"));
        book->downloadsOnThisMac() = {request<ZEBLocalDownload>(QStringLiteral("R"), QStringLiteral("this"))};
        book->registeredDevices() = {computer(QStringLiteral("b"))};
        ASSERT_TRUE(saved(*book));
        // A save with nothing changed writes nothing.
        const qint64 before = lastChange();
        ASSERT_TRUE(saved(*book));
        EXPECT_EQ(lastChange(), before);

        change.make(*book->downloadsOnThisMac().front(), *book->registeredDevices().front());
        ASSERT_TRUE(saved(*book));
        auto again = open();
        ASSERT_EQ(again->downloadsOnThisMac().size(), 1u);
        ASSERT_EQ(again->registeredDevices().size(), 1u);
        EXPECT_EQ(ZEBKeyedArchiver::archivedData(*again->downloadsOnThisMac().front()),
                  asRead(*book->downloadsOnThisMac().front()));
        EXPECT_EQ(ZEBKeyedArchiver::archivedData(*again->registeredDevices().front()), asRead(*book->registeredDevices().front()));
    }
}

// A request read from the file and left alone is never written back, even
// when archiving it again would give other bytes (a field an older version
// left out): writing it would undo another program's later change.
TEST_F(RequestBook, ARequestReadAndLeftAloneIsNotWrittenBack)
{
    auto writer = open();
    writer->unassignedDownloads() = {request(QStringLiteral("A"))};
    ASSERT_TRUE(saved(*writer));
    auto reader = open();
    writer->unassignedDownloads().front()->setFilename(QStringLiteral("changed later"));
    ASSERT_TRUE(saved(*writer));
    reader->unassignedDownloads().push_back(request(QStringLiteral("B")));
    ASSERT_TRUE(saved(*reader));
    std::map<QString, QString> filenames;
    const auto later = open();
    for (const auto &download : later->unassignedDownloads())
        filenames[download->recordID()] = download->filename();
    EXPECT_EQ(filenames[QStringLiteral("A")], QStringLiteral("changed later"));
    EXPECT_EQ(filenames.size(), 2u);
}


// A request keeps one row, in the list it is in, however it moved; a second
// request whose name differs from it only in case never takes that row over,
// neither in the program that moved it nor in one that read it afterwards.
TEST_F(RequestBook, ARequestThatMovedKeepsItsRowFromANamesakeInCase)
{
    const auto filenames = [this] {
        QStringList out;
        for (const auto &row : rows()) {
            if (row.removed())
                continue;
            EXPECT_EQ(row.list, ZEBRequestBook::downloadsOnOtherMacsKey);
            const auto download = std::dynamic_pointer_cast<ZEBDownload>(
                ZEBKeyedUnarchiver::unarchivedObject(row.data, ZEBDownload::encodingClasses()));
            out << (download ? download->filename() : QStringLiteral("unreadable"));
        }
        return out;
    };
    const QString mac = QStringLiteral("b");
    auto book = open();
    const auto moved = request(QStringLiteral("req-a"));
    book->unassignedDownloads() = {moved};
    ASSERT_TRUE(saved(*book));
    // Given to another computer, saved, and saved again unchanged.
    book->unassignedDownloads().clear();
    book->downloadsOnOtherMacs()[mac] = {moved};
    ASSERT_TRUE(saved(*book));
    ASSERT_TRUE(saved(*book));

    for (const QString &name : {QStringLiteral("REQ-A"), QStringLiteral("Req-A")}) {
        SCOPED_TRACE(name.toStdString());
        auto namesake = request(name);
        namesake->setFilename(QStringLiteral("namesake"));
        auto &list = book->downloadsOnOtherMacs()[mac];
        list.insert(list.begin(), namesake);
        ASSERT_TRUE(saved(*book));
        EXPECT_EQ(filenames(), QStringList({QStringLiteral("req-a")}));
        book = open();
    }
}

} // namespace

// The app quits while another program holds the file's write lock: the quit
// waits no longer than it allows, and what it could not write is kept beside
// the file and written first at the next start, once; nothing else of the
// lists is lost or doubled.
TEST_F(RequestBook, WhatAQuitCouldNotWriteIsWrittenAtTheNextStart)
{
    const QString group = QFileInfo(m_suite->filePath()).absolutePath();
    const auto start = [&] {
        auto book = std::make_unique<ZEBRequestBook>();
        book->setSuite(m_suite);
        book->setTellsUser(true);
        book->load(QString());
        return book;
    };
    {
        auto app = start();
        app->unassignedDownloads() = {request(QStringLiteral("Before"))};
        ASSERT_TRUE(saved(*app));
        QProcess holder;
        holder.start(QStringLiteral(ZEB_REQUESTS_WRITER), {QStringLiteral("hold"), group});
        ASSERT_TRUE(holder.waitForReadyRead(30000) && holder.readLine().trimmed() == "held");
        app->unassignedDownloads().insert(app->unassignedDownloads().begin(), request(QStringLiteral("AtTheQuit")));
        app->unassignedDownloads().back()->setFilename(QStringLiteral("renamed at the quit"));
        QElapsedTimer quit;
        quit.start();
        app->finish(1000);
        EXPECT_LT(quit.elapsed(), 3000) << "the quit waited for the lock";
        EXPECT_TRUE(QFile::exists(ZEBUnwrittenRows::pathIn(group)));
        app.reset();
        holder.closeWriteChannel();
        ASSERT_TRUE(holder.waitForFinished(30000));
    }
    auto next = start();
    EXPECT_EQ(names(next->unassignedDownloads()), (QStringList{"AtTheQuit", "Before"}));
    ASSERT_EQ(next->unassignedDownloads().size(), 2u);
    EXPECT_EQ(next->unassignedDownloads().back()->filename(), QStringLiteral("renamed at the quit"));
    EXPECT_FALSE(QFile::exists(ZEBUnwrittenRows::pathIn(group))) << "written once, then gone";
    next.reset();
    auto third = start();
    EXPECT_EQ(names(third->unassignedDownloads()), (QStringList{"AtTheQuit", "Before"}));
}

namespace {

// What a list holds, as a set of "record=file name".
template<typename List>
QSet<QString> contentOf(const List &list)
{
    QSet<QString> out;
    for (const auto &item : list)
        out.insert(item->recordID() + QLatin1Char('=') + item->filename());
    return out;
}

} // namespace

// A save writes only what changed since the last one, found by comparing the
// lists with how that save left them: whatever the controller does to them in
// between (requests added at either end or in the middle, removed, moved to
// another computer, changed, replaced by a copy under the same name, a
// computer's whole list gone), another program then reads exactly what this
// one holds. A fixed seed, so a failure comes back.
TEST_F(RequestBook, WhateverChangesBetweenSavesAnotherProgramReadsWhatIsHeld)
{
    for (const quint32 start : {20261226u, 7u, 99991u, 123456789u}) {
        SCOPED_TRACE(start);
        m_suite = ZEBDefaults::suite(QStringLiteral("corvane.sync.test.book.random.%1").arg(start));
        auto book = open();
        quint32 seed = start;
        const auto next = [&](quint32 below) {
            seed = seed * 1664525u + 1013904223u;
            return below ? (seed >> 8) % below : 0;
        };
        int made = 0;
        const auto fresh = [&] { return request(QStringLiteral("R%1").arg(++made)); };
        for (int i = 0; i < 30; ++i) {
            book->unassignedDownloads().push_back(fresh());
            book->downloadsOnOtherMacs()[QStringLiteral("b")].push_back(fresh());
            book->deletedDownloads().push_back(fresh());
        }
        ASSERT_TRUE(saved(*book));
        const auto pick = [&](auto &list) { return list.empty() ? list.end() : list.begin() + next(quint32(list.size())); };
        for (int step = 0; step < 400; ++step) {
            SCOPED_TRACE(step);
            auto &unassigned = book->unassignedDownloads();
            auto &others = book->downloadsOnOtherMacs();
            const QString mac = next(2) ? QStringLiteral("b") : QStringLiteral("c");
            switch (next(8)) {
            case 0:
                unassigned.insert(unassigned.begin(), fresh());
                break;
            case 1:
                others[mac].push_back(fresh());
                break;
            case 2:
                if (auto it = pick(unassigned); it != unassigned.end())
                    unassigned.insert(it, fresh());
                break;
            case 3:
                if (auto it = pick(unassigned); it != unassigned.end())
                    unassigned.erase(it);
                break;
            case 4:
                if (auto it = pick(unassigned); it != unassigned.end()) {
                    others[mac].insert(others[mac].begin(), *it);
                    unassigned.erase(it);
                }
                break;
            case 5:
                if (auto it = pick(others[mac]); it != others[mac].end())
                    (*it)->setFilename(QStringLiteral("changed %1").arg(step));
                if (others[mac].empty())
                    others.erase(mac);
                break;
            case 6:
                if (auto it = pick(book->deletedDownloads()); it != book->deletedDownloads().end()) {
                    auto copy = request((*it)->recordID());
                    copy->setFilename(QStringLiteral("copy %1").arg(step));
                    *it = copy;
                }
                break;
            case 7:
                if (next(10) == 0)
                    others.erase(mac);
                else if (auto it = pick(book->deletedDownloads()); it != book->deletedDownloads().end())
                    book->deletedDownloads().erase(it);
                break;
            }
            if (next(3) != 0)
                continue;
            ASSERT_TRUE(saved(*book));
            auto reader = open();
            ASSERT_EQ(contentOf(reader->unassignedDownloads()), contentOf(book->unassignedDownloads()));
            ASSERT_EQ(contentOf(reader->deletedDownloads()), contentOf(book->deletedDownloads()));
            for (const QString &computer : {QStringLiteral("b"), QStringLiteral("c")}) {
                const auto held = book->downloadsOnOtherMacs().find(computer);
                const auto read = reader->downloadsOnOtherMacs().find(computer);
                ASSERT_EQ(held == book->downloadsOnOtherMacs().end() ? QSet<QString>() : contentOf(held->second),
                          read == reader->downloadsOnOtherMacs().end() ? QSet<QString>() : contentOf(read->second))
                    << computer.toStdString();
            }
        }
    }
}

// The book's answer to "may a list hold this name" is what lets a push skip
// looking through 20,000 requests, so it must never say no while a list
// holds the name: whatever happens to the lists between two questions
// (requests added anywhere, removed, replaced, renamed while held or before
// being added, a computer's list dropped), and however many questions come
// between changes. A name no request ever bore is answered no.
TEST(RequestBookNames, NoListThatHoldsANameIsEverAnsweredNo)
{
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        std::mt19937 random(seed);
        const auto pick = [&](size_t count) { return count ? size_t(random() % count) : 0; };
        ZEBRequestBook book;
        int made = 0;
        const auto fresh = [&] { return request(QStringLiteral("R%1").arg(++made), QStringLiteral("MAC")); };
        const auto freshLocal = [&] { return request<ZEBLocalDownload>(QStringLiteral("R%1").arg(++made)); };
        const QStringList macs = {QStringLiteral("M1"), QStringLiteral("M2"), QStringLiteral("M3")};
        for (int i = 0; i < 40; ++i)
            book.downloadsOnThisMac().push_back(freshLocal());
        for (int step = 0; step < 400; ++step) {
            auto &here = book.downloadsOnThisMac();
            auto &unassigned = book.unassignedDownloads();
            auto &other = book.downloadsOnOtherMacs()[macs[pick(macs.size())]];
            switch (random() % 9) {
            case 0: here.insert(here.begin() + std::ptrdiff_t(pick(here.size() + 1)), freshLocal()); break;
            case 1: if (!here.empty()) here.erase(here.begin() + std::ptrdiff_t(pick(here.size()))); break;
            case 2: if (!here.empty()) here[pick(here.size())]->setRecordID(QStringLiteral("R%1").arg(++made)); break;
            case 3: if (!here.empty()) here[pick(here.size())] = freshLocal(); break;
            case 4: unassigned.insert(unassigned.begin(), fresh()); break;
            case 5: if (!unassigned.empty()) unassigned.pop_back(); break;
            case 6: {
                auto moved = fresh();
                moved->setRecordID(QStringLiteral("R%1").arg(++made));
                other.insert(other.begin() + std::ptrdiff_t(pick(other.size() + 1)), moved);
                break;
            }
            case 7: if (!other.empty()) other[pick(other.size())]->setRecordID(QStringLiteral("R%1").arg(++made)); break;
            default: book.downloadsOnOtherMacs().erase(macs[pick(macs.size())]); break;
            }
            if (random() % 3)
                continue;
            for (const auto &download : book.downloadsOnThisMac())
                ASSERT_TRUE(book.mayHoldOnThisMac(download->recordID())) << "seed " << seed << " step " << step;
            for (const auto &download : book.unassignedDownloads())
                ASSERT_TRUE(book.mayHoldUnassigned(download->recordID())) << "seed " << seed << " step " << step;
            for (const auto &[mac, list] : book.downloadsOnOtherMacs()) {
                for (const auto &download : list)
                    ASSERT_TRUE(book.mayHoldOnOtherMacs(download->recordID())) << "seed " << seed << " step " << step;
            }
            const QString never = QStringLiteral("NEVER-%1").arg(step);
            EXPECT_FALSE(book.mayHoldOnThisMac(never));
            EXPECT_FALSE(book.mayHoldUnassigned(never));
            EXPECT_FALSE(book.mayHoldOnOtherMacs(never));
        }
    }
}
