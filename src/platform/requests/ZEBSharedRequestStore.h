#pragma once

#include "platform/error/ZEBResult.h"
#include "platform/sqlite/ZEBSQLiteError.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

struct sqlite3;

// The request lists that the app, the intents service and the share tool all
// write, one row per request and list in an SQLite file of the app-group
// folder. Every row carries a sequence number that grows with each change, so
// a reader that remembers the last one it saw reads only what changed since,
// whatever the lists' length. A change of one request never rewrites another:
// programs that save at the same time all keep their rows.
//
// The file is outside input like any other. One that is not a whole database
// of ours (another shape, a failed quick check, a damaged page met later, a
// -wal or -shm that is not a regular file) is set aside under a dated name
// beside it, never deleted, by the first program that meets it; a fresh file
// takes its place with the rows that could still be read from it.
class ZEBSharedRequestStore
{
public:
    // Long enough for a hundred programs saving at once on a busy disk, well
    // within the 25 s a caller on the session bus waits for its answer.
    static constexpr int kDefaultBusyWaitMs = 10000;
    static inline const QString fileName = QStringLiteral("Requests.sqlite");
    // The shape this build writes; a file marked higher was written by a newer
    // version, whose rows this one cannot be trusted to keep whole.
    static constexpr int kFileVersion = 1;

    struct Row
    {
        QString list;
        QString owner;  // the device a list belongs to, or empty
        QString record; // the request's record ID, case-folded
        QByteArray data; // null: the request left the list
        qint64 sequence = 0;
        bool removed() const { return data.isNull(); }
    };
    // A request put in a list (data) or taken out of it (null data).
    using Change = Row;

    // Busy: another program held the file's write lock past the bounded
    // wait; nothing was written and a later call may go through. Failed:
    // anything else. The reason names the file and what SQLite said.
    enum class Failure { Busy, Failed };
    using Result = ZEBResult<void, Failure>;

    // Which rows a removal takes: those of `lists` (every list when empty),
    // of `owner` when one is named, of `record` when one is named.
    struct Selection
    {
        QStringList lists;
        std::optional<QString> owner;
        std::optional<QString> record;
    };

    // A file set aside: where it lies now, the fresh file in its place, and why.
    struct SetAside
    {
        QString damagedFile;
        QString freshFile;
        QString reason;
    };

    // The file lives in `folder` (made 0700, the file 0600). Nothing is opened
    // until the first call.
    explicit ZEBSharedRequestStore(const QString &folder, int busyWaitMs = kDefaultBusyWaitMs);
    ~ZEBSharedRequestStore();
    ZEBSharedRequestStore(const ZEBSharedRequestStore &) = delete;
    ZEBSharedRequestStore &operator=(const ZEBSharedRequestStore &) = delete;

    QString filePath() const { return m_path; }

    // Every wait of the calls that follow (for SQLite's locks and for the
    // set-aside lock) ends by `deadline` as well as by the store's own bound,
    // so a caller with an answer to give waits once, however many calls it
    // makes; a deadline of forever leaves only the store's own bound.
    void setDeadline(QDeadlineTimer deadline) { m_callDeadline = deadline; }
    // Asked while waiting for a lock: true gives up at once (a quit).
    void setInterruption(std::function<bool()> interrupted) { m_interrupted = std::move(interrupted); }
    QString lastError() const { return m_lastError; }

    // Every request held (of `lists` only, when named), and the sequence read
    // up to. Each list comes newest first, as the lists keep new requests at
    // their front, except the lists named in `oldestFirst`, which keep them
    // at their end. A request keeps the place it was first put in.
    Result load(std::vector<Row> &rows, qint64 &sequence, const QStringList &lists = {},
                 const QStringList &oldestFirst = {});
    // The changes after `sequence`, oldest first (removals included); moves
    // `sequence` on to the last one.
    Result readAfter(qint64 &sequence, std::vector<Row> &rows);
    // In one transaction: hands the changes other programs made after
    // `sequence` to `seen`, then writes `changes`. Busy when the write lock
    // could not be had within the bounded wait; then nothing is written.
    Result write(qint64 &sequence, const std::vector<Change> &changes,
                  const std::function<void(std::vector<Row> &&)> &seen = {});
    // Takes every request out of every list.
    Result removeAll(qint64 &sequence);
    // Takes the selected requests out of their lists, in one transaction.
    Result remove(qint64 &sequence, const Selection &which);
    // Runs once per file, whichever program comes first: the rows `rows`
    // gives are written together with the mark that they were. `imported`
    // says whether this call did it.
    Result importOnce(const std::function<std::vector<Change>()> &rows, bool *imported = nullptr);
    // Whether the import ran on this file (a later start finishes what a
    // program killed after it left behind).
    Result wasImported(bool &imported);

    // True once after the file this store read from was set aside (here or
    // by another program) and a fresh one took its place: what the caller
    // holds from the old one is in the new one only if it writes it again.
    // The call that noticed it started over from sequence 0.
    bool takeReplaced() { return std::exchange(m_replaced, false); }
    // A set-aside no program has told its user of yet; taking it tells it,
    // so it is told once whichever program comes first.
    std::optional<SetAside> takeUntoldSetAside();
    // The same without telling it: for a program that names it in its answer
    // but leaves the telling to the app's window.
    std::optional<SetAside> peekUntoldSetAside();

private:
    using Operation = std::function<ZEBSQLiteError()>;
    Result run(qint64 *sequence, const Operation &operation);
    Result open();
    void close();
    Result failure(const ZEBSQLiteError &error);
    Result failed(const QString &reason);
    // Why the open file is no whole file of ours; empty when it is.
    QString damageOf(sqlite3 *db, bool *madeTables);
    // Sets the file aside (unless another program already did) and starts
    // a fresh one with what can still be read.
    Result setAside(const QString &reason);
    ZEBSQLiteError changesAfter(qint64 &sequence, std::vector<Row> &rows);
    ZEBSQLiteError apply(const std::vector<Change> &changes);
    bool stillTheOpenedFile() const;
    // Where SQLite is to open the file: the file itself, or the regular file
    // of the user's own a link in its place leads to. Empty when what lies
    // there is to be set aside first (`why` says what it is).
    QString placeOfFile(QString &why) const;
    bool keepWaiting(int count);
    static int busyHandler(void *store, int count);

    QString m_folder;
    QString m_path;
    // The file SQLite opens: m_path, or where a link there leads.
    QString m_dbPath;
    int m_busyWaitMs;
    QDeadlineTimer m_callDeadline{QDeadlineTimer::Forever};
    QDeadlineTimer m_deadline;
    std::function<bool()> m_interrupted;
    sqlite3 *m_db = nullptr;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    QString m_lastError;
    bool m_replaced = false;
    bool m_replacedNow = false;
};
