#pragma once

#include <QProcess>
#include <QString>

#include <vector>

// Another program that takes a lock of a settings file and never lets go,
// run as a process of its own (the system's flock(1)) so that the kernel
// and QSettings see a stranger. Its kinds are what a user's machine may
// hold: the companion lock (<file>.flock) exclusive or shared; QSettings'
// own lock file (<file>.lock) held by a writer outside the companion lock
// (another program's QSettings, an older build) in the middle of its write;
// or that lock file left by a writer that died, naming a process number
// that a running program has since been given, so that QSettings takes it
// for the living writer.
class ZEBTestLockHolder
{
public:
    enum class Kind { CompanionExclusive, CompanionShared, SettingsLockHeld, SettingsLockStale };
    static std::vector<Kind> allKinds();
    static const char *name(Kind kind);

    ZEBTestLockHolder(Kind kind, const QString &settingsPath);
    ~ZEBTestLockHolder();
    ZEBTestLockHolder(const ZEBTestLockHolder &) = delete;
    ZEBTestLockHolder &operator=(const ZEBTestLockHolder &) = delete;

    // Starts the holder; true once the lock is held (or left).
    bool start();
    // Kills the holder: a lock goes with it, a left lock file stays.
    bool end();
    QString lockPath() const { return m_lockPath; }

private:
    Kind m_kind;
    QString m_lockPath;
    QProcess m_process;
};
