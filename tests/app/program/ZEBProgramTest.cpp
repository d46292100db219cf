#include "ZEBTestPostgres.h"
#include "ZEBTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libpq-fe.h>

namespace {

// The program with a home of its own, offscreen, its record store named in
// the app-group settings as a user would name it.
class Program
{
public:
    explicit Program(const QString &connectionString)
    {
        const QString root = m_home.path();
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("HOME"), root);
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        m_environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        m_environment.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
        QDir().mkpath(root + QStringLiteral("/runtime"));
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The update feed is pointed at nothing, so the test never reaches the network.
        QSettings standard(root + QStringLiteral("/config/Corvane/Corvane.conf"), QSettings::IniFormat);
        standard.setValue(QStringLiteral("zeb_updateFeedBaseURL"), QStringLiteral("http://127.0.0.1:9/feed"));
        standard.sync();
        QSettings group(root + QStringLiteral("/config/" CORVANE_GROUP_FOLDER "/Group.conf"), QSettings::IniFormat);
        group.setValue(QStringLiteral("CloudStoreBackend"), QStringLiteral("postgresql"));
        group.setValue(QStringLiteral("CloudStoreConnectionString"), connectionString);
        group.sync();
        m_process.setProcessEnvironment(m_environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start()
    {
        m_process.start(QStringLiteral(CORVANE_PROGRAM), {});
        return m_process.waitForStarted(30000);
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    QString output()
    {
        m_output += QString::fromUtf8(m_process.readAll());
        return m_output;
    }
    // SIGTERM, then the exit status (-1 when it did not end within the time).
    int terminate(int timeoutMs = 90000)
    {
        m_process.terminate();
        if (!m_process.waitForFinished(timeoutMs))
            return -1;
        output();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }

private:
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_process;
    QString m_output;
};

int macRecords(ZEBTestPostgres &cluster, const QString &database)
{
    PGconn *connection = cluster.connect(database);
    if (!connection)
        return -1;
    PGresult *result = PQexec(connection, "SELECT count(*) FROM records WHERE type = 'Mac'");
    int count = -1;
    if (PQresultStatus(result) == PGRES_TUPLES_OK)
        count = QByteArray(PQgetvalue(result, 0, 0)).toInt();
    PQclear(result);
    PQfinish(connection);
    return count;
}

} // namespace

TEST(Program, RegistersThisMacInTheSharedStoreAndQuitsCleanlyOnSigterm)
{
    ZEBTestPostgres *cluster = ZEBTestPostgres::shared();
    ASSERT_NE(cluster, nullptr) << ZEBTestPostgres::reason().toStdString();
    const QString role = cluster->createRole(QStringLiteral("corvane"));
    ASSERT_FALSE(role.isEmpty());
    const QString connectionString = cluster->createDatabaseOwnedBy(role);
    ASSERT_FALSE(connectionString.isEmpty());
    const QString database = [&] {
        for (const QString &part : connectionString.split(QLatin1Char(' ')))
            if (part.startsWith(QLatin1String("dbname=")))
                return part.mid(7);
        return QString();
    }();

    Program program(connectionString);
    ASSERT_TRUE(program.start());
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return macRecords(*cluster, database) == 1; }, 90000))
        << program.output().toStdString();
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}

TEST(Program, AnUnreachableServerIsReportedAndTheAppKeepsRunning)
{
    QTemporaryDir nowhere;
    Program program(QStringLiteral("host=%1 port=1 dbname=corvane user=corvane connect_timeout=2").arg(nowhere.path()));
    ASSERT_TRUE(program.start());
    EXPECT_TRUE(ZEBTestSupport::waitUntil(
        [&] { return program.output().contains(QLatin1String("the record store could not be reached")); }, 90000))
        << program.output().toStdString();
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.terminate(), 0) << program.output().toStdString();
}
