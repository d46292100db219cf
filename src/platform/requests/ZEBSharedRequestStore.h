#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

struct sqlite3;

// The request lists that the app, the intents service and the share tool all
// write, one row per request and list in an SQLite file of the app-group
// folder. Every row carries a sequence number that grows with each change, so
// a reader that remembers the last one it saw reads only what changed since,
// whatever the lists' length. A change of one request never rewrites another:
// programs that save at the same time all keep their rows.
class ZEBSharedRequestStore
{
public:
    // Long enough for a hundred programs saving at once on a busy disk, well
    // within the 25 s a caller on the session bus waits for its answer.
    static constexpr int kDefaultBusyWaitMs = 10000;
    static inline const QString fileName = QStringLiteral("Requests.sqlite");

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

    enum class Outcome { Done, Busy, Failed };

    // The file lives in `folder` (made 0700, the file 0600). Nothing is opened
    // until the first call.
    explicit ZEBSharedRequestStore(const QString &folder, int busyWaitMs = kDefaultBusyWaitMs);
    ~ZEBSharedRequestStore();
    ZEBSharedRequestStore(const ZEBSharedRequestStore &) = delete;
    ZEBSharedRequestStore &operator=(const ZEBSharedRequestStore &) = delete;

    QString filePath() const { return m_path; }
    QString lastError() const { return m_lastError; }

    // Every request held (of `lists` only, when named), each list's newest
    // first, and the sequence read up to.
    Outcome load(std::vector<Row> &rows, qint64 &sequence, const QStringList &lists = {});
    // The changes after `sequence`, oldest first (removals included); moves
    // `sequence` on to the last one.
    Outcome readAfter(qint64 &sequence, std::vector<Row> &rows);
    // In one transaction: hands the changes other programs made after
    // `sequence` to `seen`, then writes `changes`. Busy when the write lock
    // could not be had within the bounded wait; then nothing is written.
    Outcome write(qint64 &sequence, const std::vector<Change> &changes,
                  const std::function<void(std::vector<Row> &&)> &seen = {});
    // Takes every request out of every list.
    Outcome removeAll(qint64 &sequence);
    // Runs once per file, whichever program comes first: the rows `rows`
    // gives are written together with the mark that they were. `imported`
    // says whether this call did it.
    Outcome importOnce(const std::function<std::vector<Change>()> &rows, bool *imported = nullptr);

private:
    Outcome open();
    Outcome failure(int code, const char *what);
    Outcome changesAfter(qint64 &sequence, std::vector<Row> &rows);
    Outcome apply(const std::vector<Change> &changes);
    void rollback();

    QString m_folder;
    QString m_path;
    int m_busyWaitMs;
    sqlite3 *m_db = nullptr;
    QString m_lastError;
};
