// Storage that refuses the bytes (a file-size limit, a full file system):
// the download fails, the program stays up, and what arrived is kept so that
// the next start goes on from it.
#include "ZEBEngineTestFixture.h"

#include "platform/dispatch/ZEBDispatch.h"

#include <QProcess>
#include <QScopeGuard>

#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace {

// Gives a path only when the folder holds exactly one *.part file. None and several both give an
// empty string, so the caller's emptiness check also catches a second partial file.
QString partialFileIn(const QString &folder)
{
    const QStringList parts = QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files);
    return parts.size() == 1 ? folder + QLatin1Char('/') + parts.first() : QString();
}

// Parses everything the child has printed so far: "state " is six characters, so "state 3" yields
// 3, and other lines are passed over. With no such line the list is empty, and last() must not be
// called on it.
QList<int> statesPrinted(const QByteArray &output)
{
    QList<int> states;
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("state "))
            states << line.mid(6).toInt();
    }
    return states;
}

} // namespace

TEST_F(EngineTest, StorageThatRefusesTheBytesFailsTheDownloadAndTheNextStartGoesOnFromThem)
{
    constexpr qint64 total = 600000;
    constexpr qint64 room = 192 * 1024;
    struct Case {
        const char *name;
        bool fullFileSystem; // else a file-size limit on the process
    };
    // The case that needs no privilege comes first: a refused mount skips out of the whole test,
    // and by then the file-size limit has been tried.
    const Case cases[] = {{"file-size limit", false}, {"full file system", true}};
    // Answers the link check without asking the server, so the request counts below are those of
    // the downloads alone.
    environment->checker = [](const QUrl &url, ZEBURLDownloadabilityChecking::Completion completion) {
        ZEBDispatch::main([url, completion] { completion(url, QString(), true, QStringLiteral("application/octet-stream")); });
    };
    int run = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++run;
        const QByteArray path = "/store" + QByteArray::number(run) + ".bin";
        const QString name = QString::fromLatin1(path.mid(1));
        const QString recordID = QStringLiteral("ROOM%1").arg(run);
        ZEBTestHttpResponse file = ZEBTestHttpResponse::pattern(total);
        file.etag = "room-" + QByteArray::number(run);
        server.route(path, file);

        QString partialFolder = dir.path() + QStringLiteral("/partial%1").arg(run);
        const QString mountPoint = dir.path() + QStringLiteral("/small%1").arg(run);
        bool mounted = false;
        // Runs on every way out, including a failed ASSERT or the skip. The child is declared
        // later and so is destroyed first, but the fixture's engine may still exist; MNT_DETACH
        // takes the mount away even while files on it are open.
        auto unmount = qScopeGuard([&] {
            if (mounted)
                ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
        });
        if (c.fullFileSystem) {
            // A file system of its own, small enough to fill; only root may make one.
            QDir().mkpath(mountPoint);
            const QByteArray options = "size=" + QByteArray::number(room) + ",mode=0700";
            if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                        options.constData()) != 0) {
                GTEST_SKIP() << "a small file system to fill needs the right to mount one (mount: "
                             << std::strerror(errno) << ")";
            }
            mounted = true;
            partialFolder = mountPoint + QStringLiteral("/partial");
        }

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (!c.fullFileSystem) {
            // Runs in the child process before its program is loaded, so the test's own process
            // stays unlimited. A write beyond RLIMIT_FSIZE also raises SIGXFSZ, which ends a
            // process by default; the child calls ignoreFileSizeLimitSignal first thing in main.
            child.setChildProcessModifier([] {
                const struct rlimit limit {rlim_t(room), rlim_t(room)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        }
        child.start(QStringLiteral(ZEB_ENGINE_CHILD),
                    {partialFolder, downloadFolder, server.url(QString::fromLatin1(path)).toString(), recordID, name});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
            // Each read takes away what it returns, so the pieces are joined and parsed afresh.
            // The wait also ends when the child exits, so a crash is reported without sitting out
            // the 30 seconds.
            output += child.readAllStandardOutput();
            return statesPrinted(output).contains(int(ZEBDownloadStateFailed)) || child.state() != QProcess::Running;
        }, 30000)) << output.toStdString();
        // The failure is told after the write that hit the limit: a program
        // that signal ended would be gone by now.
        ASSERT_EQ(child.state(), QProcess::Running) << "the program ended: " << output.toStdString();
        EXPECT_EQ(statesPrinted(output).last(), int(ZEBDownloadStateFailed)) << output.toStdString();
        const QString partial = partialFileIn(partialFolder);
        ASSERT_FALSE(partial.isEmpty()) << "the bytes that arrived are kept";
        const qint64 kept = QFileInfo(partial).size();
        EXPECT_GT(kept, 0);
        EXPECT_LE(kept, room);
        const QString resumeRecord = ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(recordID).toLocalFile();
        EXPECT_TRUE(QFileInfo::exists(resumeRecord));
        // Killing gives the child no chance to tidy up, so the next engine finds what was on disk
        // after the failure. The child must be gone before another engine works in the same
        // partial folder.
        child.kill();
        ASSERT_TRUE(child.waitForFinished());

        // Room again (no limit in this process; the file system grown), and
        // the next start: the store still says "failed" until the user retries.
        if (c.fullFileSystem) {
            // A remount changes the size in place and keeps the files, the partial one included; 4
            // * 600000 = 2400000 bytes leaves room for the whole download.
            const QByteArray options = "size=" + QByteArray::number(4 * total);
            ASSERT_EQ(::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                              options.constData()), 0) << std::strerror(errno);
        }
        ZEBTransferSession::Configuration configuration;
        configuration.cookieStorage = cookies.get();
        configuration.partialFolder = partialFolder;
        engine = std::make_unique<ZEBDownloadController>(environment, configuration);
        auto download = makeDownload(server.url(QString::fromLatin1(path)), recordID, ZEBDownloadStateFailed);
        download->setFilename(name);
        engine->setupDownloads(ZEBDownloadController::DownloadList{download});
        ZEBTestSupport::drainMainQueue();
        EXPECT_EQ(server.requests(path).size(), 1) << "a failed download waits for the user";
        download->retryWithCompletionHandler([](bool, const ZEBError &) {});
        ASSERT_TRUE(waitForState(download, ZEBDownloadStateFinished, 30000));

        const QList<ZEBTestHttpRequest> requests = server.requests(path);
        ASSERT_EQ(requests.size(), 2);
        const QByteArray range = requests[1].header("range");
        ASSERT_TRUE(range.startsWith("bytes=") && range.endsWith("-")) << range.toStdString();
        // In "bytes=196608-" six characters stand before the number and one after, so mid(6, 13 -
        // 7) cuts out 196608. The start may lie below the size on disk but not beyond it, or the
        // file would have a gap.
        const qint64 from = range.mid(6, range.size() - 7).toLongLong();
        EXPECT_GT(from, 0);
        EXPECT_LE(from, kept);
        EXPECT_EQ(requests[1].header("if-range"), "\"" + file.etag + "\"");
        const QString placed = downloadFolder + QLatin1Char('/') + name;
        EXPECT_TRUE(contents(placed) == ZEBTestHttpServer::patternBytes(0, total));
        EXPECT_TRUE(QDir(partialFolder).entryList(QDir::Files).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(resumeRecord));
        QFile::remove(placed);
        // The engine goes before the guard unmounts the folder it worked in.
        engine->setupDownloads(ZEBDownloadController::DownloadList{});
        engine.reset();
    }
}
