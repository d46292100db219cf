#include "platform/defaults/ZEBDefaults.h"
#include "platform/defaults/ZEBDefaultsWriteLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QSocketNotifier>

#include <cstdio>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int g_quitPipe[2] = {-1, -1};

// A program as the app is: it saves a setting from its main loop and ends on
// SIGTERM through that loop (a self-pipe), so a main thread stuck anywhere
// never ends. Says "serving" once the loop runs.
int serve(QCoreApplication &app, ZEBDefaults &defaults)
{
    if (::pipe2(g_quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 7;
    QSocketNotifier notifier(g_quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = [](int) { [[maybe_unused]] const ssize_t n = ::write(g_quitPipe[1], "q", 1); };
    ::sigaction(SIGTERM, &action, nullptr);
    defaults.setString(QStringLiteral("served"), QStringLiteral("yes"));
    QMetaObject::invokeMethod(&app, [] {
        std::puts("serving");
        std::fflush(stdout);
    }, Qt::QueuedConnection);
    return app.exec();
}

// A writer caught in the middle of its write: it holds the write lock and
// has made QSettings' lock file, empty (as a writer killed between making it
// and filling it leaves it) or filled. It says "holding" and waits to be
// killed.
int hold(const QString &path, const QString &how)
{
    ZEBDefaultsWriteLock lock(path);
    if (!lock.acquireWithin(10000))
        return 5;
    const QString lockPath = ZEBDefaultsWriteLock::settingsLockPath(path);
    QLockFile filled(lockPath);
    if (how == QLatin1String("filled")) {
        if (!filled.tryLock(0))
            return 6;
    } else {
        const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return 6;
    }
    std::puts("holding");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

} // namespace

// Usage: writer <suite> <key prefix> <count>
// Writes <prefix>0 .. <prefix><count-1>, synchronising after each write so
// that its writes interleave with another writer's; says "writing" first.
// A program whose whole job is the write, it waits for the lock.
// Usage: writer --hold <suite> empty|filled
// Usage: writer --serve <suite>
// Usage: writer --quit <suite> <key prefix> <count>
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--serve")) {
        ZEBDefaults *defaults = ZEBDefaults::suite(args[2]);
        return defaults ? serve(app, *defaults) : 3;
    }
    if (args.size() == 4 && args[1] == QLatin1String("--hold")) {
        ZEBDefaults *defaults = ZEBDefaults::suite(args[2]);
        return defaults ? hold(defaults->filePath(), args[3]) : 3;
    }
    if (args.size() == 5 && args[1] == QLatin1String("--quit")) {
        // Sets the keys and ends at once: what its end cannot write is kept.
        ZEBDefaults *defaults = ZEBDefaults::suite(args[2]);
        if (!defaults)
            return 3;
        for (int i = 0; i < args[4].toInt(); ++i)
            defaults->setInteger(args[3] + QString::number(i), i);
        return 0;
    }
    if (args.size() != 4)
        return 2;
    ZEBDefaults *defaults = ZEBDefaults::suite(args[1]);
    if (!defaults)
        return 3;
    std::puts("writing");
    std::fflush(stdout);
    const int count = args[3].toInt();
    for (int i = 0; i < count; ++i) {
        defaults->setInteger(args[2] + QString::number(i), i);
        if (!defaults->synchronizeWithin(60000))
            return 4;
    }
    return 0;
}
