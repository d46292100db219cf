#include "platform/cloud/ZEBCloudPostgresBackend.h"

#include "platform/cloud/ZEBCloudCodec.h"
#include "platform/cloud/ZEBCloudError.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/error/ZEBResult.h"

#include <QDateTime>
#include <QHash>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcCloudPostgres, "corvane.cloud.postgres")

namespace {

constexpr double kBusyRetryAfterSeconds = 1.0;
constexpr double kServiceRetryAfterSeconds = 30.0;

struct ResultDeleter {
    void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;
using Clock = std::chrono::steady_clock;

// Why a statement brought no answer; the connection is of no further use either way.
enum class NoAnswer { TimedOut, Broken };
using Answer = ZEBResult<Result, NoAnswer>;

Answer timedOut()
{
    return Answer::failure(NoAnswer::TimedOut, QStringLiteral("the PostgreSQL server did not answer in time"));
}

Answer broken()
{
    return Answer::failure(NoAnswer::Broken, QStringLiteral("connection lost"));
}

// Waits until the connection's socket is ready for events or the deadline passes.
bool waitForSocket(PGconn *conn, short events, Clock::time_point deadline, int wakeFd = -1)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fds[2] = {{PQsocket(conn), events, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, int(std::min<long long>(left, 1000)));
        if (ready > 0)
            return (fds[0].revents != 0);
        if (ready < 0 && errno != EINTR)
            return true; // let libpq find out what is wrong
    }
}

// Collects the answer to the statement sent last, within the deadline. The
// first error result wins over later ones.
Answer awaitResult(PGconn *conn, Clock::time_point deadline)
{
    // Whatever libpq could not send at once goes out first.
    for (;;) {
        const int flushed = PQflush(conn);
        if (flushed == 0)
            break;
        if (flushed < 0)
            return broken();
        if (!waitForSocket(conn, POLLOUT | POLLIN, deadline))
            return timedOut();
        if (!PQconsumeInput(conn))
            return broken();
    }
    PGresult *kept = nullptr;
    for (;;) {
        while (!PQisBusy(conn)) {
            PGresult *result = PQgetResult(conn);
            if (!result) {
                if (!kept)
                    return broken();
                return Result(kept);
            }
            const ExecStatusType status = PQresultStatus(result);
            const bool failed = status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
            const bool keptFailed = kept && PQresultStatus(kept) != PGRES_COMMAND_OK && PQresultStatus(kept) != PGRES_TUPLES_OK;
            if (keptFailed && !failed) {
                PQclear(result);
            } else {
                PQclear(kept);
                kept = result;
            }
        }
        if (!waitForSocket(conn, POLLIN, deadline)) {
            PQclear(kept);
            return timedOut();
        }
        if (!PQconsumeInput(conn)) {
            PQclear(kept);
            return broken();
        }
    }
}

// Sends one statement with text or binary parameters and waits for its answer.
Answer execute(PGconn *conn, const char *sql, int count, const char *const *values, const int *lengths,
               const int *formats, Clock::time_point deadline)
{
    if (!PQsendQueryParams(conn, sql, count, nullptr, values, lengths, formats, 0))
        return broken();
    return awaitResult(conn, deadline);
}

// Whether the statement was answered with rows (or, for a command, done).
bool answeredWith(const Answer &answer, ExecStatusType status)
{
    return answer.ok() && PQresultStatus(answer.value().get()) == status;
}

// Ends a connection that may be half-open without waiting on it.
void abandon(PGconn *conn)
{
    if (!conn)
        return;
    if (PQsocket(conn) >= 0)
        ::shutdown(PQsocket(conn), SHUT_RDWR);
    PQfinish(conn);
}

bool isPushID(const QByteArray &id)
{
    if (id.size() != 32)
        return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Messages carry the SQLSTATE and our own words only: server texts may quote
// values of the statement.
ZEBError errorForState(const QByteArray &state)
{
    const QString where = QStringLiteral("PostgreSQL error ") + QString::fromLatin1(state);
    if (state == "40001" || state == "40P01" || state == "55P03" || state == "57014")
        return ZEBCloudErrors::make(ZEBCloudErrorZoneBusy, where, kBusyRetryAfterSeconds);
    if (state == "53300" || state == "57P03")
        return ZEBCloudErrors::make(ZEBCloudErrorServiceUnavailable, where, kServiceRetryAfterSeconds);
    if (state == "53100")
        return ZEBCloudErrors::make(ZEBCloudErrorQuotaExceeded, where);
    if (state.startsWith("28") || state == "42501")
        return ZEBCloudErrors::make(ZEBCloudErrorNotAuthenticated, where);
    if (state.startsWith("57P") || state.startsWith("08"))
        return ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure, where);
    if (state.startsWith("22"))
        return ZEBCloudErrors::make(ZEBCloudErrorInvalidArguments, where);
    return ZEBCloudErrors::make(ZEBCloudErrorInternal, where);
}

// Why a connection was not made. Each fault that retrying cannot mend has a
// message of its own, so that the user looks in the right place; a server
// that turned the connection away for any other reason (no connection slot
// free, starting up, shutting down) is named as it said and tried again as
// an unreachable one, never taken for a wrong password.
enum class LoginFault { Unreachable, Refused, Password, NotAllowed, Database, Certificate };

// The error the server sent while the connection was being set up.
struct ServerRefusal {
    QByteArray state; // SQLSTATE
    QString message;  // its primary message, on one line
};

// Connections are made with libpq's verbose messages, in which each error
// the server sent reads "SEVERITY:  SQLSTATE: message" (libpq keeps the
// server's error result of a failed connect to itself, and its message text
// is in the server's language: the SQLSTATE is the one part of a refusal
// that can be relied on). With a list of hosts, the last one's answer counts.
std::optional<ServerRefusal> serverRefusal(PGconn *conn)
{
    if (!conn)
        return std::nullopt;
    static const QRegularExpression form(QStringLiteral(":  ([0-9A-Z]{5}): ([^\\n]*)"));
    std::optional<ServerRefusal> last;
    QRegularExpressionMatchIterator matches = form.globalMatch(QString::fromUtf8(PQerrorMessage(conn)));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        QString message = match.captured(2);
        for (QChar &c : message) {
            if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
                c = QLatin1Char(' ');
        }
        message = message.simplified();
        if (message.size() > 200)
            message = message.left(200) + QStringLiteral("…");
        last = ServerRefusal{match.captured(1).toLatin1(), message};
    }
    return last;
}

LoginFault loginFault(PGconn *conn, const std::optional<ServerRefusal> &refusal)
{
    if (!conn)
        return LoginFault::Unreachable;
    // The server asked for a password and there was none to give.
    if (PQconnectionNeedsPassword(conn))
        return LoginFault::Password;
    if (refusal) {
        const QByteArray &state = refusal->state;
        if (state == "28P01")
            return LoginFault::Password;
        if (state == "28000") // also a role that does not exist, which looks the same as a wrong password
            return refusal->message.contains(QLatin1String("pg_hba.conf")) ? LoginFault::NotAllowed : LoginFault::Password;
        if (state == "3D000")
            return LoginFault::Database;
        if (state == "42501")
            return LoginFault::NotAllowed;
        return LoginFault::Refused;
    }
    // libpq's own words, without what they quote (host, socket path, role
    // and database names could hold any marker): a TLS session it could not
    // set up, or an exchange it gave up on.
    QByteArray message;
    bool quoted = false;
    for (const char c : QByteArray(PQerrorMessage(conn)).toLower()) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted)
            message += c;
    }
    auto has = [&message](const char *marker) { return message.contains(marker); };
    if (has("certificate") || has("ssl") || has("tls"))
        return LoginFault::Certificate;
    if (has("password") || has("authentication failed"))
        return LoginFault::Password;
    return LoginFault::Unreachable;
}

// libpq's own account of a refused TLS session (which check failed: no CA
// file, a name that does not match, an unknown signer, no TLS at all), on one
// line and without control characters.
QString libpqReason(PGconn *conn)
{
    QString reason = conn ? QString::fromUtf8(PQerrorMessage(conn)) : QString();
    for (QChar &c : reason) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char(' ');
    }
    reason = reason.simplified();
    if (reason.size() > 400)
        reason = reason.left(400) + QStringLiteral("…");
    return reason;
}

ZEBError errorForLoginFault(LoginFault fault, const QString &reason, const std::optional<ServerRefusal> &refusal)
{
    switch (fault) {
    case LoginFault::Refused:
        return ZEBCloudErrors::make(ZEBCloudErrorNetworkUnavailable,
                                    QStringLiteral("the PostgreSQL server turned the connection away: %1 (SQLSTATE %2)")
                                        .arg(refusal ? refusal->message : QString(),
                                             refusal ? QString::fromLatin1(refusal->state) : QString()));
    case LoginFault::Password:
        return ZEBCloudErrors::make(ZEBCloudErrorNotAuthenticated,
                                    QStringLiteral("the PostgreSQL server refused the login: the password of this role in "
                                                   "the Secret Service is wrong or missing (see \"Several machines\" in "
                                                   "the README for how to store it)"));
    case LoginFault::NotAllowed:
        return ZEBCloudErrors::make(ZEBCloudErrorNotAuthenticated,
                                    QStringLiteral("the PostgreSQL server refused the login: this role may not connect "
                                                   "to this database from this computer (the administrator grants it)"));
    case LoginFault::Database:
        return ZEBCloudErrors::make(ZEBCloudErrorNotAuthenticated,
                                    QStringLiteral("the PostgreSQL database named in the connection string does not "
                                                   "exist (the administrator creates it)"));
    case LoginFault::Certificate:
        if (!reason.isEmpty())
            return ZEBCloudErrors::make(ZEBCloudErrorNotAuthenticated,
                                        QStringLiteral("the PostgreSQL server's identity could not be verified over "
                                                       "TLS: %1")
                                            .arg(reason));
        return ZEBCloudErrors::make(ZEBCloudErrorNotAuthenticated,
                                    QStringLiteral("the PostgreSQL server's identity could not be verified over TLS: "
                                                   "the server must offer TLS with a certificate that the CA in "
                                                   "~/.postgresql/root.crt (or the file named by sslrootcert=) signed and "
                                                   "that matches the host name in the connection string"));
    case LoginFault::Unreachable:
        break;
    }
    return ZEBCloudErrors::make(ZEBCloudErrorNetworkUnavailable, QStringLiteral("cannot connect to the PostgreSQL server"));
}

QByteArray arrayLiteral(const QStringList &items)
{
    // A text[] literal passed as a parameter value: data, never SQL.
    QByteArray literal("{");
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i)
            literal += ',';
        literal += '"';
        for (char c : items.at(i).toUtf8()) {
            if (c == '"' || c == '\\')
                literal += '\\';
            literal += c;
        }
        literal += '"';
    }
    literal += '}';
    return literal;
}

QByteArray bytea(const PGresult *result, int row, int column)
{
    if (PQgetisnull(result, row, column))
        return {};
    size_t length = 0;
    unsigned char *raw = PQunescapeBytea(reinterpret_cast<const unsigned char *>(PQgetvalue(result, row, column)), &length);
    if (!raw)
        throw ZEBCloudBackendFailure{ZEBCloudErrors::make(ZEBCloudErrorInternal, QStringLiteral("out of memory"))};
    QByteArray bytes(reinterpret_cast<const char *>(raw), qsizetype(length));
    PQfreemem(raw);
    return bytes;
}

QString text(const PGresult *result, int row, int column)
{
    return QString::fromUtf8(PQgetvalue(result, row, column), PQgetlength(result, row, column));
}

qint64 int64(const PGresult *result, int row, int column)
{
    return QByteArray(PQgetvalue(result, row, column)).toLongLong();
}

const char *const kRecordColumns = "seq, type, name, fields, created_ms, modified_ms, tag";

ZEBCloudStoredRecord readRecord(const PGresult *result, int row)
{
    ZEBCloudStoredRecord record;
    record.sequence = int64(result, row, 0);
    record.recordType = text(result, row, 1);
    record.recordName = text(result, row, 2);
    record.fields = bytea(result, row, 3);
    record.creationMs = int64(result, row, 4);
    record.modificationMs = int64(result, row, 5);
    record.changeTag = text(result, row, 6);
    return record;
}

const char *const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS records(
    seq BIGSERIAL PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    type TEXT NOT NULL,
    fields BYTEA NOT NULL,
    created_ms BIGINT NOT NULL,
    modified_ms BIGINT NOT NULL,
    tag TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS records_by_type ON records(type, seq);
CREATE TABLE IF NOT EXISTS subscriptions(
    seq BIGSERIAL,
    id TEXT PRIMARY KEY,
    record_type TEXT NOT NULL,
    predicate TEXT NOT NULL,
    options INTEGER NOT NULL,
    info BYTEA NOT NULL);
CREATE TABLE IF NOT EXISTS kv(
    key TEXT PRIMARY KEY,
    value BYTEA,
    modified_ms BIGINT NOT NULL,
    origin TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS pushes(
    id TEXT PRIMARY KEY,
    created_ms BIGINT NOT NULL,
    envelope BYTEA NOT NULL);
ALTER TABLE pushes ADD COLUMN IF NOT EXISTS xid xid8 NOT NULL DEFAULT pg_current_xact_id();
CREATE INDEX IF NOT EXISTS pushes_by_age ON pushes(created_ms);
CREATE TABLE IF NOT EXISTS record_numbers(id INTEGER PRIMARY KEY);
INSERT INTO record_numbers(id) VALUES (1) ON CONFLICT (id) DO NOTHING;
DO $$
BEGIN
    IF has_database_privilege('public', current_database(), 'CONNECT') THEN
        EXECUTE format('REVOKE CONNECT ON DATABASE %I FROM PUBLIC', current_database());
    END IF;
EXCEPTION WHEN insufficient_privilege THEN
    NULL;
END $$;
)sql";

// Every name kSchema makes, implicit ones included. One that another role
// holds already would make kSchema skip it or fail on it, and a table of
// theirs would be theirs to read.
const char *const kForeignObjects = R"sql(
SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = current_schema()
  AND c.relname IN ('records', 'records_pkey', 'records_name_key', 'records_seq_seq', 'records_by_type',
                    'subscriptions', 'subscriptions_pkey', 'subscriptions_seq_seq', 'kv', 'kv_pkey',
                    'pushes', 'pushes_pkey', 'pushes_by_age', 'record_numbers', 'record_numbers_pkey')
  AND c.relowner <> (SELECT oid FROM pg_roles WHERE rolname = current_user)
)sql";

// What kSchema makes, each as what it must be: this role's tables, the
// indexes on their own tables, and the column that tells pushes apart by
// their transaction. A name that exists as something else is not counted.
const char *const kSchemaPresent = R"sql(
SELECT (SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
        LEFT JOIN pg_index i ON i.indexrelid = c.oid
        LEFT JOIN pg_class t ON t.oid = i.indrelid
        WHERE n.nspname = current_schema()
          AND c.relowner = (SELECT oid FROM pg_roles WHERE rolname = current_user)
          AND ((c.relkind = 'r' AND c.relname IN ('records', 'subscriptions', 'kv', 'pushes', 'record_numbers'))
               OR (c.relkind = 'i' AND t.relnamespace = n.oid
                   AND ((c.relname = 'records_by_type' AND t.relname = 'records')
                        OR (c.relname = 'pushes_by_age' AND t.relname = 'pushes')))))
     + (SELECT count(*) FROM pg_attribute a JOIN pg_class t ON t.oid = a.attrelid
        JOIN pg_namespace n ON n.oid = t.relnamespace
        WHERE n.nspname = current_schema() AND t.relname = 'pushes' AND t.relkind = 'r'
          AND a.attname = 'xid' AND a.atttypid = 'xid8'::regtype AND NOT a.attisdropped)
)sql";
constexpr qint64 kSchemaObjects = 8;

const char *const kNowMs = "floor(extract(epoch FROM clock_timestamp()) * 1000)::bigint";

class PostgresPushListener final : public ZEBCloudPushListener
{
public:
    PostgresPushListener(std::shared_ptr<ZEBCloudPostgresBackend::Login> login, std::chrono::milliseconds operationTimeout,
                         int checkIntervalMs, std::function<void(const QByteArray &)> deliver,
                         std::function<void()> channelRestored)
        : m_login(std::move(login)), m_operationTimeout(operationTimeout),
          m_checkInterval(std::max(100, checkIntervalMs)), m_deliver(std::move(deliver)),
          m_channelRestored(std::move(channelRestored))
    {
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // LISTEN before returning, so that a write issued right after
        // registering is delivered.
        try {
            m_conn = listen();
        } catch (const ZEBCloudBackendFailure &failure) {
            qCWarning(lcCloudPostgres) << "push listener:" << failure.error.description();
            m_lost = true;
        }
        m_thread = std::thread([this] { run(); });
    }

    ~PostgresPushListener() override
    {
        m_stop = true;
        const quint64 one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
        m_thread.join();
        abandon(m_conn);
        ::close(m_wake);
    }

private:
    Clock::time_point deadline() const { return Clock::now() + m_operationTimeout; }

    PGconn *listen()
    {
        // Its own name, so that an administrator can tell the listener apart.
        PGconn *conn = m_login->connect("Corvane pushes");
        try {
            const QByteArray channel = ZEBCloudPostgresBackend::channelFor(conn, deadline()).toUtf8();
            // Pushes that had committed before this listener was listening
            // were never meant for it: an ID of one is a replay, whether this
            // listener is new or the app started again. Taken before LISTEN,
            // so that every push committed after LISTEN is outside it.
            const Answer snapshot = execute(conn, "SELECT pg_current_snapshot()::text", 0, nullptr, nullptr, nullptr,
                                            deadline());
            if (!answeredWith(snapshot, PGRES_TUPLES_OK) || PQntuples(snapshot.value().get()) != 1)
                throw ZEBCloudBackendFailure{ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure, QStringLiteral("LISTEN failed"))};
            m_listeningSince = QByteArray(PQgetvalue(snapshot.value().get(), 0, 0));
            char *quoted = PQescapeIdentifier(conn, channel.constData(), size_t(channel.size()));
            const QByteArray sql = QByteArray("LISTEN ") + (quoted ? quoted : "");
            if (quoted)
                PQfreemem(quoted);
            if (!answeredWith(execute(conn, sql.constData(), 0, nullptr, nullptr, nullptr, deadline()), PGRES_COMMAND_OK))
                throw ZEBCloudBackendFailure{ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure, QStringLiteral("LISTEN failed"))};
        } catch (...) {
            abandon(conn);
            throw;
        }
        return conn;
    }

    void drop()
    {
        abandon(m_conn);
        m_conn = nullptr;
        m_lost = true;
    }

    // The envelope of a push this listener has not delivered yet, read from
    // the owner's table; nothing for an ID that is not there (made up by
    // another role, or too old). A failure when the server did not answer.
    ZEBResult<std::optional<QByteArray>, NoAnswer> envelopeFor(const QByteArray &id)
    {
        if (!isPushID(id) || m_seen.contains(id))
            return std::optional<QByteArray>();
        const QByteArray retention = QByteArray::number(ZEBCloudPostgresBackend::kPushRetentionMs);
        const char *values[] = {id.constData(), retention.constData(), m_listeningSince.constData()};
        const int lengths[] = {int(id.size()), int(retention.size()), int(m_listeningSince.size())};
        const int formats[] = {0, 0, 0};
        const QByteArray sql = QByteArray("SELECT envelope FROM pushes WHERE id = $1 AND created_ms > ") + kNowMs
                             + " - $2::bigint AND NOT pg_visible_in_snapshot(xid, $3::pg_snapshot)";
        const Answer answer = execute(m_conn, sql.constData(), 3, values, lengths, formats, deadline());
        if (!answer.ok())
            return ZEBResult<std::optional<QByteArray>, NoAnswer>::failure(answer.code(), answer.reason());
        const PGresult *result = answer.value().get();
        if (PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) != 1)
            return std::optional<QByteArray>();
        rememberDelivered(id);
        return std::optional<QByteArray>(bytea(result, 0, 0));
    }

    void rememberDelivered(const QByteArray &id)
    {
        const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
        m_seen.insert(id, now);
        if (m_seen.size() % 256 == 0) {
            // Older IDs are refused by the table's age check anyway.
            for (auto it = m_seen.begin(); it != m_seen.end();)
                it = now - it.value() > 2 * ZEBCloudPostgresBackend::kPushRetentionMs ? m_seen.erase(it) : std::next(it);
        }
    }

    void run()
    {
        Clock::time_point lastTraffic = Clock::now();
        while (!m_stop) {
            if (!m_conn) {
                // After a refused login, not before its back-off is over;
                // otherwise a server that is away is asked every second.
                // Looked at again at least every second, so that a clock
                // that jumps (a test's) is followed too.
                if (const double left = m_login->secondsUntilNextAttempt(); left > 0) {
                    waitForWake(int(std::clamp(left * 1000.0, 1.0, 1000.0)));
                    continue;
                }
                try {
                    m_conn = listen();
                } catch (const ZEBCloudBackendFailure &) {
                    if (m_login->secondsUntilNextAttempt() <= 0)
                        waitForWake(1000);
                    continue;
                }
                lastTraffic = Clock::now();
                if (std::exchange(m_lost, false) && m_channelRestored)
                    m_channelRestored();
            }
            if (!PQconsumeInput(m_conn) || PQstatus(m_conn) == CONNECTION_BAD) {
                drop();
                continue;
            }
            std::vector<QByteArray> ids;
            while (PGnotify *notify = PQnotifies(m_conn)) {
                ids.emplace_back(notify->extra);
                PQfreemem(notify);
            }
            bool broken = false;
            for (const QByteArray &id : ids) {
                const auto envelope = envelopeFor(id);
                if (!envelope.ok()) {
                    broken = true;
                    break;
                }
                if (envelope.value())
                    m_deliver(*envelope.value());
            }
            if (broken) {
                drop();
                continue;
            }
            if (!ids.empty())
                continue; // more may have come in while reading
            const auto quietFor = Clock::now() - lastTraffic;
            if (quietFor >= m_checkInterval) {
                // A half-open connection stays silent for ever: ask the server.
                if (!answeredWith(execute(m_conn, "SELECT 1", 0, nullptr, nullptr, nullptr, deadline()), PGRES_TUPLES_OK)) {
                    qCWarning(lcCloudPostgres) << "push listener: the server stopped answering; reconnecting";
                    drop();
                    continue;
                }
                lastTraffic = Clock::now();
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_checkInterval - quietFor).count();
            pollfd fds[2] = {{m_wake, POLLIN, 0}, {PQsocket(m_conn), POLLIN, 0}};
            if (::poll(fds, 2, int(std::clamp<long long>(left, 1, 5000))) > 0 && fds[1].revents)
                lastTraffic = Clock::now();
        }
    }

    void waitForWake(int ms)
    {
        pollfd fd{m_wake, POLLIN, 0};
        ::poll(&fd, 1, ms);
    }

    std::shared_ptr<ZEBCloudPostgresBackend::Login> m_login;
    std::chrono::milliseconds m_operationTimeout;
    std::chrono::milliseconds m_checkInterval;
    std::function<void(const QByteArray &)> m_deliver;
    std::function<void()> m_channelRestored;
    QHash<QByteArray, qint64> m_seen; // delivered push IDs, for refusing replays
    QByteArray m_listeningSince; // the server's snapshot just before the current LISTEN
    PGconn *m_conn = nullptr;
    bool m_lost = false;
    int m_wake = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

ZEBCloudPostgresBackend::ConnectionParameters ZEBCloudPostgresBackend::parameters(const QString &connectionString,
                                                                                  const QString &password)
{
    ConnectionParameters parameters;
    // libpq would read these at connect time: a service file can hold a
    // password, and so can the environment.
    for (const char *variable : {"PGSERVICE", "PGSERVICEFILE", "PGPASSWORD"}) {
        if (qEnvironmentVariableIsSet(variable)) {
            parameters.problem = QStringLiteral("the PostgreSQL password must come from the keychain, not from %1")
                                     .arg(QLatin1String(variable));
            return parameters;
        }
    }
    if (connectionString.trimmed().isEmpty()) {
        parameters.problem = QStringLiteral("no PostgreSQL connection string is set");
        return parameters;
    }
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(connectionString.toUtf8().constData(), &error);
    if (!options) {
        // libpq's message may quote the string, which may hold secrets.
        if (error)
            PQfreemem(error);
        parameters.problem = QStringLiteral("the PostgreSQL connection string cannot be read");
        return parameters;
    }
    bool hasApplicationName = false;
    bool hasConnectTimeout = false;
    bool hasSSLMode = false;
    QList<QByteArray> given;
    bool overNetwork = false;
    for (PQconninfoOption *option = options; option->keyword; ++option) {
        if (!option->val)
            continue;
        const QByteArray keyword(option->keyword);
        // A service entry may carry a password of its own.
        if (keyword == "password" || keyword == "passfile" || keyword == "service") {
            parameters.problem = QStringLiteral("the PostgreSQL password must come from the keychain, not the connection string");
            break;
        }
        given.append(keyword);
        hasApplicationName |= keyword == "application_name";
        hasConnectTimeout |= keyword == "connect_timeout";
        hasSSLMode |= keyword == "sslmode";
        if (keyword == "hostaddr")
            overNetwork = true;
        if (keyword == "host") {
            // A host list may mix sockets (absolute paths, "@" abstract names) and network hosts.
            for (const QByteArray &host : QByteArray(option->val).split(',')) {
                if (!host.isEmpty() && !host.startsWith('/') && !host.startsWith('@'))
                    overNetwork = true;
            }
        }
        parameters.keywords.append(keyword);
        parameters.values.append(QByteArray(option->val));
    }
    PQconninfoFree(options);
    if (!parameters.problem.isEmpty())
        return parameters;
    // libpq would otherwise fall back to ~/.pgpass; a path that cannot exist disables that.
    parameters.keywords.append("passfile");
    parameters.values.append("/dev/null/no-password-file");
    if (!password.isEmpty()) {
        parameters.keywords.append("password");
        parameters.values.append(password.toUtf8());
    }
    // libpq takes the server from the environment when the setting names none.
    const auto isNetworkHost = [](const QByteArray &host) { return !host.isEmpty() && !host.startsWith('/') && !host.startsWith('@'); };
    if (!given.contains("host")) {
        for (const QByteArray &host : qgetenv("PGHOST").split(','))
            overNetwork |= isNetworkHost(host);
    }
    if (!given.contains("hostaddr") && !qgetenv("PGHOSTADDR").isEmpty())
        overNetwork = true;
    // Records carry session cookies: over a network, check the server's
    // certificate unless the setting itself chose a mode. PGSSLMODE, set for
    // other programs or by accident, would otherwise silently weaken the
    // check: the explicit mode below takes precedence over it in libpq.
    if (overNetwork && !hasSSLMode) {
        parameters.keywords.append("sslmode");
        parameters.values.append("verify-full");
    }
    if (!hasApplicationName) {
        parameters.keywords.append("application_name");
        parameters.values.append("Corvane");
        parameters.namedByUs = true;
    }
    if (!hasConnectTimeout) {
        parameters.keywords.append("connect_timeout");
        parameters.values.append("10");
    }
    // A peer that vanished (a laptop waking up on another network) must be
    // noticed by the kernel too, not only by our deadlines.
    const std::pair<const char *, const char *> network[] = {
        {"keepalives", "1"}, {"keepalives_idle", "30"}, {"keepalives_interval", "10"}, {"keepalives_count", "3"},
        {"tcp_user_timeout", "30000"}};
    for (const auto &[keyword, value] : network) {
        if (!given.contains(keyword)) {
            parameters.keywords.append(keyword);
            parameters.values.append(value);
        }
    }
    return parameters;
}

namespace {

// PQconnectdbParams, driven step by step so that the server's errors come
// with their SQLSTATE (see serverRefusal). The whole attempt gets libpq's
// connect_timeout for each host named.
PGconn *connectVerbosely(const ZEBCloudPostgresBackend::ConnectionParameters &parameters, const char *const *keywords,
                         const char *const *values)
{
    PGconn *conn = PQconnectStartParams(keywords, values, 0);
    if (!conn || PQstatus(conn) == CONNECTION_BAD)
        return conn;
    PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
    int timeoutSeconds = 0;
    qsizetype hosts = 1;
    for (qsizetype i = 0; i < parameters.keywords.size(); ++i) {
        const QByteArray &keyword = parameters.keywords.at(i);
        if (keyword == "connect_timeout")
            timeoutSeconds = parameters.values.at(i).trimmed().toInt();
        else if (keyword == "host" || keyword == "hostaddr")
            hosts = std::max(hosts, parameters.values.at(i).count(',') + 1);
    }
    // As libpq: none or 0 waits as long as the system does, and 1 means 2.
    const auto deadline = timeoutSeconds > 0
        ? std::optional(std::chrono::steady_clock::now() + std::chrono::seconds(std::max(2, timeoutSeconds) * hosts))
        : std::nullopt;
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
        pollfd wait{PQsocket(conn), short(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        int waitMs = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break; // as unreachable: no server answered in time
            waitMs = int(std::min<qint64>(left.count(), 60000));
        }
        if (wait.fd < 0)
            break;
        const int ready = ::poll(&wait, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (ready > 0)
            status = PQconnectPoll(conn);
    }
    return conn;
}

} // namespace

PGconn *ZEBCloudPostgresBackend::connect(const ConnectionParameters &parameters, bool *refused, bool *passwordRefused)
{
    if (refused)
        *refused = false;
    if (passwordRefused)
        *passwordRefused = false;
    if (!parameters.problem.isEmpty())
        throw ZEBCloudBackendFailure{ZEBCloudErrors::make(ZEBCloudErrorNotAuthenticated, parameters.problem)};
    std::vector<const char *> keywords;
    std::vector<const char *> values;
    for (qsizetype i = 0; i < parameters.keywords.size(); ++i) {
        keywords.push_back(parameters.keywords.at(i).constData());
        values.push_back(parameters.values.at(i).constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PGconn *conn = connectVerbosely(parameters, keywords.data(), values.data());
    if (conn && PQstatus(conn) == CONNECTION_OK) {
        PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
        PQsetClientEncoding(conn, "UTF8");
        // Server notices (e.g. "already exists, skipping") are of no use to the user.
        PQsetNoticeProcessor(conn, [](void *, const char *) {}, nullptr);
        // Statements are sent and awaited against a deadline.
        PQsetnonblocking(conn, 1);
        return conn;
    }
    const std::optional<ServerRefusal> refusal = serverRefusal(conn);
    const LoginFault fault = loginFault(conn, refusal);
    const QString reason = libpqReason(conn);
    if (conn)
        PQfinish(conn);
    if (refused)
        *refused = fault != LoginFault::Unreachable && fault != LoginFault::Refused;
    if (passwordRefused)
        *passwordRefused = fault == LoginFault::Password;
    throw ZEBCloudBackendFailure{errorForLoginFault(fault, reason, refusal)};
}

ZEBCloudPostgresBackend::Login::Login(ConnectionParameters parameters, std::optional<QString> password, PasswordReader rereadPassword,
                                      LoginRetry retry)
    : m_parameters(std::move(parameters)), m_password(std::move(password)), m_rereadPassword(std::move(rereadPassword)),
      m_retry(retry)
{
}

double ZEBCloudPostgresBackend::Login::waitLocked() const
{
    if (m_refusals == 0)
        return 0;
    const double left = m_notBefore - ZEBDispatch::monotonicSeconds();
    if (left > 0)
        return left;
    return m_attemptInFlight ? kInFlightRetrySeconds : 0;
}

PGconn *ZEBCloudPostgresBackend::Login::connect(const QByteArray &applicationName)
{
    std::unique_lock lock(m_mutex);
    const int refusalsBefore = m_refusals;
    const bool afterRefusal = m_refusals > 0;
    if (afterRefusal) {
        // Each refused login is one more entry in the server's log and one
        // step nearer to a lock-out: the next one waits, longer each time,
        // and once the pause is over only one connection (the push
        // listener's or the operations') asks; the other hears its answer.
        if (const double wait = waitLocked(); wait > 0) {
            ZEBError error = m_refusal;
            error.setRetryAfterSeconds(std::max(0.001, wait));
            throw ZEBCloudBackendFailure{error};
        }
        m_attemptInFlight = true;
    }
    // However this attempt ends, the next one is not kept waiting for it.
    struct InFlight {
        std::unique_lock<std::mutex> &lock;
        bool &flag;
        const bool marked;
        ~InFlight()
        {
            if (!marked)
                return;
            if (!lock.owns_lock())
                lock.lock();
            flag = false;
        }
    } const inFlight{lock, m_attemptInFlight, afterRefusal};
    ConnectionParameters parameters = m_parameters;
    lock.unlock();
    // The user may have stored the right password since it was refused, and
    // a keyring that could not answer is asked again.
    lock.lock();
    const bool unknown = !m_password.has_value();
    lock.unlock();
    if ((afterRefusal || unknown) && m_rereadPassword) {
        if (const std::optional<QString> password = m_rereadPassword()) {
            lock.lock();
            m_password = *password;
            lock.unlock();
        }
    }
    lock.lock();
    // Without an answer from the keyring the login goes without a password,
    // which a server that needs none (peer or certificate login) lets in.
    const bool passwordUnknown = !m_password.has_value();
    if (m_password && !m_password->isEmpty()) {
        parameters.keywords.append("password");
        parameters.values.append(m_password->toUtf8());
    }
    lock.unlock();
    if (!applicationName.isEmpty() && parameters.namedByUs) {
        const qsizetype at = parameters.keywords.indexOf("application_name");
        if (at >= 0)
            parameters.values[at] = applicationName;
    }
    bool refused = false;
    bool passwordRefused = false;
    try {
        PGconn *conn = ZEBCloudPostgresBackend::connect(parameters, &refused, &passwordRefused);
        lock.lock();
        m_refusals = 0;
        return conn;
    } catch (const ZEBCloudBackendFailure &failure) {
        // The server wanted the password the keyring could not give: that is
        // the keyring's fault, not the password's, and no back-off.
        if (passwordUnknown && passwordRefused) {
            throw ZEBCloudBackendFailure{ZEBCloudErrors::make(
                ZEBCloudErrorNetworkUnavailable,
                QStringLiteral("the keyring (Secret Service) is not available: the PostgreSQL password cannot be read now"))};
        }
        lock.lock();
        // Two logins that went out together (both connections opening before
        // the first refusal) are one step of the back-off, not two.
        if (refused && m_refusals == refusalsBefore) {
            const int steps = std::min(m_refusals++, 20);
            const qint64 delayMs = std::min<qint64>(qint64(std::max(1, m_retry.firstMs)) << steps, std::max(1, m_retry.maxMs));
            m_notBefore = ZEBDispatch::monotonicSeconds() + double(delayMs) / 1000.0;
            m_refusal = failure.error;
            qCWarning(lcCloudPostgres) << "login refused; next attempt in" << delayMs / 1000.0 << "s:"
                                       << failure.error.description();
        }
        throw;
    }
}

double ZEBCloudPostgresBackend::Login::secondsUntilNextAttempt()
{
    std::lock_guard lock(m_mutex);
    return waitLocked();
}

QString ZEBCloudPostgresBackend::channelFor(PGconn *conn, std::chrono::steady_clock::time_point deadline)
{
    const Answer user = execute(conn, "SELECT current_user", 0, nullptr, nullptr, nullptr, deadline);
    if (!answeredWith(user, PGRES_TUPLES_OK) || PQntuples(user.value().get()) != 1)
        throw ZEBCloudBackendFailure{ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure, QStringLiteral("cannot read the user"))};
    // Channel names are identifiers of at most 63 bytes.
    return (QStringLiteral("corvane_push_") + text(user.value().get(), 0, 0)).left(63);
}

ZEBCloudPostgresBackend::ZEBCloudPostgresBackend(const QString &connectionString, const std::optional<QString> &password, int busyTimeoutMs,
                                                 int operationTimeoutMs, int pushChannelCheckMs, PasswordReader rereadPassword,
                                                 LoginRetry loginRetry)
    : m_login(std::make_shared<Login>(parameters(connectionString, {}), password, std::move(rereadPassword), loginRetry)),
      m_busyTimeoutMs(busyTimeoutMs),
      m_operationTimeout(std::max(1, operationTimeoutMs)), m_pushChannelCheckMs(pushChannelCheckMs),
      m_deadline(Clock::now() + m_operationTimeout)
{
}

void ZEBCloudPostgresBackend::beginOperation()
{
    m_deadline = Clock::now() + m_operationTimeout;
}

ZEBCloudPostgresBackend::~ZEBCloudPostgresBackend()
{
    close();
}

void ZEBCloudPostgresBackend::open()
{
    if (m_conn)
        return;
    m_conn = m_login->connect();
    m_sequenceLocked = false;
    try {
        m_channel = channelFor(m_conn, m_deadline);
        // A table the server has no statistics for yet (a new store, a
        // large first sync) makes it read every remaining row of a type and
        // sort them for each page of a query, which makes a full query
        // quadratic; without bitmap scans every page walks the (type, seq)
        // index in order and reads only its own rows. Lookups by name keep
        // their unique index either way.
        Result result(run("SELECT set_config('lock_timeout', $1, false), set_config('enable_bitmapscan', 'off', false)",
                          {{QByteArray::number(qMax(1, m_busyTimeoutMs)) + "ms"}}));
        // Creating an index, even one that exists, waits for every open
        // write transaction: a client that finds the schema complete skips it.
        Result present(run(kSchemaPresent));
        if (int64(present.get(), 0, 0) == kSchemaObjects) {
            warnIfOpenToEveryRole();
            return;
        }
        // Clients of this role make the schema one at a time, under a lock on
        // a table of their own: an advisory lock is open to every role that
        // may connect, which could hold it and keep the store from being made.
        throwIfForeignObjects();
        for (int attempt = 0;; ++attempt) {
            try {
                command("CREATE TABLE IF NOT EXISTS record_numbers(id INTEGER PRIMARY KEY)");
                break;
            } catch (const ZEBCloudBackendFailure &) {
                // Another client made it at the same moment; it is there now.
                if (attempt > 0 || !m_conn)
                    throw;
            }
        }
        command("BEGIN");
        command("LOCK TABLE record_numbers IN SHARE ROW EXCLUSIVE MODE");
        throwIfForeignObjects();
        // Several statements: only the simple protocol takes them.
        const Answer schema = PQsendQuery(m_conn, kSchema) ? awaitResult(m_conn, m_deadline) : broken();
        if (!schema.ok())
            throw ZEBCloudBackendFailure{ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure, schema.reason())};
        if (PQresultStatus(schema.value().get()) != PGRES_COMMAND_OK)
            throw ZEBCloudBackendFailure{errorForState(PQresultErrorField(schema.value().get(), PG_DIAG_SQLSTATE))};
        Result made(run(kSchemaPresent));
        if (int64(made.get(), 0, 0) != kSchemaObjects)
            throw ZEBCloudBackendFailure{ZEBCloudErrors::make(
                ZEBCloudErrorServerRejectedRequest,
                QStringLiteral("the store's tables could not be made in this database: a name they need is taken by "
                               "something else"))};
        command("COMMIT");
        warnIfOpenToEveryRole();
    } catch (...) {
        abandon(m_conn);
        m_conn = nullptr;
        throw;
    }
}

void ZEBCloudPostgresBackend::throwIfForeignObjects()
{
    Result foreign(run(kForeignObjects));
    if (int64(foreign.get(), 0, 0) != 0)
        throw ZEBCloudBackendFailure{ZEBCloudErrors::make(
            ZEBCloudErrorServerRejectedRequest,
            QStringLiteral("the store's tables in this database were made by another PostgreSQL role; the "
                           "administrator must drop them or give the user a database of their own"))};
}

void ZEBCloudPostgresBackend::warnIfOpenToEveryRole()
{
    Result open(run("SELECT has_database_privilege('public', current_database(), 'CONNECT')"));
    if (QByteArray(PQgetvalue(open.get(), 0, 0)) == "t")
        qCWarning(lcCloudPostgres) << "every role of the server may connect to the store's database; its owner should"
                                      " revoke CONNECT from PUBLIC";
}

void ZEBCloudPostgresBackend::close()
{
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
}

void ZEBCloudPostgresBackend::dropConnection()
{
    if (m_conn)
        ::shutdown(PQsocket(m_conn), SHUT_RDWR);
}

PGresult *ZEBCloudPostgresBackend::run(const char *sql, const QList<Param> &params, bool committing)
{
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const auto &param : params) {
        values.push_back(param.null ? nullptr : param.value.constData());
        lengths.push_back(int(param.value.size()));
        formats.push_back(param.binary ? 1 : 0);
    }
    if (!m_conn)
        throw ZEBCloudBackendFailure{ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure, QStringLiteral("connection lost"))};
    Answer answer = execute(m_conn, sql, int(params.size()), values.data(), lengths.data(), formats.data(), m_deadline);
    if (!answer.ok() && answer.code() == NoAnswer::TimedOut) {
        // The server or the way to it went silent: this connection is done for.
        abandon(m_conn);
        m_conn = nullptr;
        if (committing)
            throw ZEBCloudBackendFailure{ZEBCloudErrors::make(
                ZEBCloudErrorServerResponseLost, QStringLiteral("no answer to the commit in time; the outcome is unknown"))};
        throw ZEBCloudBackendFailure{ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure,
                                                          QStringLiteral("the PostgreSQL server did not answer in time"))};
    }
    PGresult *result = answer.ok() ? answer.value().release() : nullptr;
    const ExecStatusType status = PQresultStatus(result);
    if (result && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK))
        return result;
    const QByteArray state = result ? QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QByteArray();
    PQclear(result);
    if (!answer.ok() || PQstatus(m_conn) == CONNECTION_BAD || state.isEmpty()) {
        abandon(m_conn);
        m_conn = nullptr;
        if (committing)
            throw ZEBCloudBackendFailure{ZEBCloudErrors::make(
                ZEBCloudErrorServerResponseLost, QStringLiteral("connection lost while committing; the outcome is unknown"))};
        throw ZEBCloudBackendFailure{ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure, QStringLiteral("connection lost"))};
    }
    throw ZEBCloudBackendFailure{errorForState(state)};
}

void ZEBCloudPostgresBackend::command(const char *sql, const QList<Param> &params)
{
    Result result(run(sql, params));
}

void ZEBCloudPostgresBackend::begin()
{
    m_sequenceLocked = false;
    command("BEGIN");
}

void ZEBCloudPostgresBackend::commit()
{
    m_sequenceLocked = false;
    Result result(run("COMMIT", {}, true));
}

void ZEBCloudPostgresBackend::rollback() noexcept
{
    m_sequenceLocked = false;
    if (!m_conn || PQtransactionStatus(m_conn) == PQTRANS_IDLE)
        return;
    const Answer rolledBack = execute(m_conn, "ROLLBACK", 0, nullptr, nullptr, nullptr,
                                      std::max(m_deadline, Clock::now() + std::chrono::seconds(1)));
    if (!rolledBack.ok()) {
        abandon(m_conn);
        m_conn = nullptr;
    }
}

void ZEBCloudPostgresBackend::savepoint()
{
    command("SAVEPOINT item");
}

void ZEBCloudPostgresBackend::releaseSavepoint()
{
    command("RELEASE SAVEPOINT item");
}

void ZEBCloudPostgresBackend::rollbackToSavepoint()
{
    // Locks taken since the savepoint may go with it.
    m_sequenceLocked = false;
    command("ROLLBACK TO SAVEPOINT item");
    command("RELEASE SAVEPOINT item");
}

qint64 ZEBCloudPostgresBackend::nowMs()
{
    Result result(run("SELECT floor(extract(epoch FROM clock_timestamp()) * 1000)::bigint"));
    return int64(result.get(), 0, 0);
}

std::optional<ZEBCloudStoredRecord> ZEBCloudPostgresBackend::loadRecord(const QString &recordName, bool forUpdate)
{
    Result result(run(forUpdate ? "SELECT seq, type, name, fields, created_ms, modified_ms, tag FROM records WHERE name = $1 FOR UPDATE"
                                : "SELECT seq, type, name, fields, created_ms, modified_ms, tag FROM records WHERE name = $1",
                      {{recordName.toUtf8()}}));
    if (PQntuples(result.get()) == 0)
        return std::nullopt;
    return readRecord(result.get(), 0);
}

std::vector<ZEBCloudStoredRecord> ZEBCloudPostgresBackend::loadRecords(const QStringList &recordNames)
{
    const QByteArray sql = QByteArray("SELECT ") + kRecordColumns + " FROM records WHERE name = ANY($1::text[])";
    Result result(run(sql.constData(), {{arrayLiteral(recordNames)}}));
    std::vector<ZEBCloudStoredRecord> rows;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        rows.push_back(readRecord(result.get(), row));
    return rows;
}

bool ZEBCloudPostgresBackend::insertRecord(ZEBCloudStoredRecord &record)
{
    // A number taken now but committed after a later one would let a cursor
    // walk pass this record: numbers are taken one transaction at a time.
    // The lock is a row only this role may lock: an advisory lock is open to
    // any role that can connect, which could hold it and stop every insert.
    if (!m_sequenceLocked) {
        Result locked(run("SELECT id FROM record_numbers WHERE id = 1 FOR UPDATE"));
        if (PQntuples(locked.get()) != 1) {
            command("INSERT INTO record_numbers(id) VALUES (1) ON CONFLICT (id) DO NOTHING");
            Result relocked(run("SELECT id FROM record_numbers WHERE id = 1 FOR UPDATE"));
            if (PQntuples(relocked.get()) != 1)
                throw ZEBCloudBackendFailure{ZEBCloudErrors::make(ZEBCloudErrorInternal, QStringLiteral("no record-number row"))};
        }
        m_sequenceLocked = true;
    }
    Result result(run("INSERT INTO records(name, type, fields, created_ms, modified_ms, tag) VALUES($1, $2, $3, $4, $5, $6) "
                      "ON CONFLICT (name) DO NOTHING RETURNING seq",
                      {{record.recordName.toUtf8()},
                       {record.recordType.toUtf8()},
                       {record.fields, true},
                       {QByteArray::number(record.creationMs)},
                       {QByteArray::number(record.modificationMs)},
                       {record.changeTag.toUtf8()}}));
    if (PQntuples(result.get()) == 0)
        return false;
    record.sequence = int64(result.get(), 0, 0);
    return true;
}

void ZEBCloudPostgresBackend::updateRecord(const ZEBCloudStoredRecord &record)
{
    command("UPDATE records SET fields = $1, modified_ms = $2, tag = $3 WHERE name = $4",
            {{record.fields, true}, {QByteArray::number(record.modificationMs)}, {record.changeTag.toUtf8()},
             {record.recordName.toUtf8()}});
}

void ZEBCloudPostgresBackend::deleteRecord(const QString &recordName)
{
    command("DELETE FROM records WHERE name = $1", {{recordName.toUtf8()}});
}

std::vector<ZEBCloudStoredRecord> ZEBCloudPostgresBackend::queryPage(const QString &recordType, qint64 afterSequence, int limit)
{
    Result result(run("SELECT seq, type, name, fields, created_ms, modified_ms, tag FROM records "
                      // Ordered like the (type, seq) index, so each page reads only its own rows.
                      "WHERE type = $1 AND seq > $2 ORDER BY type, seq LIMIT $3",
                      {{recordType.toUtf8()}, {QByteArray::number(afterSequence)}, {QByteArray::number(limit)}}));
    std::vector<ZEBCloudStoredRecord> rows;
    rows.reserve(size_t(PQntuples(result.get())));
    for (int row = 0; row < PQntuples(result.get()); ++row)
        rows.push_back(readRecord(result.get(), row));
    return rows;
}

std::vector<ZEBCloudSubscription> ZEBCloudPostgresBackend::loadSubscriptions()
{
    Result result(run("SELECT id, record_type, predicate, options, info FROM subscriptions ORDER BY seq"));
    std::vector<ZEBCloudSubscription> subscriptions;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        ZEBCloudSubscription subscription(text(result.get(), row, 0), text(result.get(), row, 1), text(result.get(), row, 2),
                                          int(int64(result.get(), row, 3)));
        if (auto stored = ZEBCloudCodec::storedSubscription(std::move(subscription), bytea(result.get(), row, 4)))
            subscriptions.push_back(std::move(*stored));
    }
    return subscriptions;
}

void ZEBCloudPostgresBackend::upsertSubscription(const ZEBCloudSubscription &subscription)
{
    command("INSERT INTO subscriptions(id, record_type, predicate, options, info) VALUES($1, $2, $3, $4, $5) "
            "ON CONFLICT (id) DO UPDATE SET record_type = excluded.record_type, predicate = excluded.predicate, "
            "options = excluded.options, info = excluded.info",
            {{subscription.subscriptionID().toUtf8()},
             {subscription.recordType().toUtf8()},
             {subscription.predicate().toUtf8()},
             {QByteArray::number(subscription.options())},
             {subscription.encodedNotificationInfo(), true}});
}

bool ZEBCloudPostgresBackend::deleteSubscription(const QString &subscriptionID)
{
    Result result(run("DELETE FROM subscriptions WHERE id = $1", {{subscriptionID.toUtf8()}}));
    return QByteArray(PQcmdTuples(result.get())).toInt() > 0;
}

std::vector<ZEBCloudStoredKeyValue> ZEBCloudPostgresBackend::loadKeyValues()
{
    Result result(run("SELECT key, value, modified_ms, origin FROM kv ORDER BY key"));
    std::vector<ZEBCloudStoredKeyValue> rows;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        rows.push_back({text(result.get(), row, 0), bytea(result.get(), row, 1), int64(result.get(), row, 2),
                        text(result.get(), row, 3)});
    }
    return rows;
}

void ZEBCloudPostgresBackend::writeKeyValue(const ZEBCloudStoredKeyValue &entry)
{
    command("INSERT INTO kv(key, value, modified_ms, origin) VALUES($1, $2, $3, $4) "
            "ON CONFLICT (key) DO UPDATE SET value = excluded.value, modified_ms = excluded.modified_ms, "
            "origin = excluded.origin",
            {{entry.key.toUtf8()},
             {entry.value, true, entry.value.isEmpty()},
             {QByteArray::number(entry.modificationMs)},
             {entry.originDevice.toUtf8()}});
}

void ZEBCloudPostgresBackend::publishPush(const QByteArray &envelope)
{
    // The channel is open to every role that may connect: it carries a random
    // ID only, and the envelope stays in the owner's table.
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    const QByteArray id = QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
    const QByteArray sql = QByteArray("WITH push AS (INSERT INTO pushes(id, created_ms, envelope) VALUES($2, ") + kNowMs
                         + ", $3) RETURNING id) SELECT pg_notify($1, id) FROM push";
    command(sql.constData(), {{m_channel.toUtf8()}, {id}, {envelope, true}});
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_lastPushCleanupMs > 60 * 1000) {
        m_lastPushCleanupMs = now;
        const QByteArray cleanup = QByteArray("DELETE FROM pushes WHERE created_ms < ") + kNowMs + " - $1::bigint";
        command(cleanup.constData(), {{QByteArray::number(kPushRetentionMs)}});
    }
}

std::unique_ptr<ZEBCloudPushListener> ZEBCloudPostgresBackend::makeListener(std::function<void(const QByteArray &)> deliver,
                                                                            std::function<void()> channelRestored)
{
    return std::make_unique<PostgresPushListener>(m_login, m_operationTimeout, m_pushChannelCheckMs, std::move(deliver),
                                                  std::move(channelRestored));
}
