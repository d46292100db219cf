/*
 * Runs a shell script in a child process that takes or leaves one of four locks beside a settings
 * file, and reports success once the script has printed "held". The kind chosen at construction
 * fixes the path, and start() turns it into a script. The child then waits in cat on its standard
 * input, so the lock lasts until end() or the destructor kills it.
 */
#include "ZEBTestLockHolder.h"

#include <QDir>
#include <QFileInfo>

std::vector<ZEBTestLockHolder::Kind> ZEBTestLockHolder::allKinds()
{
    return {Kind::CompanionExclusive, Kind::CompanionShared, Kind::SettingsLockHeld, Kind::SettingsLockStale};
}

const char *ZEBTestLockHolder::name(Kind kind)
{
    switch (kind) {
    case Kind::CompanionExclusive:
        return "the companion lock, exclusive";
    case Kind::CompanionShared:
        return "the companion lock, shared";
    case Kind::SettingsLockHeld:
        return "QSettings' lock file, held by a writer outside the companion lock";
    case Kind::SettingsLockStale:
        return "QSettings' lock file, left by a writer that died";
    }
    return "";
}

ZEBTestLockHolder::ZEBTestLockHolder(Kind kind, const QString &settingsPath)
    : m_kind(kind),
      m_lockPath(settingsPath
                 + (kind == Kind::CompanionExclusive || kind == Kind::CompanionShared ? QStringLiteral(".flock")
                                                                                      : QStringLiteral(".lock")))
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ZEBTestLockHolder::~ZEBTestLockHolder()
{
    end();
}

bool ZEBTestLockHolder::start()
{
    // The shell redirection and flock create a missing lock file but not a missing folder.
    QDir().mkpath(QFileInfo(m_lockPath).absolutePath());
    // QLockFile's own form: the writer's number, its program, its host.
    const QString nameTheHolder = QStringLiteral("printf '%s\\n%s\\n%s\\n' $$ \"$1\" \"$(hostname)\" > \"$0\"; ");
    QString script;
    switch (m_kind) {
    case Kind::CompanionExclusive:
        // With exec, flock replaces the shell, so kill() hits the lock's holder itself. With -o
        // the inner command doesn't inherit the locked descriptor, so a surviving cat can't keep
        // the lock.
        script = QStringLiteral("exec flock -o -x \"$0\" -c 'echo held; exec cat'");
        break;
    case Kind::CompanionShared:
        script = QStringLiteral("exec flock -o -s \"$0\" -c 'echo held; exec cat'");
        break;
    case Kind::SettingsLockHeld:
        script = nameTheHolder + QStringLiteral("exec flock -o -x \"$0\" -c 'echo held; exec cat'");
        break;
    case Kind::SettingsLockStale:
        // The number is the process's own, which goes on as cat: to
        // QSettings a living "cat" wrote the lock, and nobody holds it.
        script = nameTheHolder + QStringLiteral("echo held; exec cat");
        break;
    }
    // Passed as $1 and written to the lock file, it must match the program running under that
    // process number after exec.
    const QString program = m_kind == Kind::SettingsLockStale ? QStringLiteral("cat") : QStringLiteral("flock");
    m_process.start(QStringLiteral("sh"), {QStringLiteral("-c"), script, m_lockPath, program});
    if (!m_process.waitForStarted(30000))
        return false;
    // Other output, such as merged error messages, is skipped. Each wait for more gets a fresh 30
    // seconds, and a child that exits early ends it with false.
    for (;;) {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(30000))
                return false;
        }
        if (m_process.readLine().trimmed() == "held")
            return true;
    }
}

bool ZEBTestLockHolder::end()
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    m_process.kill();
    return m_process.waitForFinished(15000);
}
