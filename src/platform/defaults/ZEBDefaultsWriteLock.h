#pragma once

#include "platform/error/ZEBResult.h"

#include <QString>

#include <vector>

// Serialises every writer of one settings file across the user's processes.
// The lock is an flock() on a companion file beside the settings file, which
// the kernel lets go of the moment its holder dies: a writer waits only on a
// writer that is alive. QSettings then takes its own lock file inside this
// one, so a lock file of QSettings found while holding it can only have been
// left by a writer that died, and is taken over at once instead of holding
// every writer until QSettings deems it stale (30 s).
//
// Readers take it shared: QSettings keeps what it read of a file with the
// file's size and time, and skips reading it again before a write when both
// are unchanged, so a read that overlapped a write (the size and time of one
// version, the text of another) would make its next write drop what the
// other writer added.
//
// Taking it never waits on another process unless the caller asks for a
// bounded wait: a program that serves the user tries, and when another
// process holds the lock (or a living writer outside this lock holds
// QSettings' own lock file, which QSettings would wait for), keeps its
// values and tries again later.
//
// Only a regular file is used as a lock, opened without blocking and without
// following links. The companion lock is the app's own file: a FIFO, a folder
// or a link in its place is set aside beside it under a dated name (never
// deleted) and a fresh lock takes its place; the program names it to the
// user. QSettings' lock file in such a state makes the write fail with its
// reason, and is left where it is.
class ZEBDefaultsWriteLock
{
public:
    explicit ZEBDefaultsWriteLock(const QString &settingsPath);
    ~ZEBDefaultsWriteLock();
    ZEBDefaultsWriteLock(const ZEBDefaultsWriteLock &) = delete;
    ZEBDefaultsWriteLock &operator=(const ZEBDefaultsWriteLock &) = delete;

    enum class Mode { Read, Write };
    enum class Refusal {
        Busy,   // another process holds it: try again later; the reason says who
        Failed, // it cannot be had at all; the reason says why
    };
    // Success: the file may be read (and, for Write, written) now.
    using Taken = ZEBResult<void, Refusal>;
    // One try, without waiting. A Write also clears what a dead writer left.
    Taken tryAcquire(Mode mode = Mode::Write);
    // Tries until held, failed, or timeoutMs passed (then Busy): for a
    // program whose whole job is a write, and for a program's last writes.
    Taken acquireWithin(int timeoutMs, Mode mode = Mode::Write);

    // Whether the settings file itself can be read without blocking (absent
    // or a regular file, links followed); otherwise why not.
    static bool canReadSettingsFile(const QString &settingsPath, QString *problem);

    static QString companionPath(const QString &settingsPath);

    // A lock that was set aside in this process and not yet taken: where it
    // was, where it lies now, and what it was.
    struct SetAside
    {
        QString path;
        QString setAsideAs;
        QString reason;
    };
    static std::vector<SetAside> takeSetAside();
    static QString settingsLockPath(const QString &settingsPath);

private:
    Taken takeOverAbandonedSettingsLock();
    void release();

    QString m_settingsPath;
    int m_fd = -1;
};
