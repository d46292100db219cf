#pragma once

#include "ZEBTestProbeClient.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/resource.h>

// The program with a home of its own, offscreen, started as a user would.
// The update feed points at nothing unless a test names one.
class Program
{
public:
    Program()
    {
        const QString root = m_home.path();
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.remove(QStringLiteral("LD_PRELOAD"));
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
        setStandardDefault(QStringLiteral("zeb_updateFeedBaseURL"), QStringLiteral("http://127.0.0.1:9/feed"));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString home() const { return m_home.path(); }
    QProcessEnvironment environment() const { return m_environment; }

    void setStandardDefault(const QString &key, const QVariant &value)
    {
        QSettings standard(home() + QStringLiteral("/config/Corvane/Corvane.conf"), QSettings::IniFormat);
        standard.setValue(key, value);
        standard.sync();
    }
    // The record store a user names in the app-group settings.
    void useRecordStore(const QString &connectionString)
    {
        QSettings group(home() + QStringLiteral("/config/" CORVANE_GROUP_FOLDER "/Group.conf"), QSettings::IniFormat);
        group.setValue(QStringLiteral("CloudStoreBackend"), QStringLiteral("postgresql"));
        group.setValue(QStringLiteral("CloudStoreConnectionString"), connectionString);
        group.sync();
    }
    QString sqliteStorePath() const
    {
        return home() + QStringLiteral("/data/" CORVANE_GROUP_FOLDER "/CloudStore.sqlite");
    }
    void setEnvironmentValue(const QString &name, const QString &value) { m_environment.insert(name, value); }
    // The largest file the program may write from the next start on
    // (ulimit -f); 0 for none.
    void setFileSizeLimit(qint64 bytes) { m_fileSizeLimit = bytes; }
    // Another copy of the program to start (a bundle somewhere else).
    void setProgram(const QString &path) { m_program = path; }
    // Loads the probe into the program (only into this process, not into the
    // ones it or the tests start).
    ZEBTestProbeClient probe()
    {
        const QString socket = home() + QStringLiteral("/runtime/probe");
        m_probeEnvironment = true;
        return ZEBTestProbeClient(socket);
    }

    bool start(const QStringList &arguments = {})
    {
        QProcessEnvironment environment = m_environment;
        if (m_probeEnvironment) {
            environment.insert(QStringLiteral("LD_PRELOAD"), ZEBTestProbeClient::library());
            environment.insert(QStringLiteral("ZEB_TEST_PROBE_SOCKET"), home() + QStringLiteral("/runtime/probe"));
        }
        m_process.setProcessEnvironment(environment);
        if (const rlim_t limit = rlim_t(m_fileSizeLimit)) {
            m_process.setChildProcessModifier([limit] {
                const struct rlimit fileSize {limit, limit};
                ::setrlimit(RLIMIT_FSIZE, &fileSize);
            });
        } else {
            m_process.setChildProcessModifier({});
        }
        m_process.start(m_program, arguments);
        return m_process.waitForStarted(30000);
    }
    // Another program run in the same home (a second launch, gio); its exit
    // status, or -1 when it did not end in time.
    int run(const QString &program, const QStringList &arguments, QString *output = nullptr, int timeoutMs = 60000)
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
            return -1;
        }
        if (output)
            *output = QString::fromUtf8(process.readAll());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 processId() const { return m_process.processId(); }
    QString output()
    {
        m_output += QString::fromUtf8(m_process.readAll());
        return m_output;
    }
    // The exit status once the program ended by itself (-1 when it did not
    // end within the time).
    int waitForExit(int timeoutMs = 90000)
    {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
            return -1;
        output();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }
    // SIGTERM, without waiting for the program to end.
    void askToEnd() { m_process.terminate(); }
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
    QString m_program = QStringLiteral(CORVANE_PROGRAM);
    bool m_probeEnvironment = false;
    qint64 m_fileSizeLimit = 0;
};
