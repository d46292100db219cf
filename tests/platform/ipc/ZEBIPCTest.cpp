/*
 * Exercises a request service on a local socket: the frames on the wire, the private folder that
 * holds the socket, the server's dealings with slow, idle, busy and misbehaving peers, and the
 * client's calls and restarts. A frame is a CBOR value behind a four-byte big-endian length, and a
 * request is a map with an id, an operation and its arguments. Answers arrive in callbacks, so the
 * tests wait on conditions, and the test about stalled peers moves a virtual clock. Two tests run
 * a *Child test of this same program as a second process.
 */
#include "platform/ipc/ZEBIPCClient.h"
#include "platform/ipc/ZEBIPCEndpoint.h"
#include "platform/ipc/ZEBIPCFraming.h"
#include "platform/ipc/ZEBIPCServer.h"
#include "ZEBProcessEnded.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "ZEBTestSupport.h"

#include "CorvaneBuildConfig.h"

#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using ZEBTestSupport::waitUntil;

TEST(IPCFraming, CutsStreamsIntoMessagesAndRefusesWhatIsNotOne)
{
    const QCborMap message{{QStringLiteral("op"), QStringLiteral("x")},
                           {QStringLiteral("args"), QCborArray{QCborValue(nullptr), QCborValue(QCborSimpleType::Undefined)}}};
    // The second frame is a bare number, so framing is not tied to maps. It also starts right
    // behind the first one, so a length that is off by one byte would spoil it.
    const QByteArray two = ZEBIPCFraming::frame(message) + ZEBIPCFraming::frame(QCborValue(7));
    // The reader keeps unfinished bytes from one append() to the next. next() gives nothing both
    // when more bytes are needed and when the stream is broken; hasFailed() tells the two apart.
    ZEBIPCFraming::Reader reader;
    for (char byte : two) { // one byte at a time, as a slow peer would send
        reader.append(QByteArray(1, byte));
    }
    const auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->toMap(), message);
    // Null and undefined are different values in CBOR and must still be different after the round
    // trip.
    EXPECT_TRUE(first->toMap().value(QStringLiteral("args")).toArray().at(0).isNull());
    EXPECT_TRUE(first->toMap().value(QStringLiteral("args")).toArray().at(1).isUndefined());
    EXPECT_EQ(reader.next()->toInteger(), 7);
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(reader.hasFailed());

    ZEBIPCFraming::Reader huge;
    QByteArray header(4, '\0');
    // One byte over the limit, and no body follows. The reader has to fail on the length alone,
    // before it collects anything.
    qToBigEndian<quint32>(ZEBIPCFraming::kMaxFrameBytes + 1, header.data());
    huge.append(header);
    EXPECT_FALSE(huge.next());
    EXPECT_TRUE(huge.hasFailed());

    ZEBIPCFraming::Reader garbage;
    // A length of 2 and then two 0xff bytes: the frame is complete, but 0xff is the break code in
    // CBOR and cannot begin a value.
    garbage.append(QByteArray::fromHex("00000002ffff"));
    EXPECT_FALSE(garbage.next());
    EXPECT_TRUE(garbage.hasFailed());
}

TEST(IPCEndpoint, RefusesASocketFolderOthersCouldEnter)
{
    const QString folder = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(CORVANE_IDENTIFIER_PREFIX);
    const QString elsewhere = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("elsewhere");
    // The tests after this one in the same process need the folder as it was.
    struct Restore {
        QString folder, elsewhere;
        // As a destructor this also runs when an ASSERT leaves the test early.
        ~Restore()
        {
            // The folder may be a link by now. remove() takes away the link itself, so that
            // removeRecursively() does not go through it into the other folder; on a real folder
            // remove() does nothing.
            QFile::remove(folder);
            QDir(folder).removeRecursively();
            QDir(elsewhere).removeRecursively();
        }
    } restore{folder, elsewhere};
    QString error;
    ASSERT_EQ(ZEBIPCEndpoint::ensurePrivateFolder(&error), folder) << error.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // With 0755 the group and others may enter, so the lookup must give no path and say why.
    EXPECT_TRUE(ZEBIPCEndpoint::socketPathForService("svc", &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());

    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    ::chmod(QFile::encodeName(elsewhere).constData(), 0700);
    // The folder behind the link is ours and has mode 0700, so it is the link itself that must be
    // refused.
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    EXPECT_TRUE(ZEBIPCEndpoint::ensurePrivateFolder().isEmpty()) << "a link is never trusted as the folder";

    EXPECT_TRUE(ZEBIPCEndpoint::socketPathForService("../escape").isEmpty());
}

TEST(IPCClientServer, RepliesFindTheirCallsAndAnEndedServiceAnswersTheRestWithNothing)
{
    // On the heap, so that the test can end the service by deleting it while the client lives on.
    auto *server = new ZEBIPCServer;
    // Copies of requests that got no reply. Each one stands for a call that is still pending on
    // the client.
    QList<ZEBIPCRequest> held;
    server->setHandler([&](const ZEBIPCRequest &request) {
        if (request.operation == "echo")
            request.reply(request.arguments);
        else
            held.append(request);
    });
    ASSERT_TRUE(server->listen("test.Service"));

    // The empty second argument gives the client no program to start, so it can reach a running
    // service but not bring one up. The last call of this test depends on that.
    ZEBIPCClient client("test.Service", {});
    std::optional<QCborArray> echoed, heldReply;
    // A reply of nothing looks the same as no reply yet, so a flag records that the callback ran.
    bool heldAnswered = false;
    // This call goes out first and stays open while the later one is answered, which shows that
    // replies are matched to their calls and not to the order of sending.
    client.call("hold", {}, 0, [&](const auto &reply) { heldAnswered = true; heldReply = reply; });
    client.call("echo", QCborArray{1, "two", QCborValue(nullptr)}, 0, [&](const auto &reply) { echoed = reply; });
    ASSERT_TRUE(waitUntil([&] { return echoed.has_value(); }));
    EXPECT_EQ(*echoed, (QCborArray{1, "two", QCborValue(nullptr)}));
    EXPECT_FALSE(heldAnswered);

    // A peer that speaks garbage is cut off without disturbing others.
    QLocalSocket rogue;
    rogue.connectToServer(server->socketPath());
    ASSERT_TRUE(rogue.waitForConnected(2000));
    // The header announces 2147483647 bytes and a single one follows. The server must close on the
    // length and not wait for the rest.
    rogue.write(QByteArray::fromHex("7fffffff00"));
    rogue.flush();
    EXPECT_TRUE(waitUntil([&] { return rogue.state() == QLocalSocket::UnconnectedState; }, 3000));

    // The service ends: its connections close with it.
    bool interrupted = false;
    QObject::connect(&client, &ZEBIPCClient::interrupted, [&] { interrupted = true; });
    held.clear();
    delete server;
    // No reply was ever sent for the held call. Its callback must still run, with nothing in it,
    // once the connection is gone.
    ASSERT_TRUE(waitUntil([&] { return heldAnswered; }));
    EXPECT_FALSE(heldReply.has_value()) << "an ended service answers with nothing";
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(client.pendingCallCount(), 0);

    std::optional<QCborArray> afterwards;
    bool afterwardsAnswered = false;
    client.call("echo", {}, 0, [&](const auto &reply) { afterwardsAnswered = true; afterwards = reply; });
    ASSERT_TRUE(waitUntil([&] { return afterwardsAnswered; }));
    EXPECT_FALSE(afterwards.has_value()) << "nobody listens and nothing can be started";
}

namespace {

ZEBIPCServer::Handler echoHandler()
{
    return [](const ZEBIPCRequest &request) { request.reply(request.arguments); };
}

// Turns a call with a callback into one that waits. Nothing is returned both when the service
// answers with nothing and when the wait runs out, so callers cannot tell the two apart.
std::optional<QCborArray> callAndWait(ZEBIPCClient &client, const QString &operation, const QCborArray &arguments = {})
{
    std::optional<QCborArray> reply;
    bool answered = false;
    client.call(operation, arguments, 0, [&](const auto &r) { answered = true; reply = r; });
    waitUntil([&] { return answered; }, 20000);
    return reply;
}

// Runs one *Child test of this program in a second process and reports its output.
QByteArray runChild(const QString &test, const QProcessEnvironment &environment, int *exitCode)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    // Both streams are merged so that whatever the child prints is in the one report shown when a
    // check fails.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The child tests carry the DISABLED_ prefix, so an ordinary run passes over them. The second
    // flag is what lets the filter reach them here.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=" + test, QStringLiteral("--gtest_also_run_disabled_tests")});
    // A child that does not start or does not end in time is killed and reported as -1. A crash
    // also gives -1 further down, because exitCode() has no meaning after one.
    if (!child.waitForStarted(10000) || !waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60000)) {
        child.kill();
        child.waitForFinished(5000);
        *exitCode = -1;
        return child.readAll();
    }
    *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return child.readAll();
}

} // namespace

TEST(IPCServer, NewcomersTakeTheSlotsOfIdlePeersAndBusyOnesKeepTheirs)
{
    // Installed before the server is made, so that stall times pass through advance() and the test
    // does not have to sit them out.
    ZEBVirtualClock clock;
    clock.install();
    ZEBIPCServer server;
    // "hold" is answered only when the test says so: its peer is busy.
    std::vector<ZEBIPCRequest> held;
    server.setHandler([&](const ZEBIPCRequest &request) {
        if (request.operation == QLatin1String("hold"))
            held.push_back(request);
        else
            request.reply(request.arguments);
    });
    ASSERT_TRUE(server.listen("cap.Service"));
    const auto connectAll = [&](std::vector<std::unique_ptr<QLocalSocket>> &peers, int count) {
        for (int i = 0; i < count; ++i) {
            peers.push_back(std::make_unique<QLocalSocket>());
            peers.back()->connectToServer(server.socketPath());
            ASSERT_TRUE(peers.back()->waitForConnected(5000));
        }
    };
    const auto request = [](const char *op, int id) {
        return ZEBIPCFraming::frame(QCborMap{{QStringLiteral("id"), id}, {QStringLiteral("op"), QString::fromLatin1(op)},
                                             {QStringLiteral("args"), QCborArray{id}}});
    };

    // Every slot held by a silent peer: a client that speaks still gets in
    // and is answered, and the count stays at the cap.
    std::vector<std::unique_ptr<QLocalSocket>> silent;
    connectAll(silent, ZEBIPCServer::maxConnections);
    // A connection succeeds for the peer as soon as the system has queued it. Waiting for the
    // count makes sure that the server itself has taken in all of them.
    ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == ZEBIPCServer::maxConnections; }));
    for (int round = 0; round < 3; ++round) {
        QLocalSocket speaker;
        speaker.connectToServer(server.socketPath());
        ASSERT_TRUE(speaker.waitForConnected(5000));
        speaker.write(request("echo", 7));
        // Stops on an answer and on a hang-up alike, so a refused speaker fails the next check at
        // once instead of using up the whole wait.
        ASSERT_TRUE(waitUntil([&] { return speaker.bytesAvailable() > 0 || speaker.state() != QLocalSocket::ConnectedState; }, 5000));
        EXPECT_GT(speaker.bytesAvailable(), 0) << "round " << round;
    }
    EXPECT_LE(server.connectionCount(), ZEBIPCServer::maxConnections);
    // A silent peer is dropped once the stall time after connecting is up.
    clock.advance(ZEBIPCServer::defaultStallTimeoutSeconds + 1);
    EXPECT_TRUE(waitUntil([&] { return server.connectionCount() == 0; }, 5000));
    silent.clear();

    // Peers waiting for their answers keep their places: a newcomer is
    // turned away until one of them is answered and idle.
    std::vector<std::unique_ptr<QLocalSocket>> busy;
    connectAll(busy, ZEBIPCServer::maxConnections);
    for (size_t i = 0; i < busy.size(); ++i)
        busy[i]->write(request("hold", int(i)));
    // The requests must have reached the handler before the newcomer comes; a peer whose request
    // is still on its way would look idle and could lose its place.
    ASSERT_TRUE(waitUntil([&] { return held.size() == busy.size(); }));
    QLocalSocket extra;
    extra.connectToServer(server.socketPath());
    EXPECT_TRUE(waitUntil([&] { return extra.state() == QLocalSocket::UnconnectedState; }, 5000))
        << "no busy peer is let go";
    for (const auto &peer : busy)
        EXPECT_EQ(peer->state(), QLocalSocket::ConnectedState);

    // A peer quiet between messages stays; one that stops half-way through a
    // message is dropped once its time is up.
    for (auto &request : held)
        request.reply({});
    busy.clear();
    // The next part starts from an empty server, so that the final count of 1 can mean the quiet
    // peer alone.
    ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == 0; }));
    QLocalSocket quiet, stalled;
    for (QLocalSocket *socket : {&quiet, &stalled}) {
        socket->connectToServer(server.socketPath());
        ASSERT_TRUE(socket->waitForConnected(5000));
    }
    quiet.write(request("echo", 1));
    // The answer to the whole message shows that the server has the half one too.
    stalled.write(request("echo", 1) + request("echo", 1).left(6));
    ASSERT_TRUE(waitUntil([&] { return stalled.bytesAvailable() > 0 && quiet.bytesAvailable() > 0; }));
    // One second short of the limit the half message is still put up with, and the single second
    // after that reaches the limit exactly.
    clock.advance(ZEBIPCServer::defaultStallTimeoutSeconds - 1);
    EXPECT_EQ(stalled.state(), QLocalSocket::ConnectedState);
    clock.advance(1);
    EXPECT_TRUE(waitUntil([&] { return stalled.state() == QLocalSocket::UnconnectedState; }, 5000));
    // Ten more limits go by. The quiet peer has sent a whole message and owes nothing, so no
    // deadline applies to it, unlike the silent peers above that never sent a byte.
    clock.advance(ZEBIPCServer::defaultStallTimeoutSeconds * 10);
    // Lets work that the clock set off run first; otherwise a wrongful hang-up could still be
    // waiting its turn when the state is read.
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(quiet.state(), QLocalSocket::ConnectedState);
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(IPCServer, ARequestBeyondTheCapIsCutOffBeforeItsBodyArrives)
{
    ZEBIPCServer server;
    int handled = 0;
    server.setHandler([&](const ZEBIPCRequest &request) {
        ++handled;
        request.reply(request.arguments);
    });
    ASSERT_TRUE(server.listen("big.Service"));

    // The largest request real clients send fits.
    QLocalSocket fits;
    fits.connectToServer(server.socketPath());
    ASSERT_TRUE(fits.waitForConnected(5000));
    // 2097088 letters of one byte each. The 64 bytes held back leave room for the map and its keys
    // within 2 MiB.
    const QString arguments(2 * 1024 * 1024 - 64, QLatin1Char('a'));
    fits.write(ZEBIPCFraming::frame(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("op"), QStringLiteral("openURLs")},
                                             {QStringLiteral("args"), QCborArray{arguments}}}));
    EXPECT_TRUE(waitUntil([&] { return handled == 1; }, 20000));

    // One beyond the cap: the peer is cut off on its length alone.
    QLocalSocket huge;
    huge.connectToServer(server.socketPath());
    ASSERT_TRUE(huge.waitForConnected(5000));
    QByteArray header(4, '\0');
    // The server has a cap of its own for requests, separate from the frame limit checked in the
    // framing test.
    qToBigEndian<quint32>(ZEBIPCServer::kMaxRequestBytes + 1, header.data());
    // Just 1024 bytes of the announced body are sent, so a server that waited for the whole
    // request would keep this connection open.
    huge.write(header + QByteArray(1024, 'x'));
    EXPECT_TRUE(waitUntil([&] { return huge.state() == QLocalSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(handled, 1);
}

TEST(IPCServer, StaysReachableAfterRunningOutOfDescriptors)
{
    int exitCode = 0;
    const QByteArray output =
        runChild(QStringLiteral("IPCDescriptorsChild.DISABLED_Burst"), QProcessEnvironment::systemEnvironment(), &exitCode);
    EXPECT_EQ(exitCode, 0) << output.toStdString();
    // A filter that matches no test can also end with exit code 0, so the output has to show that
    // one test really ran and passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// In a process of its own: the descriptor limit is lowered for the whole process.
TEST(IPCDescriptorsChild, DISABLED_Burst)
{
    ZEBIPCServer server;
    server.setHandler(echoHandler());
    ASSERT_TRUE(server.listen("burst.Service"));
    const QByteArray path = QFile::encodeName(server.socketPath());
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    // Counts what the process has open now, so that the new limit leaves a fixed margin however
    // many descriptors the test program started with. With 20 open the limit becomes 36, which
    // leaves about 16 for the peers and the server's ends together.
    const int open = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
    rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The soft limit alone is lowered; the hard one is passed back as it was read.
    limit.rlim_cur = rlim_t(open + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    // A burst of peers that takes every descriptor there is.
    std::vector<int> peers;
    // The event loop does not run during this loop, so the server accepts none of these peers yet.
    // It ends when no descriptor is left or when a connection is refused, and 40 is just an upper
    // bound.
    while (peers.size() < 40) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            break;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
            ::close(fd);
            break;
        }
        peers.push_back(fd);
    }
    ASSERT_GE(peers.size(), 4u);
    // The server meets the burst with nothing left to accept it with.
    auto someoneHungUp = [&] {
        for (int fd : peers) {
            pollfd p {fd, POLLIN, 0};
            // A timeout of zero makes poll() look without waiting. Nothing was sent that the
            // server could answer, so a readable or hung-up socket means that the server closed
            // its end.
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(someoneHungUp, 10000));
    // Gives the descriptors back, since the client below needs one and the server needs another to
    // accept it.
    for (int fd : peers)
        ::close(fd);

    // The client has no program to start, so an answer has to come from the server that went
    // through the burst.
    ZEBIPCClient client("burst.Service", {});
    const auto reply = callAndWait(client, "echo", QCborArray{"still", "here"});
    ASSERT_TRUE(reply.has_value()) << "the service must still be reachable";
    EXPECT_EQ(*reply, (QCborArray{"still", "here"}));
}

TEST(IPCClientServer, AServiceThatRunsWithoutListeningMakesWayForAFreshOne)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    qputenv("ZEB_TEST_KEEP_HOME", "1"); // the service must share our runtime folder
    // This client does have a program to start: this same binary, running just the serving test
    // below. The first call finds nobody listening and brings it up.
    ZEBIPCClient client("fresh.Service", {QCoreApplication::applicationFilePath(),
                                          QStringLiteral("--gtest_filter=IPCServiceChild.DISABLED_Serve"),
                                          QStringLiteral("--gtest_also_run_disabled_tests")});
    const auto first = callAndWait(client, "pid");
    ASSERT_TRUE(first.has_value());
    const qint64 firstPid = first->at(0).toInteger();
    ASSERT_TRUE(callAndWait(client, "stopListening").has_value());
    // With the old connection dropped, the next call has to look for the service anew. It then
    // meets a process that is alive but no longer listens.
    client.disconnectFromService();

    const auto second = callAndWait(client, "pid");
    // Kept set until the second service is up, because each one inherits it when it starts.
    qunsetenv("ZEB_TEST_KEEP_HOME");
    ASSERT_TRUE(second.has_value()) << "a fresh service answers";
    EXPECT_NE(second->at(0).toInteger(), firstPid);
    EXPECT_TRUE(waitUntil([&] { return processHasEnded(firstPid); })) << "the one that stopped listening is ended";
    // Ends the second service, which would otherwise go on until its own wait runs out.
    callAndWait(client, "quit");
}

// The service program for the test above: answers with its process id and
// stops listening (but goes on running) when told to.
TEST(IPCServiceChild, DISABLED_Serve)
{
    ZEBIPCServer server;
    bool quit = false;
    server.setHandler([&](const ZEBIPCRequest &request) {
        if (request.operation == "pid") {
            request.reply({QCoreApplication::applicationPid()});
        } else if (request.operation == "stopListening") {
            // The reply goes out before close(), because the caller waits for it and treats a
            // missing answer as a failure.
            request.reply({});
            server.close();
        } else if (request.operation == "quit") {
            request.reply({});
            // The handler just sets the flag. The wait at the end of the test sees it and lets the
            // process end from there, after the reply has been handed over.
            quit = true;
        }
    });
    ASSERT_TRUE(server.listen("fresh.Service"));
    // The limit on the wait keeps a service from staying behind for good when the test that
    // started it never sends "quit".
    waitUntil([&] { return quit; }, 60000);
}
