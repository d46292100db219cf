#pragma once

#include "ZEBTestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <sys/prctl.h>

#include <csignal>
#include <memory>

// An X server of the test's own on a display it finds free, with a window
// manager, and a case of the running test program started on it in a
// process of its own. The only way a test starts Xvfb or openbox.
class ZEBTestDesktop
{
public:
    ~ZEBTestDesktop() { stop(); }

    // False with the reason in `error` when no display came up with its
    // manager in charge. Other programs on the machine start and end X
    // servers too, and a loaded machine is slow: a server or manager that
    // ends, or a display that turns out to be another server's, is tried
    // again on a fresh display; `error` says what happened on each try,
    // with the programs' own output.
    bool start(QString *error)
    {
        for (const char *tool : {"Xvfb", "openbox", "xprop"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                *error = QStringLiteral("%1 is not installed (scripts/install-deps installs it)").arg(QLatin1String(tool));
                return false;
            }
        }
        QString failures;
        for (int attempt = 1; attempt <= kAttempts; ++attempt) {
            const QString failure = tryOnce();
            if (failure.isEmpty())
                return true;
            failures += QStringLiteral("try %1: %2\n").arg(attempt).arg(failure);
            stop();
        }
        *error = failures;
        return false;
    }

    QString display() const { return m_display; }

    // What a program started on the display is given: the display, the X
    // platform plugin and no Wayland.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return environment;
    }

    // What a case of this test program printed on the display, started with
    // `childVariable` set (the case runs only then; none when empty), and how
    // it ended.
    struct Child
    {
        bool ended = false;
        QProcess::ExitStatus exitStatus = QProcess::CrashExit;
        int exitCode = -1;
        QByteArray output;
        bool passed() const
        {
            return ended && exitStatus == QProcess::NormalExit && exitCode == 0
                   && output.contains("[  PASSED  ] 1 test");
        }
    };
    Child runCase(const QString &testName, const QString &childVariable, int timeoutMs)
    {
        QProcess app;
        QProcessEnvironment environment = this->environment();
        if (!childVariable.isEmpty())
            environment.insert(childVariable, QStringLiteral("1"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        app.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=") + testName, QStringLiteral("--gtest_also_run_disabled_tests")});
        Child child;
        if (!app.waitForStarted(kStartMs))
            return child;
        child.ended = ZEBTestSupport::waitUntil([&] {
            child.output += app.readAll();
            return app.state() == QProcess::NotRunning;
        }, timeoutMs);
        child.output += app.readAll();
        if (!child.ended) {
            app.kill();
            app.waitForFinished();
            return child;
        }
        child.exitStatus = app.exitStatus();
        child.exitCode = app.exitCode();
        return child;
    }

private:
    static constexpr int kAttempts = 3;
    static constexpr int kStartMs = 30000;
    // Generous: a loaded 2-core machine runs the server and manager slowly,
    // and each wait ends early once the program it waits on has ended.
    static constexpr int kReadyMs = 90000;

    static std::unique_ptr<QProcess> ownProcess()
    {
        auto process = std::make_unique<QProcess>();
        // Ends with the test program, even when that is killed.
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        return process;
    }

    static QString ending(QProcess &process)
    {
        if (process.error() == QProcess::FailedToStart)
            return QStringLiteral("could not be started (%1)").arg(process.errorString());
        if (process.exitStatus() == QProcess::CrashExit)
            return QStringLiteral("was ended by a signal");
        return QStringLiteral("exited with status %1").arg(process.exitCode());
    }

    static QString tail(const QByteArray &output)
    {
        const QString text = QString::fromLocal8Bit(output).trimmed();
        return text.isEmpty() ? QStringLiteral("(no output)") : text.right(4000);
    }

    // Whose openbox holds the display's root, as openbox writes it there:
    // 0 while none does.
    qint64 managerOnTheDisplay() const
    {
        QProcess probe;
        probe.setProcessEnvironment(environment());
        probe.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_OPENBOX_PID"),
                                              QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        if (!probe.waitForFinished(kStartMs)) {
            probe.kill();
            probe.waitForFinished();
            return 0;
        }
        // "_OPENBOX_PID(CARDINAL) = 1234" and "...(WINDOW): window id # 0x...":
        // the pid is written first and the check window last, once it is in charge.
        const QString output = QString::fromLatin1(probe.readAllStandardOutput());
        if (!output.contains(QLatin1String("window id")))
            return 0;
        for (const QString &line : output.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("_OPENBOX_PID")) && line.contains(QLatin1Char('=')))
                return line.section(QLatin1Char('='), 1).trimmed().toLongLong();
        }
        return -1;
    }

    // Empty when the display is up with our manager in charge; otherwise what happened.
    QString tryOnce()
    {
        // The server picks a free display and names it on its standard output.
        // Without -noreset it resets whenever its last set-up client leaves,
        // and a reset drops every connection still in its handshake: a probe
        // leaving just as a slow openbox connects ends openbox with "Failed
        // to open the display".
        m_server = ownProcess();
        m_server->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                                                 QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                                 QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray announced;
        QByteArray serverOutput;
        const auto serverEnded = [&] {
            serverOutput += m_server->readAllStandardError();
            return m_server->state() == QProcess::NotRunning;
        };
        ZEBTestSupport::waitUntil([&] {
            announced += m_server->readAllStandardOutput();
            return announced.contains('\n') || serverEnded();
        }, kReadyMs);
        bool numeric = false;
        const int number = announced.trimmed().toInt(&numeric);
        if (!announced.contains('\n') || !numeric) {
            if (serverEnded())
                return QStringLiteral("Xvfb %1 before it named a display: %2").arg(ending(*m_server), tail(serverOutput));
            return QStringLiteral("Xvfb named no display within %1 s: %2").arg(kReadyMs / 1000).arg(tail(serverOutput));
        }
        m_display = QStringLiteral(":%1").arg(number);

        // A window manager, so that windows are placed, framed and given the
        // focus as on a desktop.
        m_manager = ownProcess();
        m_manager->setProcessEnvironment(environment());
        m_manager->setProcessChannelMode(QProcess::MergedChannels);
        m_manager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QByteArray managerOutput;
        qint64 holder = 0;
        ZEBTestSupport::waitUntil([&] {
            managerOutput += m_manager->readAll();
            if (m_manager->state() == QProcess::NotRunning || serverEnded())
                return true;
            holder = managerOnTheDisplay();
            return holder != 0;
        }, kReadyMs);
        managerOutput += m_manager->readAll();
        if (serverEnded()) {
            return QStringLiteral("Xvfb on %1 %2 while openbox started: %3\nopenbox said: %4")
                .arg(m_display, ending(*m_server), tail(serverOutput), tail(managerOutput));
        }
        if (m_manager->state() == QProcess::NotRunning)
            return QStringLiteral("openbox on %1 %2: %3").arg(m_display, ending(*m_manager), tail(managerOutput));
        if (holder == 0) {
            return QStringLiteral("openbox did not take charge of %1 within %2 s: %3")
                .arg(m_display)
                .arg(kReadyMs / 1000)
                .arg(tail(managerOutput));
        }
        if (holder != m_manager->processId()) {
            return QStringLiteral("%1 is another server's: its manager is process %2, not ours (%3)")
                .arg(m_display)
                .arg(holder)
                .arg(m_manager->processId());
        }
        return QString();
    }

    void stop()
    {
        for (std::unique_ptr<QProcess> *process : {&m_manager, &m_server}) {
            if (*process && (*process)->state() != QProcess::NotRunning) {
                (*process)->terminate();
                if (!(*process)->waitForFinished(5000))
                    (*process)->kill();
                (*process)->waitForFinished();
            }
            process->reset();
        }
    }

    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_manager;
    QString m_display;
};
