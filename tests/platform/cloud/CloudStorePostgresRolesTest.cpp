#include "CloudTestHelpers.h"
#include "ZEBTestPostgres.h"
#include "ZEBTestSecretService.h"
#include "ZEBTestTcpProxy.h"

#include "platform/cloud/ZEBCloudError.h"
#include "platform/dispatch/ZEBVirtualClock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>

#include <libpq-fe.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// What a second role of the same server can do to a user's store, and how the
// store's logins behave when the server refuses them.

using namespace CloudTest;

namespace {

QString asRole(const QString &connection, const QString &owner, const QString &role)
{
    return QString(connection).replace(QStringLiteral("user=") + owner, QStringLiteral("user=") + role);
}

// A session of another role, as an administrator's grant lets it in.
struct Session {
    explicit Session(const QString &connection) : conn(PQconnectdb(connection.toUtf8().constData())) {}
    ~Session() { PQfinish(conn); }
    bool ok() const { return PQstatus(conn) == CONNECTION_OK; }
    // The statement's status and, on failure, the server's words.
    ExecStatusType exec(const QByteArray &sql, QString *message = nullptr)
    {
        PGresult *result = PQexec(conn, sql.constData());
        const ExecStatusType status = PQresultStatus(result);
        if (message)
            *message = QString::fromUtf8(PQresultErrorMessage(result));
        PQclear(result);
        return status;
    }
    PGconn *conn;
};

// The keychain as the user edits it while the app runs.
class EditablePasswordSource final : public ZEBCloudPasswordSource
{
public:
    explicit EditablePasswordSource(QString password) : m_password(std::move(password)) {}
    void fetchPassword(const QString &, std::function<void(const std::optional<QString> &, const ZEBError &)> completion) override
    {
        completion(current(), {});
    }
    std::optional<QString> readPassword(const QString &) override
    {
        ++reads;
        return current();
    }
    void set(const QString &password)
    {
        std::lock_guard lock(m_mutex);
        m_password = password;
    }
    std::atomic<int> reads{0};

private:
    QString current()
    {
        std::lock_guard lock(m_mutex);
        return m_password;
    }
    std::mutex m_mutex;
    QString m_password;
};

// A TCP peer that agrees to TLS and then says nothing more: a client that
// checks the server's certificate fails on its own side first.
class AgreesToTls
{
public:
    AgreesToTls()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(m_fd, 8) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd fd{m_fd, POLLIN, 0};
                if (::poll(&fd, 1, 100) <= 0)
                    continue;
                const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                char request[8];
                if (::recv(client, request, sizeof request, MSG_WAITALL) == sizeof request)
                    [[maybe_unused]] const auto sent = ::send(client, "S", 1, MSG_NOSIGNAL);
                m_clients.push_back(client);
            }
        });
    }
    ~AgreesToTls()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int client : m_clients)
            ::close(client);
        ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<int> m_clients;
};

// A role that logs in with a password only, and a database it owns.
void userWithPassword(ZEBTestPostgres &cluster, const QString &password, QString *role, QString *connection)
{
    *role = cluster.createRole(QStringLiteral("alice"));
    ASSERT_FALSE(role->isEmpty());
    *connection = cluster.createDatabaseOwnedBy(*role);
    ASSERT_FALSE(connection->isEmpty());
    QString error;
    ASSERT_TRUE(cluster.requirePassword(*role, password, &error)) << error.toStdString();
}

} // namespace

TEST(CloudStorePostgreSQL, AnotherRoleCanNeitherStopNewRecordsNorReplayPushesToANewListener)
{
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    const QString owner = cluster->createRole(QStringLiteral("alice"));
    ASSERT_FALSE(owner.isEmpty());
    const QString connection = cluster->createDatabaseOwnedBy(owner);
    ASSERT_FALSE(connection.isEmpty());
    const QString mallory = cluster->createRole(QStringLiteral("mallory"));
    ASSERT_FALSE(mallory.isEmpty());
    ASSERT_TRUE(cluster->execute(QStringLiteral("postgres"),
                                 QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(databaseOf(connection), mallory)));
    Session spy(asRole(connection, owner, mallory));
    ASSERT_TRUE(spy.ok()) << PQerrorMessage(spy.conn);

    // Every advisory lock there is, held for as long as the session lasts,
    // before the store is even made, and no way to lock what numbers the
    // records.
    ASSERT_EQ(spy.exec("SELECT pg_advisory_lock(k) FROM generate_series(7305100, 7305140) AS k"), PGRES_TUPLES_OK);
    ZEBCloudStoreConfiguration writerConfig = postgres(connection, QStringLiteral("device-A"));
    writerConfig.busyTimeoutMs = 1000;
    ZEBCloudStore writer(writerConfig);
    const Subscriptions made = modifySubscriptions(writer, {probeSubscription()}, {});
    ASSERT_FALSE(made.error) << made.error.description().toStdString();
    EXPECT_EQ(spy.exec("SELECT * FROM record_numbers FOR UPDATE"), PGRES_FATAL_ERROR);
    const Saved first = save(writer, probe(QStringLiteral("first"), QStringLiteral("x")));
    EXPECT_FALSE(first.error) << first.error.description().toStdString();

    // A push overheard while it went to the listener of the moment...
    QByteArray overheard;
    {
        ZEBCloudStore reader(postgres(connection, QStringLiteral("device-B")));
        PushCollector pushes(reader);
        const QByteArray channel = QByteArray("corvane_push_") + owner.toUtf8();
        ASSERT_EQ(spy.exec("LISTEN " + channel), PGRES_COMMAND_OK);
        ASSERT_FALSE(save(writer, probe(QStringLiteral("removed-later"), QStringLiteral("x"))).error);
        ASSERT_TRUE(pushes.waitFor(QStringLiteral("removed-later"), 1));
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
            PQconsumeInput(spy.conn);
            while (PGnotify *notify = PQnotifies(spy.conn)) {
                overheard = notify->extra;
                PQfreemem(notify);
            }
            return !overheard.isEmpty();
        }, kWaitMs));
    }

    // ...is refused by a listener that was not listening when it committed:
    // one set up again in the same app, and the app started anew.
    ZEBCloudStore restarted(postgres(connection, QStringLiteral("device-B")));
    PushCollector pushes(restarted);
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            restarted.unregisterForPushes();
            restarted.registerForPushes();
            ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return restarted.isListening(); }, kWaitMs));
        }
        const QByteArray replay = "SELECT pg_notify('corvane_push_" + owner.toUtf8() + "', '" + overheard + "')";
        ASSERT_EQ(spy.exec(replay), PGRES_TUPLES_OK);
        const QString marker = QStringLiteral("after-%1").arg(round);
        ASSERT_FALSE(save(writer, probe(marker, QStringLiteral("x"))).error);
        ASSERT_TRUE(pushes.waitFor(marker, 1));
    }
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(pushes.recordNames(), (QStringList{QStringLiteral("after-0"), QStringLiteral("after-1")}));
}

TEST(CloudStorePostgreSQL, NamesTakenBeforeTheStoreMadeItsTablesAreReportedAsSuch)
{
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    const QString mallory = cluster->createRole(QStringLiteral("mallory"));
    ASSERT_FALSE(mallory.isEmpty());
    struct Case {
        const char *what;
        const char *sql; // run as the superuser; %1 the user's role, %2 the other role
    } const cases[] = {
        {"a table of another role", "CREATE TABLE records(x int); ALTER TABLE records OWNER TO %2"},
        {"an index name of another role", "CREATE TABLE junk(x int); CREATE INDEX records_by_type ON junk(x); "
                                          "ALTER TABLE junk OWNER TO %2"},
        {"an index name the user gave to a table", "CREATE TABLE pushes_by_age(x int); ALTER TABLE pushes_by_age OWNER TO %1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString owner = cluster->createRole(QStringLiteral("alice"));
        ASSERT_FALSE(owner.isEmpty());
        const QString connection = cluster->createDatabaseOwnedBy(owner);
        ASSERT_FALSE(connection.isEmpty());
        QString error;
        const QString sql = QString::fromLatin1(c.sql).replace(QStringLiteral("%1"), owner).replace(QStringLiteral("%2"), mallory);
        ASSERT_TRUE(cluster->execute(databaseOf(connection), sql, &error))
            << error.toStdString();

        ZEBCloudStore store(postgres(connection, QStringLiteral("device-A")));
        const Saved saved = save(store, probe(QStringLiteral("p"), QStringLiteral("x")));
        // Not a login fault: the password is fine, the database is not.
        EXPECT_EQ(saved.error.code(), ZEBCloudErrorServerRejectedRequest) << saved.error.description().toStdString();
        EXPECT_FALSE(saved.error.description().contains(QStringLiteral("password")));
    }
}

TEST(CloudStorePostgreSQL, LoginFaultsEachSayWhatIsWrong)
{
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    QString role;
    QString connection;
    ASSERT_NO_FATAL_FAILURE(userWithPassword(*cluster, QStringLiteral("right"), &role, &connection));
    ZEBTestTcpProxy plainServer(cluster->socketPath());
    ASSERT_TRUE(plainServer.isListening());
    AgreesToTls tlsServer;
    ASSERT_NE(tlsServer.port(), 0);

    struct Case {
        const char *what;
        QString connection;
        QString password;
        const char *says;
    } const cases[] = {
        {"a wrong password", connection, QStringLiteral("wrong"), "Secret Service"},
        {"no password", connection, QString(), "Secret Service"},
        {"a missing database", QString(connection).replace(databaseOf(connection), QStringLiteral("no_such_db")),
         QStringLiteral("right"), "database named in the connection string does not exist"},
        {"a missing CA certificate",
         QStringLiteral("host=127.0.0.1 port=%1 dbname=x user=alice sslrootcert=/nonexistent/root.crt connect_timeout=5")
             .arg(tlsServer.port()),
         QStringLiteral("right"), "root.crt"},
        {"a server without TLS",
         QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3 connect_timeout=5").arg(plainServer.port()).arg(databaseOf(connection), role),
         QStringLiteral("right"), "could not be verified over TLS"},
    };
    const QStringList faultWords = {QStringLiteral("Secret Service"),
                                    QStringLiteral("database named in the connection string does not exist"),
                                    QStringLiteral("could not be verified over TLS")};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZEBCloudStoreConfiguration config = postgres(c.connection, QStringLiteral("device-A"));
        config.passwordSource = std::make_shared<EditablePasswordSource>(c.password);
        ZEBCloudStore store(config);
        const auto status = accountStatus(store);
        EXPECT_EQ(status.first, ZEBCloudAccountStatus::NoAccount);
        EXPECT_EQ(status.second.code(), ZEBCloudErrorNotAuthenticated) << status.second.description().toStdString();
        const QString said = status.second.description();
        EXPECT_TRUE(said.contains(QLatin1String(c.says))) << said.toStdString();
        // Only the one fault is named.
        int named = 0;
        for (const QString &word : faultWords)
            named += said.contains(word) ? 1 : 0;
        EXPECT_EQ(named, 1) << said.toStdString();
        // libpq said which check failed: that one, not every possible one.
        EXPECT_FALSE(said.contains(QLatin1String("matches the host name"))) << said.toStdString();
    }

    // The right password logs in.
    ZEBCloudStoreConfiguration config = postgres(connection, QStringLiteral("device-A"));
    config.passwordSource = std::make_shared<EditablePasswordSource>(QStringLiteral("right"));
    ZEBCloudStore store(config);
    EXPECT_EQ(accountStatus(store).first, ZEBCloudAccountStatus::Available);
}

// A server with no connection free for the role turns the login away with
// its own reason (53300): that reason is named, the store tries again as for
// an unreachable server, and the password is neither blamed nor asked for
// again (no password back-off).
TEST(CloudStorePostgreSQL, AServerWithNoRoomIsNamedAsItSaidAndThePasswordIsNotBlamed)
{
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    QString role;
    QString connection;
    ASSERT_NO_FATAL_FAILURE(userWithPassword(*cluster, QStringLiteral("right"), &role, &connection));
    QString error;
    ASSERT_TRUE(cluster->execute(QStringLiteral("postgres"), QStringLiteral("ALTER ROLE %1 CONNECTION LIMIT 0").arg(role), &error))
        << error.toStdString();

    ZEBCloudStoreConfiguration config = postgres(connection, QStringLiteral("device-A"));
    auto keyring = std::make_shared<EditablePasswordSource>(QStringLiteral("right"));
    config.passwordSource = keyring;
    ZEBCloudStore store(config);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto status = accountStatus(store);
        EXPECT_EQ(status.first, ZEBCloudAccountStatus::CouldNotDetermine);
        EXPECT_EQ(status.second.code(), ZEBCloudErrorNetworkUnavailable) << status.second.description().toStdString();
        const QString said = status.second.description();
        EXPECT_TRUE(said.contains(QLatin1String("53300"))) << said.toStdString();
        EXPECT_TRUE(said.contains(QLatin1String("too many connections"))) << said.toStdString();
        EXPECT_FALSE(said.contains(QLatin1String("password"), Qt::CaseInsensitive)) << said.toStdString();
        EXPECT_FALSE(said.contains(QLatin1String("Secret Service"))) << said.toStdString();
    }
    // Read once at the start, never again as after a refused password.
    EXPECT_EQ(keyring->reads, 0);

    // Room again: the same store gets in at its next try.
    ASSERT_TRUE(cluster->execute(QStringLiteral("postgres"), QStringLiteral("ALTER ROLE %1 CONNECTION LIMIT -1").arg(role), &error))
        << error.toStdString();
    EXPECT_EQ(accountStatus(store).first, ZEBCloudAccountStatus::Available);
}

namespace {

// A keyring that cannot answer (locked, its service gone, a time-out) until
// the test lets it.
class FailingKeyring final : public ZEBCloudPasswordSource
{
public:
    void fetchPassword(const QString &, std::function<void(const std::optional<QString> &, const ZEBError &)> completion) override
    {
        completion(std::nullopt, ZEBCloudErrors::make(ZEBCloudErrorNetworkUnavailable, QStringLiteral("no answer")));
    }
    std::optional<QString> readPassword(const QString &) override
    {
        ++reads;
        return answers ? std::optional<QString>(QStringLiteral("right")) : std::nullopt;
    }
    std::atomic<bool> answers{false};
    std::atomic<int> reads{0};
};

} // namespace

// Only "no such item" means there is no password: a keyring that fails is
// said to be unavailable when the server wants a password, is asked again at
// each try with no password back-off, and a server that needs no password
// lets the store in all the same.
TEST(CloudStorePostgreSQL, AKeyringThatCannotAnswerIsAskedAgainAndNeverTakenForAMissingPassword)
{
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    {
        const QString noPasswordNeeded = cluster->createDatabase();
        ASSERT_FALSE(noPasswordNeeded.isEmpty());
        ZEBCloudStoreConfiguration config = postgres(noPasswordNeeded, QStringLiteral("device-A"));
        config.passwordSource = std::make_shared<FailingKeyring>();
        ZEBCloudStore store(config);
        EXPECT_EQ(accountStatus(store).first, ZEBCloudAccountStatus::Available);
    }
    QString role;
    QString connection;
    ASSERT_NO_FATAL_FAILURE(userWithPassword(*cluster, QStringLiteral("right"), &role, &connection));
    ZEBTestTcpProxy server(cluster->socketPath());
    ASSERT_TRUE(server.isListening());
    const QString overTcp = QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3 sslmode=disable")
                                .arg(server.port())
                                .arg(databaseOf(connection), role);

    ZEBCloudStoreConfiguration config = postgres(overTcp, QStringLiteral("device-A"));
    auto keyring = std::make_shared<FailingKeyring>();
    config.passwordSource = keyring;
    ZEBCloudStore store(config);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto status = accountStatus(store);
        EXPECT_EQ(status.second.code(), ZEBCloudErrorNetworkUnavailable) << status.second.description().toStdString();
        EXPECT_TRUE(status.second.description().contains(QLatin1String("keyring"))) << status.second.description().toStdString();
        EXPECT_FALSE(status.second.description().contains(QLatin1String("wrong"))) << status.second.description().toStdString();
    }
    EXPECT_GE(keyring->reads, 2);
    // Each try went to the server: none waited out a password back-off.
    EXPECT_GE(server.acceptedConnections(), 2);

    keyring->answers = true;
    EXPECT_EQ(accountStatus(store).first, ZEBCloudAccountStatus::Available);
}

TEST(CloudStorePostgreSQL, ARefusedLoginWaitsLongerEachTimeAndAFixedPasswordIsPickedUp)
{
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    QString role;
    QString connection;
    ASSERT_NO_FATAL_FAILURE(userWithPassword(*cluster, QStringLiteral("right"), &role, &connection));
    ZEBTestTcpProxy server(cluster->socketPath());
    ASSERT_TRUE(server.isListening());
    const QString overTcp = QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3 sslmode=disable")
                                .arg(server.port())
                                .arg(databaseOf(connection), role);

    // While the back-off lasts, operations fail at once and the server hears
    // nothing of them.
    {
        ZEBCloudStoreConfiguration config = postgres(overTcp, QStringLiteral("device-A"));
        config.passwordSource = std::make_shared<EditablePasswordSource>(QStringLiteral("wrong"));
        config.loginRetryFirstMs = 60000;
        ZEBCloudStore store(config);
        EXPECT_EQ(accountStatus(store).second.code(), ZEBCloudErrorNotAuthenticated);
        const int logins = server.acceptedConnections();
        EXPECT_EQ(logins, 1);
        for (int i = 0; i < 3; ++i) {
            const ZEBError refused = accountStatus(store).second;
            EXPECT_EQ(refused.code(), ZEBCloudErrorNotAuthenticated);
            EXPECT_GT(refused.retryAfterSeconds(), 30);
            EXPECT_TRUE(refused.description().contains(QStringLiteral("Secret Service"))) << refused.description().toStdString();
        }
        EXPECT_EQ(server.acceptedConnections(), logins);
    }

    // The push listener's logins: each waits twice as long as the one before,
    // up to the ceiling; then the user stores the right password, and the
    // next login uses it without a restart.
    const int before = server.acceptedConnections();
    auto keychain = std::make_shared<EditablePasswordSource>(QStringLiteral("wrong"));
    ZEBCloudStoreConfiguration config = postgres(overTcp, QStringLiteral("device-B"));
    config.passwordSource = keychain;
    config.loginRetryFirstMs = 300;
    config.loginRetryMaxMs = 1600;
    ZEBCloudStore store(config);
    int missed = 0;
    QObject::connect(&store, &ZEBCloudDatabase::pushesMayHaveBeenMissed, &store, [&] { ++missed; });
    QElapsedTimer clock;
    clock.start();
    store.registerForPushes();
    QList<qint64> loginTimes;
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        while (server.acceptedConnections() - before > loginTimes.size())
            loginTimes.append(clock.elapsed());
        return loginTimes.size() >= 6;
    }, 60000));
    // 300, 600, 1200, 1600, 1600 ms apart at least (the listener and the
    // store's own connection share one back-off); counted from before the
    // first login to when the sixth was seen, which a busy machine can only
    // make longer. Logins a second apart would take some 4 s.
    EXPECT_GE(loginTimes.last(), 300 + 600 + 1200 + 1600 + 1600 - 100) << loginTimes.last();
    EXPECT_GT(keychain->reads.load(), 0);
    EXPECT_EQ(missed, 0);

    keychain->set(QStringLiteral("right"));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return missed >= 1; }, 30000));
    ZEBCloudStoreConfiguration otherConfig = postgres(connection, QStringLiteral("device-A"));
    otherConfig.passwordSource = std::make_shared<EditablePasswordSource>(QStringLiteral("right"));
    ZEBCloudStore other(otherConfig);
    ASSERT_FALSE(modifySubscriptions(other, {probeSubscription()}, {}).error);
    PushCollector pushes(store);
    ASSERT_FALSE(save(other, probe(QStringLiteral("after"), QStringLiteral("x"))).error);
    EXPECT_TRUE(pushes.waitFor(QStringLiteral("after"), 1));
    EXPECT_EQ(accountStatus(store).first, ZEBCloudAccountStatus::Available);
}

namespace {

// The README's "Several machines" section, as a user reads it.
struct ReadmeSteps {
    QStringList statements;   // the administrator's SQL
    QString connectionString; // CloudStoreConnectionString
    QString keychainService;  // secret-tool's "server"
    QString keychainAccount;  // secret-tool's "user"
    QStringList serverSettings; // the lines for postgresql.conf ("name = value")
    QStringList accessLines;    // the lines for pg_hba.conf
    QStringList installs;       // "sudo install ..." of the certificate and key
    QString serverCommand;      // "sudo systemctl <verb> postgresql"
};

ReadmeSteps readmeSteps()
{
    QFile file(QStringLiteral(CORVANE_README));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("\n## Several machines\n"));
    if (start < 0)
        return {};
    const qsizetype end = text.indexOf(QStringLiteral("\n## "), start + 1);
    const QString section = text.mid(start, end < 0 ? -1 : end - start);
    ReadmeSteps steps;
    static const QRegularExpression statement(QStringLiteral("^ {4,}((?:CREATE|REVOKE|GRANT|ALTER) .*;)\\s*$"));
    static const QRegularExpression setting(QStringLiteral("^ +CloudStoreConnectionString=\"(.*)\"\\s*$"));
    static const QRegularExpression secret(QStringLiteral("server (\\S+) user \"([^\"]*)\""));
    static const QRegularExpression serverSetting(QStringLiteral("^ {4,}([a-z_]+ = .*\\S)\\s*$"));
    static const QRegularExpression access(QStringLiteral("^ {4,}(hostssl .*\\S)\\s*$"));
    static const QRegularExpression install(QStringLiteral("^ {4,}(sudo install .*\\S)\\s*$"));
    static const QRegularExpression server(QStringLiteral("^ {4,}(sudo systemctl \\w+ postgresql)\\s*$"));
    for (const QString &line : section.split(QLatin1Char('\n'))) {
        if (const auto match = statement.match(line); match.hasMatch())
            steps.statements.append(match.captured(1));
        else if (const auto match = serverSetting.match(line); match.hasMatch())
            steps.serverSettings.append(match.captured(1));
        else if (const auto match = access.match(line); match.hasMatch())
            steps.accessLines.append(match.captured(1));
        else if (const auto match = install.match(line); match.hasMatch())
            steps.installs.append(match.captured(1));
        else if (const auto match = server.match(line); match.hasMatch())
            steps.serverCommand = match.captured(1);
        else if (const auto match = setting.match(line); match.hasMatch())
            steps.connectionString = match.captured(1);
        else if (const auto match = secret.match(line); match.hasMatch()) {
            steps.keychainService = match.captured(1);
            steps.keychainAccount = match.captured(2);
        }
    }
    return steps;
}

} // namespace

TEST(CloudStorePostgreSQL, TheReadmeStepsForSeveralMachinesWorkAsWritten)
{
    const ReadmeSteps steps = readmeSteps();
    ASSERT_GE(steps.statements.size(), 3) << "no SQL found in the README";
    ASSERT_FALSE(steps.connectionString.isEmpty());
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();

    // The administrator's statements, as written.
    for (const QString &sql : steps.statements) {
        QString error;
        ASSERT_TRUE(cluster->execute(QStringLiteral("postgres"), sql, &error)) << sql.toStdString() << ": " << error.toStdString();
    }
    static const QRegularExpression roleWords(QStringLiteral("CREATE ROLE (\\w+) .*PASSWORD '([^']*)'"));
    static const QRegularExpression databaseWords(QStringLiteral("CREATE DATABASE (\\w+) OWNER (\\w+)"));
    const auto role = roleWords.match(steps.statements.join(QLatin1Char('\n')));
    const auto database = databaseWords.match(steps.statements.join(QLatin1Char('\n')));
    ASSERT_TRUE(role.hasMatch() && database.hasMatch());
    EXPECT_EQ(database.captured(2), role.captured(1));

    // The new database is closed to the server's other roles from the start,
    // not only once the app has connected.
    const QString mallory = cluster->createRole(QStringLiteral("mallory"));
    ASSERT_FALSE(mallory.isEmpty());
    Session stranger(cluster->connectionString(database.captured(1)).replace(QStringLiteral("user=postgres"),
                                                                             QStringLiteral("user=") + mallory));
    EXPECT_FALSE(stranger.ok()) << "another role connected to the new database";

    // The keychain entry the README tells the user to make is the one the app reads.
    EXPECT_EQ(steps.keychainService, ZEBCloudStoreConfiguration::keychainService());
    EXPECT_EQ(steps.keychainAccount, ZEBCloudStoreConfiguration::keychainAccount(steps.connectionString));
    EXPECT_TRUE(steps.connectionString.contains(QStringLiteral("user=") + role.captured(1)));
    EXPECT_TRUE(steps.connectionString.contains(QStringLiteral("dbname=") + database.captured(1)));

    // The user's first connection, with the README's setting (its server
    // swapped for this cluster) and the password from the keychain, makes
    // the store.
    QString error;
    ASSERT_TRUE(cluster->requirePassword(role.captured(1), role.captured(2), &error)) << error.toStdString();
    static const QRegularExpression host(QStringLiteral("host=\\S+"));
    ZEBCloudStoreConfiguration config = postgres(
        QString(steps.connectionString)
            .replace(host, QStringLiteral("host=%1 port=%2").arg(cluster->socketDirectory()).arg(cluster->port())),
        QStringLiteral("device-A"));
    config.passwordSource = std::make_shared<EditablePasswordSource>(role.captured(2));
    ZEBCloudStore store(config);
    const Saved saved = save(store, probe(QStringLiteral("first"), QStringLiteral("x")));
    EXPECT_FALSE(saved.error) << saved.error.description().toStdString();
}

TEST(CloudStorePostgreSQL, RefusedLoginsReachTheServerOneTwoFourSecondsApartUpToFiveMinutes)
{
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    QString role;
    QString connection;
    ASSERT_NO_FATAL_FAILURE(userWithPassword(*cluster, QStringLiteral("right"), &role, &connection));
    ZEBTestTcpProxy server(cluster->socketPath());
    ASSERT_TRUE(server.isListening());
    const QString overTcp = QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3 sslmode=disable connect_timeout=5")
                                .arg(server.port())
                                .arg(databaseOf(connection), role);
    ZEBVirtualClock clock;
    clock.install();
    ZEBCloudStoreConfiguration config = postgres(overTcp, QStringLiteral("device-A"));
    config.passwordSource = std::make_shared<EditablePasswordSource>(QStringLiteral("wrong"));
    ZEBCloudStore store(config);
    EXPECT_EQ(accountStatus(store).second.code(), ZEBCloudErrorNotAuthenticated);
    int logins = 1;
    EXPECT_EQ(server.acceptedConnections(), logins);
    // Both connections want in from now on: the operations' and the push
    // listener's, which looks again on its own several times a second.
    store.registerForPushes();
    // A login reaches the server before its refusal is counted; once it is,
    // the store names the next pause (longer than the second it names while
    // a login is out).
    auto refusalCounted = [&] {
        return ZEBTestSupport::waitUntil([&] { return accountStatus(store).second.retryAfterSeconds() > 1.5; }, kWaitMs);
    };
    // The store asks far more often than it may log in; the server hears a
    // login only once each pause is over. Each step stops a quarter second
    // short of the pause, then goes half a second past it.
    for (const double pause : {1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300}) {
        SCOPED_TRACE(pause);
        clock.advance(pause - 0.25);
        const ZEBError early = accountStatus(store).second;
        EXPECT_EQ(early.code(), ZEBCloudErrorNotAuthenticated);
        EXPECT_NEAR(early.retryAfterSeconds(), 0.25, 0.01);
        EXPECT_TRUE(early.description().contains(QStringLiteral("Secret Service"))) << early.description().toStdString();
        EXPECT_EQ(server.acceptedConnections(), logins);
        if (pause == 64) {
            // The first login after the pause hangs on a network that passes
            // nothing; the other connection must wait for its answer instead
            // of logging in beside it.
            server.stopForwarding();
            clock.advance(0.5);
            std::optional<ZEBError> hung;
            store.accountStatus([&](ZEBCloudAccountStatus, const ZEBError &error) { hung = error; });
            ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.acceptedConnections() == logins + 1; }, kWaitMs));
            EXPECT_FALSE(ZEBTestSupport::waitUntil([&] { return server.acceptedConnections() > logins + 1; }, 2500))
                << "two logins at once";
            server.resumeForwarding();
            ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return hung.has_value(); }, kWaitMs));
            ++logins;
            // The hung login was no refusal: the next one goes at once.
            ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
                accountStatus(store);
                return server.acceptedConnections() >= logins + 1;
            }, kWaitMs));
        } else {
            clock.advance(0.5);
            EXPECT_EQ(accountStatus(store).second.code(), ZEBCloudErrorNotAuthenticated);
        }
        ASSERT_TRUE(refusalCounted());
        EXPECT_EQ(server.acceptedConnections(), ++logins);
    }
}

TEST(CloudStorePostgreSQL, TheKeychainIsReadAgainAfterEachRefusalAndTheRightPasswordIsPickedUp)
{
    QString why;
    ASSERT_TRUE(ZEBTestSecretService::start(&why)) << why.toStdString();
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    QString role;
    QString connection;
    ASSERT_NO_FATAL_FAILURE(userWithPassword(*cluster, QStringLiteral("right"), &role, &connection));
    ZEBTestTcpProxy server(cluster->socketPath());
    ASSERT_TRUE(server.isListening());
    const QString overTcp = QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3 sslmode=disable")
                                .arg(server.port())
                                .arg(databaseOf(connection), role);
    const QString service = ZEBCloudStoreConfiguration::keychainService();
    const QString account = ZEBCloudStoreConfiguration::keychainAccount(overTcp);

    // The store as the app makes it, before the user stored any password:
    // the first read on the main thread, the later ones from the store's own
    // thread after each refusal.
    ZEBCloudStoreConfiguration config = ZEBCloudStoreConfiguration::fromSettings(QStringLiteral("postgresql"), overTcp);
    config.deviceID = QStringLiteral("device-A");
    config.loginRetryFirstMs = 50;
    config.loginRetryMaxMs = 50;
    ZEBCloudStore store(config);
    auto refusedUntil = [&](int logins) {
        return ZEBTestSupport::waitUntil([&] {
            EXPECT_EQ(accountStatus(store).second.code(), ZEBCloudErrorNotAuthenticated);
            return server.acceptedConnections() >= logins;
        }, 60000);
    };
    ASSERT_TRUE(refusedUntil(4));
    // A wrong one, then (while a second store of the user reads the keychain
    // on the main thread) the right one: the running store uses each at its
    // next login, without being made again.
    ASSERT_TRUE(ZEBTestSecretService::store(service, account, QStringLiteral("wrong")));
    ASSERT_TRUE(refusedUntil(server.acceptedConnections() + 4));
    ZEBCloudStore other(config);
    ASSERT_TRUE(ZEBTestSecretService::store(service, account, QStringLiteral("right")));
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return accountStatus(store).first == ZEBCloudAccountStatus::Available; }, 30000));
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return accountStatus(other).first == ZEBCloudAccountStatus::Available; }, 30000));
}

namespace {

// A TCP port nobody listens on now, on IPv4 and IPv6 alike.
int freePort()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    const int no = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin6_port);
    ::close(fd);
    return port;
}

bool openssl(const QString &folder, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    const bool done = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    *output += QString::fromUtf8(process.readAll());
    return done;
}

// A CA, and a server certificate it signed for `host` (server.crt, server.key).
bool makeCertificates(const QString &folder, const QString &host, QString *output)
{
    QFile extensions(folder + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName = DNS:" + host.toUtf8() + "\n");
    extensions.close();
    const QString days = QStringLiteral("2");
    return openssl(folder, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", days,
                            "-subj", "/CN=Corvane test CA"}, output)
        && openssl(folder, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                            "/CN=" + host}, output)
        && openssl(folder, {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                            "-out", "server.crt", "-days", days, "-extfile", "server.ext"}, output);
}

// What the app reports when it stores a record (a new one each time) through a
// connection of its own to `connection`.
ZEBError firstSave(const QString &connection, const QString &password)
{
    ZEBCloudStoreConfiguration config = postgres(connection, QStringLiteral("device-net"));
    config.passwordSource = std::make_shared<EditablePasswordSource>(password);
    ZEBCloudStore store(config);
    static int saved = 0;
    return save(store, probe(QStringLiteral("over-the-network-%1").arg(++saved), QStringLiteral("x"))).error;
}

} // namespace

// The server side of the README, applied word by word to a cluster of the
// test's own: the certificate and key put where it says, its postgresql.conf
// and pg_hba.conf lines, its restart. Then a computer follows its steps (the
// CA where it says, the connection string as written) and reaches the server
// over TCP, IPv4 and IPv6, with the server's certificate and host name
// checked. Only the port differs, so that parallel runs do not meet; the
// loopback lines initdb writes are left out, since they would let the
// computer in without the README's own lines.
TEST(CloudStorePostgreSQL, TheReadmeServerStepsLetAnotherComputerInOverTLS)
{
    const ReadmeSteps steps = readmeSteps();
    ASSERT_GE(steps.statements.size(), 3);
    static const QRegularExpression hostWord(QStringLiteral("\\bhost=(\\S+)"));
    const QString host = hostWord.match(steps.connectionString).captured(1);
    ASSERT_FALSE(host.isEmpty()) << steps.connectionString.toStdString();
    const auto settingValue = [&](const QString &name) {
        for (const QString &line : steps.serverSettings)
            if (line.section(QLatin1Char(' '), 0, 0) == name)
                return line.section(QStringLiteral(" = "), 1);
        return QString();
    };
    // The lines the issue named; each is then applied below.
    EXPECT_EQ(settingValue(QStringLiteral("listen_addresses")), QStringLiteral("'*'"));
    EXPECT_EQ(settingValue(QStringLiteral("ssl")), QStringLiteral("on"));
    const QString certificateFile = settingValue(QStringLiteral("ssl_cert_file"));
    const QString keyFile = settingValue(QStringLiteral("ssl_key_file"));
    ASSERT_FALSE(certificateFile.isEmpty() || keyFile.isEmpty()) << steps.serverSettings.join(u'|').toStdString();
    ASSERT_EQ(steps.accessLines.size(), 2) << steps.accessLines.join(u'|').toStdString();
    EXPECT_TRUE(steps.accessLines.at(0).contains(QStringLiteral(" 0.0.0.0/0 ")));
    EXPECT_TRUE(steps.accessLines.at(1).contains(QStringLiteral(" ::/0 ")));
    ASSERT_EQ(steps.installs.size(), 2) << steps.installs.join(u'|').toStdString();
    ASSERT_FALSE(steps.serverCommand.isEmpty()) << "the README never says to restart or reload the server";

    QTemporaryDir certificates;
    ASSERT_TRUE(certificates.isValid());
    QString opensslOutput;
    ASSERT_TRUE(makeCertificates(certificates.path(), host, &opensslOutput)) << opensslOutput.toStdString();

    const int port = freePort();
    ASSERT_GT(port, 0);
    QString why;
    std::unique_ptr<ZEBTestPostgres> cluster = ZEBTestPostgres::startOwn(port, &why);
    ASSERT_TRUE(cluster) << why.toStdString();
    const QString data = cluster->dataDirectory();
    // Where the README puts the server's files, the cluster keeps its own.
    const QString readmeFolder = QFileInfo(QString(certificateFile).remove(u'\'')).absolutePath();
    const auto here = [&](QString text) { return text.replace(readmeFolder, data); };

    for (const QString &sql : steps.statements) {
        QString error;
        ASSERT_TRUE(cluster->execute(QStringLiteral("postgres"), sql, &error)) << sql.toStdString() << ": " << error.toStdString();
    }
    static const QRegularExpression roleWords(QStringLiteral("CREATE ROLE (\\w+) .*PASSWORD '([^']*)'"));
    const QString password = roleWords.match(steps.statements.join(QLatin1Char('\n'))).captured(2);

    // The README's "sudo install -o O -g G -m MODE FILE TARGET", with the
    // files made above and the server's own user.
    static const QRegularExpression installWords(QStringLiteral("^sudo install -o (\\S+) -g (\\S+) -m ([0-7]+) (\\S+) (\\S+)$"));
    for (const QString &install : steps.installs) {
        const auto words = installWords.match(install);
        ASSERT_TRUE(words.hasMatch()) << install.toStdString();
        EXPECT_EQ(words.captured(1), QStringLiteral("postgres"));
        const QString target = here(words.captured(5));
        ASSERT_TRUE(QFile::copy(certificates.path() + u'/' + words.captured(4), target)) << install.toStdString();
        if (cluster->runsAsPostgresUser()) {
            const passwd *user = getpwnam("postgres");
            ASSERT_NE(user, nullptr);
            ASSERT_EQ(::chown(QFile::encodeName(target).constData(), user->pw_uid, user->pw_gid), 0);
        }
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), mode_t(words.captured(3).toUInt(nullptr, 8))), 0);
    }
    EXPECT_EQ(QFileInfo(here(keyFile.mid(1, keyFile.size() - 2))).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0)
        << "the key is readable by others";

    QFile conf(data + QStringLiteral("/postgresql.conf"));
    ASSERT_TRUE(conf.open(QIODevice::Append));
    conf.write("\n" + here(steps.serverSettings.join(QLatin1Char('\n'))).toUtf8() + "\n");
    conf.close();
    QFile hba(data + QStringLiteral("/pg_hba.conf"));
    ASSERT_TRUE(hba.open(QIODevice::WriteOnly | QIODevice::Truncate));
    hba.write("local all postgres trust\n" + steps.accessLines.join(QLatin1Char('\n')).toUtf8() + "\n");
    hba.close();

    // The README's command, as pg_ctl does it for this cluster.
    const QString verb = steps.serverCommand.section(QLatin1Char(' '), 2, 2);
    ASSERT_TRUE(verb == QLatin1String("restart") || verb == QLatin1String("reload")) << steps.serverCommand.toStdString();
    ASSERT_TRUE(verb == QLatin1String("restart") ? cluster->restart() : cluster->reload()) << cluster->serverLog().toStdString();

    // The computer: the CA where step 1 puts it, the connection string as written.
    const QString home = QDir::homePath();
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.postgresql")));
    QFile::remove(home + QStringLiteral("/.postgresql/root.crt"));
    ASSERT_TRUE(QFile::copy(certificates.path() + QStringLiteral("/ca.crt"), home + QStringLiteral("/.postgresql/root.crt")));
    const QString at = QStringLiteral(" port=%1 hostaddr=").arg(port);
    for (const char *address : {"127.0.0.1", "::1"}) {
        const ZEBError error = firstSave(steps.connectionString + at + QLatin1String(address), password);
        EXPECT_FALSE(error) << address << ": " << error.description().toStdString() << "\n"
                            << cluster->serverLog().right(2000).toStdString();
    }

    // The check holds without the connection string's sslmode, whatever
    // PGSSLMODE says: the certificate must name the host the computer asked for.
    static const QRegularExpression sslmodeWord(QStringLiteral("\\s*\\bsslmode=\\S+"));
    const QString withoutMode = QString(steps.connectionString).remove(sslmodeWord);
    const QString otherName = QString(withoutMode).replace(QStringLiteral("host=") + host, QStringLiteral("host=other.example.org"));
    for (const char *mode : {"", "disable", "require"}) {
        if (*mode)
            qputenv("PGSSLMODE", mode);
        EXPECT_FALSE(firstSave(withoutMode + at + QStringLiteral("127.0.0.1"), password)) << "PGSSLMODE=" << mode;
        const ZEBError refused = firstSave(otherName + at + QStringLiteral("127.0.0.1"), password);
        EXPECT_TRUE(refused) << "PGSSLMODE=" << mode << ": a certificate for another name was taken";
        EXPECT_TRUE(refused.description().contains(QLatin1String("does not match host name")))
            << refused.description().toStdString();
        qunsetenv("PGSSLMODE");
    }
}
