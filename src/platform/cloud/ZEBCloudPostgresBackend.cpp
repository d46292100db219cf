#include "platform/cloud/ZEBCloudPostgresBackend.h"

#include "platform/cloud/ZEBCloudError.h"

#include <QLoggingCategory>

#include <libpq-fe.h>

#include <atomic>
#include <memory>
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

bool looksLikeLoginRefusal(const QByteArray &message)
{
    static const char *const markers[] = {"authentication failed", "pg_hba.conf", "does not exist", "password",
                                          "permission denied", "certificate"};
    const QByteArray lower = message.toLower();
    for (const char *marker : markers) {
        if (lower.contains(marker))
            return true;
    }
    return false;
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
)sql";

// Any fixed number: serialises schema creation between clients of one database.
constexpr const char *kSchemaLockKey = "7305118";

class PostgresPushListener final : public ZEBCloudPushListener
{
public:
    PostgresPushListener(ZEBCloudPostgresBackend::ConnectionParameters parameters,
                         std::function<void(const QByteArray &)> deliver)
        : m_parameters(std::move(parameters)), m_deliver(std::move(deliver))
    {
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // LISTEN before returning, so that a write issued right after
        // registering is delivered.
        try {
            m_conn = listen();
        } catch (const ZEBCloudBackendFailure &failure) {
            qCWarning(lcCloudPostgres) << "push listener:" << failure.error.description();
        }
        m_thread = std::thread([this] { run(); });
    }

    ~PostgresPushListener() override
    {
        m_stop = true;
        const quint64 one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
        m_thread.join();
        if (m_conn)
            PQfinish(m_conn);
        ::close(m_wake);
    }

private:
    PGconn *listen()
    {
        PGconn *conn = ZEBCloudPostgresBackend::connect(m_parameters);
        const QByteArray channel = ZEBCloudPostgresBackend::channelFor(conn).toUtf8();
        char *quoted = PQescapeIdentifier(conn, channel.constData(), size_t(channel.size()));
        const QByteArray sql = QByteArray("LISTEN ") + (quoted ? quoted : "");
        if (quoted)
            PQfreemem(quoted);
        Result result(PQexec(conn, sql.constData()));
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            PQfinish(conn);
            throw ZEBCloudBackendFailure{ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure, QStringLiteral("LISTEN failed"))};
        }
        return conn;
    }

    void run()
    {
        while (!m_stop) {
            if (!m_conn) {
                try {
                    m_conn = listen();
                } catch (const ZEBCloudBackendFailure &) {
                    waitForWake(1000);
                    continue;
                }
            }
            if (!PQconsumeInput(m_conn) || PQstatus(m_conn) == CONNECTION_BAD) {
                // Pushes missed while reconnecting are not replayed.
                PQfinish(m_conn);
                m_conn = nullptr;
                continue;
            }
            while (PGnotify *notify = PQnotifies(m_conn)) {
                m_deliver(QByteArray::fromBase64(QByteArray(notify->extra)));
                PQfreemem(notify);
            }
            pollfd fds[2] = {{m_wake, POLLIN, 0}, {PQsocket(m_conn), POLLIN, 0}};
            ::poll(fds, 2, 5000);
        }
    }

    void waitForWake(int ms)
    {
        pollfd fd{m_wake, POLLIN, 0};
        ::poll(&fd, 1, ms);
    }

    ZEBCloudPostgresBackend::ConnectionParameters m_parameters;
    std::function<void(const QByteArray &)> m_deliver;
    PGconn *m_conn = nullptr;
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
    // Records carry session cookies: over a network, check the server's
    // certificate unless the setting (or PGSSLMODE) chose a mode itself.
    if (overNetwork && !hasSSLMode && !qEnvironmentVariableIsSet("PGSSLMODE")) {
        parameters.keywords.append("sslmode");
        parameters.values.append("verify-full");
    }
    if (!hasApplicationName) {
        parameters.keywords.append("application_name");
        parameters.values.append("Corvane");
    }
    if (!hasConnectTimeout) {
        parameters.keywords.append("connect_timeout");
        parameters.values.append("10");
    }
    return parameters;
}

PGconn *ZEBCloudPostgresBackend::connect(const ConnectionParameters &parameters)
{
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
    PGconn *conn = PQconnectdbParams(keywords.data(), values.data(), 0);
    if (conn && PQstatus(conn) == CONNECTION_OK) {
        PQsetClientEncoding(conn, "UTF8");
        // Server notices (e.g. "already exists, skipping") are of no use to the user.
        PQsetNoticeProcessor(conn, [](void *, const char *) {}, nullptr);
        return conn;
    }
    const bool refused = conn && (PQconnectionNeedsPassword(conn) || looksLikeLoginRefusal(PQerrorMessage(conn)));
    if (conn)
        PQfinish(conn);
    if (refused)
        throw ZEBCloudBackendFailure{ZEBCloudErrors::make(ZEBCloudErrorNotAuthenticated,
                                                          QStringLiteral("the PostgreSQL server refused the login"))};
    throw ZEBCloudBackendFailure{ZEBCloudErrors::make(ZEBCloudErrorNetworkUnavailable,
                                                      QStringLiteral("cannot connect to the PostgreSQL server"))};
}

QString ZEBCloudPostgresBackend::channelFor(PGconn *conn)
{
    Result result(PQexec(conn, "SELECT current_user"));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1)
        throw ZEBCloudBackendFailure{ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure, QStringLiteral("cannot read the user"))};
    // Channel names are identifiers of at most 63 bytes.
    return (QStringLiteral("corvane_push_") + text(result.get(), 0, 0)).left(63);
}

ZEBCloudPostgresBackend::ZEBCloudPostgresBackend(const QString &connectionString, const QString &password, int busyTimeoutMs)
    : m_parameters(parameters(connectionString, password)), m_busyTimeoutMs(busyTimeoutMs)
{
}

ZEBCloudPostgresBackend::~ZEBCloudPostgresBackend()
{
    close();
}

void ZEBCloudPostgresBackend::open()
{
    if (m_conn)
        return;
    m_conn = connect(m_parameters);
    try {
        m_channel = channelFor(m_conn);
        Result result(run("SELECT set_config('lock_timeout', $1, false)",
                          {{QByteArray::number(qMax(1, m_busyTimeoutMs)) + "ms"}}));
        command("BEGIN");
        Result lock(run("SELECT pg_advisory_xact_lock($1::bigint)", {{QByteArray(kSchemaLockKey)}}));
        Result schema(PQexec(m_conn, kSchema));
        if (PQresultStatus(schema.get()) != PGRES_COMMAND_OK)
            throw ZEBCloudBackendFailure{errorForState(PQresultErrorField(schema.get(), PG_DIAG_SQLSTATE))};
        command("COMMIT");
    } catch (...) {
        close();
        throw;
    }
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
    PGresult *result = PQexecParams(m_conn, sql, int(params.size()), nullptr, values.data(), lengths.data(), formats.data(), 0);
    const ExecStatusType status = PQresultStatus(result);
    if (result && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK))
        return result;
    const QByteArray state = result ? QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QByteArray();
    PQclear(result);
    if (PQstatus(m_conn) == CONNECTION_BAD || state.isEmpty()) {
        close();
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
    command("BEGIN");
}

void ZEBCloudPostgresBackend::commit()
{
    Result result(run("COMMIT", {}, true));
}

void ZEBCloudPostgresBackend::rollback() noexcept
{
    if (m_conn && PQtransactionStatus(m_conn) != PQTRANS_IDLE)
        PQclear(PQexec(m_conn, "ROLLBACK"));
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
        subscription.setNotificationInfo(ZEBCloudSubscription::decodeNotificationInfo(bytea(result.get(), row, 4)));
        subscriptions.push_back(subscription);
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
    command("SELECT pg_notify($1, $2)", {{m_channel.toUtf8()}, {envelope.toBase64()}});
}

std::unique_ptr<ZEBCloudPushListener> ZEBCloudPostgresBackend::makeListener(std::function<void(const QByteArray &)> deliver)
{
    return std::make_unique<PostgresPushListener>(m_parameters, std::move(deliver));
}
