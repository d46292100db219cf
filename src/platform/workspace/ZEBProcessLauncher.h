#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Starts programs from argument lists; never through a shell, so no link, path
// or name handed over can change what runs. Tests install a fake.
class ZEBProcessLauncher
{
public:
    virtual ~ZEBProcessLauncher() = default;

    // Starts argv[0] with the other elements as its arguments and lets it run
    // on its own. False when it could not be started.
    virtual bool startDetached(const QStringList &argv, const QString &workingDirectory = {}) = 0;
    // Runs argv to its end in a process group of its own; the completion
    // (main thread) learns whether it exited normally with status 0. Still
    // running after timeLimitSeconds (on the dispatch clock; no limit when
    // not positive), the whole group is ended and the run counts as failed.
    virtual void run(const QStringList &argv, double timeLimitSeconds, std::function<void(bool succeeded)> completion) = 0;

    static ZEBProcessLauncher &shared();
    // The caller keeps ownership; nullptr restores the real launcher.
    static void setShared(ZEBProcessLauncher *launcher);
};
