#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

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
// (synchronizeWithin) wait, and only as long as they say. What a program's
// end still could not write is kept in a record beside the file
// (ZEBDefaultsUnwritten); the next program of the group to read the file
// takes the records into what it reads and writes them into the file as
// soon as it holds the lock, so a change made behind another program's lock
// outlives the quit.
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
    // Every stored key goes, those other programs wrote included (a reset).
    void removeEverything();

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
    // What is still unwritten then is kept in a record for the next start.
    static constexpr int kQuitBudgetMs = 2000;
    static void synchronizeAllBeforeQuit();

    // Whether everything set here is in the file or in a record for the
    // next start; otherwise why not.
    bool isKept(QString *problem = nullptr) const;
    // Keeps what is not in the file yet in this program's record now, so
    // that it outlives the program; false with the reason when it could not.
    bool keepUnwrittenForNextStart(QString *problem = nullptr);

    // What the user is told: an own file that was set aside, or changes
    // that could be kept neither in the file nor in a record.
    struct Notice
    {
        enum class Kind { SetAside, NotKept };
        Kind kind = Kind::SetAside;
        QString file;
        QString setAsideAs; // SetAside: the file's new name
        QString reason;
        QStringList keys; // NotKept: the settings that will be lost
    };
    static std::vector<Notice> takeNotices();
    // Runs on the main thread whenever a notice is waiting; set once by the
    // program that shows them.
    static void setNoticeHandler(std::function<void()> handler);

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
    void foldRecordsLocked();
    bool keepLocked(QString *problem);
    void noteKeepingFailedLocked(const QString &problem);
    ~ZEBDefaults() override;
    struct Private;
    std::unique_ptr<Private> d;
};
