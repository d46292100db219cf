#include "ZEBTestPostgres.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include <csignal>
#include <cerrno>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

std::unique_ptr<ZEBTestPostgres> g_cluster;
QString g_reason;

QString findBinDirectory()
{
    // The newest server installed by the Debian packages.
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList entries = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(entries.begin(), entries.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const auto &version : entries) {
        const QString bin = versions.filePath(version + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return {};
}

// A killed process may linger as a zombie until its parent reaps it.
bool isAlive(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) != "Z";
}

} // namespace

ZEBTestPostgres *ZEBTestPostgres::shared()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::unique_ptr<ZEBTestPostgres> cluster(new ZEBTestPostgres);
        if (cluster->start(&g_reason)) {
            g_cluster = std::move(cluster);
            std::atexit([] { g_cluster.reset(); });
        } else {
            cluster->stop();
        }
    });
    return g_cluster.get();
}

QString ZEBTestPostgres::reason()
{
    return g_reason;
}

std::unique_ptr<ZEBTestPostgres> ZEBTestPostgres::startOwn(int port, QString *why)
{
    std::unique_ptr<ZEBTestPostgres> cluster(new ZEBTestPostgres);
    cluster->m_port = port;
    QString reason;
    if (!cluster->start(&reason)) {
        if (why)
            *why = reason;
        cluster->stop();
        return nullptr;
    }
    return cluster;
}

bool ZEBTestPostgres::restart()
{
    return run({m_binDirectory + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_dataDirectory, QStringLiteral("-l"),
                m_root + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("restart")})
        == 0;
}

bool ZEBTestPostgres::reload()
{
    return run({m_binDirectory + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_dataDirectory, QStringLiteral("reload")}) == 0;
}

QString ZEBTestPostgres::serverLog() const
{
    QFile log(m_root + QStringLiteral("/server.log"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

ZEBTestPostgres::~ZEBTestPostgres()
{
    stop();
}

// The server refuses to run as root: as root, every command runs as the
// postgres user. runuser lives in sbin, which a CI job's PATH may lack.
QStringList ZEBTestPostgres::commandLine(const QStringList &argv) const
{
    if (!m_asPostgresUser)
        return argv;
    QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"),
                                                     {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                      QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    if (runuser.isEmpty())
        runuser = QStringLiteral("runuser");
    return QStringList{runuser, QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + argv;
}

int ZEBTestPostgres::run(const QStringList &argv) const
{
    const QStringList full = commandLine(argv);
    std::vector<QByteArray> storage;
    for (const auto &arg : full)
        storage.push_back(arg.toLocal8Bit());
    std::vector<char *> args;
    for (auto &arg : storage)
        args.push_back(arg.data());
    args.push_back(nullptr);

    // Output goes to the cluster's log, not into the test's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray log = QFile::encodeName(m_root + QStringLiteral("/commands.log"));
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A test program that crashed leaves its cluster running; the folder name
// carries the owner's process ID, so the next program can tidy up after it.
void ZEBTestPostgres::stopAbandonedClusters(const QString &tempRoot)
{
    const QStringList folders = QDir(tempRoot).entryList({QStringLiteral("corvane-pg-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : folders) {
        const pid_t owner = pid_t(name.section(QLatin1Char('-'), 2, 2).toLongLong());
        if (owner <= 0 || owner == getpid() || isAlive(owner))
            continue;
        const QString root = tempRoot + QLatin1Char('/') + name;
        const QString data = root + QStringLiteral("/data");
        ZEBTestPostgres abandoned;
        abandoned.m_root = root;
        abandoned.m_binDirectory = m_binDirectory;
        abandoned.m_dataDirectory = data;
        abandoned.m_asPostgresUser = geteuid() == 0;
        abandoned.m_running = QFile::exists(data + QStringLiteral("/postmaster.pid"));
        abandoned.stop();
    }
}

bool ZEBTestPostgres::start(QString *why)
{
    m_binDirectory = findBinDirectory();
    if (m_binDirectory.isEmpty()) {
        *why = QStringLiteral("no PostgreSQL server installed under /usr/lib/postgresql");
        return false;
    }
    // As root the folder must be reachable by the postgres user: /tmp is, a
    // TMPDIR inside root's home may not be.
    QString tempRoot = geteuid() == 0 ? QStringLiteral("/tmp") : QDir::tempPath();
    // The server's socket path must fit a sockaddr_un (107 bytes); a deep
    // TMPDIR would make the server refuse to start.
    if (QFile::encodeName(tempRoot).size() + int(sizeof("/corvane-pg-0000000-XXXXXX/.s.PGSQL.00000")) > 100)
        tempRoot = QStringLiteral("/tmp");
    stopAbandonedClusters(tempRoot);
    QByteArray pattern = QFile::encodeName(tempRoot + QStringLiteral("/corvane-pg-%1-XXXXXX").arg(getpid()));
    if (!mkdtemp(pattern.data())) {
        *why = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    m_root = QFile::decodeName(pattern);
    m_owner = getpid();
    m_socketDirectory = m_root;
    m_dataDirectory = m_root + QStringLiteral("/data");
    if (geteuid() == 0) {
        // The server refuses to run as root; the folder becomes the postgres user's.
        const passwd *user = getpwnam("postgres");
        if (!user) {
            *why = QStringLiteral("running as root and there is no postgres user");
            return false;
        }
        if (chown(pattern.constData(), user->pw_uid, user->pw_gid) != 0) {
            *why = QStringLiteral("cannot hand the temporary folder to the postgres user");
            return false;
        }
        m_asPostgresUser = true;
    }
    chmod(pattern.constData(), 0700);
    // Unix sockets only; the port just names the socket, but distinct ports
    // keep parallel clusters apart in every other respect too.
    if (m_port == 0)
        m_port = 20000 + int(getpid() % 40000);

    if (run({m_binDirectory + QStringLiteral("/initdb"), QStringLiteral("-D"), m_dataDirectory, QStringLiteral("-A"),
             QStringLiteral("trust"), QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-E"),
             QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync"),
             QStringLiteral("--no-instructions")})
        != 0) {
        *why = QStringLiteral("initdb failed; see ") + m_root + QStringLiteral("/commands.log");
        return false;
    }
    QFile conf(m_dataDirectory + QStringLiteral("/postgresql.conf"));
    if (!conf.open(QIODevice::Append | QIODevice::Text)) {
        *why = QStringLiteral("cannot write postgresql.conf");
        return false;
    }
    conf.write(QStringLiteral("\nlisten_addresses = ''\nunix_socket_directories = '%1'\nport = %2\n"
                              "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
                              "max_connections = 50\nshared_buffers = 16MB\n")
                   .arg(m_socketDirectory)
                   .arg(m_port)
                   .toUtf8());
    conf.close();
    if (run({m_binDirectory + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_dataDirectory, QStringLiteral("-l"),
             m_root + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
             QStringLiteral("start")})
        != 0) {
        *why = QStringLiteral("the server did not start; see ") + m_root + QStringLiteral("/server.log");
        return false;
    }
    m_running = true;
    startWatchdog();
    return true;
}

// A program that crashes or is killed on a time-out runs no exit handlers. A
// child process waits on a pipe whose write end only this program holds: end
// of file without the "stopped" byte means the program died, and the child
// stops the server and removes the folder. Everything the child needs is made
// before fork(); after it the child only makes async-signal-safe calls.
void ZEBTestPostgres::startWatchdog()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    auto toArgv = [](const QStringList &list) {
        auto storage = std::make_shared<std::vector<QByteArray>>();
        for (const auto &arg : list)
            storage->push_back(QFile::encodeName(arg));
        return storage;
    };
    const auto stopStorage = toArgv(commandLine({m_binDirectory + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                                                 m_dataDirectory, QStringLiteral("-m"), QStringLiteral("immediate"),
                                                 QStringLiteral("-w"), QStringLiteral("stop")}));
    const auto removeStorage = toArgv({QStringLiteral("/bin/rm"), QStringLiteral("-rf"), QStringLiteral("--"), m_root});
    std::vector<char *> stopArgv;
    for (auto &arg : *stopStorage)
        stopArgv.push_back(arg.data());
    stopArgv.push_back(nullptr);
    std::vector<char *> removeArgv;
    for (auto &arg : *removeStorage)
        removeArgv.push_back(arg.data());
    removeArgv.push_back(nullptr);
    const bool keep = qEnvironmentVariableIsSet("ZEB_TEST_KEEP_POSTGRES");

    // Forked twice, so that it is no child of this program: ctest kills a
    // timed-out test together with its children.
    const pid_t pid = fork();
    if (pid == 0 && fork() != 0)
        _exit(0);
    if (pid == 0) {
        // Its own session: a Ctrl-C in the terminal must not kill it before the program.
        setsid();
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
        }
        // Hold no descriptor of the program (ctest waits for its output pipes to close).
        if (dup2(fds[0], 3) < 0)
            _exit(1);
        if (close_range(4, ~0U, 0) != 0) {
            for (int fd = 4; fd < 1024; ++fd)
                close(fd);
        }
        char byte = 0;
        ssize_t got;
        do {
            got = read(3, &byte, 1);
        } while (got < 0 && errno == EINTR);
        if (got == 1)
            _exit(0); // the program stopped the cluster itself
        const pid_t stopper = fork();
        if (stopper == 0) {
            execv(stopArgv[0], stopArgv.data());
            _exit(127);
        }
        if (stopper > 0) {
            while (waitpid(stopper, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (!keep)
            execv(removeArgv[0], removeArgv.data());
        _exit(0);
    }
    close(fds[0]);
    if (pid < 0) {
        close(fds[1]);
        return;
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_watchdogPipe = fds[1];
}

void ZEBTestPostgres::stop()
{
    // A forked child that exits normally runs the exit handlers it inherited;
    // the cluster is not its to stop.
    if (m_owner != 0 && m_owner != getpid())
        return;
    // A server that came up after pg_ctl gave up waiting still has its pid file.
    if (m_running || (!m_dataDirectory.isEmpty() && QFile::exists(m_dataDirectory + QStringLiteral("/postmaster.pid")))) {
        run({m_binDirectory + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_dataDirectory, QStringLiteral("-m"),
             QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
        m_running = false;
    }
    if (!m_root.isEmpty() && !qEnvironmentVariableIsSet("ZEB_TEST_KEEP_POSTGRES"))
        QDir(m_root).removeRecursively();
    m_root.clear();
    if (m_watchdogPipe >= 0) {
        const char stopped = 1;
        [[maybe_unused]] const auto written = write(m_watchdogPipe, &stopped, 1);
        close(m_watchdogPipe);
        m_watchdogPipe = -1;
    }
}

QString ZEBTestPostgres::connectionString(const QString &databaseName) const
{
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=postgres").arg(m_socketDirectory).arg(m_port).arg(databaseName);
}

PGconn *ZEBTestPostgres::connect(const QString &databaseName) const
{
    return PQconnectdb(connectionString(databaseName).toUtf8().constData());
}

bool ZEBTestPostgres::execute(const QString &databaseName, const QString &sql, QString *error)
{
    PGconn *conn = connect(databaseName);
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
        PGresult *result = PQexec(conn, sql.toUtf8().constData());
        ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
    }
    if (!ok && error)
        *error = QString::fromUtf8(PQerrorMessage(conn));
    PQfinish(conn);
    return ok;
}

int ZEBTestPostgres::terminateSessions(const QString &databaseName, const QString &applicationName)
{
    PGconn *conn = connect(QStringLiteral("postgres"));
    int ended = -1;
    if (PQstatus(conn) == CONNECTION_OK) {
        const QByteArray database = databaseName.toUtf8();
        const QByteArray application = applicationName.toUtf8();
        const char *values[] = {database.constData(), application.constData()};
        // With a timeout the call returns once the session has ended.
        PGresult *result = PQexecParams(conn,
                                        "SELECT count(*) FILTER (WHERE pg_terminate_backend(pid, 10000)) FROM pg_stat_activity "
                                        "WHERE datname = $1 AND application_name = $2 AND pid <> pg_backend_pid()",
                                        2, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1)
            ended = std::atoi(PQgetvalue(result, 0, 0));
        PQclear(result);
    }
    PQfinish(conn);
    return ended;
}

QString ZEBTestPostgres::createDatabase()
{
    const QString name = QStringLiteral("corvane_%1_%2").arg(getpid()).arg(++m_databaseCounter);
    return execute(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE ") + name) ? connectionString(name) : QString();
}

QString ZEBTestPostgres::createRole(const QString &hint)
{
    const QString name = QStringLiteral("%1_%2_%3").arg(hint).arg(getpid()).arg(++m_roleCounter);
    return execute(QStringLiteral("postgres"), QStringLiteral("CREATE ROLE %1 LOGIN").arg(name)) ? name : QString();
}

QString ZEBTestPostgres::createDatabaseOwnedBy(const QString &role)
{
    const QString name = QStringLiteral("corvane_%1_%2").arg(getpid()).arg(++m_databaseCounter);
    if (!execute(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(name, role)))
        return {};
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4").arg(m_socketDirectory).arg(m_port).arg(name, role);
}

bool ZEBTestPostgres::requirePassword(const QString &role, const QString &password, QString *error)
{
    PGconn *conn = connect(QStringLiteral("postgres"));
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        PQfinish(conn);
        return false;
    };
    if (PQstatus(conn) != CONNECTION_OK)
        return fail(QString::fromUtf8(PQerrorMessage(conn)));
    const QByteArray name = role.toUtf8();
    const QByteArray secret = password.toUtf8();
    char *quotedRole = PQescapeIdentifier(conn, name.constData(), size_t(name.size()));
    char *quotedPassword = PQescapeLiteral(conn, secret.constData(), size_t(secret.size()));
    const QByteArray alter = QByteArray("ALTER ROLE ") + quotedRole + " PASSWORD " + quotedPassword;
    PQfreemem(quotedRole);
    PQfreemem(quotedPassword);
    PGresult *result = PQexec(conn, alter.constData());
    const bool altered = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!altered)
        return fail(QString::fromUtf8(PQerrorMessage(conn)));
    result = PQexec(conn, "SHOW hba_file");
    const QString hbaPath = PQresultStatus(result) == PGRES_TUPLES_OK ? QString::fromUtf8(PQgetvalue(result, 0, 0)) : QString();
    PQclear(result);
    QFile hba(hbaPath);
    if (hbaPath.isEmpty() || !hba.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read pg_hba.conf"));
    const QByteArray rules = hba.readAll();
    hba.close();
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write pg_hba.conf"));
    // The first matching line wins: before the cluster's "trust" lines.
    hba.write("local all \"" + name + "\" scram-sha-256\n" + rules);
    hba.close();
    auto loadTime = [this] {
        PGconn *fresh = connect(QStringLiteral("postgres"));
        PGresult *time = PQexec(fresh, "SELECT pg_conf_load_time()::text");
        const QByteArray value = PQresultStatus(time) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(time, 0, 0)) : QByteArray();
        PQclear(time);
        PQfinish(fresh);
        return value;
    };
    const QByteArray before = loadTime();
    result = PQexec(conn, "SELECT pg_reload_conf()");
    const bool reloaded = PQresultStatus(result) == PGRES_TUPLES_OK;
    PQclear(result);
    if (!reloaded)
        return fail(QString::fromUtf8(PQerrorMessage(conn)));
    PQfinish(conn);
    conn = nullptr;
    // The server rereads its files on a signal, a moment later; a new session
    // starts with the rules its postmaster has loaded.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (loadTime() != before)
            return true;
        usleep(10 * 1000);
    }
    if (error)
        *error = QStringLiteral("the server did not reload its configuration");
    return false;
}

QString ZEBTestPostgres::socketPath() const
{
    return QStringLiteral("%1/.s.PGSQL.%2").arg(m_socketDirectory).arg(m_port);
}
