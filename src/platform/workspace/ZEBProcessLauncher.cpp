#include "platform/workspace/ZEBProcessLauncher.h"

#include <QCoreApplication>
#include <QProcess>

#include <atomic>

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

    void run(const QStringList &argv, std::function<void(bool)> completion) override
    {
        auto *process = new QProcess(QCoreApplication::instance());
        auto finish = [process, completion = std::move(completion)](bool succeeded) mutable {
            if (!completion)
                return;
            auto done = std::move(completion);
            completion = nullptr;
            process->deleteLater();
            done(succeeded);
        };
        auto shared = std::make_shared<decltype(finish)>(std::move(finish));
        QObject::connect(process, &QProcess::finished, process, [process, shared](int code, QProcess::ExitStatus status) {
            Q_UNUSED(process);
            (*shared)(status == QProcess::NormalExit && code == 0);
        });
        QObject::connect(process, &QProcess::errorOccurred, process, [shared](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                (*shared)(false);
        });
        if (argv.isEmpty() || argv.first().isEmpty()) {
            (*shared)(false);
            return;
        }
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(argv.first(), argv.mid(1));
        process->closeWriteChannel(); // a script that reads input sees its end, never our terminal
    }
};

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
