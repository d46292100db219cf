// What the engine does with files on disk: the finished file it may delete,
// the copy to another file system, partial files, late reports.
#include "ZEBEngineTestFixture.h"

#include "downloads/ZEBFinishedFile.h"
#include "model/ZEBPlaceholderFiles.h"
#include "model/ZEBDownloadProgress.h"
#include "platform/dispatch/ZEBDispatchQueue.h"
#include "platform/transfer/ZEBURLError.h"

#include <QStandardPaths>
#include <QThread>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace {

ZEBDownload::CompletionHandler ignored()
{
    return [](bool, const ZEBError &) {};
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Holds every thread of the utility pool until released, so that work sent
// there provably waits while the main thread goes on.
class BlockedPool
{
public:
    BlockedPool()
    {
        const int threads = std::max(2, QThread::idealThreadCount());
        for (int i = 0; i < threads; ++i) {
            ZEBDispatch::concurrentUtilityQueue().async([this] {
                std::unique_lock lock(m_mutex);
                ++m_blocked;
                m_condition.notify_all();
                m_condition.wait(lock, [this] { return m_released; });
                --m_blocked;
                m_condition.notify_all();
            });
        }
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [&] { return m_blocked == threads; });
    }
    // The blocked jobs still use the mutex and condition after release()
    // wakes them, so the pool outlives them all.
    ~BlockedPool()
    {
        release();
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [this] { return m_blocked == 0; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_condition.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_blocked = 0;
    bool m_released = false;
};

} // namespace

// Retry, cancel and a list arrival of the cancelled download remove "the
// download's file" only while it is the file that was placed: another file
// at that path (the user moved ours away and put one there, or a program
// rewrote it in place on the same inode, as a reused inode looks) stays.
TEST_F(EngineTest, FinishedFileIsRemovedOnlyWhileItIsTheSameFile)
{
    ZEBCorvaneCommons::setModifierSourceForTesting([] { return Qt::NoModifier; });
    server.route("/keep.txt", ZEBTestHttpResponse::pattern(500));
    const QList<QPair<const char *, std::function<void(const std::shared_ptr<ZEBLocalDownload> &)>>> actions = {
        {"cancel", [](const auto &d) { d->cancelWithCompletionHandler(ignored()); }},
        {"list arrival", [this](const auto &d) {
             d->setDownloadState(ZEBDownloadStateCancelled);
             engine->cloudControllerHasDownloads(&cloud, {d}, {}, {}, ZEBError());
         }},
        {"retry", [](const auto &d) { d->retryWithCompletionHandler(ignored()); }},
    };
    enum class Change { None, MovedAndReplaced, RewrittenInPlace };
    int id = 0;
    for (const auto &action : actions) {
        for (const Change change : {Change::None, Change::MovedAndReplaced, Change::RewrittenInPlace}) {
            SCOPED_TRACE(std::string(action.first) + " / change " + std::to_string(int(change)));
            QDir(downloadFolder).removeRecursively();
            QDir().mkpath(downloadFolder);
            auto download = makeDownload(server.url("/keep.txt"), QStringLiteral("K%1").arg(++id));
            engine->setupDownloads(ZEBDownloadController::DownloadList{download});
            ASSERT_TRUE(waitForState(download, ZEBDownloadStateFinished));
            const QString path = download->localFileURL().toLocalFile();
            ASSERT_TRUE(QFileInfo::exists(path));
            struct stat before {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
            if (change == Change::MovedAndReplaced) {
                ASSERT_TRUE(QFile::rename(path, downloadFolder + "/moved-by-user.txt"));
                write(path, "the user's own file");
            } else if (change == Change::RewrittenInPlace) {
                write(path, "the user's own file");
                struct stat after {};
                ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
                ASSERT_EQ(after.st_ino, before.st_ino);
            }
            if (change != Change::None) {
                // Not ours any more: nothing to open, drag or reveal.
                EXPECT_TRUE(download->localFileURL().isEmpty());
            }
            action.second(download);
            if (QByteArray(action.first) == "retry") {
                ASSERT_TRUE(waitForState(download, ZEBDownloadStateFinished));
            }
            ZEBTestSupport::drainMainQueue();
            if (change != Change::None) {
                EXPECT_EQ(contents(path), "the user's own file");
                if (change == Change::MovedAndReplaced) {
                    EXPECT_TRUE(QFileInfo::exists(downloadFolder + "/moved-by-user.txt"));
                }
                if (QByteArray(action.first) != "retry") {
                    EXPECT_TRUE(download->localFileURLBookmarkData().isEmpty());
                }
            } else if (QByteArray(action.first) == "retry") {
                // The old file went; the new one took its name.
                EXPECT_EQ(QDir(downloadFolder).entryList(QDir::Files), QStringList{"keep.txt"});
            } else {
                EXPECT_FALSE(QFileInfo::exists(path));
                EXPECT_TRUE(download->localFileURLBookmarkData().isEmpty());
            }
        }
    }
    ZEBCorvaneCommons::setModifierSourceForTesting({});
}

// At start-up the engine removes the empty placeholders earlier runs made for
// downloads it no longer has (or that ended), and the hidden partial copies a
// crash left mid-copy; a placeholder someone wrote into, a file it did not
// record or name, a live download's placeholder and a copy still being made stay.
TEST_F(EngineTest, StartUpRemovesOnlyOurOwnLeftOvers)
{
    const QString other = dir.path() + QStringLiteral("/chosen");
    QDir().mkpath(other);
    const auto pending = [&](const QString &id, const QString &name, ZEBDownloadState state) {
        auto d = makeDownload(QUrl(QStringLiteral("https://example.org/") + name), id, state);
        d->setFilename(name);
        d->createProgressAndFakeFileForDownload();
        settlePlaceholders();
        return d;
    };
    // Made by an earlier run: their downloads are gone, or one ended meanwhile.
    pending("GONE1", "gone.bin", ZEBDownloadStateWaitingInQueue);
    pending("GONE2", "written.bin", ZEBDownloadStateWaitingInQueue);
    auto ended = pending("ENDED", "ended.bin", ZEBDownloadStateWaitingInQueue);
    ended->setDownloadProgress(nullptr);
    ended->setDownloadState(ZEBDownloadStateFailed);
    write(downloadFolder + "/written.bin", "the user wrote here");
    write(downloadFolder + "/empty-of-the-user.bin", "");
    // Copies a crash left: one recorded in a chosen folder, one of our name form here.
    write(dir.path() + "/source", "copied bytes");
    QString error;
    const QString recorded = ZEBFinishedFile::copyIntoFolder(dir.path() + "/source", other, &error);
    ASSERT_FALSE(recorded.isEmpty()) << error.toStdString();
    ZEBFinishedFile::copyEnded(recorded); // as a new process knows nothing of it
    const QString stray = downloadFolder + "/.corvane-0123456789abcdef0123456789abcdef.partial";
    write(stray, "half");
    write(downloadFolder + "/.corvane-notes.partial", "not our name form");
    const QString live = ZEBFinishedFile::copyIntoFolder(dir.path() + "/source", downloadFolder, &error);
    ASSERT_FALSE(live.isEmpty());

    auto kept = makeDownload(server.url("/never"), "LIVE");
    kept->setFilename(QStringLiteral("live.bin"));
    kept->createProgressAndFakeFileForDownload();
    settlePlaceholders();
    server.route("/never", ZEBTestHttpResponse::withStatus(404));
    engine->setupDownloads(ZEBDownloadController::DownloadList{kept, ended});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return engine->downloadTasks().has_value(); }));

    EXPECT_FALSE(QFileInfo::exists(downloadFolder + "/gone.bin"));
    EXPECT_FALSE(QFileInfo::exists(downloadFolder + "/ended.bin"));
    EXPECT_EQ(contents(downloadFolder + "/written.bin"), "the user wrote here");
    EXPECT_TRUE(QFileInfo::exists(downloadFolder + "/empty-of-the-user.bin"));
    EXPECT_FALSE(QFileInfo::exists(recorded));
    EXPECT_FALSE(QFileInfo::exists(stray));
    EXPECT_TRUE(QFileInfo::exists(downloadFolder + "/.corvane-notes.partial"));
    EXPECT_TRUE(QFileInfo::exists(live));
    ZEBFinishedFile::copyEnded(live);
    QFile::remove(live);
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return kept->downloadStateIsFailed(); }));
    settlePlaceholders();
    EXPECT_FALSE(QFileInfo::exists(downloadFolder + "/live.bin"));
}

// The records of placeholders and partial copies are files on the user's
// disk. Damaged, they name nothing: nothing is removed on their word, the
// engine starts, and the next placeholder is recorded afresh.
TEST_F(EngineTest, DamagedRecordsOfLeftOversRemoveNothingAndTheEngineGoesOn)
{
    const QString records =
        QFileInfo(ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(QStringLiteral("probe")).toLocalFile()).absolutePath();
    QDir().mkpath(records);
    write(downloadFolder + "/empty.bin", "");
    write(downloadFolder + "/.corvane-notes.partial", "");
    // Cut short at the top, or inside an entry of a record that starts well.
    for (const char *hex : {"4301", "41", "6301", "5f4101", "7f6161", "a100", "a0a0", "a16158430102",
                            "a2615843010261594101", "a161585f4101", "82636162636301", "827f6161"}) {
        SCOPED_TRACE(hex);
        write(records + "/Placeholders.cbor", QByteArray::fromHex(hex));
        write(records + "/PartialCopies.cbor", QByteArray::fromHex(hex));
        EXPECT_TRUE(ZEBPlaceholderFiles::untouchedPlaceholder(QStringLiteral("X")).isEmpty());
        EXPECT_EQ(ZEBPlaceholderFiles::sweep([](const QString &, const QString &) { return false; }), 0);
        EXPECT_EQ(ZEBFinishedFile::removeLeftOverCopies({}), 0);
    }
    EXPECT_TRUE(QFileInfo::exists(downloadFolder + "/empty.bin"));
    EXPECT_TRUE(QFileInfo::exists(downloadFolder + "/.corvane-notes.partial"));

    write(records + "/Placeholders.cbor", QByteArray::fromHex("4301"));
    server.route("/p.bin", ZEBTestHttpResponse::pattern(1000));
    auto download = makeDownload(server.url("/p.bin"), "P1");
    download->setFilename(QStringLiteral("p.bin"));
    download->createProgressAndFakeFileForDownload();
    settlePlaceholders();
    EXPECT_FALSE(ZEBPlaceholderFiles::untouchedPlaceholder(QStringLiteral("P1")).isEmpty());
    engine->setupDownloads(ZEBDownloadController::DownloadList{download});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return download->downloadStateIsFinished(); }));
    EXPECT_EQ(QFileInfo(downloadFolder + "/p.bin").size(), 1000);
}

// A download that leaves this Mac's list while its transfer runs (deleted, or
// sent to another Mac) takes its placeholder with it.
TEST_F(EngineTest, APlaceholderGoesWithItsDownload)
{
    ZEBTestHttpResponse slow = ZEBTestHttpResponse::pattern(50000);
    slow.etag = "pg";
    slow.pauseOffsets = {10000};
    server.route("/slow.bin", slow);
    auto download = makeDownload(server.url("/slow.bin"), "PG1");
    download->setFilename(QStringLiteral("slow.bin"));
    download->createProgressAndFakeFileForDownload();
    settlePlaceholders();
    engine->setupDownloads(ZEBDownloadController::DownloadList{download});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return download->bytesLoaded() == 10000; }));
    ASSERT_TRUE(QFileInfo::exists(downloadFolder + "/slow.bin"));
    engine->cloudControllerHasDownloads(&cloud, {}, {}, {}, ZEBError());
    settlePlaceholders();
    EXPECT_FALSE(QFileInfo::exists(downloadFolder + "/slow.bin"));
    server.releasePause();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return engine->downloadTasks()->isEmpty(); }));
    EXPECT_TRUE(QDir(downloadFolder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A finished file bound for another file system is copied off the main
// thread into a hidden file of the target folder, which then takes its name;
// the download finishes only when the file is in place, and sleep meanwhile
// leaves it alone.
TEST_F(EngineTest, CopyToAnotherFileSystemRunsOffTheMainThread)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/corvane-engine-XXXXXX"));
    struct stat a {}, b {};
    if (!other.isValid() || ::stat(QFile::encodeName(dir.path()).constData(), &a) != 0
        || ::stat(QFile::encodeName(other.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    ZEBCorvaneCommons::setDownloadFolderURL(QUrl::fromLocalFile(other.path()));
    const qint64 total = 3 * 1024 * 1024 + 17;
    server.route("/big.iso", ZEBTestHttpResponse::pattern(total));
    auto download = makeDownload(server.url("/big.iso"), "C1");

    auto pool = std::make_unique<BlockedPool>();
    engine->setupDownloads(ZEBDownloadController::DownloadList{download});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        return engine->isFinishing(download) && engine->downloadTasks() && engine->downloadTasks()->isEmpty();
    }));
    // The transfer is over and the copy cannot have run: the main thread is free.
    EXPECT_EQ(download->downloadState(), ZEBDownloadStateDownloading);
    settlePlaceholders();
    EXPECT_TRUE(QDir(other.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    engine->cancelDownloadsDueToSystemSleep();
    EXPECT_EQ(download->downloadState(), ZEBDownloadStateDownloading);

    pool->release();
    ASSERT_TRUE(waitForState(download, ZEBDownloadStateFinished));
    EXPECT_EQ(QFileInfo(download->localFileURL().toLocalFile()).absolutePath(), QDir(other.path()).absolutePath());
    EXPECT_TRUE(contents(download->localFileURL().toLocalFile()) == ZEBTestHttpServer::patternBytes(0, total));
    EXPECT_EQ(QDir(other.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.iso"});
    EXPECT_TRUE(QDir(dir.path() + "/partial").entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(engine->isFinishing(download));

    // Cancelled while its copy waits: nothing is left anywhere.
    pool = std::make_unique<BlockedPool>();
    auto cancelled = makeDownload(server.url("/big.iso"), "C2");
    engine->setupDownloads(ZEBDownloadController::DownloadList{download, cancelled});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return engine->isFinishing(cancelled); }));
    cancelled->cancelWithCompletionHandler(ignored());
    pool->release();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !engine->isFinishing(cancelled); }));
    settlePlaceholders(); // the file that came too late goes on the utility queue
    EXPECT_EQ(cancelled->downloadState(), ZEBDownloadStateCancelled);
    EXPECT_EQ(QDir(other.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.iso"});
    EXPECT_TRUE(QDir(dir.path() + "/partial").entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Partial data goes with its resume record: on delete, on a retry from
// scratch (Shift), and when a download that left the list fails resumably.
TEST_F(EngineTest, PartialFilesGoWithTheirResumeRecord)
{
    const QString partial = dir.path() + "/partial";
    const qint64 total = 200000;
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(total);
    file.etag = "p1";
    file.cutOffsets = {50000, 50000};
    server.route("/p.bin", file);
    auto deleted = makeDownload(server.url("/p.bin"), "P1");
    auto retried = makeDownload(server.url("/p.bin"), "P2");
    engine->setupDownloads(ZEBDownloadController::DownloadList{deleted, retried});
    ASSERT_TRUE(waitForState(deleted, ZEBDownloadStateFailed));
    ASSERT_TRUE(waitForState(retried, ZEBDownloadStateFailed));
    ASSERT_TRUE(QFileInfo::exists(resumeFile(deleted)));
    ASSERT_EQ(QDir(partial).entryList(QDir::Files).size(), 2);

    deleted->deleteWithCompletionHandler(ignored());
    EXPECT_FALSE(QFileInfo::exists(resumeFile(deleted)));
    EXPECT_EQ(QDir(partial).entryList(QDir::Files).size(), 1);

    ZEBCorvaneCommons::setModifierSourceForTesting([] { return Qt::ShiftModifier; });
    retried->retryWithCompletionHandler(ignored());
    ZEBCorvaneCommons::setModifierSourceForTesting({});
    ASSERT_TRUE(waitForState(retried, ZEBDownloadStateFinished));
    EXPECT_FALSE(server.requests("/p.bin").last().hasHeader("range"));
    EXPECT_TRUE(QDir(partial).entryList(QDir::Files).isEmpty());

    // Leaves the list (a new list without it) while running, then is cut.
    file.cutOffsets = {120000};
    file.pauseOffsets = {100000};
    server.route("/p.bin", file);
    auto left = makeDownload(server.url("/p.bin"), "P3");
    engine->setupDownloads(ZEBDownloadController::DownloadList{left});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.pausedConnections() == 1; }));
    engine->setupDownloads(ZEBDownloadController::DownloadList{});
    server.releasePause();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return engine->downloadTasks()->isEmpty(); }));
    ZEBTestSupport::drainMainQueue();
    EXPECT_FALSE(QFileInfo::exists(resumeFile(left)));
    EXPECT_TRUE(QDir(partial).entryList(QDir::Files).isEmpty());
}

// A report of an earlier transfer that arrives after the download started
// again belongs to that earlier transfer only.
TEST_F(EngineTest, LateCancelReportLeavesTheRestartedTransferAlone)
{
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(60000);
    file.pauseOffsets = {20000};
    server.route("/late", file);
    auto download = makeDownload(server.url("/late"), "L1");
    engine->setupDownloads(ZEBDownloadController::DownloadList{download});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return download->downloadProgress() && download->bytesLoaded() == 20000; }));

    // An earlier transfer of the same download, its cancellation reported now.
    auto earlier = engine->URLSession().downloadTaskWithURL(server.url("/late"));
    earlier->setTaskDescription(download->recordID());
    earlier->cancel();
    ZEBTestSupport::drainMainQueue();
    ZEBTestSupport::drainMainQueue();
    EXPECT_TRUE(download->downloadProgress());
    EXPECT_EQ(download->bytesLoaded(), 20000u);
    EXPECT_EQ(download->downloadState(), ZEBDownloadStateDownloading);
    server.releasePause();
    ASSERT_TRUE(waitForState(download, ZEBDownloadStateFinished));
}

// Only a used standard folder is made; a free name taken between choice and
// rename is followed by the next free name in the same folder.
TEST_F(EngineTest, StandardFolderOnlyWhenUsedAndRacedNamesTakeTheNextOne)
{
    server.route("/s.txt", ZEBTestHttpResponse::pattern(10));
    auto download = makeDownload(server.url("/s.txt"), "N1");
    engine->setupDownloads(ZEBDownloadController::DownloadList{download});
    ASSERT_TRUE(waitForState(download, ZEBDownloadStateFinished));
    const QString standard = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + "/Corvane";
    EXPECT_FALSE(QFileInfo::exists(standard));

    const QString source = dir.path() + "/source.bin";
    write(source, "payload");
    int choices = 0;
    auto racing = [&](const QString &name, const QUrl &folder) {
        const QUrl chosen = ZEBCorvaneCommons::URLForNewFileWithFilename(name, folder);
        // Someone else takes the first choice before the rename.
        if (choices++ == 0)
            write(chosen.toLocalFile(), "theirs");
        return chosen;
    };
    QString placed;
    QString error;
    EXPECT_EQ(ZEBFinishedFile::renameToFreeName(source, QUrl::fromLocalFile(downloadFolder), "r.txt", &placed, &error, racing),
              ZEBFinishedFile::MoveResult::Moved);
    EXPECT_EQ(placed, downloadFolder + "/r-2.txt");
    EXPECT_EQ(contents(downloadFolder + "/r.txt"), "theirs");
    EXPECT_EQ(contents(placed), "payload");
}

// The finished file is renamed into the first form of its name that nothing
// holds: never over a file of the user's, through a dangling link or into a
// folder, also past the forms the rename itself tries; it then has the usual
// permissions of a new file and its origin.
TEST_F(EngineTest, TheFinishedFileTakesOnlyANameNothingHolds)
{
    write(downloadFolder + "/user.bin", "mine");
    ASSERT_EQ(::symlink(QFile::encodeName(dir.path() + "/nowhere").constData(),
                        QFile::encodeName(downloadFolder + "/user-2.bin").constData()), 0);
    QDir(downloadFolder).mkdir("user-3.bin");
    write(downloadFolder + "/many.bin", "mine");
    for (int i = 2; i <= 70; ++i)
        write(downloadFolder + QStringLiteral("/many-%1.bin").arg(i), "mine");
    server.route("/user.bin", ZEBTestHttpResponse::pattern(100));
    server.route("/many.bin", ZEBTestHttpResponse::pattern(50));
    const auto user = makeDownload(server.url("/user.bin"), "U1");
    const auto many = makeDownload(server.url("/many.bin"), "U2");
    engine->setupDownloads(ZEBDownloadController::DownloadList{user, many});
    ASSERT_TRUE(waitForState(user, ZEBDownloadStateFinished));
    ASSERT_TRUE(waitForState(many, ZEBDownloadStateFinished));

    EXPECT_EQ(user->localFileURL().toLocalFile(), downloadFolder + "/user-4.bin");
    EXPECT_EQ(many->localFileURL().toLocalFile(), downloadFolder + "/many-71.bin");
    EXPECT_EQ(contents(downloadFolder + "/user.bin"), "mine");
    EXPECT_TRUE(QFileInfo(downloadFolder + "/user-2.bin").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/nowhere"));
    EXPECT_TRUE(QFileInfo(downloadFolder + "/user-3.bin").isDir());
    EXPECT_TRUE(QDir(downloadFolder + "/user-3.bin").isEmpty());
    for (int i = 2; i <= 70; ++i)
        EXPECT_EQ(contents(downloadFolder + QStringLiteral("/many-%1.bin").arg(i)), "mine") << i;
    EXPECT_TRUE(contents(downloadFolder + "/user-4.bin") == ZEBTestHttpServer::patternBytes(0, 100));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(downloadFolder + "/user-4.bin").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    char origin[512];
    const ssize_t n = ::getxattr(QFile::encodeName(downloadFolder + "/many-71.bin").constData(),
                                 ZEBFinishedFile::originURLAttribute, origin, sizeof origin);
    EXPECT_EQ(QByteArray(origin, int(std::max<ssize_t>(n, 0))), server.url("/many.bin").toEncoded());
}

// Placeholders asked for while the utility queue is busy are one batch: all
// files are made first, then the record is written once, naming every one of
// them, so a crash from then on leaves nothing unrecorded; their removal is
// one more batch, and the record goes with its last entry.
TEST_F(EngineTest, PlaceholdersOfABatchAreRecordedInOneWrite)
{
    const QString records =
        QFileInfo(ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(QStringLiteral("probe")).toLocalFile()).absolutePath();
    QDir().mkpath(records);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(records).constData(), IN_CREATE | IN_MOVED_TO | IN_DELETE), 0);
    // What happened to the record since the last call.
    const auto recordEvents = [&] {
        QStringList events;
        alignas(inotify_event) char buffer[16384];
        ssize_t n;
        while ((n = ::read(watch, buffer, sizeof buffer)) > 0) {
            for (char *p = buffer; p < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(p);
                if (event->len && QByteArray(event->name) == "Placeholders.cbor")
                    events << ((event->mask & IN_DELETE) ? "removed" : "written");
                p += sizeof(inotify_event) + event->len;
            }
        }
        return events;
    };

    std::mutex mutex;
    std::condition_variable condition;
    bool held = false;
    bool released = false;
    ZEBDispatch::serialUtilityQueue().async([&] {
        std::unique_lock lock(mutex);
        held = true;
        condition.notify_all();
        condition.wait(lock, [&] { return released; });
    });
    {
        std::unique_lock lock(mutex);
        condition.wait(lock, [&] { return held; });
    }
    std::vector<std::shared_ptr<ZEBLocalDownload>> downloads;
    for (int i = 0; i < 40; ++i) {
        auto d = makeDownload(QUrl(QStringLiteral("https://example.org/b%1.bin").arg(i)), QStringLiteral("BATCH%1").arg(i),
                              ZEBDownloadStateDownloading);
        d->setFilename(QStringLiteral("b%1.bin").arg(i));
        d->createProgressAndFakeFileForDownload();
        downloads.push_back(d);
    }
    EXPECT_TRUE(QDir(downloadFolder).isEmpty()); // nothing made on this thread
    {
        std::lock_guard lock(mutex);
        released = true;
        condition.notify_all();
    }
    settlePlaceholders();
    EXPECT_EQ(recordEvents(), QStringList{"written"});
    EXPECT_EQ(QDir(downloadFolder).entryList(QDir::Files).size(), 40);
    for (const auto &d : downloads) {
        EXPECT_EQ(d->downloadProgress()->fileURL(), QUrl::fromLocalFile(downloadFolder + "/" + d->filename()));
        EXPECT_EQ(ZEBPlaceholderFiles::untouchedPlaceholder(d->recordID()), downloadFolder + "/" + d->filename());
    }

    // As a new run finds them after a crash: recorded, so they go; the one the user wrote into stays.
    write(downloadFolder + "/b7.bin", "the user's now");
    EXPECT_EQ(ZEBPlaceholderFiles::sweep([](const QString &, const QString &) { return false; }), 39);
    EXPECT_EQ(QDir(downloadFolder).entryList(QDir::Files), QStringList{"b7.bin"});
    EXPECT_EQ(recordEvents(), QStringList{"removed"});
    ::close(watch);
}
