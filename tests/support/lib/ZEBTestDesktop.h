#pragma once

#include "ZEBTestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <sys/prctl.h>

#include <csignal>

// An X server of the test's own on a display it finds free, with a window
// manager, and a case of the running test program started on it in a
// process of its own.
class ZEBTestDesktop
{
public:
    ~ZEBTestDesktop()
    {
        for (QProcess *process : {&m_windowManager, &m_server}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000))
                    process->kill();
                process->waitForFinished();
            }
        }
    }

    // False with the reason in `error` when the display or its manager is not up.
    bool start(QString *error)
    {
        m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_server.waitForStarted(10000)) {
            *error = QStringLiteral("Xvfb did not start");
            return false;
        }
        QByteArray number;
        ZEBTestSupport::waitUntil([&] {
            number += m_server.readAllStandardOutput();
            return number.contains('\n') || m_server.state() == QProcess::NotRunning;
        }, 30000);
        if (!number.contains('\n')) {
            *error = QStringLiteral("Xvfb named no display");
            return false;
        }
        m_display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        m_windowManager.setProcessEnvironment(environment);
        m_windowManager.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_windowManager.waitForStarted(10000)) {
            *error = QStringLiteral("openbox did not start (apt-get install openbox)");
            return false;
        }
        // The manager is in charge once it names its check window on the root.
        const bool managed = ZEBTestSupport::waitUntil([&] {
            QProcess probe;
            probe.setProcessEnvironment(environment);
            probe.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            probe.waitForFinished(5000);
            return probe.readAllStandardOutput().contains("window id");
        }, 30000);
        if (!managed) {
            *error = QStringLiteral("openbox did not take charge of the display");
            return false;
        }
        return true;
    }

    QString display() const { return m_display; }

    // What a case of this test program printed on the display, started with
    // `childVariable` set (the case runs only then), and how it ended.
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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(childVariable, QStringLiteral("1"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        app.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=") + testName, QStringLiteral("--gtest_also_run_disabled_tests")});
        Child child;
        if (!app.waitForStarted(10000))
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
    QProcess m_server;
    QProcess m_windowManager;
    QString m_display;
};
