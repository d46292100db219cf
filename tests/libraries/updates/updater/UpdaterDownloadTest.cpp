/*
 * Drives the updater's view controller through downloads from a local HTTP server that breaks,
 * holds or refuses the transfer at chosen points, then checks phases, files and window texts. A
 * test that downloads builds an archive or an error answer, registers it with serve() and only
 * then calls viewDidLoad(), which sets the flow going. The tests wait on what can be observed,
 * such as the size of the partial file or the number of held connections, before they act. A held
 * transfer goes on only after releasePause(), so whatever must happen in mid-download is placed
 * before that call.
 */
#include "UpdaterFlowFixture.h"

#include "ZEBTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

// Bytes the transfer holds in its partial file in the working folder.
qint64 partialBytes(UpdaterViewController *controller)
{
    // A missing folder or an empty one gives 0, so callers can poll this from before the first
    // byte arrives. With several parts the largest counts.
    qint64 bytes = 0;
    const QFileInfoList parts = QDir(controller->workingFolder()).entryInfoList({QStringLiteral("*.part")}, QDir::Files);
    for (const QFileInfo &part : parts)
        bytes = std::max(bytes, part.size());
    return bytes;
}

} // namespace

TEST_F(UpdaterFlowTest, PauseAndResumeAcrossACutGiveTheSignedBytes)
{
    // Random padding does not shrink in a zip, so the body stays longer than 3,145,728 bytes and
    // both offsets fall inside it: the cut at 716,800 and the hold at 2,097,152.
    const QByteArray archive = updateArchive(bundleSpec(QStringLiteral("1.0.1")), 3 * 1024 * 1024);
    ZEBTestHttpResponse response = archiveResponse(archive);
    response.cutOffsets = {700 * 1024};            // the connection breaks here once
    response.pauseOffsets = {2 * 1024 * 1024};     // and the server holds here for the pause
    serve(response);
    UpdaterViewController *controller = makeController();
    controller->viewDidLoad();

    // The cut keeps what arrived and waits for Resume.
    ASSERT_TRUE(waitForPhase(controller, Phase::Paused));
    EXPECT_FALSE(controller->isDownloading());
    EXPECT_TRUE(QFileInfo(controller->resumeFileURL()).size() > 0);
    // pauseResume() works both ways and goes by the phase: here it leaves Paused for Resuming, and
    // the next call below pauses again.
    controller->pauseResume(controller->pauseButton());
    EXPECT_EQ(controller->phase(), Phase::Resuming);

    // The user pauses while the server holds; the resume data is stored.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return partialBytes(controller) == 2 * 1024 * 1024; }));
    // The cut has already left a resume file, so its mere existence would prove nothing about the
    // second pause. Its content is kept here to be compared later.
    const QByteArray before = [&] {
        QFile f(controller->resumeFileURL());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    controller->pauseResume(controller->pauseButton());
    EXPECT_EQ(controller->phase(), Phase::Paused);
    EXPECT_EQ(controller->subheadlineField()->text(), QStringLiteral("Download paused"));
    // The phase turns to Paused at once, but the transfer may stop and its data be written later.
    // Both are awaited before the server lets go, or the rest of the body could still arrive on
    // the old connection.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        QFile f(controller->resumeFileURL());
        return !controller->isDownloading() && f.open(QIODevice::ReadOnly) && f.readAll() != before;
    }));
    m_server.releasePause();

    controller->pauseResume(controller->pauseButton());
    ASSERT_TRUE(runToEnd(controller));
    // Only the stitched file carries the signature the server sent.
    EXPECT_EQ(controller->phase(), Phase::Complete) << controller->failureCode();
    EXPECT_EQ(installedVersion(), QStringLiteral("1.0.1"));
    const auto requests = m_server.requests(downloadPath());
    // One request for the start, one after the cut and one after the pause. The first has no Range
    // because nothing was on disk yet.
    ASSERT_EQ(requests.size(), 3);
    EXPECT_FALSE(requests[0].hasHeader("range"));
    EXPECT_TRUE(requests[1].header("range").startsWith("bytes="));
    EXPECT_TRUE(requests[2].header("range").startsWith("bytes="));
    // If-Range ties the range to the entity tag of the first answer, so the rest of a different
    // archive is not appended to the bytes already held.
    EXPECT_EQ(requests[2].header("if-range"), QByteArray("\"release-1\""));
}

TEST_F(UpdaterFlowTest, CancelRemovesTheWorkingAndManualFolders)
{
    const QByteArray archive = updateArchive(bundleSpec(QStringLiteral("1.0.1")), 1024 * 1024);
    ZEBTestHttpResponse response = archiveResponse(archive);
    response.pauseOffsets = {512 * 1024};
    serve(response);
    UpdaterViewController *controller = makeController();
    // Made by hand, for otherwise the last check would hold even if cancel() left this folder
    // alone.
    QDir().mkpath(controller->manualInstallFolder());
    controller->viewDidLoad();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return partialBytes(controller) == 512 * 1024; }));
    // Pausing first means that cancel() is tried with resume data already stored, not just with a
    // running transfer.
    controller->pauseResume(controller->pauseButton());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return QFileInfo::exists(controller->resumeFileURL()); }));
    controller->cancel();
    m_server.releasePause();
    // There is no wait after cancel(), so both folders must be gone and status 0 reported exactly
    // once by the time it returns. The fixture records the status instead of ending the process.
    EXPECT_EQ(m_exits, QList<int>{0});
    EXPECT_FALSE(QFileInfo::exists(controller->workingFolder()));
    EXPECT_FALSE(QFileInfo::exists(controller->manualInstallFolder()));
}

TEST_F(UpdaterFlowTest, TheWindowShowsEachPhaseHeadline)
{
    const auto save = [](UpdaterViewController *controller, const char *name) {
        const QImage image = controller->grab().toImage();
        EXPECT_FALSE(image.isNull());
        QDir().mkpath(QStringLiteral(CORVANE_TEST_ARTIFACTS_DIR));
        image.save(QStringLiteral(CORVANE_TEST_ARTIFACTS_DIR "/updater-%1.png").arg(QLatin1String(name)));
        return image;
    };
    const QByteArray archive = updateArchive(bundleSpec(QStringLiteral("1.0.1")), 1024 * 1024);
    ZEBTestHttpResponse response = archiveResponse(archive);
    response.pauseOffsets = {600 * 1024};
    serve(response);
    UpdaterViewController *controller = makeController();
    controller->setVersion(QStringLiteral("1.0.1"));
    controller->viewDidLoad();
    controller->show();
    EXPECT_EQ(controller->windowTitle(), QStringLiteral("Corvane Updater"));
    // Held at 614,400 bytes, the window stands still while its texts are read and its picture is
    // taken. The second condition waits for the transfer rate, which may appear later than the
    // hold.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        return m_server.pausedConnections() == 1 && controller->subheadlineField()->text().contains(QLatin1String("/s"));
    }));
    EXPECT_EQ(controller->headlineField()->text(), QStringLiteral("Updating Corvane to version 1.0.1"));
    EXPECT_GT(controller->progressBar()->value(), 0);
    save(controller, "downloading");
    m_server.releasePause();
    ASSERT_TRUE(runToEnd(controller));
    ASSERT_EQ(controller->phase(), Phase::Complete);
    EXPECT_EQ(controller->headlineField()->text(), QStringLiteral("Corvane is up to date"));
    EXPECT_TRUE(controller->doneButton()->isVisible());
    EXPECT_FALSE(controller->cancelButton()->isVisible());
    save(controller, "complete");

    // The route must change before the new controller loads. makeController() destroys the first
    // controller, so the old pointer is overwritten and must not be used again.
    serve(ZEBTestHttpResponse::withStatus(404));
    controller = makeController();
    controller->viewDidLoad();
    controller->show();
    ASSERT_TRUE(runToEnd(controller));
    EXPECT_EQ(controller->headlineField()->text(), QStringLiteral("The update failed (-40)"));
    EXPECT_EQ(controller->pauseButton()->property("symbolName").toString(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_TRUE(controller->cancelButton()->isEnabled());
    save(controller, "failed");
    // A failure is final: a click on the warning sign starts nothing again.
    const QString subheadline = controller->subheadlineField()->text();
    controller->pauseButton()->click();
    // Lets queued reactions to the click run first; a restart that was only queued would otherwise
    // escape the checks below.
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(controller->phase(), Phase::Failed);
    EXPECT_EQ(controller->subheadlineField()->text(), subheadline);
    EXPECT_EQ(controller->pauseButton()->property("symbolName").toString(), QStringLiteral("exclamationmark.triangle.fill"));
}

TEST_F(UpdaterFlowTest, ATranslocatedUpdaterFailsAfterASecondWithoutDownloading)
{
    UpdaterEnvironment env = environment();
    // Only this path differs from the fixture's environment, so the failure must come from it.
    // AppTranslocation is where macOS places a quarantined app to run it from a random, read-only
    // location.
    env.ownBundlePath = QStringLiteral("/private/var/folders/AppTranslocation/X/d/Corvane.app/Contents/MacOS/Updater.app");
    UpdaterViewController *controller = makeController(env);
    controller->viewDidLoad();
    ASSERT_TRUE(runToEnd(controller, 5000));
    EXPECT_EQ(controller->failureCode(), UpdaterViewController::translocated);
    // No request at all shows that the location is checked before the download starts, not after
    // it.
    EXPECT_EQ(m_server.requestCount(downloadPath()), 0);
}
