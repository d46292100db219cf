/*
 * Exercises ZEBLocalDownload on its own, with a fake engine, a test cloud controller and a virtual
 * clock in place of the real surroundings. Most of it follows the placeholder: creating the
 * progress object also puts an empty file into the chosen folder, and clearing removes both unless
 * something wrote into the file. That file work happens on another queue, so tests call
 * settlePlaceholders before they look at the folder or the progress. The rest covers cancel,
 * retry, delete, the status text and revealing the finished file. Hooks and handlers are global,
 * so the fixture installs and removes them around each test.
 */
#include "ZEBTestCloudController.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownloadEngineHooks.h"
#include "model/ZEBDownloadProgress.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBPlaceholderFiles.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "platform/workspace/ZEBProcessLauncher.h"

#include "ZEBTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "ZEBRecordingLauncher.h"

#include <gtest/gtest.h>

namespace {

// Notes cancel and queue calls in order so that tests can compare the whole list. Removing resume
// data is not noted but really carried out, because the tests look for the file itself.
class FakeEngine : public ZEBDownloadEngineHooks
{
public:
    QStringList events;
    void cancelDownload(const std::shared_ptr<ZEBLocalDownload> &download) override
    {
        // The pointer is checked before use, so a cancel without a download shows up in the list
        // as "cancel:null" instead of crashing the test.
        events << QStringLiteral("cancel:") + (download ? download->recordID() : QStringLiteral("null"));
    }
    void runQueue() override { events << QStringLiteral("runQueue"); }
    void removeResumeData(const QString &recordID) override
    {
        QFile::remove(ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(recordID).toLocalFile());
    }
};

void touch(const QString &path, const QByteArray &content = QByteArray())
{
    // Opening for writing truncates, so an existing file stays the same file with new content.
    // Without content this leaves an empty file.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Placeholders are made and removed on the utility queue; this waits for
// what was asked so far and for its reports to the main thread.
inline void settlePlaceholders()
{
    // The order matters: the queued file work posts its reports to the main queue, so draining
    // that first would miss them.
    ZEBPlaceholderFiles::waitForPendingChanges();
    ZEBTestSupport::drainMainQueue();
}

// Gives each test a fresh download of report.pdf, aimed at an empty temporary folder, with the
// fake engine installed. No state is set here, so tests that depend on one set it themselves.
class LocalDownloads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clock.install();
        ZEBDownloadEngineHooks::install(&engine);
        cloud.setAutoComplete(true);
        download = std::make_shared<ZEBLocalDownload>();
        download->setRecordID(QStringLiteral("LOCAL-1"));
        download->setMacRecordID(QStringLiteral("MAC-A"));
        download->setUrl(QUrl(QStringLiteral("https://example.org/report.pdf")));
        download->setFilename(QStringLiteral("report.pdf"));
        download->setDesiredLocationForDownload(QUrl::fromLocalFile(folder.path()));
    }
    void TearDown() override
    {
        // Runs while the members still exist, so the global hook never points at a destroyed
        // engine.
        ZEBDownloadEngineHooks::install(nullptr);
        ZEBCorvaneCommons::setModifierSourceForTesting({});
        // The handlers set by the tests count into local variables of the test body, which are
        // gone by now; a later beep must not reach them.
        ZEBCorvaneCommons::setAlertSoundHandler({});
    }
    // Hidden files are listed too, so a stray dot file would also make a comparison fail.
    QStringList folderEntries() const { return QDir(folder.path()).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden); }

    // Members are destroyed from the last to the first, so the fixture lets go of the download
    // before the folder, engine, cloud controller and clock go away.
    ZEBVirtualClock clock;
    ZEBTestCloudController cloud;
    FakeEngine engine;
    QTemporaryDir folder;
    std::shared_ptr<ZEBLocalDownload> download;
};

} // namespace

TEST_F(LocalDownloads, PlaceholderOnlyForHttpLinksAndOnce)
{
    // Both links name a report.pdf, so it is the scheme alone that keeps the placeholder from
    // being made.
    for (const char *link : {"ftp://example.org/report.pdf", "magnet:?xt=urn:btih:abc&dn=report.pdf"}) {
        download->setUrl(QUrl(QString::fromLatin1(link)));
        download->createProgressAndFakeFileForDownload();
        settlePlaceholders();
        EXPECT_EQ(download->downloadProgress(), nullptr) << link;
    }
    EXPECT_TRUE(folderEntries().isEmpty());

    // The scheme is matched without regard to case: HTTPS in capitals gets its placeholder like
    // https.
    download->setUrl(QUrl(QStringLiteral("HTTPS://example.org/report.pdf")));
    download->createProgressAndFakeFileForDownload();
    settlePlaceholders();
    // The second call finds a progress object and does nothing. Otherwise a report-2.pdf would lie
    // beside the first file.
    download->createProgressAndFakeFileForDownload();
    settlePlaceholders();
    ASSERT_NE(download->downloadProgress(), nullptr);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("report.pdf")});
    EXPECT_EQ(download->downloadProgress()->fileURL(), QUrl::fromLocalFile(folder.filePath(QStringLiteral("report.pdf"))));
    EXPECT_EQ(QFileInfo(folder.filePath(QStringLiteral("report.pdf"))).size(), 0);

    ZEBDownloadProgress *progress = download->downloadProgress();
    // Zero of one unit done gives a valid, empty progress before the real size is known.
    EXPECT_EQ(progress->totalUnitCount(), 1);
    EXPECT_EQ(progress->completedUnitCount(), 0);
    EXPECT_TRUE(progress->isCancellable());
    EXPECT_FALSE(progress->isPausable());
    EXPECT_EQ(progress->localizedDescription(),
              ZEBLocalizedText::format(QStringLiteral("DownloadStatusStringDownloadDownloading"), {QStringLiteral("report.pdf")}));
    EXPECT_EQ(progress->localizedAdditionalDescription(),
              ZEBLocalizedText::text(QStringLiteral("DownloadStatusStringInitiatingDownload")));
    // The engine puts the measured speed on it once a window has closed.
    EXPECT_FALSE(progress->throughput().has_value());
    int changes = 0;
    QObject::connect(progress, &ZEBDownloadProgress::changed, [&changes] { ++changes; });
    progress->setThroughput(250000);
    // Setting the same speed again emits no signal, so the two calls count as one change.
    progress->setThroughput(250000);
    EXPECT_EQ(progress->throughput(), std::optional<qint64>(250000));
    EXPECT_EQ(changes, 1);
}

// A run that ended without clearing (a crash, a kill) left the download's
// placeholder; the next run's download of that record takes it back instead
// of making "report-2.pdf" beside it. Once the user wrote into it, or for a
// download that has ended, nothing is taken or made.
TEST_F(LocalDownloads, APlaceholderLeftByACrashIsTakenBackAndEndedDownloadsGetNone)
{
    download->setDownloadState(ZEBDownloadStateDownloading);
    download->createProgressAndFakeFileForDownload();
    settlePlaceholders();
    const QUrl placeholder = QUrl::fromLocalFile(folder.filePath(QStringLiteral("report.pdf")));
    ASSERT_EQ(download->downloadProgress()->fileURL(), placeholder);

    // Builds a new object with the same record ID, link, name and folder, as a restarted program
    // would. The earlier object is deliberately not cleared, so its file is still there to be
    // found.
    const auto nextRun = [&] {
        auto again = std::make_shared<ZEBLocalDownload>();
        again->setRecordID(download->recordID());
        again->setUrl(download->url());
        again->setFilename(download->filename());
        again->setDownloadState(ZEBDownloadStateDownloading);
        again->setDesiredLocationForDownload(QUrl::fromLocalFile(folder.path()));
        again->createProgressAndFakeFileForDownload();
        settlePlaceholders();
        return again;
    };
    auto again = nextRun();
    ASSERT_NE(again->downloadProgress(), nullptr);
    EXPECT_EQ(again->downloadProgress()->fileURL(), placeholder);
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("report.pdf")});

    // Written to since: the user's now; the next run makes a placeholder of its own.
    touch(placeholder.toLocalFile(), "notes");
    // The file now holds "notes" and is no longer an untouched placeholder. Its name is taken, so
    // the new one becomes report-2.pdf, and clearing that one must leave report.pdf alone.
    auto third = nextRun();
    EXPECT_EQ(third->downloadProgress()->fileURL(), QUrl::fromLocalFile(folder.filePath(QStringLiteral("report-2.pdf"))));
    third->clearProgressAndFakeFileForDownloadWithAdditionalWork({});
    settlePlaceholders();
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("report.pdf")});

    for (const ZEBDownloadState ended : {ZEBDownloadStateFinished, ZEBDownloadStateFailed, ZEBDownloadStateCancelled,
                                         ZEBDownloadStateFinishedOpenedInBrowser}) {
        auto done = std::make_shared<ZEBLocalDownload>();
        // A record ID and file name of their own make sure no leftover placeholder plays a part
        // here: with an ended state, nothing is created at all.
        done->setRecordID(QStringLiteral("ENDED"));
        done->setUrl(download->url());
        done->setFilename(QStringLiteral("ended.pdf"));
        done->setDownloadState(ended);
        done->setDesiredLocationForDownload(QUrl::fromLocalFile(folder.path()));
        done->createProgressAndFakeFileForDownload();
        settlePlaceholders();
        EXPECT_EQ(done->downloadProgress(), nullptr) << int(ended);
    }
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("report.pdf")});
}

TEST_F(LocalDownloads, PlaceholderWithoutNameTakesTheTemporaryNameMadeUnique)
{
    // Neither this download nor the second has a file name. The test doesn't fix the name chosen,
    // only that two such downloads in one folder get two different files.
    download->setFilename(QString());
    download->createProgressAndFakeFileForDownload();
    settlePlaceholders();
    ASSERT_NE(download->downloadProgress(), nullptr);
    auto second = std::make_shared<ZEBLocalDownload>();
    second->setUrl(QUrl(QStringLiteral("https://example.org/")));
    second->setDesiredLocationForDownload(QUrl::fromLocalFile(folder.path()));
    second->createProgressAndFakeFileForDownload();
    settlePlaceholders();
    ASSERT_NE(second->downloadProgress(), nullptr);
    EXPECT_EQ(folderEntries().size(), 2);
    EXPECT_NE(download->downloadProgress()->fileURL(), second->downloadProgress()->fileURL());
}

TEST_F(LocalDownloads, ClearingHandsTheChosenFolderToTheWorkAndForgetsIt)
{
    download->createProgressAndFakeFileForDownload();
    settlePlaceholders();
    // Taken now because the progress object, which knows the path, is gone after clearing.
    const QString placeholder = download->downloadProgress()->fileURL().toLocalFile();
    QUrl seenFolder;
    bool placeholderGoneDuringWork = false;
    // The folder is passed as an argument because the download itself forgets it while clearing;
    // work that still needs the folder must use this value.
    download->clearProgressAndFakeFileForDownloadWithAdditionalWork([&](const QUrl &f) {
        seenFolder = f;
        // File work the caller queues finds the placeholder gone.
        ZEBPlaceholderFiles::afterPendingChanges([&] { placeholderGoneDuringWork = !QFileInfo::exists(placeholder); });
    });
    // Also needed because the queued check writes to a local variable of this test and must have
    // run before the test ends.
    settlePlaceholders();
    EXPECT_EQ(seenFolder, QUrl::fromLocalFile(folder.path()));
    EXPECT_TRUE(placeholderGoneDuringWork);
    EXPECT_EQ(download->downloadProgress(), nullptr);
    EXPECT_TRUE(download->desiredLocationForDownload().isEmpty());

    // A placeholder that something wrote into stays.
    download->setDesiredLocationForDownload(QUrl::fromLocalFile(folder.path()));
    // The folder had to be set anew for this second round, since the clearing above emptied it.
    download->createProgressAndFakeFileForDownload();
    settlePlaceholders();
    const QString written = download->downloadProgress()->fileURL().toLocalFile();
    touch(written, "data");
    download->clearProgressAndFakeFileForDownloadWithAdditionalWork({});
    settlePlaceholders();
    EXPECT_TRUE(QFileInfo::exists(written));

    // Without a progress object the chosen folder stays.
    download->setDesiredLocationForDownload(QUrl::fromLocalFile(folder.path()));
    // The previous clearing already dropped the progress, so this call has nothing to clear.
    // Forgetting the folder goes with clearing a progress, not with the call as such.
    download->clearProgressAndFakeFileForDownloadWithAdditionalWork({});
    settlePlaceholders();
    EXPECT_EQ(download->desiredLocationForDownload(), QUrl::fromLocalFile(folder.path()));
}

TEST_F(LocalDownloads, DroppingTheProgressKeepsPlaceholderAndAllowsANewOne)
{
    // A drag of the pending file drops the progress and starts again in the drop folder.
    download->createProgressAndFakeFileForDownload();
    settlePlaceholders();
    const QString placeholder = download->downloadProgress()->fileURL().toLocalFile();
    int changes = 0;
    QObject::connect(download.get(), &ZEBLocalDownload::downloadProgressChanged, [&changes] { ++changes; });
    // Unlike clearing, setting null lets go of the progress object only: the file stays on disk
    // and the chosen folder is kept. The change is signalled once.
    download->setDownloadProgress(nullptr);
    EXPECT_EQ(download->downloadProgress(), nullptr);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(QFileInfo::exists(placeholder));
    EXPECT_EQ(download->desiredLocationForDownload(), QUrl::fromLocalFile(folder.path()));

    QTemporaryDir dropFolder;
    download->setDesiredLocationForDownload(QUrl::fromLocalFile(dropFolder.path()));
    // Works again because no progress is set any more. The drop folder is empty, so the name stays
    // report.pdf without a number, although the old placeholder still exists elsewhere.
    download->createProgressAndFakeFileForDownload();
    settlePlaceholders();
    ASSERT_NE(download->downloadProgress(), nullptr);
    EXPECT_EQ(download->downloadProgress()->fileURL(), QUrl::fromLocalFile(QDir(dropFolder.path()).filePath(QStringLiteral("report.pdf"))));
}

TEST_F(LocalDownloads, CancelStopsTheTransferRemovesFilesAndRunsOnlyOnce)
{
    download->setDownloadState(ZEBDownloadStateDownloading);
    download->setBytesLoaded(500);
    download->createProgressAndFakeFileForDownload();
    settlePlaceholders();
    // A finished file is added beside the placeholder, so that cancelling has two files to remove.
    const QString finished = folder.filePath(QStringLiteral("finished.pdf"));
    touch(finished, "x");
    download->setLocalFileURL(QUrl::fromLocalFile(finished));

    int calls = 0;
    download->cancelWithCompletionHandler([&](bool, const ZEBError &) { ++calls; });
    EXPECT_EQ(engine.events, QStringList{QStringLiteral("cancel:LOCAL-1")});
    // The 500 loaded bytes are reset to 0 of 1, the same empty proportion a new progress object
    // starts with.
    EXPECT_EQ(download->totalBytes(), 1u);
    EXPECT_EQ(download->bytesLoaded(), 0u);
    EXPECT_EQ(download->downloadProgress(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(finished));
    // There is no settling before this check: both files have to be gone by the time cancel
    // returns.
    EXPECT_TRUE(folderEntries().isEmpty());
    EXPECT_EQ(download->downloadState(), ZEBDownloadStateCancelled);
    EXPECT_EQ(calls, 1);

    // The download is already cancelled, so neither this handler nor the engine is called again,
    // and both counts stay at one.
    download->cancelWithCompletionHandler([&](bool, const ZEBError &) { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(engine.events.size(), 1);
}

TEST_F(LocalDownloads, RetryWithShiftAloneStartsFromTheBeginning)
{
    const QString resume = ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(download->recordID()).toLocalFile();
    struct Case {
        Qt::KeyboardModifiers modifiers;
        bool resumeKept;
    };
    // Shift has to be the only modifier held: with Alt added the resume file is kept, so the test
    // is for equality and not for whether Shift is among the keys.
    for (const Case &c : {Case{Qt::NoModifier, true}, Case{Qt::ShiftModifier | Qt::AltModifier, true},
                          Case{Qt::ShiftModifier, false}}) {
        // Each round starts from the same point, since the one before may have deleted the file
        // and left the download waiting in the queue.
        touch(resume, "resume");
        engine.events.clear();
        ZEBCorvaneCommons::setModifierSourceForTesting([c] { return c.modifiers; });
        download->setDownloadState(ZEBDownloadStateFailed);
        download->retryWithCompletionHandler({});
        EXPECT_EQ(QFileInfo::exists(resume), c.resumeKept) << int(c.modifiers);
        EXPECT_EQ(download->downloadState(), ZEBDownloadStateWaitingInQueue);
        // The queue is run once whether or not resume data was removed. The fake doesn't note the
        // removal, which is why the list is the same for the three cases.
        EXPECT_EQ(engine.events, QStringList{QStringLiteral("runQueue")});
    }
}

TEST_F(LocalDownloads, DeleteRemovesResumeFileAndChosenFolderButKeepsFiles)
{
    download->createProgressAndFakeFileForDownload();
    settlePlaceholders();
    const QString resume = ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(download->recordID()).toLocalFile();
    touch(resume, "resume");
    // Deleting drops the record and what belongs to resuming it, but not files in the user's
    // folder: even the empty placeholder stays, which clearing would have removed.
    download->deleteWithCompletionHandler({});
    EXPECT_FALSE(QFileInfo::exists(resume));
    EXPECT_TRUE(download->desiredLocationForDownload().isEmpty());
    EXPECT_EQ(folderEntries(), QStringList{QStringLiteral("report.pdf")});
    EXPECT_EQ(cloud.operations(), QStringList{QStringLiteral("removeDownload")});
}

TEST_F(LocalDownloads, StatusWhileInitiating)
{
    download->setDownloadState(ZEBDownloadStateDownloading);
    // No bytes have arrived yet, so a downloading state reads as initiating.
    EXPECT_EQ(download->statusString(), ZEBLocalizedText::text(QStringLiteral("DownloadStatusStringInitiatingDownload")));
    download->setBytesLoaded(10);
    download->setStatusString(QStringLiteral("engine line"));
    // With 10 bytes loaded, setting the downloading state again must not overwrite the line the
    // engine supplied.
    download->setDownloadState(ZEBDownloadStateDownloading);
    EXPECT_EQ(download->statusString(), QStringLiteral("engine line"));
    // Failing does replace the engine's line, so an old speed or size text can't outlive the
    // transfer.
    download->setDownloadState(ZEBDownloadStateFailed);
    EXPECT_EQ(download->statusString(), ZEBLocalizedText::text(QStringLiteral("DownloadStatusStringDownloadFailed")));
}

TEST_F(LocalDownloads, RevealBeepsWhenNothingToShow)
{
    int beeps = 0;
    ZEBCorvaneCommons::setAlertSoundHandler([&] { ++beeps; });
    const QString finished = folder.filePath(QStringLiteral("done.pdf"));
    touch(finished);
    download->setLocalFileURL(QUrl::fromLocalFile(finished));
    // The file exists, but the state isn't a finished one, so there is nothing to reveal and the
    // first beep comes.
    download->setDownloadState(ZEBDownloadStateDownloading);
    download->showFinishedDownloadInFinder();
    EXPECT_EQ(beeps, 1);

    // Now the reverse: the state is finished but the file is gone, which gives the second beep.
    download->setDownloadState(ZEBDownloadStateFinished);
    QFile::remove(finished);
    download->showFinishedDownloadInFinder();
    EXPECT_EQ(beeps, 2);
}

// Whatever lies at the finished file's path once that file moved away or was
// replaced is not the download's: no file is given for it, removing leaves it
// and forgets the bookmark.
TEST_F(LocalDownloads, StaleFinishedFileGivesNoFileAndIsNeverRemoved)
{
    int beeps = 0;
    ZEBCorvaneCommons::setAlertSoundHandler([&] { ++beeps; });
    const QString path = folder.filePath(QStringLiteral("moved.pdf"));
    touch(path, "1");
    // The URL is kept together with bookmark data that identifies this very file, not just its
    // path; the checks below rest on that difference.
    download->setLocalFileURL(QUrl::fromLocalFile(path));
    download->setDownloadState(ZEBDownloadStateFinished);
    EXPECT_EQ(download->localFileURL(), QUrl::fromLocalFile(path));
    // Replaced by another file at the same path.
    QFile::remove(path);
    // A file system may give a freed inode number to the next file made. Creating another file
    // first uses it up, so the new moved.pdf doesn't pass for the old one.
    touch(folder.filePath(QStringLiteral("other")), "pad");
    touch(path, "2");
    EXPECT_TRUE(download->localFileURL().isEmpty());
    // Asked twice on purpose: the first refusal must not change what the next call answers.
    EXPECT_TRUE(download->localFileURL().isEmpty());
    download->showFinishedDownloadInFinder();
    EXPECT_EQ(beeps, 1);
    // False means nothing was removed. The new file at the path survives, and the bookmark is
    // dropped so that it can't be matched again later.
    EXPECT_FALSE(download->removeFinishedFile());
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(download->localFileURLBookmarkData().isEmpty());
}

TEST_F(LocalDownloads, RevealWithoutFileManagerOpensTheFolder)
{
    RecordingLauncher launcher;
    int beeps = 0;
    ZEBCorvaneCommons::setAlertSoundHandler([&] { ++beeps; });
    const QString finished = folder.filePath(QStringLiteral("done.pdf"));
    touch(finished);
    download->setLocalFileURL(QUrl::fromLocalFile(finished));
    // This state counts as finished with a file, so revealing goes ahead instead of beeping.
    download->setDownloadState(ZEBDownloadStateFinishedAndOpenedInRuleApp);
    download->showFinishedDownloadInFinder();
    // The private test bus has no file manager, so the folder is opened instead.
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return !launcher.started.isEmpty(); }, 5000));
    // Exactly one program may be started; the check also guards the index into the list that
    // follows.
    ASSERT_EQ(launcher.started.size(), 1);
    EXPECT_EQ(launcher.started[0], (QStringList{QStringLiteral("xdg-open"), QDir(folder.path()).absolutePath()}));
    EXPECT_EQ(beeps, 0);
}
