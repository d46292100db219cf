// New requests: the link rewrites, the race between the link's title and the
// upload, and the undo of an add.

#include "SyncTestSupport.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBURLDownloadabilityChecking.h"
#include "platform/requests/ZEBRequestRowWriter.h"
#include "platform/undo/ZEBUndoManager.h"

#include <QProcess>

using namespace SyncTest;

namespace {

// A link check whose answers the test hands out when it wants.
class ScriptedChecker final : public ZEBURLDownloadabilityChecking
{
public:
    // Only notes the link and keeps the completion. Nothing is answered until the test calls
    // answer(), so the test decides whether the title or the upload timer comes first.
    void checkURLForDownloadability(const QUrl &url, Completion completion) override
    {
        checked.append(url);
        pending.push_back(std::move(completion));
    }
    // A link that was not put into the table gives a null string, which stands for "no cached
    // title".
    QString cachedTitleForURL(const QUrl &url) const override { return cached.value(url); }
    // Answers the oldest unanswered check, first in, first out. The completion is posted to the
    // main queue and not called here, so the title shows up only once the test runs that queue, by
    // a wait or a drain. With no check pending, the assertion leaves this helper but not the test
    // that called it.
    void answer(const QString &title)
    {
        ASSERT_FALSE(pending.empty());
        auto completion = std::move(pending.front());
        pending.erase(pending.begin());
        ZEBDispatch::main([completion, title] { completion(QUrl(), title, false, QString()); });
    }
    QList<QUrl> checked;
    QHash<QUrl, QString> cached;
    std::vector<Completion> pending;
};

class NewRequests : public SyncFixture
{
protected:
    void SetUp() override
    {
        SyncFixture::SetUp();
        ZEBURLDownloadabilityChecking::setShared(&m_checker);
    }
    // Both shared pointers are raw: one points into this fixture, the other at a controller the
    // test took from its machine. They are cleared before the base class tears down, so neither is
    // left pointing at an object that is gone.
    void TearDown() override
    {
        ZEBURLDownloadabilityChecking::setShared(nullptr);
        ZEBCloudController::setSharedController(nullptr);
        SyncFixture::TearDown();
    }
    ScriptedChecker m_checker;
};

} // namespace

TEST(LinkRewrite, ShareLinksBecomeDownloadLinks)
{
    // Besides the rewrites, the table pins down what must stay as it is: links already in download
    // form, a document link with an empty id, the /file/d/ form and a dl=0 on another host. Other
    // query items survive on Dropbox links (x=1 stays in front), and an upper-case DL=0 is
    // replaced by dl=1, not joined by it.
    const struct {
        const char *given;
        const char *stored;
    } cases[] = {
        {"https://www.dropbox.com/s/abc/file.zip?dl=0", "https://www.dropbox.com/s/abc/file.zip?dl=1"},
        {"https://www.dropbox.com/s/abc/file.zip?x=1&dl=0", "https://www.dropbox.com/s/abc/file.zip?x=1&dl=1"},
        {"https://www.dropbox.com/s/abc/file.zip?DL=0", "https://www.dropbox.com/s/abc/file.zip?dl=1"},
        {"https://docs.google.com/document/d/DOC1/edit?usp=sharing", "https://docs.google.com/document/d/DOC1/export?format=pdf"},
        {"https://docs.google.com/presentation/d/P2/edit", "https://docs.google.com/presentation/d/P2/export/pptx"},
        {"https://docs.google.com/spreadsheets/d/S3/edit#gid=0", "https://docs.google.com/spreadsheets/d/S3/export?format=xlsx"},
        {"https://docs.google.com/spreadsheet/d/S4/", "https://docs.google.com/spreadsheet/d/S4/export?format=xlsx"},
        {"https://docs.google.com/document/d/DOC1/export?format=pdf", "https://docs.google.com/document/d/DOC1/export?format=pdf"},
        {"https://docs.google.com/document/d//edit", "https://docs.google.com/document/d//edit"},
        {"https://drive.google.com/open?id=F5&usp=sharing", "https://drive.google.com/uc?export=download&id=F5"},
        {"https://drive.google.com/file?x=1&id=F6", "https://drive.google.com/uc?export=download&id=F6"},
        {"https://drive.google.com/file/d/F7/view", "https://drive.google.com/file/d/F7/view"},
        {"https://drive.google.com/uc?export=download&id=F8", "https://drive.google.com/uc?export=download&id=F8"},
        {"https://example.com/a.zip?dl=0", "https://example.com/a.zip?dl=0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        // Compared in fully encoded form, so a difference in escaping counts as a failure too.
        EXPECT_EQ(ZEBCloudController::rewrittenDownloadURL(QUrl(QString::fromUtf8(c.given))).toString(QUrl::FullyEncoded),
                  QString::fromUtf8(c.stored));
    }
}

TEST_P(NewRequests, TheTitleRacesTheUpload)
{
    Machine &a = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'));
    ASSERT_TRUE(a.syncMacs());
    ZEBCloudController::setSharedController(a.controller.get());

    // A cached title is taken at once and the upload starts without waiting.
    const QUrl cachedLink(QStringLiteral("https://example.com/cached"));
    // Must be in place before the add, which looks for a cached title while it runs: the name is
    // checked right after the call, with no wait between.
    m_checker.cached.insert(cachedLink, QStringLiteral("Cached Title"));
    Outcome cached;
    a->addDownloadAtURL(cachedLink, {}, QUrl(), QString(), cached.handler());
    EXPECT_EQ(a->unassignedDownloads().front()->filename(), QStringLiteral("Cached Title"));
    ASSERT_TRUE(cached.wait());
    EXPECT_TRUE(cached.success);
    // A cached title means no check is asked for at all. It also leaves the checker's queue empty,
    // so the next answer() reaches the "quick" link.
    EXPECT_TRUE(m_checker.checked.isEmpty());

    // The check answers within 3 s: its title is in the first upload.
    Outcome quick;
    a->addDownloadAtURL(QUrl(QStringLiteral("https://example.com/quick")), {}, QUrl(), QString(), quick.handler());
    auto request = a->unassignedDownloads().front();
    // Until a title arrives, the name comes from the link itself, here the last part of its path.
    EXPECT_EQ(request->filename(), QStringLiteral("quick"));
    // Runs what is already queued, so that zero calls means the upload is really held back and not
    // merely waiting its turn.
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(quick.calls, 0) << "waits for the title";
    m_checker.answer(QStringLiteral("Quick Title"));
    ASSERT_TRUE(quick.wait());
    EXPECT_TRUE(quick.success);
    EXPECT_EQ(request->filename(), QStringLiteral("Quick Title"));
    EXPECT_TRUE(request->changesSynced());
    // The clock moves only when told to. Passing the 3 s mark after the upload has finished would
    // set off a timer that was still armed.
    m_clock.advance(3);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(quick.calls, 1) << "the timer does not start a second upload";

    // The timer wins: the upload goes first, the late title follows as a change.
    a->setIsRefreshSync(false);
    Outcome slow;
    a->addDownloadAtURL(QUrl(QStringLiteral("https://example.com/slow")), {}, QUrl(), QString(), slow.handler());
    request = a->unassignedDownloads().front();
    ZEBTestSupport::drainMainQueue();
    m_clock.advance(3);
    ASSERT_TRUE(slow.wait());
    EXPECT_TRUE(slow.success);
    EXPECT_EQ(request->filename(), QStringLiteral("slow"));
    // The completion is still pending although the upload is done, so a late answer must still
    // reach the request.
    m_checker.answer(QStringLiteral("Slow Title"));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return request->filename() == QStringLiteral("Slow Title"); }, kWaitMs));
    // The new name is at first a local change; it goes out after the clock has moved on below.
    EXPECT_FALSE(request->changesSynced());
    ZEBTestSupport::drainMainQueue();
    m_clock.advance(2);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return request->changesSynced(); }, kWaitMs));
    std::optional<ZEBCloudRecord> stored;
    // Asks the store directly, since the request in memory would show the new title even if it had
    // never been sent.
    a.store->fetchRecord(request->recordID(), [&](const ZEBCloudRecord &record, const ZEBError &) { stored = record; });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return stored.has_value(); }, kWaitMs));
    EXPECT_EQ(stored->object(QStringLiteral("fN")).toString(), QStringLiteral("Slow Title"));
}

TEST_P(NewRequests, AddsToEachMacAndRegistersItsUndo)
{
    Machine &a = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'));
    Machine &b = machine(QStringLiteral("beta"), QStringLiteral("SERIAL-B"), address('b'));
    ASSERT_TRUE(a.syncMacs());
    ASSERT_TRUE(b.syncMacs());
    // The first sync of alpha ran before beta had registered, so a second one is needed to learn
    // of beta. The list then holds one entry because a computer does not list itself.
    ASSERT_TRUE(a.syncMacs());
    ASSERT_EQ(a->registeredDevices().size(), 1u);
    ZEBCloudController::setSharedController(a.controller.get());
    ZEBUndoManager &undo = *ZEBCorvaneCommons::mainWindowUndoManager();
    // The undo manager is shared, so actions left from elsewhere would make the canUndo() check
    // below pass for the wrong reason.
    undo.removeAllActions();

    // No checker: no title to wait for.
    ZEBURLDownloadabilityChecking::setShared(nullptr);
    const auto other = a->registeredDevices().front();
    QTemporaryDir folder;
    Outcome added;
    // One link for two computers makes two requests, each with its own record ID and in its own
    // list.
    a->addDownloadAtURL(QUrl(QStringLiteral("ftp://example.com/two.bin")), {other, a->localDevice()},
                        QUrl::fromLocalFile(folder.path()), QStringLiteral("sender-1"), added.handler());
    ASSERT_TRUE(added.wait());
    EXPECT_TRUE(added.success);
    ASSERT_EQ(a->downloadsOnThisMac().size(), 1u);
    ASSERT_EQ(a->downloadsOnOtherMacs().at(other->recordID()).size(), 1u);
    const auto mine = a->downloadsOnThisMac().front();
    const auto theirs = a->downloadsOnOtherMacs().at(other->recordID()).front();
    EXPECT_NE(mine->recordID(), theirs->recordID());
    EXPECT_EQ(mine->fromDeviceID(), QStringLiteral("sender-1"));
    EXPECT_TRUE(mine->dateAssigned().isValid());
    EXPECT_TRUE(other->lastUsedDate().isValid());
    EXPECT_TRUE(undo.canUndo());

    // Unassigned: no assignment date, folder ignored.
    Outcome unassigned;
    // With no computer given, the request goes to the unassigned list. No sender is given either,
    // so this computer's record ID is filled in.
    a->addDownloadAtURL(QUrl(QStringLiteral("ftp://example.com/three.bin")), {}, QUrl::fromLocalFile(folder.path()), QString(),
                        unassigned.handler());
    ASSERT_TRUE(unassigned.wait());
    ASSERT_EQ(a->unassignedDownloads().size(), 1u);
    EXPECT_FALSE(a->unassignedDownloads().front()->dateAssigned().isValid());
    EXPECT_TRUE(a->unassignedDownloads().front()->desiredLocationForDownload().isEmpty());
    EXPECT_EQ(a->unassignedDownloads().front()->fromDeviceID(), a->localDevice()->recordID());

    // Undoing the add removes the request again.
    undo.undo();
    // The list held just three.bin. It is checked without a wait, so the undo must take the
    // request out at once.
    EXPECT_TRUE(a->unassignedDownloads().empty());
    undo.removeAllActions();
}

// Another program holds the row file while a link is added and an upload of
// new requests runs: the link is answered "not kept" and is kept nowhere, so
// it never comes back from the store beside the user's second try.
TEST_P(NewRequests, ALinkTheRowFileRefusesIsNeverUploaded)
{
    Machine &a = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'));
    ASSERT_TRUE(a.syncMacs());
    ZEBCloudController::setSharedController(a.controller.get());
    ZEBURLDownloadabilityChecking::setShared(nullptr);
    // The writer's answers come later, as in the app, so that the upload
    // runs while the row waits.
    ZEBRequestRowWriter::setAnswersInTurnForTesting(false);
    struct InTurnAgain
    {
        // Restored by a destructor because a failed ASSERT returns early, and the setting is
        // static: later tests would otherwise run with it.
        ~InTurnAgain() { ZEBRequestRowWriter::setAnswersInTurnForTesting(true); }
    } inTurnAgain;
    QProcess holder;
    holder.start(QStringLiteral(ZEB_REQUESTS_WRITER), {QStringLiteral("hold"), QFileInfo(a.defaults->filePath()).absolutePath()});
    // The helper prints "held" once it has the file. Adding the link before that line is read
    // could let the row be written after all.
    ASSERT_TRUE(holder.waitForReadyRead(30000) && holder.readLine().trimmed() == "held");
    // The 1.5 s count from this line, not from the add, and bound how long the row may wait for
    // the held file.
    a->setRowFileDeadline(QDeadlineTimer(1500));

    Outcome added;
    a->addDownloadAtURL(QUrl(QStringLiteral("https://example.com/held.bin")), {}, QUrl(), QString(), added.handler());
    ASSERT_EQ(a->unassignedDownloads().size(), 1u);
    // Taken now, while the request is still listed; after the refusal the list is empty and the
    // name could not be found.
    const QString name = a->unassignedDownloads().front()->recordID();
    Outcome uploaded;
    // Started before the add has been answered, so the upload meets a request whose row is not yet
    // written.
    a->syncUnsyncedDownloadsToCloudWithCompletionHandler(uploaded.handler());
    ASSERT_TRUE(uploaded.wait());
    ASSERT_TRUE(added.wait());
    EXPECT_FALSE(added.success) << "the row file refused it";
    EXPECT_TRUE(a->unassignedDownloads().empty());

    // Closing its input tells the helper to let go; waiting for its exit makes sure the file is
    // free before the test goes on.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    a->setRowFileDeadline(QDeadlineTimer(QDeadlineTimer::Forever));
    std::optional<ZEBError> fetched;
    a.store->fetchRecord(name, [&](const ZEBCloudRecord &, const ZEBError &error) { fetched = error; });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return fetched.has_value(); }, kWaitMs));
    // The callback keeps the error whether or not the record exists, so a request that had been
    // uploaded would show here as a different code.
    EXPECT_EQ(fetched->code(), ZEBCloudErrorUnknownItem) << "the refused request reached the store";
}

// Each NewRequests test runs once per backend; LinkRewrite is a plain test and runs once.
INSTANTIATE_TEST_SUITE_P(Backends, NewRequests, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
