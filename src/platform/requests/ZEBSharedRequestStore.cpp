#include "platform/requests/ZEBSharedRequestStore.h"

#include "platform/files/ZEBScratchFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// `born` keeps a request's place in its list when the request changes: the
// sequence of the row that first put it there (null for a row of its own).
const char *const kSchema = R"(
CREATE TABLE IF NOT EXISTS requests (
    seq    INTEGER PRIMARY KEY AUTOINCREMENT,
    born   INTEGER,
    list   TEXT NOT NULL,
    owner  TEXT NOT NULL,
    record TEXT NOT NULL,
    data   BLOB,
    UNIQUE (list, owner, record)
);
CREATE TABLE IF NOT EXISTS marks (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
)";

// A prepared statement; every value goes in through a bind.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return m_rc == SQLITE_OK || m_rc == SQLITE_ROW || m_rc == SQLITE_DONE; }
    int code() const { return m_rc; }

    void text(int index, const QString &value)
    {
        const QByteArray utf8 = value.toUtf8();
        keep(sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
    }
    void int64(int index, qint64 value) { keep(sqlite3_bind_int64(m_stmt, index, value)); }
    void null(int index) { keep(sqlite3_bind_null(m_stmt, index)); }
    void blob(int index, const QByteArray &value)
    {
        if (value.isNull())
            keep(sqlite3_bind_null(m_stmt, index));
        else
            keep(sqlite3_bind_blob(m_stmt, index, value.constData(), int(value.size()), SQLITE_TRANSIENT));
    }
    // True while a row is there; a failure ends the walk and stays in code().
    bool step()
    {
        if (!ok())
            return false;
        m_rc = sqlite3_step(m_stmt);
        return m_rc == SQLITE_ROW;
    }
    void reset()
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        if (m_rc == SQLITE_ROW || m_rc == SQLITE_DONE)
            m_rc = SQLITE_OK;
    }
    bool isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
    qint64 int64At(int column) const { return sqlite3_column_int64(m_stmt, column); }
    QString textAt(int column) const
    {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
        return QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column));
    }
    QByteArray blobAt(int column) const
    {
        if (isNull(column))
            return QByteArray();
        const auto *data = static_cast<const char *>(sqlite3_column_blob(m_stmt, column));
        const int size = sqlite3_column_bytes(m_stmt, column);
        // An empty blob is a request with no bytes, not a removal.
        return size > 0 ? QByteArray(data, size) : QByteArray("", 0);
    }

private:
    void keep(int rc)
    {
        if (rc != SQLITE_OK && ok())
            m_rc = rc;
    }
    sqlite3_stmt *m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

bool isBusy(int code)
{
    return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
}

// The file is made 0600 before SQLite sees it (SQLite would make it 0644),
// and only a regular file is taken.
bool preparePrivateFile(const QString &folder, const QString &path)
{
    if (!QDir().mkpath(QFileInfo(folder).absolutePath()) || !ZEBScratchFolder::ensurePrivateFolder(folder))
        return false;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if ((st.st_mode & 07777) != 0600)
        ::chmod(native.constData(), 0600);
    return true;
}

} // namespace

ZEBSharedRequestStore::ZEBSharedRequestStore(const QString &folder, int busyWaitMs)
    : m_folder(folder), m_path(QDir(folder).filePath(fileName)), m_busyWaitMs(busyWaitMs)
{
}

ZEBSharedRequestStore::~ZEBSharedRequestStore()
{
    if (m_db)
        sqlite3_close_v2(m_db);
}

ZEBSharedRequestStore::Outcome ZEBSharedRequestStore::failure(int code, const char *what)
{
    m_lastError = QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(sqlite3_errstr(code)));
    return isBusy(code) ? Outcome::Busy : Outcome::Failed;
}

void ZEBSharedRequestStore::rollback()
{
    if (m_db && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

ZEBSharedRequestStore::Outcome ZEBSharedRequestStore::open()
{
    if (m_db)
        return Outcome::Done;
    if (!preparePrivateFile(m_folder, m_path)) {
        m_lastError = QStringLiteral("the request lists' file %1 cannot be made or is not a regular file").arg(m_path);
        return Outcome::Failed;
    }
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    int rc = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        return failure(rc, "open");
    }
    sqlite3_busy_timeout(db, m_busyWaitMs);
    sqlite3_extended_result_codes(db, 1);
    // A request answered as saved must outlive a crash and a power cut alike.
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    // The tables are made once; the write lock is not taken for that on every start.
    bool made = false;
    if (rc == SQLITE_OK) {
        Statement tables(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('requests', 'marks')");
        made = tables.step() && tables.int64At(0) == 2;
        if (!tables.ok())
            rc = tables.code();
    }
    if (rc == SQLITE_OK && !made) {
        rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
        return failure(rc, "prepare the request lists");
    }
    m_db = db;
    return Outcome::Done;
}

ZEBSharedRequestStore::Outcome ZEBSharedRequestStore::load(std::vector<Row> &rows, qint64 &sequence, const QStringList &lists)
{
    rows.clear();
    if (const Outcome opened = open(); opened != Outcome::Done)
        return opened;
    int rc = sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return failure(rc, "read the request lists");
    Statement last(m_db, "SELECT COALESCE(MAX(seq), 0) FROM requests");
    const qint64 reached = last.step() ? last.int64At(0) : 0;
    rc = last.code() != SQLITE_ROW ? last.code() : SQLITE_OK;
    const auto take = [&](Statement &select) {
        while (select.step())
            rows.push_back({select.textAt(0), select.textAt(1), select.textAt(2), select.blobAt(3), select.int64At(4)});
        if (rc == SQLITE_OK && select.code() != SQLITE_DONE)
            rc = select.code();
    };
    if (lists.isEmpty()) {
        Statement select(m_db, "SELECT list, owner, record, data, seq FROM requests WHERE data IS NOT NULL "
                               "ORDER BY list, owner, COALESCE(born, seq) DESC");
        take(select);
    } else {
        // One list at a time through the (list, owner, record) index: the
        // rows of the lists left out are never read.
        Statement select(m_db, "SELECT list, owner, record, data, seq FROM requests WHERE list = ? AND data IS NOT NULL "
                               "ORDER BY owner, COALESCE(born, seq) DESC");
        for (const QString &list : lists) {
            select.reset();
            select.text(1, list);
            take(select);
        }
    }
    rollback();
    if (rc != SQLITE_OK) {
        rows.clear();
        return failure(rc, "read the request lists");
    }
    sequence = reached;
    return Outcome::Done;
}

ZEBSharedRequestStore::Outcome ZEBSharedRequestStore::changesAfter(qint64 &sequence, std::vector<Row> &rows)
{
    Statement select(m_db, "SELECT list, owner, record, data, seq FROM requests WHERE seq > ? ORDER BY seq");
    select.int64(1, sequence);
    qint64 reached = sequence;
    while (select.step()) {
        rows.push_back({select.textAt(0), select.textAt(1), select.textAt(2), select.blobAt(3), select.int64At(4)});
        reached = rows.back().sequence;
    }
    if (select.code() != SQLITE_DONE)
        return failure(select.code(), "read the request lists");
    sequence = reached;
    return Outcome::Done;
}

ZEBSharedRequestStore::Outcome ZEBSharedRequestStore::readAfter(qint64 &sequence, std::vector<Row> &rows)
{
    rows.clear();
    if (const Outcome opened = open(); opened != Outcome::Done)
        return opened;
    const int rc = sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return failure(rc, "read the request lists");
    qint64 reached = sequence;
    const Outcome read = changesAfter(reached, rows);
    rollback();
    if (read != Outcome::Done) {
        rows.clear();
        return read;
    }
    sequence = reached;
    return Outcome::Done;
}

ZEBSharedRequestStore::Outcome ZEBSharedRequestStore::apply(const std::vector<Change> &changes)
{
    Statement find(m_db, "SELECT born, seq, data IS NULL FROM requests WHERE list = ? AND owner = ? AND record = ?");
    Statement remove(m_db, "DELETE FROM requests WHERE list = ? AND owner = ? AND record = ?");
    Statement insert(m_db, "INSERT INTO requests (born, list, owner, record, data) VALUES (?, ?, ?, ?, ?)");
    for (const Change &change : changes) {
        find.text(1, change.list);
        find.text(2, change.owner);
        find.text(3, change.record);
        std::optional<qint64> born;
        if (find.step() && !find.int64At(2))
            born = find.isNull(0) ? find.int64At(1) : find.int64At(0);
        if (!find.ok())
            return failure(find.code(), "write the request lists");
        find.reset();
        remove.text(1, change.list);
        remove.text(2, change.owner);
        remove.text(3, change.record);
        remove.step();
        if (remove.code() != SQLITE_DONE)
            return failure(remove.code(), "write the request lists");
        remove.reset();
        // A removal of a request never listed leaves nothing to tell.
        if (change.removed() && !born)
            continue;
        if (born && !change.removed())
            insert.int64(1, *born);
        else
            insert.null(1);
        insert.text(2, change.list);
        insert.text(3, change.owner);
        insert.text(4, change.record);
        insert.blob(5, change.data);
        insert.step();
        if (insert.code() != SQLITE_DONE)
            return failure(insert.code(), "write the request lists");
        insert.reset();
    }
    return Outcome::Done;
}

ZEBSharedRequestStore::Outcome ZEBSharedRequestStore::write(qint64 &sequence, const std::vector<Change> &changes,
                                                            const std::function<void(std::vector<Row> &&)> &seen)
{
    if (const Outcome opened = open(); opened != Outcome::Done)
        return opened;
    int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return failure(rc, "take the request lists' write lock");
    std::vector<Row> others;
    qint64 reached = sequence;
    Outcome outcome = changesAfter(reached, others);
    if (outcome == Outcome::Done)
        outcome = apply(changes);
    if (outcome == Outcome::Done) {
        Statement last(m_db, "SELECT COALESCE(MAX(seq), 0) FROM requests");
        if (last.step())
            reached = std::max(reached, last.int64At(0));
        else
            outcome = failure(last.code(), "write the request lists");
    }
    if (outcome == Outcome::Done) {
        rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            outcome = failure(rc, "commit the request lists");
    }
    if (outcome != Outcome::Done) {
        rollback();
        return outcome;
    }
    sequence = reached;
    if (seen && !others.empty())
        seen(std::move(others));
    return Outcome::Done;
}

ZEBSharedRequestStore::Outcome ZEBSharedRequestStore::removeAll(qint64 &sequence)
{
    if (const Outcome opened = open(); opened != Outcome::Done)
        return opened;
    int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(m_db,
                          "INSERT OR REPLACE INTO requests (born, list, owner, record, data) "
                          "SELECT NULL, list, owner, record, NULL FROM requests WHERE data IS NOT NULL",
                          nullptr, nullptr, nullptr);
    qint64 reached = sequence;
    if (rc == SQLITE_OK) {
        Statement last(m_db, "SELECT COALESCE(MAX(seq), 0) FROM requests");
        if (last.step())
            reached = last.int64At(0);
        else
            rc = last.code();
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        rollback();
        return failure(rc, "empty the request lists");
    }
    sequence = reached;
    return Outcome::Done;
}

ZEBSharedRequestStore::Outcome ZEBSharedRequestStore::importOnce(const std::function<std::vector<Change>()> &rows,
                                                                 bool *imported)
{
    if (imported)
        *imported = false;
    if (const Outcome opened = open(); opened != Outcome::Done)
        return opened;
    {
        // Most starts find the mark without taking the write lock.
        Statement mark(m_db, "SELECT 1 FROM marks WHERE name = 'imported'");
        if (mark.step())
            return Outcome::Done;
        if (mark.code() != SQLITE_DONE)
            return failure(mark.code(), "read the request lists");
    }
    int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return failure(rc, "take the request lists' write lock");
    Outcome outcome = Outcome::Done;
    bool done = false;
    {
        Statement mark(m_db, "SELECT 1 FROM marks WHERE name = 'imported'");
        done = mark.step();
        if (!done && mark.code() != SQLITE_DONE)
            outcome = failure(mark.code(), "read the request lists");
    }
    if (outcome == Outcome::Done && !done) {
        outcome = apply(rows());
        if (outcome == Outcome::Done) {
            Statement mark(m_db, "INSERT INTO marks (name, value) VALUES ('imported', 1)");
            mark.step();
            if (mark.code() != SQLITE_DONE)
                outcome = failure(mark.code(), "write the request lists");
        }
        if (outcome == Outcome::Done) {
            rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK)
                outcome = failure(rc, "commit the request lists");
        }
        if (outcome == Outcome::Done && imported)
            *imported = true;
    }
    if (outcome != Outcome::Done || done)
        rollback();
    return outcome;
}
