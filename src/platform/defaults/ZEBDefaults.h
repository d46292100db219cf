#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class QSettings;

// User defaults over QSettings (INI). The standard store lives at
// $XDG_CONFIG_HOME/Corvane/Corvane.conf, an app-group suite at
// $XDG_CONFIG_HOME/<suite>/Group.conf in a 0700 folder. Writes reach the file
// on synchronize(), which runs by itself on the next turn of the main loop and
// when the process ends. Values read back from the file come as INI gives
// them (numbers and bools as text); the typed reads convert. Values registered with
// registerDefaults() live in memory only and are never written. Several
// processes may share a suite: writes go through QSettings' locked merge, one
// writer at a time (ZEBDefaultsWriteLock), so two processes writing different
// keys lose neither.
//
// Reads always come from the copy held here, and synchronize() never waits
// on another process: while another process holds the lock, the values stay
// here and the write is tried again on a timer, so a lock holder delays the
// write, never the thread that asked for it. Only a program's end
// (synchronizeAllBeforeQuit) and a program whose whole job is a write
// (synchronizeWithin) wait, and only as long as they say.
class ZEBDefaults : public QObject
{
    Q_OBJECT
public:
    static ZEBDefaults &standard();
    // One instance per suite name in a process; nullptr for an empty name.
    static ZEBDefaults *suite(const QString &suiteName);
    // Drops the process's instances so the next call re-reads the files (tests).
    static void resetForTesting();

    QString filePath() const;

    void registerDefaults(const QVariantMap &values);
    QVariantMap registeredDefaults() const;

    // The stored value, else the registered one, else an invalid QVariant.
    QVariant object(const QString &key) const;
    bool contains(const QString &key) const; // stored or registered
    bool isStored(const QString &key) const;

    QString string(const QString &key) const;          // "" when absent or not text
    bool boolValue(const QString &key) const;         // false when absent
    qint64 integer(const QString &key) const;         // 0 when absent
    double doubleValue(const QString &key) const;     // 0 when absent
    QByteArray data(const QString &key) const;        // empty when absent
    QDateTime date(const QString &key) const;         // null when absent
    QStringList stringArray(const QString &key) const;
    QVariantList array(const QString &key) const;
    QVariantMap dictionary(const QString &key) const;

    void setObject(const QString &key, const QVariant &value); // invalid value removes
    void setString(const QString &key, const QString &value) { setObject(key, value); }
    void setBool(const QString &key, bool value) { setObject(key, value); }
    void setInteger(const QString &key, qint64 value) { setObject(key, value); }
    void setDouble(const QString &key, double value) { setObject(key, value); }
    void setData(const QString &key, const QByteArray &value) { setObject(key, value); }
    void setDate(const QString &key, const QDateTime &value) { setObject(key, value); }
    void removeObject(const QString &key);

    // Writes pending changes and reads what other processes wrote; emits
    // valueChanged for keys that another process changed. False when nothing
    // could be written now: the values stay here, and while another process
    // holds the lock they are tried again later by themselves.
    bool synchronize();
    // The same, waiting at most timeoutMs for another process's lock; what
    // is still unwritten then is named in the log.
    bool synchronizeWithin(int timeoutMs);
    // A program's end: writes what every instance holds, waiting for other
    // processes' locks at most kQuitBudgetMs in all however often it is
    // called, and names in the log the keys it could not write.
    static constexpr int kQuitBudgetMs = 2000;
    static void synchronizeAllBeforeQuit();

signals:
    // Emitted on the main thread for every key whose effective value changed,
    // by this process or (after synchronize or a file change) by another.
    void valueChanged(const QString &key);

private:
    explicit ZEBDefaults(const QString &path);
    enum class Attempt { Done, Busy, Failed };
    Attempt synchronizeOnce(int waitMs, QString *problem);
    void scheduleSynchronize();
    void scheduleRetry();
    void announce(const QStringList &keys);
    ~ZEBDefaults() override;
    struct Private;
    std::unique_ptr<Private> d;
};
