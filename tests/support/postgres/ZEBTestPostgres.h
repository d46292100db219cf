#pragma once

#include <QString>

#include <memory>

#include <sys/types.h>

typedef struct pg_conn PGconn;

// A throwaway PostgreSQL cluster: initdb in a private temporary folder (as the
// "postgres" user when running as root, since the server refuses to run as
// root), reachable only through a Unix socket in that folder. Started on first
// use, once per program, and stopped and removed when the program exits. A
// watchdog process stops it too when the program dies without exiting (a
// crash, a kill on time-out). Several programs may run at once: each has its
// own folder and port.
class ZEBTestPostgres
{
public:
    // The program's cluster, started on first call; nullptr when it cannot
    // start (reason() says why).
    static ZEBTestPostgres *shared();
    static QString reason();
    // A cluster of the caller's own, to reconfigure at will (its files, a
    // restart), stopped and removed with the object; nullptr (and why) when
    // it cannot start. Like the program's it starts on its Unix socket only;
    // `port` names that socket and is the port it takes on the network once
    // its settings let it listen there.
    static std::unique_ptr<ZEBTestPostgres> startOwn(int port, QString *why);

    QString dataDirectory() const { return m_dataDirectory; }
    // As root the server runs as the postgres user, who must own what it reads.
    bool runsAsPostgresUser() const { return m_asPostgresUser; }
    // pg_ctl restart and reload, as an administrator runs them; false when
    // the server did not come back (serverLog() says why).
    bool restart();
    bool reload();
    QString serverLog() const;

    QString socketDirectory() const { return m_socketDirectory; }
    int port() const { return m_port; }

    // A new, empty database of its own; returns its libpq connection string.
    QString createDatabase();
    QString connectionString(const QString &databaseName) const;
    // A new login role (not a superuser) with a name of its own, and a new
    // database it owns; returns the connection string as that role.
    QString createRole(const QString &hint);
    QString createDatabaseOwnedBy(const QString &role);
    // From now on the role logs in only with this password (scram-sha-256),
    // as on a server set up for several machines; false (and why) on failure.
    bool requirePassword(const QString &role, const QString &password, QString *error = nullptr);
    // The server's Unix socket, e.g. for a proxy in front of it.
    QString socketPath() const;

    // Runs SQL as the superuser in a database; false (and the server's
    // message in *error) on failure.
    bool execute(const QString &databaseName, const QString &sql, QString *error = nullptr);
    // Ends, as a server restart or an administrator would, every session of a
    // database whose application_name is the given one, and waits until they
    // are gone; returns how many ended, or -1 when the query failed.
    int terminateSessions(const QString &databaseName, const QString &applicationName);
    // A superuser connection; the caller PQfinish()es it.
    PGconn *connect(const QString &databaseName) const;

    ~ZEBTestPostgres();

private:
    ZEBTestPostgres() = default;
    bool start(QString *why);
    void stopAbandonedClusters(const QString &tempRoot);
    void stop();
    void startWatchdog();
    QStringList commandLine(const QStringList &argv) const;
    int run(const QStringList &argv) const;

    QString m_root;
    QString m_binDirectory;
    QString m_socketDirectory;
    QString m_dataDirectory;
    int m_port = 0;
    bool m_asPostgresUser = false;
    bool m_running = false;
    pid_t m_owner = 0;
    int m_watchdogPipe = -1;
    int m_databaseCounter = 0;
    int m_roleCounter = 0;
};
