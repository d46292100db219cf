/*
 * Keeps records, subscriptions, key-value entries and pushes in one SQLite file, and tells running
 * listeners about new pushes. A caller opens the backend, puts writes between begin() and commit()
 * or rollback(), and can undo a single item inside them with the savepoint calls. Failures of SQL
 * leave as a thrown ZEBCloudBackendFailure, raised by the local Statement wrapper or by exec().
 * publishPush() adds a row to the pushes table; a listener, on its own thread and connection,
 * reads the rows above the last sequence it saw and hands them to its callback. Backend and
 * listener share the file and no connection.
 */
#include "platform/cloud/ZEBCloudSQLiteBackend.h"

#include "platform/cloud/ZEBCloudCodec.h"
#include "platform/cloud/ZEBCloudError.h"
#include "platform/files/ZEBScratchFolder.h"
#include "platform/sqlite/ZEBSQLiteStatement.h"
#include "platform/sqlite/ZEBSQLiteTransaction.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcCloudSQLite, "corvane.cloud.sqlite")

namespace {

// Pushes are hints for listeners that are running now; older rows only take space.
constexpr qint64 kPushRetentionMs = 10 * 60 * 1000;
// Least time between two clean-ups by one backend object. While pushes keep coming, a row can thus
// stay about eleven minutes; without new pushes it stays longer, since publishPush() does the
// deleting.
constexpr qint64 kPushCleanupIntervalMs = 60 * 1000;
constexpr double kBusyRetryAfterSeconds = 1.0;

// Turns an SQLite result code into the store's error, with what at the start of the message. Only
// the busy case passes on a time to wait.
ZEBError errorFor(int code, const QString &what)
{
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff is 5, SQLITE_BUSY. openConnection() turns extended codes on, so without the mask such a
    // code would end in the default case.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ZEBCloudErrors::make(ZEBCloudErrorZoneBusy, what + QStringLiteral(": the store is busy"), kBusyRetryAfterSeconds);
    case SQLITE_CANTOPEN:
        return ZEBCloudErrors::make(ZEBCloudErrorNetworkUnavailable, what + QStringLiteral(": cannot open the store"));
    case SQLITE_FULL:
        return ZEBCloudErrors::make(ZEBCloudErrorQuotaExceeded, what + QStringLiteral(": disk full"));
    case SQLITE_IOERR:
        return ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure, what + QStringLiteral(": I/O error"));
    default:
        return ZEBCloudErrors::make(ZEBCloudErrorInternal, what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errstr(code)));
    }
}

[[noreturn]] void fail(int code, const QString &what)
{
    throw ZEBCloudBackendFailure{errorFor(code, what)};
}

[[noreturn]] void fail(const ZEBSQLiteError &error)
{
    throw ZEBCloudBackendFailure{errorFor(error.code, error.message)};
}

// The shared statement, with every failure (of the prepare, a bind or a
// step) thrown at once as the store's error.
class Statement
{
public:
    // A failed prepare throws out of the constructor, so a Statement that exists has been
    // compiled.
    Statement(sqlite3 *db, const char *sql) : m_statement(db, sql) { check(); }

    // Returns *this so that binds can be chained. Bind indexes count from 1, the column indexes of
    // the readers below from 0.
    Statement &bind(int index, const QString &value)
    {
        m_statement.bind(index, value);
        check();
        return *this;
    }
    Statement &bind(int index, qint64 value)
    {
        m_statement.bind(index, value);
        check();
        return *this;
    }
    Statement &bindBlob(int index, const QByteArray &value)
    {
        m_statement.bindBlob(index, value);
        check();
        return *this;
    }

    // True while a row is available.
    bool step()
    {
        // The wrapped step() gives false at the end of the rows and on an error alike; check()
        // throws in the second case, so false from here means there are no more rows.
        const bool row = m_statement.step();
        check();
        return row;
    }
    // Steps to the end, which carries out a write; rows that come back are dropped.
    void run()
    {
        while (step()) {
        }
    }

    qint64 int64(int column) const { return m_statement.int64(column); }
    QString text(int column) const { return m_statement.text(column); }
    QByteArray blob(int column) const { return m_statement.blob(column); }
    int changes() const { return m_statement.changes(); }

private:
    void check() const
    {
        if (!m_statement.ok())
            fail(m_statement.error());
    }
    ZEBSQLiteStatement m_statement;
};

// readRecord() picks these columns by position. loadRecord() and queryPage() spell out the same
// list in their own SQL, so a change of order has to be made in all of them.
const char *const kRecordColumns = "seq, type, name, fields, created_ms, modified_ms, tag";

// Needs a statement that stands on a row, so call it only after step() returned true.
ZEBCloudStoredRecord readRecord(const Statement &statement)
{
    ZEBCloudStoredRecord row;
    row.sequence = statement.int64(0);
    row.recordType = statement.text(1);
    row.recordName = statement.text(2);
    row.fields = statement.blob(3);
    row.creationMs = statement.int64(4);
    row.modificationMs = statement.int64(5);
    row.changeTag = statement.text(6);
    return row;
}

// Runs at each open(). IF NOT EXISTS leaves an existing table as it is, so a column added here
// does not reach files created earlier. AUTOINCREMENT keeps a seq from being used again after a
// delete; queryPage() and the push listener rely on that when they ask for rows above a known seq.
const char *const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS records(
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    type TEXT NOT NULL,
    fields BLOB NOT NULL,
    created_ms INTEGER NOT NULL,
    modified_ms INTEGER NOT NULL,
    tag TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS records_by_type ON records(type, seq);
CREATE TABLE IF NOT EXISTS subscriptions(
    id TEXT PRIMARY KEY,
    record_type TEXT NOT NULL,
    predicate TEXT NOT NULL,
    options INTEGER NOT NULL,
    info BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS kv(
    key TEXT PRIMARY KEY,
    value BLOB,
    modified_ms INTEGER NOT NULL,
    origin TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS pushes(
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    created_ms INTEGER NOT NULL,
    envelope BLOB NOT NULL);
)sql";

// The store's folder is private (0700) and the file 0600; SQLite gives the WAL
// and shared-memory files the mode of the database file.
//
// An existing file is never opened here: closing any descriptor of it would
// drop every lock this process holds on it, the open connections' included.
// Another program closing the store last would then take the write-ahead log
// away from under those connections, and what they write afterwards would
// reach no one else.
void preparePrivateFile(const QString &path)
{
    // mkpath() makes only the parents; the store's own folder is left to ensurePrivateFolder().
    // For /a/b/store.db the first makes /a and the second takes care of /a/b.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(QFileInfo(folder).absolutePath()) || !ZEBScratchFolder::ensurePrivateFolder(folder))
        fail(SQLITE_CANTOPEN, QStringLiteral("prepare the store's folder"));
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL lets this succeed only when it creates the file. A symbolic link at the path gives
    // EEXIST too, and the lstat() check below turns it down.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Creating the file is enough, as SQLite takes an empty file for a new database.
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST)
        fail(SQLITE_CANTOPEN, QStringLiteral("create file"));
    // lstat() needs no descriptor, so the locks stay, and it does not follow a link.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        fail(SQLITE_CANTOPEN, QStringLiteral("not a regular file"));
    // The mask takes in the set-id and sticky bits, so 04600 is brought back to 0600 just as 0644
    // is.
    if ((st.st_mode & 07777) != 0600)
        ::chmod(native.constData(), 0600);
}

// Delivers the pushes written after its construction. The constructor notes the newest seq and
// starts run() on a thread; the destructor stops and joins it, so no callback runs once the
// listener is gone. m_lastSequence needs no lock, because the constructor sets it before the
// thread starts and only the thread uses it afterwards.
class SQLitePushListener final : public ZEBCloudPushListener
{
public:
    SQLitePushListener(QString path, int busyTimeoutMs, std::function<void(const QByteArray &)> deliver,
                       std::function<void()> channelRestored)
        : m_path(std::move(path)), m_busyTimeoutMs(busyTimeoutMs), m_deliver(std::move(deliver)),
          m_channelRestored(std::move(channelRestored))
    {
        // run() polls this descriptor so that the destructor can cut a wait short; the wait could
        // otherwise last a full second while no connection is open.
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // Pushes written before registration are not ours to deliver.
        try {
            // Serves only to read the starting position. run() opens a connection of its own, as
            // these are opened without SQLite's mutex and must not be used by two threads at once.
            sqlite3 *db = ZEBCloudSQLiteBackend::openConnection(m_path, m_busyTimeoutMs, false);
            m_lastSequence = latestSequence(db);
            sqlite3_close(db);
        } catch (const ZEBCloudBackendFailure &) {
            // Marks the position as unknown. run() then starts from the newest push at its first
            // successful open and reports a possible gap.
            m_lastSequence = -1;
        }
        m_thread = std::thread([this] { run(); });
    }

    ~SQLitePushListener() override
    {
        // Set before the wake-up, so that a thread roused by it finds the flag. run() does not
        // read the eventfd, which therefore stays readable and ends a poll() entered a moment
        // later as well.
        m_stop = true;
        const quint64 one = 1;
        [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
        // Waits for a callback that is under way. Destroying the listener from inside one of its
        // callbacks would make the thread wait for itself.
        m_thread.join();
        ::close(m_wake);
    }

private:
    static qint64 latestSequence(sqlite3 *db)
    {
        // MAX() of an empty table is NULL, which becomes 0. As seq starts at 1, the condition seq
        // > 0 then takes in the first push.
        Statement statement(db, "SELECT COALESCE(MAX(seq), 0) FROM pushes");
        return statement.step() ? statement.int64(0) : 0;
    }

    // Which file the path names now; zero when there is none.
    std::pair<dev_t, ino_t> fileIdentity() const
    {
        // Device and inode together name a file. While a connection holds the old file open its
        // inode stays in use, so a replacement under the same path shows up as a different pair.
        struct stat info {};
        if (::stat(QFile::encodeName(m_path).constData(), &info) != 0)
            return {};
        return {info.st_dev, info.st_ino};
    }

    // SQLite changes this value when another connection has committed, and not for commits of the
    // connection that asks. Values can be compared only within one connection.
    static qint64 dataVersion(sqlite3 *db)
    {
        Statement statement(db, "PRAGMA data_version");
        return statement.step() ? statement.int64(0) : 0;
    }

    // Each round makes sure the right file is open, reads new pushes if something was committed,
    // then waits. A ZEBCloudBackendFailure closes the connection and the next round opens another,
    // so the thread outlives an outage.
    void run()
    {
        // inotify only wakes us early; PRAGMA data_version decides whether
        // another connection committed. The time-out covers missed events.
        const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        // The folder is watched and not the file, so that writes to the WAL file and a newly
        // created store count as events. Without inotify the loop goes by its time-out alone.
        if (notify >= 0)
            ::inotify_add_watch(notify, QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(),
                                IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
        sqlite3 *db = nullptr;
        qint64 lastVersion = -1;
        int eagerChecks = 0;
        // Set when pushes may have gone by unseen: the file could not be read,
        // or it is not the file the listener had open any more.
        bool lost = m_lastSequence < 0;
        std::pair<dev_t, ino_t> openedFile{};
        while (!m_stop) {
            try {
                // With another file at the path, or none, the open connection reads data that new
                // writers do not touch.
                if (db && fileIdentity() != openedFile) {
                    sqlite3_close(db);
                    db = nullptr;
                    lost = true;
                    m_lastSequence = -1;
                }
                if (!db) {
                    // Creates the file if it is absent, but not the tables, which come from
                    // open(). Until they exist latestSequence() throws and the loop tries again.
                    db = ZEBCloudSQLiteBackend::openConnection(m_path, m_busyTimeoutMs, false);
                    openedFile = fileIdentity();
                    // After a failure on the same file, latest is normally no lower than
                    // m_lastSequence; the position then stays and pushes written during the gap
                    // are still read below.
                    const qint64 latest = latestSequence(db);
                    // A file started afresh numbers its pushes from the beginning again.
                    if (m_lastSequence < 0 || latest < m_lastSequence) {
                        // If the last seq seen was 40 and the newest is now 3, keeping 40 would
                        // hide pushes 4 to 40, so the position drops to 3 and the gap is reported.
                        // From -1 there is nothing to add, as lost is set already.
                        lost |= m_lastSequence >= 0;
                        m_lastSequence = latest;
                    }
                    // Makes this round read the table even if no further commit comes.
                    lastVersion = -1;
                    // exchange() clears the flag while reading it, so an outage is reported once.
                    // A listener that began with a known position reports nothing at its first
                    // open.
                    if (std::exchange(lost, false) && m_channelRestored)
                        m_channelRestored();
                }
                // Read before the rows: a push committed in between is delivered now, and the
                // extra look next round finds nothing above its seq. The other way round, that
                // push would wait for the next commit.
                const qint64 version = dataVersion(db);
                if (version != lastVersion) {
                    lastVersion = version;
                    Statement statement(db, "SELECT seq, envelope FROM pushes WHERE seq > ? ORDER BY seq");
                    statement.bind(1, m_lastSequence);
                    while (statement.step()) {
                        // Moved on before the delivery, so a failure at a later row does not
                        // deliver this one again.
                        m_lastSequence = statement.int64(0);
                        // Runs on this thread, so a slow callback holds up the pushes behind it.
                        m_deliver(statement.blob(1));
                    }
                }
            } catch (const ZEBCloudBackendFailure &failure) {
                // lost stays set until an open succeeds, so a lasting outage is not logged at each
                // try.
                if (!lost)
                    qCWarning(lcCloudSQLite) << "push listener:" << failure.error.description();
                // The statement was finalized when the exception left the try block;
                // sqlite3_close() would refuse a connection that still had one.
                if (db) {
                    sqlite3_close(db);
                    db = nullptr;
                }
                lost = true;
            }
            // A writer touches the WAL file before its commit becomes visible
            // (that last step only changes shared memory, which inotify does
            // not see), so after a file event look again a few times shortly.
            pollfd fds[2] = {{m_wake, POLLIN, 0}, {notify, POLLIN, 0}};
            ::poll(fds, notify >= 0 ? 2 : 1, !db ? 1000 : eagerChecks > 0 ? 2 : 250);
            // Counts down whatever ended the wait. A file event sets it to 25, which at 2 ms a
            // wait gives about 50 ms of close watching before the loop returns to 250 ms.
            if (eagerChecks > 0)
                --eagerChecks;
            if (notify >= 0 && (fds[1].revents & POLLIN)) {
                char buffer[4096];
                // Events left in the queue would end the next poll() at once. The descriptor does
                // not block, so read() fails when the queue is empty and the loop ends.
                while (::read(notify, buffer, sizeof buffer) > 0) {
                }
                eagerChecks = 25;
            }
        }
        if (db)
            sqlite3_close(db);
        if (notify >= 0)
            ::close(notify);
    }

    QString m_path;
    int m_busyTimeoutMs;
    std::function<void(const QByteArray &)> m_deliver;
    std::function<void()> m_channelRestored;
    // The seq of the last push delivered or skipped; -1 while the position is unknown.
    qint64 m_lastSequence = 0;
    int m_wake = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

// Only keeps the settings; the file is not touched before open() or a listener needs it.
ZEBCloudSQLiteBackend::ZEBCloudSQLiteBackend(QString path, int busyTimeoutMs)
    : m_path(std::move(path)), m_busyTimeoutMs(busyTimeoutMs)
{
}

ZEBCloudSQLiteBackend::~ZEBCloudSQLiteBackend()
{
    close();
}

// The caller owns the handle, must close it, and may use it from one thread at a time. A read-only
// open skips the preparation of folder and file, and fails if there is no file.
sqlite3 *ZEBCloudSQLiteBackend::openConnection(const QString &path, int busyTimeoutMs, bool readOnly)
{
    if (!readOnly)
        preparePrivateFile(path);
    sqlite3 *db = nullptr;
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX
                    | SQLITE_OPEN_NOFOLLOW;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually gives out a handle even when the open fails, and it has to be freed; null
        // is accepted too.
        sqlite3_close(db);
        fail(rc, QStringLiteral("open"));
    }
    // How long SQLite keeps trying a lock held elsewhere before it reports SQLITE_BUSY.
    sqlite3_busy_timeout(db, busyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    return db;
}

// Returns at once when a connection is there, so repeated calls cost nothing.
void ZEBCloudSQLiteBackend::open()
{
    if (m_db)
        return;
    m_db = openConnection(m_path, m_busyTimeoutMs, false);
    try {
        // WAL lets readers go on while another process writes. SQLite cannot change to it inside a
        // transaction, so it comes first.
        exec("PRAGMA journal_mode=WAL");
        // In WAL mode NORMAL does without a sync at each commit: a power cut may lose the latest
        // commits but leaves the database consistent. The setting belongs to the connection and is
        // repeated at each open.
        exec("PRAGMA synchronous=NORMAL");
        exec(kSchema);
    } catch (...) {
        // m_db is set by now; left so, isOpen() would be true and the next open() would return
        // without creating the tables.
        close();
        throw;
    }
}

void ZEBCloudSQLiteBackend::close()
{
    // The guard works on m_db, so it has to roll back before the connection closes.
    m_transaction.reset();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void ZEBCloudSQLiteBackend::exec(const char *sql)
{
    if (const ZEBSQLiteError error = ZEBSQLite::exec(m_db, sql, QStringLiteral("exec")))
        fail(error);
}

void ZEBCloudSQLiteBackend::begin()
{
    // Rolls back a transaction left from an earlier begin(), as SQLite does not nest BEGIN.
    m_transaction.reset();
    m_transaction.emplace(m_db, ZEBSQLiteTransaction::Kind::Write);
    if (!m_transaction->ok()) {
        // Copied out, because reset() destroys the guard that holds it.
        const ZEBSQLiteError error = m_transaction->error();
        m_transaction.reset();
        fail(error);
    }
}

void ZEBCloudSQLiteBackend::commit()
{
    // Without this, a commit() after a rollback() or close() would look like a success with
    // nothing stored.
    if (!m_transaction)
        fail(ZEBSQLiteError{SQLITE_MISUSE, QStringLiteral("commit: no transaction")});
    const bool committed = m_transaction->commit();
    const ZEBSQLiteError error = m_transaction->error();
    // Committed, the guard has nothing left to undo; failed, it rolls back.
    m_transaction.reset();
    if (!committed)
        fail(error);
}

void ZEBCloudSQLiteBackend::rollback() noexcept
{
    m_transaction.reset();
}

// Lets one item be undone without losing those before it. Call it inside begin() and commit():
// outside a transaction SQLite would start one here and commit it at the RELEASE.
void ZEBCloudSQLiteBackend::savepoint()
{
    exec("SAVEPOINT item");
}

void ZEBCloudSQLiteBackend::releaseSavepoint()
{
    exec("RELEASE item");
}

void ZEBCloudSQLiteBackend::rollbackToSavepoint()
{
    // ROLLBACK TO undoes the changes but leaves the savepoint in place; RELEASE then removes it,
    // so savepoints do not pile up from item to item.
    exec("ROLLBACK TO item");
    exec("RELEASE item");
}

qint64 ZEBCloudSQLiteBackend::nowMs()
{
    // The file is the server here: its clock is this machine's real clock.
    return QDateTime::currentMSecsSinceEpoch();
}

// An unknown name gives nullopt, an SQLite error throws. The flag makes no difference in this
// backend.
std::optional<ZEBCloudStoredRecord> ZEBCloudSQLiteBackend::loadRecord(const QString &recordName, bool)
{
    Statement statement(m_db, "SELECT seq, type, name, fields, created_ms, modified_ms, tag FROM records WHERE name = ?");
    statement.bind(1, recordName);
    if (!statement.step())
        return std::nullopt;
    return readRecord(statement);
}

// Rows come in no promised order and unknown names are left out, so match them by recordName, not
// by position. A name given twice yields one row within a chunk, but two if it falls into two
// chunks.
std::vector<ZEBCloudStoredRecord> ZEBCloudSQLiteBackend::loadRecords(const QStringList &recordNames)
{
    std::vector<ZEBCloudStoredRecord> rows;
    // SQLite limits the parameters of one statement. 450 names are read as 200, 200 and 50.
    constexpr int kChunk = 200;
    for (qsizetype start = 0; start < recordNames.size(); start += kChunk) {
        const QStringList chunk = recordNames.mid(start, kChunk);
        QByteArray sql = QByteArray("SELECT ") + kRecordColumns + " FROM records WHERE name IN (?";
        // The first ? is in the text already, so 50 names add 49. The loop condition rules out an
        // empty chunk.
        sql += QByteArray(",?").repeated(chunk.size() - 1) + ")";
        Statement statement(m_db, sql.constData());
        for (int i = 0; i < chunk.size(); ++i)
            statement.bind(i + 1, chunk.at(i));
        while (statement.step())
            rows.push_back(readRecord(statement));
    }
    return rows;
}

// Returns false and leaves record unchanged when the name is taken, so the caller can tell a
// conflict from a failure, which throws.
bool ZEBCloudSQLiteBackend::insertRecord(ZEBCloudStoredRecord &record)
{
    Statement statement(m_db, "INSERT INTO records(name, type, fields, created_ms, modified_ms, tag) VALUES(?, ?, ?, ?, ?, ?) "
                              "ON CONFLICT(name) DO NOTHING");
    statement.bind(1, record.recordName).bind(2, record.recordType).bindBlob(3, record.fields);
    statement.bind(4, record.creationMs).bind(5, record.modificationMs).bind(6, record.changeTag);
    statement.run();
    if (statement.changes() == 0)
        return false;
    // seq is the table's rowid. After a skipped insert this call would give the id of an earlier
    // one, hence the check above.
    record.sequence = sqlite3_last_insert_rowid(m_db);
    return true;
}

// Type, creation time and seq stay, so the record keeps its place in queryPage(). The tag is
// written and not compared, and an unknown name changes nothing without an error.
void ZEBCloudSQLiteBackend::updateRecord(const ZEBCloudStoredRecord &record)
{
    Statement statement(m_db, "UPDATE records SET fields = ?, modified_ms = ?, tag = ? WHERE name = ?");
    statement.bindBlob(1, record.fields).bind(2, record.modificationMs).bind(3, record.changeTag).bind(4, record.recordName);
    statement.run();
}

void ZEBCloudSQLiteBackend::deleteRecord(const QString &recordName)
{
    Statement statement(m_db, "DELETE FROM records WHERE name = ?");
    statement.bind(1, recordName);
    statement.run();
}

// Pages by seq and not by offset, so a delete between two pages shifts nothing. With rows 3, 7 and
// 9 and a limit of 2, afterSequence 0 gives 3 and 7, and 7 then gives 9.
std::vector<ZEBCloudStoredRecord> ZEBCloudSQLiteBackend::queryPage(const QString &recordType, qint64 afterSequence, int limit)
{
    Statement statement(m_db, "SELECT seq, type, name, fields, created_ms, modified_ms, tag FROM records "
                              "WHERE type = ? AND seq > ? ORDER BY seq LIMIT ?");
    statement.bind(1, recordType).bind(2, afterSequence).bind(3, qint64(limit));
    std::vector<ZEBCloudStoredRecord> rows;
    while (statement.step())
        rows.push_back(readRecord(statement));
    return rows;
}

std::vector<ZEBCloudSubscription> ZEBCloudSQLiteBackend::loadSubscriptions()
{
    Statement statement(m_db, "SELECT id, record_type, predicate, options, info FROM subscriptions ORDER BY rowid");
    std::vector<ZEBCloudSubscription> subscriptions;
    while (statement.step()) {
        ZEBCloudSubscription subscription(statement.text(0), statement.text(1), statement.text(2), int(statement.int64(3)));
        // A row the codec turns down is left out, and the others still load.
        if (auto stored = ZEBCloudCodec::storedSubscription(std::move(subscription), statement.blob(4)))
            subscriptions.push_back(std::move(*stored));
    }
    return subscriptions;
}

// Updates an existing row in place, which keeps its rowid and so its position in
// loadSubscriptions().
void ZEBCloudSQLiteBackend::upsertSubscription(const ZEBCloudSubscription &subscription)
{
    Statement statement(m_db, "INSERT INTO subscriptions(id, record_type, predicate, options, info) VALUES(?, ?, ?, ?, ?) "
                              "ON CONFLICT(id) DO UPDATE SET record_type = excluded.record_type, "
                              "predicate = excluded.predicate, options = excluded.options, info = excluded.info");
    statement.bind(1, subscription.subscriptionID()).bind(2, subscription.recordType()).bind(3, subscription.predicate());
    statement.bind(4, qint64(subscription.options())).bindBlob(5, subscription.encodedNotificationInfo());
    statement.run();
}

bool ZEBCloudSQLiteBackend::deleteSubscription(const QString &subscriptionID)
{
    Statement statement(m_db, "DELETE FROM subscriptions WHERE id = ?");
    statement.bind(1, subscriptionID);
    statement.run();
    return statement.changes() > 0;
}

std::vector<ZEBCloudStoredKeyValue> ZEBCloudSQLiteBackend::loadKeyValues()
{
    Statement statement(m_db, "SELECT key, value, modified_ms, origin FROM kv ORDER BY key");
    std::vector<ZEBCloudStoredKeyValue> rows;
    while (statement.step())
        rows.push_back({statement.text(0), statement.blob(1), statement.int64(2), statement.text(3)});
    return rows;
}

// Overwrites without comparing modification times; a caller that wants the newer entry to win has
// to compare first.
void ZEBCloudSQLiteBackend::writeKeyValue(const ZEBCloudStoredKeyValue &entry)
{
    Statement statement(m_db, "INSERT INTO kv(key, value, modified_ms, origin) VALUES(?, ?, ?, ?) "
                              "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                              "modified_ms = excluded.modified_ms, origin = excluded.origin");
    // Null and zero-length values are bound as the same null array, so both are stored alike.
    statement.bind(1, entry.key).bindBlob(2, entry.value.isEmpty() ? QByteArray() : entry.value);
    statement.bind(3, entry.modificationMs).bind(4, entry.originDevice);
    statement.run();
}

// Inside a transaction the push becomes visible together with the changes it tells of, and a
// rollback removes it too.
void ZEBCloudSQLiteBackend::publishPush(const QByteArray &envelope)
{
    const qint64 now = nowMs();
    // The stored time starts at 0, so the first push of each backend object cleans up.
    if (now - m_lastPushCleanupMs > kPushCleanupIntervalMs) {
        m_lastPushCleanupMs = now;
        Statement cleanup(m_db, "DELETE FROM pushes WHERE created_ms < ?");
        cleanup.bind(1, now - kPushRetentionMs);
        cleanup.run();
    }
    Statement statement(m_db, "INSERT INTO pushes(created_ms, envelope) VALUES(?, ?)");
    statement.bind(1, now).bindBlob(2, envelope);
    statement.run();
}

// The listener gets the path and not m_db, so it goes on after close(). Both callbacks run on its
// thread.
std::unique_ptr<ZEBCloudPushListener> ZEBCloudSQLiteBackend::makeListener(std::function<void(const QByteArray &)> deliver,
                                                                          std::function<void()> channelRestored)
{
    return std::make_unique<SQLitePushListener>(m_path, m_busyTimeoutMs, std::move(deliver), std::move(channelRestored));
}
