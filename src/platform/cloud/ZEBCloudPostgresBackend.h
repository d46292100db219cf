#pragma once

#include "platform/cloud/ZEBCloudBackend.h"
#include "platform/error/ZEBError.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

// Internal to the store: the backend for several machines. One database per
// user reached through a libpq connection string (TLS settings pass through);
// the password is handed in from the keychain and never read from a file, a
// service entry or the environment.
//
// Pushes: the envelope goes into the "pushes" table inside the writing
// transaction, and a NOTIFY on the per-user channel carries only its random
// ID, so listeners learn of it at commit, in commit order. NOTIFY has no
// permission check: any role that may connect to the database can listen and
// notify. The listener therefore reads each envelope from the table (which
// only its owner may read) and drops IDs it cannot find, has seen, or whose
// push had committed before it was listening (a listener set up anew, or the
// app started again, never takes an old push for a new one).
//
// Record numbers (the keyset of query cursors) are taken under a row lock on
// a table only the owner may touch, so they are handed out in commit order
// and a cursor walk never passes a record that commits later.
//
// Every statement has a deadline (the operation's time-out): a silent server
// ends in code 4 and the connection is dropped; TCP keepalives and
// tcp_user_timeout are set unless the connection string sets them.
//
// What the administrator sets up, once per user: a role (the user's login)
// and a database owned by that role, e.g.
//     CREATE ROLE alice LOGIN PASSWORD '…';
//     CREATE DATABASE corvane_alice OWNER alice;
// The first connection creates the tables (owned by that role) and revokes
// CONNECT on the database from PUBLIC, so that no other role of the server can
// reach it. A database owned by another role must grant the user's role
// CONNECT on it and CREATE on its schema; it then stays open to PUBLIC unless its
// owner revokes that (the store logs a warning). A name the tables need that
// another role took first, or that is something else, stops the store with
// code 15 rather than leaving it with another role's table or without an index.
//
// A refused login (password, role, database or certificate) is not retried
// until a back-off, shared by the store's connection and its listener, is
// over; the password is read again from the keychain before each login that
// follows a refusal.
// After a refused login the next one waits firstMs, twice as long after each
// further refusal, at most maxMs.
struct ZEBCloudPostgresLoginRetry {
    int firstMs = 1000;
    int maxMs = 5 * 60 * 1000;
};

class ZEBCloudPostgresBackend final : public ZEBCloudBackend
{
public:
    // Reads the password again, blocking, on the thread that logs in;
    // nullopt when it cannot be read now (the last one is kept).
    using PasswordReader = std::function<std::optional<QString>()>;
    using LoginRetry = ZEBCloudPostgresLoginRetry;

    // password: empty when the server needs none (e.g. peer or certificate
    // login); nullopt when the keyring could not answer, so that each login
    // reads it again first, and a server that wants one meanwhile is told
    // apart from a wrong password.
    ZEBCloudPostgresBackend(const QString &connectionString, const std::optional<QString> &password, int busyTimeoutMs,
                            int operationTimeoutMs = 30000, int pushChannelCheckMs = 30000,
                            PasswordReader rereadPassword = {}, LoginRetry loginRetry = {});
    ~ZEBCloudPostgresBackend() override;

    void beginOperation() override;
    void open() override;
    bool isOpen() const override { return m_conn != nullptr; }
    void close() override;
    void dropConnection() override;

    ZEB_CLOUD_BACKEND_STATEMENTS

    // libpq keywords and values of a connection; the listener opens its own.
    struct ConnectionParameters {
        QList<QByteArray> keywords;
        QList<QByteArray> values;
        QString problem; // non-empty: the connection string cannot be used
        bool namedByUs = false; // application_name is our default
    };
    static ConnectionParameters parameters(const QString &connectionString, const QString &password);
    // Connects (non-blocking afterwards) or throws: 3 when the server cannot
    // be reached or turned the connection away for want of room or any other
    // passing reason (named as the server gave it), 9 when it refused the
    // login (*refused is set then), with a message of its own for a refused
    // password, a role that may not connect, a missing database and a
    // certificate that cannot be verified.
    // *passwordRefused: the refusal was the password's (wrong or none given).
    static PGconn *connect(const ConnectionParameters &parameters, bool *refused = nullptr, bool *passwordRefused = nullptr);

    // The logins of one store, shared by its connection and its push
    // listener, so that both wait out one back-off after a refused login and
    // both use the password read again before the next one.
    class Login
    {
    public:
        Login(ConnectionParameters parameters, std::optional<QString> password, PasswordReader rereadPassword, LoginRetry retry);
        // Throws the last refusal, without asking the server, until its
        // back-off is over. applicationName replaces our default one.
        PGconn *connect(const QByteArray &applicationName = {});
        // Seconds until the next login may go to the server (0: it may now),
        // on the dispatch layer's monotonic clock.
        double secondsUntilNextAttempt();

    private:
        // How soon to look again while another connection's login, after a
        // refusal, waits for the server's answer.
        static constexpr double kInFlightRetrySeconds = 1.0;
        double waitLocked() const;

        std::mutex m_mutex;
        const ConnectionParameters m_parameters; // without the password
        std::optional<QString> m_password; // nullopt: the keyring has not answered yet
        const PasswordReader m_rereadPassword;
        const LoginRetry m_retry;
        int m_refusals = 0;
        double m_notBefore = 0; // monotonic seconds
        bool m_attemptInFlight = false;
        ZEBError m_refusal;
    };
    // The per-user push channel of a connection.
    static QString channelFor(PGconn *conn, std::chrono::steady_clock::time_point deadline);

    // How long a push stays readable in the table.
    static constexpr qint64 kPushRetentionMs = 10 * 60 * 1000;

private:
    struct Param {
        QByteArray value;
        bool binary = false;
        bool null = false;
    };
    // Runs one statement; throws the mapped error on failure. The caller owns the result.
    PGresult *run(const char *sql, const QList<Param> &params = {}, bool committing = false);
    void command(const char *sql, const QList<Param> &params = {});
    void throwIfForeignObjects();
    void warnIfOpenToEveryRole();

    std::shared_ptr<Login> m_login;
    int m_busyTimeoutMs;
    std::chrono::milliseconds m_operationTimeout;
    int m_pushChannelCheckMs;
    std::chrono::steady_clock::time_point m_deadline;
    PGconn *m_conn = nullptr;
    QString m_channel;
    bool m_sequenceLocked = false; // this transaction holds the record-number lock
    qint64 m_lastPushCleanupMs = 0;
};
