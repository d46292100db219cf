#include "ZEBLinkPolicyCases.h"
#include "ZEBEngineTestFixture.h"

#include "downloads/ZEBFinishedFile.h"
#include "model/ZEBDownloadProgress.h"
#include "platform/transfer/ZEBTransferResumeData.h"
#include "platform/transfer/ZEBURLError.h"

#include <sys/xattr.h>

#include <set>

namespace {

QByteArray xattr(const QString &path, const char *name)
{
    char buffer[4096];
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), name, buffer, sizeof buffer);
    return n < 0 ? QByteArray() : QByteArray(buffer, n);
}

bool allFinished(const ZEBDownloadController::DownloadList &list)
{
    return std::all_of(list.begin(), list.end(),
                       [](const auto &d) { return d->downloadState() == ZEBDownloadStateFinished; });
}

} // namespace

// Waiting downloads start in list order up to the limit (0 = all); a slot
// that frees up starts the next one; a download left "downloading" by a crash
// waits again instead of holding a slot.
TEST_F(EngineTest, ConcurrencyLimitAndQueueOrder)
{
    for (const int limit : {0, 1, 2}) {
        SCOPED_TRACE(limit);
        setLimit(limit);
        restartEngine();
        server.clearRequests();
        environment->posts.clear();
        ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(4000);
        file.pauseOffsets = {100, 100, 100};
        server.route("/q", file);
        ZEBDownloadController::DownloadList list;
        for (int i = 0; i < 3; ++i) {
            const QString id = QStringLiteral("Q%1-%2").arg(limit).arg(i);
            list.push_back(makeDownload(server.url("/q"), id,
                                        i == 0 ? ZEBDownloadStateDownloading : ZEBDownloadStateWaitingInQueue));
        }
        engine->setupDownloads(list);
        const int running = limit == 0 ? 3 : limit;
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.pausedConnections() == running; }));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(list[i]->downloadState(),
                      i < running ? ZEBDownloadStateDownloading : ZEBDownloadStateWaitingInQueue) << i;
        }
        EXPECT_EQ(engine->downloadTasks()->size(), running);
        while (!allFinished(list)) {
            server.releasePause();
            ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.pausedConnections() > 0 || allFinished(list); }));
        }
        EXPECT_EQ(server.requestCount("/q"), 3);
        EXPECT_EQ(environment->postsOf(TestEnvironment::Notification::Finished), 3);
        for (const auto &post : environment->posts)
            EXPECT_TRUE(post.badge);
    }
}

// Names: Content-Disposition of the final response, else the link's last
// component; a taken name gets "-2"; hostile names stay inside the folder.
// The file carries the request's own link (not the redirect target) as origin.
TEST_F(EngineTest, FinishedFilesAreNamedSafelyAndCarryTheirOrigin)
{
    ZEBTestHttpResponse named = ZEBTestHttpResponse::pattern(1500);
    named.contentDisposition = "attachment; filename=\"report.tar.gz\"";
    server.route("/named", named);
    ZEBTestHttpResponse hop = ZEBTestHttpResponse::redirect(server.url("/named", "localhost").toEncoded());
    hop.contentDisposition = "attachment; filename=\"not-this.txt\"";
    server.route("/via-redirect", hop);
    server.route("/files/plain.bin", ZEBTestHttpResponse::pattern(700));
    ZEBTestHttpResponse hostile = ZEBTestHttpResponse::pattern(10);
    hostile.contentDisposition = "attachment; filename*=UTF-8''..%2F..%2Fescape.sh";
    server.route("/hostile", hostile);
    ZEBTestHttpResponse dots = ZEBTestHttpResponse::pattern(10);
    dots.contentDisposition = "attachment; filename=\"..\"";
    server.route("/dots", dots);

    QUrl withPassword = server.url("/via-redirect");
    withPassword.setUserInfo("user:secret");
    const ZEBDownloadController::DownloadList list = {
        makeDownload(server.url("/named"), "N1"), makeDownload(withPassword, "N2"),
        makeDownload(server.url("/files/plain.bin"), "N3"), makeDownload(server.url("/hostile"), "N4"),
        makeDownload(server.url("/dots"), "N5")};
    setLimit(1);
    engine->setupDownloads(list);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return allFinished(list); }));

    // The next transfer starts while the file before it is still being
    // placed, so either of the two may be first to take the name: the
    // other gets "-2", and each file carries its own request's link.
    const QStringList twoNames{list[0]->filename(), list[1]->filename()};
    EXPECT_TRUE(twoNames == QStringList({"report.tar.gz", "report.tar-2.gz"})
                || twoNames == QStringList({"report.tar-2.gz", "report.tar.gz"}))
        << twoNames.join(", ").toStdString();
    EXPECT_EQ(list[2]->filename(), "plain.bin");
    EXPECT_EQ(list[0]->filesize(), 1500);
    const QString second = downloadFolder + "/report.tar-2.gz";
    EXPECT_TRUE(contents(second) == ZEBTestHttpServer::patternBytes(0, 1500));
    const auto &secondDownload = list[0]->filename() == "report.tar-2.gz" ? list[0] : list[1];
    EXPECT_EQ(secondDownload->localFileURL(), QUrl::fromLocalFile(second));
    EXPECT_EQ(xattr(downloadFolder + "/" + list[0]->filename(), ZEBFinishedFile::originURLAttribute),
              server.url("/named").toEncoded());
    EXPECT_EQ(xattr(downloadFolder + "/" + list[1]->filename(), ZEBFinishedFile::originURLAttribute),
              server.url("/via-redirect").toEncoded());
    EXPECT_EQ(xattr(second, ZEBFinishedFile::creatorAttribute), "Corvane");
    EXPECT_FALSE(xattr(second, ZEBFinishedFile::downloadedDateAttribute).isEmpty());

    // Whatever the hostile names became, they are plain files in the folder.
    for (const auto &download : {list[3], list[4]}) {
        const QFileInfo placed(download->localFileURL().toLocalFile());
        EXPECT_EQ(placed.absolutePath(), QDir(downloadFolder).absolutePath()) << placed.filePath().toStdString();
        EXPECT_TRUE(placed.isFile());
        EXPECT_NE(placed.fileName(), "..");
    }
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/escape.sh"));
    EXPECT_FALSE(QFileInfo::exists(QDir(downloadFolder).absoluteFilePath("../escape.sh")));
}

// A chosen folder that cannot take the file sends it to the standard folder;
// when no folder can, the download fails instead of holding a slot.
TEST_F(EngineTest, StandardFolderFallbackAndUnplaceableFile)
{
    server.route("/f.bin", ZEBTestHttpResponse::pattern(300));
    const QString chosen = dir.path() + "/chosen";
    QDir().mkpath(chosen);
    auto download = makeDownload(server.url("/f.bin"), "F1");
    download->setDesiredLocationForDownload(QUrl::fromLocalFile(chosen));
    // The folder is replaced by a file: nothing can be moved into it.
    QDir(chosen).removeRecursively();
    QFile blocker(chosen);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    engine->setupDownloads(ZEBDownloadController::DownloadList{download});
    ASSERT_TRUE(waitForState(download, ZEBDownloadStateFinished));
    const QString standard = ZEBCorvaneCommons::standardDownloadFolderURL().toLocalFile();
    EXPECT_EQ(QFileInfo(download->localFileURL().toLocalFile()).absolutePath(), QDir(standard).absolutePath());

    // Now the standard folder cannot take it either.
    auto lost = makeDownload(server.url("/f.bin"), "F2");
    lost->setDesiredLocationForDownload(QUrl::fromLocalFile(chosen));
    QDir(standard).removeRecursively();
    QFile standardBlocker(standard);
    ASSERT_TRUE(standardBlocker.open(QIODevice::WriteOnly));
    standardBlocker.close();
    engine->setupDownloads(ZEBDownloadController::DownloadList{download, lost});
    ASSERT_TRUE(waitForState(lost, ZEBDownloadStateFailed));
    settlePlaceholders(); // its file and resume record go on the utility queue
    EXPECT_EQ(environment->postsOf(TestEnvironment::Notification::Failed), 1);
    EXPECT_FALSE(QFileInfo::exists(resumeFile(lost)));
    ZEBTestSupport::waitUntil([&] { return engine->downloadTasks()->isEmpty(); });
    EXPECT_TRUE(engine->downloadTasks()->isEmpty());
    EXPECT_TRUE(QDir(dir.path() + "/partial").entryList(QDir::Files).isEmpty());
    QFile::remove(standard);
}

// An error page is a failure, not a finished file; a cut keeps resume data
// and the next start continues where the transfer stopped.
TEST_F(EngineTest, HttpErrorFailsAndCutTransferResumes)
{
    server.route("/gone", ZEBTestHttpResponse::withStatus(404, "<html>missing</html>"));
    auto missing = makeDownload(server.url("/gone"), "E1");
    engine->setupDownloads(ZEBDownloadController::DownloadList{missing});
    ASSERT_TRUE(waitForState(missing, ZEBDownloadStateFailed));
    EXPECT_TRUE(QDir(downloadFolder).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(resumeFile(missing)));
    ASSERT_EQ(environment->posts.size(), 1u);
    EXPECT_EQ(environment->posts[0].notification, TestEnvironment::Notification::Failed);
    EXPECT_TRUE(environment->posts[0].badge);

    const qint64 total = 300000;
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(total);
    file.etag = "e1";
    file.cutOffsets = {123457};
    server.route("/big.bin", file);
    auto cut = makeDownload(server.url("/big.bin"), "E2");
    engine->setupDownloads(ZEBDownloadController::DownloadList{missing, cut});
    ASSERT_TRUE(waitForState(cut, ZEBDownloadStateFailed));
    EXPECT_TRUE(QFileInfo::exists(resumeFile(cut)));
    // Its notification tells what had arrived; the row shows no progress.
    ASSERT_EQ(environment->posts.size(), 2u);
    EXPECT_EQ(environment->posts[1].bytesLoaded, 123457u);
    EXPECT_EQ(cut->bytesLoaded(), 0u);

    cut->setDownloadState(ZEBDownloadStateWaitingInQueue); // what a retry does
    engine->setupDownloads(std::nullopt);
    ASSERT_TRUE(waitForState(cut, ZEBDownloadStateFinished));
    EXPECT_EQ(server.requests("/big.bin").value(1).header("range"), "bytes=123457-");
    EXPECT_TRUE(contents(cut->localFileURL().toLocalFile()) == ZEBTestHttpServer::patternBytes(0, total));
    ZEBTestSupport::waitUntil([&] { return !QFileInfo::exists(resumeFile(cut)); });
    EXPECT_FALSE(QFileInfo::exists(resumeFile(cut)));
}

// Requests arrive from other computers' records: every link but a web link
// goes to the application for its scheme, except what the link policy
// refuses, which reaches none whatever the desktop could open.
TEST_F(EngineTest, ArrivingLinksFollowTheLinkPolicy)
{
    std::vector<std::pair<QString, std::shared_ptr<ZEBLocalDownload>>> refused, handed;
    ZEBDownloadController::DownloadList list;
    int n = 0;
    const auto add = [&](const QString &link, bool toApplication) {
        const QUrl url(link);
        environment->applications.insert(url.scheme(), QUrl::fromLocalFile("/usr/share/applications/" + url.scheme() + ".desktop"));
        auto download = makeDownload(url, QStringLiteral("A%1").arg(++n));
        (toApplication ? handed : refused).push_back({link.left(80), download});
        list.push_back(download);
    };
    for (const auto &c : ZEBLinkPolicyCases::cases) {
        if (c.route != ZEBLinkSchemes::Route::Transfer)
            add(ZEBLinkPolicyCases::text(c), c.route == ZEBLinkSchemes::Route::Application);
    }
    add(QStringLiteral("httpss://example.com/x"), true); // more than 5 characters: not the transfer path
    add(QStringLiteral("zoommtg://zoom.example/join?confno=1"), true);
    setLimit(0);
    engine->setupDownloads(list);
    for (const auto &[link, download] : handed)
        ASSERT_TRUE(waitForState(download, ZEBDownloadStateFinishedInOwningApp)) << link.toStdString();
    QList<QUrl> expectedOpened;
    for (const auto &[link, download] : handed)
        expectedOpened << download->url();
    for (const auto &[link, download] : refused)
        EXPECT_TRUE(waitForState(download, ZEBDownloadStateFailedOpeningInExternalApp)) << link.toStdString();
    EXPECT_EQ(environment->openedWithApplication, expectedOpened);
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return environment->postsOf(TestEnvironment::Notification::Failed) == int(refused.size()); }));
    for (const auto &post : environment->posts)
        EXPECT_FALSE(post.badge);
}

// The desktop's own handlers: a handler registered for a scheme receives the
// link as one argument and names the download's application; a scheme without
// one fails with its notification; a refused scheme never reaches the handler
// registered for it.
TEST_F(EngineTest, OtherSchemesGoToTheDesktopsHandler)
{
    const QString record = dir.path() + QStringLiteral("/handled");
    QDir().mkpath(record);
    const QString handler = dir.path() + QStringLiteral("/handler");
    // Each run writes its arguments aside and renames them, so a file is whole once it exists.
    writeExecutable(handler, "#!/bin/sh\nf=\"" + record.toUtf8() + "/$$\"\nprintf '%s\\n' \"$@\" > \"$f.part\" && mv \"$f.part\" \"$f\"\n");
    QStringList handledSchemes{"mailto", "sftp", "ssh", "magnet", "ftp", "example-app"};
    for (const QString &scheme : ZEBLinkSchemes::refusedSchemes())
        handledSchemes << scheme;
    handledSchemes << ZEBLinkSchemes::ownScheme();
    QByteArray types, defaults = "[Default Applications]\n";
    for (const QString &scheme : handledSchemes) {
        types += "x-scheme-handler/" + scheme.toUtf8() + ";";
        defaults += "x-scheme-handler/" + scheme.toUtf8() + "=zeb-engine-recorder.desktop\n";
    }
    const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    QDir().mkpath(apps);
    writeFile(apps + QStringLiteral("/zeb-engine-recorder.desktop"),
              "[Desktop Entry]\nType=Application\nName=Link Recorder\nExec=" + handler.toUtf8() + " %u\nMimeType=" + types + "\n");
    QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME"));
    writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"), defaults);
    environment->realDesktop = true;

    std::vector<std::pair<QString, std::shared_ptr<ZEBLocalDownload>>> handed, refused;
    ZEBDownloadController::DownloadList list;
    int n = 0;
    for (const auto &c : ZEBLinkPolicyCases::cases) {
        if (c.route == ZEBLinkSchemes::Route::Transfer)
            continue;
        auto download = makeDownload(QUrl(ZEBLinkPolicyCases::text(c)), QStringLiteral("D%1").arg(++n));
        (c.route == ZEBLinkSchemes::Route::Application ? handed : refused).push_back({QString::fromUtf8(c.link), download});
        list.push_back(download);
    }
    auto unhandled = makeDownload(QUrl(QStringLiteral("example-nohandler://x.example/1")), QStringLiteral("D0"));
    list.push_back(unhandled);
    setLimit(0);
    engine->setupDownloads(list);

    QStringList expected;
    for (const auto &[link, download] : handed) {
        ASSERT_TRUE(waitForState(download, ZEBDownloadStateFinishedInOwningApp, 30000)) << link.toStdString();
        EXPECT_EQ(download->externalAppUsedToDownload(), QStringLiteral("Link Recorder")) << link.toStdString();
        expected << download->url().toString(QUrl::FullyEncoded) + QLatin1Char('\n');
    }
    ASSERT_TRUE(waitForState(unhandled, ZEBDownloadStateFailedOpeningInExternalApp));
    for (const auto &[link, download] : refused)
        EXPECT_TRUE(waitForState(download, ZEBDownloadStateFailedOpeningInExternalApp)) << link.toStdString();
    const auto recorded = [&] {
        QStringList runs;
        for (const QFileInfo &file : QDir(record).entryInfoList(QDir::Files)) {
            if (file.suffix() != QLatin1String("part"))
                runs << QString::fromUtf8(contents(file.filePath()));
        }
        runs.sort();
        return runs;
    };
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return recorded().size() >= expected.size(); }, 30000));
    expected.sort();
    EXPECT_EQ(recorded(), expected) << "each link one argument of its own run; no refused link handed over";
    EXPECT_EQ(environment->postsOf(TestEnvironment::Notification::FinishedInOwningApp), int(handed.size()));
    EXPECT_EQ(environment->postsOf(TestEnvironment::Notification::Failed), int(refused.size()) + 1);
}

// The link check decides between a file, a page for the browser, and failure.
TEST_F(EngineTest, LinkCheckRoutesPagesToTheBrowser)
{
    server.route("/real.bin", ZEBTestHttpResponse::pattern(64));
    environment->checker = [this](const QUrl &url, ZEBURLDownloadabilityChecking::Completion completion) {
        ZEBDispatch::main([this, url, completion] {
            if (url.path() == "/page")
                completion(url, "A Page", false, "text/html");
            else if (url.path() == "/unresolvable")
                completion(QUrl(), QString(), false, QString());
            else
                completion(server.url("/real.bin"), "Real Name.bin", true, "application/octet-stream");
        });
    };
    ZEBDefaults::standard().setBool(ZEBDownloadController::openHTMLURLsInDefaultBrowserKey, true);
    auto page = makeDownload(server.url("/page"), "L1");
    auto broken = makeDownload(server.url("/unresolvable"), "L2");
    auto file = makeDownload(server.url("/short"), "L3");
    setLimit(0);
    engine->setupDownloads(ZEBDownloadController::DownloadList{page, broken, file});
    ASSERT_TRUE(waitForState(file, ZEBDownloadStateFinished));
    ASSERT_TRUE(waitForState(page, ZEBDownloadStateFinishedOpenedInBrowser));
    EXPECT_EQ(page->filename(), "A Page");
    EXPECT_EQ(environment->openedInBrowser, QList<QUrl>{server.url("/page")});
    EXPECT_EQ(broken->downloadState(), ZEBDownloadStateFailed);
    EXPECT_EQ(file->filename(), "real.bin"); // the response had no name; the checked link's last component
    EXPECT_EQ(environment->postsOf(TestEnvironment::Notification::FinishedInBrowser), 1);
}

// The cloud's new list cancels by identity: the same request as a new object
// is a different download.
TEST_F(EngineTest, NewListCancelsDownloadsThatLeftIt)
{
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(50000);
    file.etag = "k1";
    file.pauseOffsets = {20000};
    server.route("/held", file);
    auto held = makeDownload(server.url("/held"), "K1");
    engine->setupDownloads(ZEBDownloadController::DownloadList{held});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.pausedConnections() == 1 && held->bytesLoaded() == 20000; }));

    engine->cloudControllerHasDownloads(&cloud, {held}, {}, {}, ZEBError());
    EXPECT_TRUE(engine->taskForDownload(held)->isRunning());

    auto sameRecordNewObject = makeDownload(server.url("/held"), "K1", ZEBDownloadStateCancelled);
    engine->cloudControllerHasDownloads(&cloud, {sameRecordNewObject}, {}, {}, ZEBError());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return QFileInfo::exists(resumeFile(held)); }));
    server.releasePause();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return engine->downloadTasks()->isEmpty(); }));
    EXPECT_EQ(held->downloadState(), ZEBDownloadStateDownloading); // the cancelling side sets states, not the report
    EXPECT_TRUE(environment->posts.empty());

    // A running download deleted elsewhere leaves no resume file and no
    // partial file behind: nothing would ever resume or remove them.
    file.pauseOffsets = {20000};
    server.route("/gone", file);
    auto deleted = makeDownload(server.url("/gone"), "K2");
    engine->cloudControllerHasDownloads(&cloud, {sameRecordNewObject, deleted}, {}, {}, ZEBError());
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.pausedConnections() == 1 && deleted->bytesLoaded() == 20000; }));
    deleted->deleteWithCompletionHandler([](bool, const ZEBError &) {});
    engine->cloudControllerHasDownloads(&cloud, {sameRecordNewObject}, {}, {}, ZEBError());
    server.releasePause();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return engine->downloadTasks()->isEmpty(); }));
    EXPECT_FALSE(QFileInfo::exists(resumeFile(deleted)));
    EXPECT_TRUE(QFileInfo::exists(resumeFile(held))); // the same record still here keeps its data
    EXPECT_EQ(QDir(dir.path() + "/partial").entryList({"*.part"}, QDir::Files).size(), 1);
}

// Partial files that no resume file names any more (their download was
// deleted or retried from scratch) are removed when the engine first starts.
TEST_F(EngineTest, OrphanedPartialFilesGoAtFirstStart)
{
    const QString partial = dir.path() + "/partial";
    QDir().mkpath(partial);
    auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // A session's partial file that no record names goes; a file of another
    // name was never a transfer's and stays.
    const QString orphan = partial + "/0f8fad5b-d9cb-469f-a165-70867728950e.part";
    write(orphan, "old bytes");
    write(partial + "/notes.part", "the user's");
    write(partial + "/kept.part", ZEBTestHttpServer::patternBytes(0, 10));
    ZEBTransferResumeData data;
    data.url = server.url("/k");
    data.partialPath = partial + "/kept.part";
    data.bytes = 10;
    data.etag = "\"k\"";
    auto waiting = makeDownload(server.url("/k"), "O1", ZEBDownloadStateFailed);
    write(resumeFile(waiting), data.encoded());

    engine->setupDownloads(ZEBDownloadController::DownloadList{waiting});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return engine->downloadTasks().has_value(); }));
    EXPECT_FALSE(QFileInfo::exists(orphan));
    EXPECT_TRUE(QFileInfo::exists(partial + "/notes.part"));
    EXPECT_TRUE(QFileInfo::exists(partial + "/kept.part"));
}

// Raising the limit in the settings starts waiting downloads at once.
TEST_F(EngineTest, RaisingTheLimitStartsWaitingDownloads)
{
    setLimit(1);
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(1000);
    file.pauseOffsets = {10, 10};
    server.route("/l", file);
    auto first = makeDownload(server.url("/l"), "L1");
    auto second = makeDownload(server.url("/l"), "L2");
    engine->setupDownloads(ZEBDownloadController::DownloadList{first, second});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.pausedConnections() == 1; }));
    EXPECT_EQ(second->downloadState(), ZEBDownloadStateWaitingInQueue);
    setLimit(2);
    EXPECT_EQ(engine->allowedSimultaneousDownloads(), 2u);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.pausedConnections() == 2; }));
    EXPECT_EQ(second->downloadState(), ZEBDownloadStateDownloading);
    server.releasePause();
    ASSERT_TRUE(waitForState(second, ZEBDownloadStateFinished));
}

// The empty placeholder shown while the transfer runs goes before the file is
// placed, so the file takes its name instead of a "-2" one.
TEST_F(EngineTest, FinishedFileTakesThePlaceholdersName)
{
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(4000);
    file.pauseOffsets = {1000};
    server.route("/same.bin", file);
    auto download = makeDownload(server.url("/same.bin"), "PH1");
    download->setFilename("same.bin");
    engine->setupDownloads(ZEBDownloadController::DownloadList{download});
    // The placeholder is made on the utility queue; its progress then learns where.
    ASSERT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return download->downloadProgress() != nullptr && !download->downloadProgress()->fileURL().isEmpty(); }));
    const QString placeholder = downloadFolder + "/same.bin";
    ASSERT_TRUE(QFileInfo::exists(placeholder));
    EXPECT_EQ(QFileInfo(placeholder).size(), 0);
    server.releasePause();
    ASSERT_TRUE(waitForState(download, ZEBDownloadStateFinished));
    EXPECT_EQ(download->filename(), "same.bin");
    EXPECT_EQ(QDir(downloadFolder).entryList(QDir::Files), QStringList{"same.bin"});
    EXPECT_TRUE(contents(placeholder) == ZEBTestHttpServer::patternBytes(0, 4000));
}

// A link check that ends after its download left this Mac's list (deleted or
// moved to another Mac) or was cancelled starts no transfer.
TEST_F(EngineTest, LinkCheckEndingAfterTheDownloadLeftStartsNothing)
{
    server.route("/late.bin", ZEBTestHttpResponse::pattern(64));
    QList<ZEBURLDownloadabilityChecking::Completion> pending;
    environment->checker = [&](const QUrl &, ZEBURLDownloadabilityChecking::Completion completion) {
        pending << completion;
    };
    setLimit(0);
    auto left = makeDownload(server.url("/late.bin"), "LC1");
    auto cancelled = makeDownload(server.url("/late.bin"), "LC2");
    engine->setupDownloads(ZEBDownloadController::DownloadList{left, cancelled});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return pending.size() == 2; }));
    engine->cloudControllerHasDownloads(&cloud, {cancelled}, {}, {}, ZEBError());
    cancelled->cancelWithCompletionHandler([](bool, const ZEBError &) {});
    for (const auto &completion : pending)
        completion(server.url("/late.bin"), "late.bin", true, "application/octet-stream");
    EXPECT_TRUE(engine->downloadTasks()->isEmpty());
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(server.requestCount("/late.bin"), 0);
    EXPECT_EQ(left->downloadState(), ZEBDownloadStateDownloading);
    EXPECT_EQ(cancelled->downloadState(), ZEBDownloadStateCancelled);
}

// The end of a transfer: the error number alone decides whether the resume
// file is replaced, kept or removed; a download still downloading fails
// visibly, a cancellation changes nothing.
TEST_F(EngineTest, TransferEndErrorTableDecidesTheResumeFile)
{
    enum Outcome { New, Old, Removed };
    struct Row {
        int code; // 0: no error
        bool carriesData;
        Outcome file;
        ZEBDownloadState state;
    };
    const ZEBDownloadState failed = ZEBDownloadStateFailed;
    const QList<Row> rows = {
        {0, false, Removed, ZEBDownloadStateDownloading},
        {-999, true, Old, ZEBDownloadStateDownloading},
        {-1001, true, New, failed}, {-1004, true, New, failed}, {-1005, true, New, failed},
        {-1006, true, New, failed}, {-1008, true, New, failed}, {-1009, true, New, failed},
        {-1005, false, Old, failed}, {-1002, true, Removed, failed}, {-1011, false, Removed, failed},
        {-1003, true, Removed, failed}, {-3003, true, Removed, failed},
    };
    auto download = makeDownload(server.url("/t"), "T1", ZEBDownloadStateDownloading);
    engine->setDownloads({download});
    // The error's resume data names a partial file; thrown away, the file goes too.
    ZEBTransferResumeData record;
    record.url = server.url("/t");
    record.partialPath = engine->URLSession().partialFolder() + "/t1.part";
    record.bytes = 3;
    record.etag = "\"t\"";
    const QByteArray fresh = record.encoded();
    QDir().mkpath(engine->URLSession().partialFolder());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        ASSERT_TRUE(ZEBTransferResumeData::writeAtomically("old", resumeFile(download)));
        ASSERT_TRUE(ZEBTransferResumeData::writeAtomically("abc", record.partialPath));
        download->setDownloadState(ZEBDownloadStateDownloading);
        environment->posts.clear();
        auto task = engine->URLSession().downloadTaskWithURL(server.url("/t"));
        task->setTaskDescription(download->recordID());
        engine->setDownloadTasks(QList<std::shared_ptr<ZEBTransferTask>>{task});
        ZEBError error;
        if (row.code) {
            error = ZEBError(ZEBURLError::domain, row.code, "ended");
            if (row.carriesData)
                error.setUserInfoValue(ZEBURLError::resumeDataKey, fresh);
        }
        engine->didComplete(task, error);
        EXPECT_TRUE(engine->downloadTasks()->contains(task)); // handled in a later turn
        ZEBTestSupport::drainMainQueue();
        EXPECT_FALSE(engine->downloadTasks()->contains(task));
        const QString path = resumeFile(download);
        EXPECT_EQ(QFileInfo::exists(path), row.file != Removed);
        if (row.file != Removed) {
            EXPECT_EQ(contents(path), row.file == New ? fresh : QByteArray("old"));
        }
        EXPECT_EQ(QFileInfo::exists(record.partialPath), !(row.file == Removed && row.carriesData));
        EXPECT_EQ(download->downloadState(), row.state);
        if (row.state == failed) {
            ASSERT_EQ(environment->posts.size(), 1u);
            EXPECT_EQ(environment->posts[0].notification, TestEnvironment::Notification::Failed);
            EXPECT_TRUE(environment->posts[0].badge);
        } else {
            EXPECT_TRUE(environment->posts.empty());
        }
    }

    // A download no longer downloading (the user cancelled it) only logs.
    download->setDownloadState(ZEBDownloadStateCancelled);
    environment->posts.clear();
    auto task = engine->URLSession().downloadTaskWithURL(server.url("/t"));
    task->setTaskDescription(download->recordID());
    engine->setDownloadTasks(QList<std::shared_ptr<ZEBTransferTask>>{task});
    engine->didComplete(task, ZEBError(ZEBURLError::domain, ZEBURLError::NetworkConnectionLost, "lost"));
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(download->downloadState(), ZEBDownloadStateCancelled);
    EXPECT_TRUE(environment->posts.empty());
}

// Pass one: a waiting download whose transfer still runs is adopted (4,
// uploaded) and counts against the limit; a synced one waits (3, uploaded);
// a cancelled download whose transfer has not reported back yet is neither
// adopted nor counted, so the next one starts.
TEST_F(EngineTest, QueuePassAdoptsRunningTransfersOnly)
{
    setLimit(1);
    ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(5000);
    file.pauseOffsets = {100};
    server.route("/held", file);
    server.route("/next", ZEBTestHttpResponse::pattern(10));
    auto running = makeDownload(server.url("/held"), "A1");
    engine->setupDownloads(ZEBDownloadController::DownloadList{running});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.pausedConnections() == 1; }));

    running->setDownloadState(ZEBDownloadStateWaitingInQueue);
    auto synced = makeDownload(server.url("/next"), "A2", ZEBDownloadStateSynced);
    const auto uploadsBefore = cloud.operations().count("updateDownloads");
    engine->setupDownloads(ZEBDownloadController::DownloadList{running, synced});
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(running->downloadState(), ZEBDownloadStateDownloading);
    EXPECT_EQ(synced->downloadState(), ZEBDownloadStateWaitingInQueue);
    EXPECT_EQ(cloud.operations().count("updateDownloads") - uploadsBefore, 2);
    EXPECT_EQ(engine->downloadTasks()->size(), 1);

    running->setDownloadState(ZEBDownloadStateCancelled);
    engine->cancelDownload(running); // its report is still to come
    engine->setupDownloads(std::nullopt);
    EXPECT_EQ(running->downloadState(), ZEBDownloadStateCancelled);
    EXPECT_EQ(synced->downloadState(), ZEBDownloadStateDownloading);
    server.releasePause();
    ASSERT_TRUE(waitForState(synced, ZEBDownloadStateFinished));
    EXPECT_EQ(running->downloadState(), ZEBDownloadStateCancelled);
}

// A download started again while its link check ran (paused for sleep and
// woken, or cancelled and retried) gets one transfer: the older check's
// answer is dropped.
TEST_F(EngineTest, OnlyTheLatestLinkCheckOfADownloadStartsItsTransfer)
{
    server.route("/checked.bin", ZEBTestHttpResponse::pattern(64));
    QList<ZEBURLDownloadabilityChecking::Completion> pending;
    environment->checker = [&](const QUrl &, ZEBURLDownloadabilityChecking::Completion completion) {
        pending << completion;
    };
    auto download = makeDownload(server.url("/checked.bin"), "G1");
    engine->setupDownloads(ZEBDownloadController::DownloadList{download});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return pending.size() == 1; }));
    engine->cancelDownloadsDueToSystemSleep();
    engine->restartDownloadsCancelledDueToSystemSleep();
    ASSERT_EQ(pending.size(), 2);
    const QUrl link = server.url("/checked.bin");
    pending[0](link, "checked.bin", true, "application/octet-stream");
    EXPECT_TRUE(engine->downloadTasks()->isEmpty());
    pending[1](link, "checked.bin", true, "application/octet-stream");
    EXPECT_EQ(engine->downloadTasks()->size(), 1);
    ASSERT_TRUE(waitForState(download, ZEBDownloadStateFinished));
    EXPECT_EQ(server.requestCount("/checked.bin"), 1);
    EXPECT_EQ(QDir(downloadFolder).entryList(QDir::Files), QStringList{"checked.bin"});
}

// A long list with every kind of state: the waiting and the unsynced ones
// start in list order, never more transfers at once than the limit, the others are
// left as they are; a download cancelled or retried halfway leaves or takes
// its place in that order.
TEST_F(EngineTest, ALongQueueStartsInListOrderWithinTheLimit)
{
    setLimit(3);
    restartEngine();
    server.route("/m", ZEBTestHttpResponse::pattern(300));
    ZEBDownloadController::DownloadList list;
    std::set<ZEBLocalDownload *> toStart;
    for (int i = 0; i < 240; ++i) {
        const ZEBDownloadState state = i % 7 == 3   ? ZEBDownloadStateFinished
                                       : i % 11 == 5 ? ZEBDownloadStateCancelled
                                       : i % 13 == 2 ? ZEBDownloadStateUnsynced
                                                     : ZEBDownloadStateWaitingInQueue;
        QUrl url = server.url("/m");
        url.setQuery(QStringLiteral("i=%1").arg(i));
        list.push_back(makeDownload(url, QStringLiteral("LONG-%1").arg(i), state));
        if (state == ZEBDownloadStateWaitingInQueue || state == ZEBDownloadStateUnsynced)
            toStart.insert(list.back().get());
    }
    std::vector<ZEBLocalDownload *> started;
    int mostAtOnce = 0;
    QObject watcher;
    for (const auto &download : list) {
        QObject::connect(download.get(), &ZEBDownload::downloadStateChanged, &watcher, [&, raw = download.get()] {
            if (raw->downloadStateIsDownloading() && std::find(started.begin(), started.end(), raw) == started.end())
                started.push_back(raw);
            // Transfers at once; a finished transfer whose file is being put in place holds no place.
            if (engine->downloadTasks())
                mostAtOnce = std::max(mostAtOnce, int(engine->downloadTasks()->size()));
        });
    }
    engine->setupDownloads(list);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return started.size() >= toStart.size() / 2; }, 60000));
    // Halfway: the last waiting one is cancelled, the last finished one retried.
    const auto lastWith = [&](auto predicate) {
        auto found = std::find_if(list.rbegin(), list.rend(), predicate);
        return found == list.rend() ? nullptr : found->get();
    };
    ZEBLocalDownload *cancelled = lastWith([](const auto &d) { return d->downloadStateIsWaitingForDownload(); });
    ZEBLocalDownload *retried = lastWith([](const auto &d) { return d->downloadState() == ZEBDownloadStateFinished; });
    ASSERT_TRUE(cancelled && retried);
    ASSERT_TRUE(toStart.count(cancelled) && !toStart.count(retried));
    cancelled->cancelWithCompletionHandler({});
    retried->retryWithCompletionHandler({});
    toStart.erase(cancelled);
    toStart.insert(retried);

    std::vector<ZEBLocalDownload *> expectedOrder;
    for (const auto &download : list) {
        if (toStart.count(download.get()))
            expectedOrder.push_back(download.get());
    }
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        return std::all_of(expectedOrder.begin(), expectedOrder.end(), [](auto *d) { return d->downloadStateIsFinished(); });
    }, 60000));
    EXPECT_EQ(mostAtOnce, 3);
    EXPECT_TRUE(started == expectedOrder);
    EXPECT_EQ(cancelled->downloadState(), ZEBDownloadStateCancelled);
    for (const auto &download : list) {
        if (download->downloadStateIsCancelled()) {
            EXPECT_EQ(download->bytesLoaded(), 0u);
        }
        if (download->downloadStateIsFinished()) {
            EXPECT_EQ(download->localFileURL().isEmpty(), !toStart.count(download.get()));
        }
    }
    EXPECT_TRUE(engine->downloadTasks()->isEmpty());
}
