/*
 * Starts programs through QProcess, either detached or supervised with a time limit and a
 * completion. Callers go through shared(), which gives the installed launcher or else the built-in
 * one. A supervised run can end in several ways, and its handlers share one completion so that the
 * first outcome is the one reported.
 */
#include "platform/workspace/ZEBProcessLauncher.h"

#include "platform/dispatch/ZEBDispatch.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

Q_LOGGING_CATEGORY(lcLauncher, "corvane.workspace.launcher")

namespace {

class QtProcessLauncher final : public ZEBProcessLauncher
{
public:
    bool startDetached(const QStringList &argv, const QString &workingDirectory) override
    {
        if (argv.isEmpty() || argv.first().isEmpty())
            return false;
        return QProcess::startDetached(argv.first(), argv.mid(1), workingDirectory);
    }

    void run(const QStringList &argv, double timeLimitSeconds, std::function<void(bool)> completion) override
    {
        // One answer per run, whichever comes first: the end, a failed start or the limit.
        auto report = std::make_shared<std::function<void(bool)>>(std::move(completion));
        // Shared by all handlers of a run. The completion is moved out and cleared before it is
        // called, so a second outcome, even one arriving during that call, finds nothing left to
        // report.
        auto answer = [report](bool succeeded) {
            if (!*report)
                return;
            auto done = std::move(*report);
            *report = nullptr;
            done(succeeded);
        };
        if (argv.isEmpty() || argv.first().isEmpty()) {
            answer(false);
            return;
        }
        auto *process = new QProcess(QCoreApplication::instance());
        // The handlers are connected before start(), so a failure reported during that call is not
        // missed.
        QObject::connect(process, &QProcess::finished, process, [process, answer](int code, QProcess::ExitStatus status) {
            answer(status == QProcess::NormalExit && code == 0);
            process->deleteLater();
        });
        QObject::connect(process, &QProcess::errorOccurred, process, [process, answer](QProcess::ProcessError error) {
            // Other errors, such as a crash, are followed by finished, which reports them. A
            // failed start has no finished signal, so it is answered and cleaned up here.
            if (error != QProcess::FailedToStart)
                return;
            answer(false);
            process->deleteLater();
        });
        // Its own group, so that ending it also ends whatever it started.
        process->setChildProcessModifier([] { ::setpgid(0, 0); });
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(argv.first(), argv.mid(1));
        process->closeWriteChannel(); // a script that reads input sees its end, never our terminal
        if (timeLimitSeconds > 0) {
            ZEBDispatch::after(timeLimitSeconds, process, [process, answer, program = argv.first(), timeLimitSeconds] {
                qCWarning(lcLauncher) << program << "still runs after" << timeLimitSeconds << "s; ending it";
                const qint64 pid = process->processId();
                // processId() is 0 when nothing runs, and kill() with 0 would signal our own
                // process group.
                if (pid > 0)
                    ::kill(pid_t(-pid), SIGKILL);
                process->kill(); // in case it had not made its group yet
                // Reports failure at once; the finished signal that follows the kill finds the
                // completion gone and just deletes the process object.
                answer(false);
            });
        }
    }
};

// Null stands for the built-in launcher. The pointer is not owned, so an installed launcher must
// stay alive until it is replaced.
std::atomic<ZEBProcessLauncher *> g_installed{nullptr};

} // namespace

ZEBProcessLauncher &ZEBProcessLauncher::shared()
{
    static QtProcessLauncher real;
    ZEBProcessLauncher *installed = g_installed.load();
    return installed ? *installed : real;
}

void ZEBProcessLauncher::setShared(ZEBProcessLauncher *launcher)
{
    g_installed.store(launcher);
}
