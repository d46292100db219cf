#include "platform/ipc/ZEBIPCClient.h"
#include "platform/ipc/ZEBIPCEndpoint.h"
#include "platform/ipc/ZEBIPCFraming.h"
#include "platform/ipc/ZEBIPCServer.h"
#include "ZEBTestSupport.h"

#include "CorvaneBuildConfig.h"

#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>

using ZEBTestSupport::waitUntil;

TEST(IPCFraming, CutsStreamsIntoMessagesAndRefusesWhatIsNotOne)
{
    const QCborMap message{{QStringLiteral("op"), QStringLiteral("x")},
                           {QStringLiteral("args"), QCborArray{QCborValue(nullptr), QCborValue(QCborSimpleType::Undefined)}}};
    const QByteArray two = ZEBIPCFraming::frame(message) + ZEBIPCFraming::frame(QCborValue(7));
    ZEBIPCFraming::Reader reader;
    for (char byte : two) { // one byte at a time, as a slow peer would send
        reader.append(QByteArray(1, byte));
    }
    const auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->toMap(), message);
    EXPECT_TRUE(first->toMap().value(QStringLiteral("args")).toArray().at(0).isNull());
    EXPECT_TRUE(first->toMap().value(QStringLiteral("args")).toArray().at(1).isUndefined());
    EXPECT_EQ(reader.next()->toInteger(), 7);
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(reader.hasFailed());

    ZEBIPCFraming::Reader huge;
    QByteArray header(4, '\0');
    qToBigEndian<quint32>(ZEBIPCFraming::kMaxFrameBytes + 1, header.data());
    huge.append(header);
    EXPECT_FALSE(huge.next());
    EXPECT_TRUE(huge.hasFailed());

    ZEBIPCFraming::Reader garbage;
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
        ~Restore()
        {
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
    EXPECT_TRUE(ZEBIPCEndpoint::socketPathForService("svc", &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());

    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    ::chmod(QFile::encodeName(elsewhere).constData(), 0700);
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    EXPECT_TRUE(ZEBIPCEndpoint::ensurePrivateFolder().isEmpty()) << "a link is never trusted as the folder";

    EXPECT_TRUE(ZEBIPCEndpoint::socketPathForService("../escape").isEmpty());
}

TEST(IPCClientServer, RepliesFindTheirCallsAndAnEndedServiceAnswersTheRestWithNothing)
{
    auto *server = new ZEBIPCServer;
    QList<ZEBIPCRequest> held;
    server->setHandler([&](const ZEBIPCRequest &request) {
        if (request.operation == "echo")
            request.reply(request.arguments);
        else
            held.append(request);
    });
    ASSERT_TRUE(server->listen("test.Service"));

    ZEBIPCClient client("test.Service", {});
    std::optional<QCborArray> echoed, heldReply;
    bool heldAnswered = false;
    client.call("hold", {}, 0, [&](const auto &reply) { heldAnswered = true; heldReply = reply; });
    client.call("echo", QCborArray{1, "two", QCborValue(nullptr)}, 0, [&](const auto &reply) { echoed = reply; });
    ASSERT_TRUE(waitUntil([&] { return echoed.has_value(); }));
    EXPECT_EQ(*echoed, (QCborArray{1, "two", QCborValue(nullptr)}));
    EXPECT_FALSE(heldAnswered);

    // A peer that speaks garbage is cut off without disturbing others.
    QLocalSocket rogue;
    rogue.connectToServer(server->socketPath());
    ASSERT_TRUE(rogue.waitForConnected(2000));
    rogue.write(QByteArray::fromHex("7fffffff00"));
    rogue.flush();
    EXPECT_TRUE(waitUntil([&] { return rogue.state() == QLocalSocket::UnconnectedState; }, 3000));

    // The service ends: its connections close with it.
    bool interrupted = false;
    QObject::connect(&client, &ZEBIPCClient::interrupted, [&] { interrupted = true; });
    held.clear();
    delete server;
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
