/*
 * Keeps the request lists in one SQLite file that several programs share. Reads and writes go
 * through run(), which sets the deadline, has open() check or open the file, runs the operation
 * and, on damage, calls setAside() and tries once more. A change replaces the request's row with
 * one of a higher `seq`, and a removal stays as a row without data, so a reader finds what is new
 * by asking for rows past the last sequence it saw. Callers keep that sequence between calls; it
 * restarts from 0 when the file has been replaced.
 */
#include "platform/requests/ZEBSharedRequestStore.h"

#include "platform/files/ZEBScratchFolder.h"
#include "platform/sqlite/ZEBSQLiteStatement.h"
#include "platform/sqlite/ZEBSQLiteTransaction.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// `born` keeps a request's place in its list when the request changes: the
// sequence of the row that first put it there (null for a row of its own).
// `setaside` names the files set aside for this one, and whether a program
// has told its user yet.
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
CREATE TABLE IF NOT EXISTS setaside (file TEXT PRIMARY KEY, reason TEXT NOT NULL, told INTEGER NOT NULL DEFAULT 0);
PRAGMA user_version = 1;
)";

// Handled as damage is: such a file is set aside and its readable rows go into a new one.
const QString kNewerVersion = QStringLiteral("it was written by a newer version of Corvane");

// A file lacking one of these has another shape. Further columns are accepted as long as a row can
// be written without them.
const QStringList kRequestColumns = {QStringLiteral("seq"), QStringLiteral("born"), QStringLiteral("list"),
                                     QStringLiteral("owner"), QStringLiteral("record"), QStringLiteral("data")};

using Row = ZEBSharedRequestStore::Row;

// Device and inode tell two files at the same path apart, which is how a file another program has
// replaced is noticed.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool exists = false;
    bool regular = false;
};

// Looks at the entry itself and not through a link, so a link to a regular file still has
// `regular` false. A path that cannot be examined counts as not there.
FileIdentity identityOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, true, S_ISREG(st.st_mode)};
}

// The file is made 0600 before SQLite sees it (SQLite would make it 0644),
// and only a regular file is taken.
bool preparePrivateFile(const QString &folder, const QString &path)
{
    if (!QDir().mkpath(QFileInfo(folder).absolutePath()) || !ZEBScratchFolder::ensurePrivateFolder(folder))
        return false;
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the test and the creation one step: of two programs starting together one makes
    // the file, and the other gets EEXIST and checks what is there. The new file stays empty,
    // which SQLite takes as a new database.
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

// `busy`: how a wait for another program's lock ends (none: at once).
sqlite3 *openFile(const QString &path, int (*busy)(void *, int), void *waiter, int &rc)
{
    sqlite3 *db = nullptr;
    // SQLITE_OPEN_CREATE is left out: the file has to exist by now, so SQLite never makes one with
    // a mode of its own. With NOMUTEX the connection must not be used by two threads at once.
    rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite may hand out a handle even when opening fails, and that one must be closed too;
        // closing null does nothing.
        sqlite3_close_v2(db);
        return nullptr;
    }
    if (busy)
        sqlite3_busy_handler(db, busy, waiter);
    sqlite3_extended_result_codes(db, 1);
    return db;
}

// Held while one program sets the file aside, so that two programs meeting
// the same damage move it once, and never move the fresh file of the other.
class SetAsideLock
{
public:
    // The lock is on a file of its own, because the database itself is renamed while the lock is
    // held and a lock on it would move away with it. Callers must ask held(): a lock file that
    // cannot be opened and a wait that ran out both leave it false.
    SetAsideLock(const QString &path, const std::function<bool(int)> &keepWaiting)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return;
        // The other program only moves files and copies rows: it is done
        // within the wait that SQLite's own lock is given.
        for (int count = 0; !(m_held = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0) && errno == EWOULDBLOCK && keepWaiting(count); ++count) {
        }
    }
    ~SetAsideLock()
    {
        // Closing the descriptor drops the lock; the lock file stays for the next program.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

// A name beside the file that no file has yet: the date it was set aside,
// and a count when that is taken too.
QString asideName(const QString &path)
{
    const QFileInfo info(path);
    const QString stem = info.completeBaseName() + QStringLiteral(".damaged-")
                       + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    const QString suffix = QStringLiteral(".") + info.suffix();
    // For x.db the names tried are x.damaged-TIME.db, then x.damaged-TIME-2.db,
    // x.damaged-TIME-3.db and so on.
    for (int n = 1;; ++n) {
        const QString name = info.dir().filePath(stem + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + suffix);
        bool taken = false;
        // The companions are renamed to the same stem later, and rename() replaces what it finds,
        // so a stem counts as free just when none of these names is in use.
        for (const char *companion : {"", "-wal", "-shm", "-wal.not-a-file", "-shm.not-a-file"})
            taken = taken || identityOf(name + QLatin1String(companion)).exists;
        if (!taken)
            return name;
    }
}

// What can still be read of a file set aside, in the order the rows were
// written. A damaged page ends a walk; walking from the other end as well
// keeps the rows past it.
std::vector<Row> salvage(const QString &aside, bool &imported)
{
    std::vector<Row> rows;
    imported = false;
    // A folder, a FIFO or a link that was set aside has no rows to read.
    if (!identityOf(aside).regular)
        return rows;
    // Read from a copy: what was set aside stays as it was found, and the
    // copy of a cut file can be told its true length, so that the pages
    // before the cut still read.
    const QString path = aside + QStringLiteral(".reading");
    const auto dropCopy = [&] {
        for (const char *companion : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(companion));
    };
    // QFile::copy does not overwrite, so leftovers of a reading that was broken off would make the
    // copy fail.
    dropCopy();
    if (!QFile::copy(aside, path))
        return rows;
    // Committed rows may still be in the -wal alone. The -shm is not copied, as SQLite can build
    // it again from the -wal.
    if (identityOf(aside + QStringLiteral("-wal")).regular)
        QFile::copy(aside + QStringLiteral("-wal"), path + QStringLiteral("-wal"));
    {
        QFile copy(path);
        if (copy.open(QIODevice::ReadWrite)) {
            const QByteArray header = copy.read(100);
            if (header.size() == 100 && header.startsWith(QByteArray("SQLite format 3\0", 16))) {
                const uint sizeField = (uchar(header[16]) << 8) | uchar(header[17]);
                // The header's two bytes cannot hold 65536, so SQLite's format writes 1 for it.
                const qint64 pageSize = sizeField == 1 ? 65536 : sizeField;
                const quint32 counted = (quint32(uchar(header[28])) << 24) | (uchar(header[29]) << 16) | (uchar(header[30]) << 8)
                                      | uchar(header[31]);
                // A file of 30000 bytes with pages of 4096 holds 7 whole pages; if the header
                // counts 10, it is set to 7. The lower bound on the page size also keeps a zero
                // out of the division.
                if (pageSize >= 512 && copy.size() / pageSize < counted) {
                    const quint32 pages = quint32(copy.size() / pageSize);
                    // The header stores the count with its highest byte first: 7 is written as 0,
                    // 0, 0, 7.
                    const char field[4] = {char(pages >> 24), char(pages >> 16), char(pages >> 8), char(pages)};
                    copy.seek(28);
                    copy.write(field, 4);
                }
            }
        }
    }
    int rc = SQLITE_OK;
    // No busy handler is given, since the copy is this call's own.
    sqlite3 *db = openFile(path, nullptr, nullptr, rc);
    if (!db) {
        dropCopy();
        return rows;
    }
    ZEBSQLite::exec(db, "PRAGMA query_only=1");
    // Sorted by place in the list. try_emplace() keeps the row met first for a place, so the
    // backward walk adds just the places the forward one did not reach.
    std::map<qint64, Row> found;
    for (const char *sql : {"SELECT list, owner, record, data, COALESCE(born, seq) FROM requests ORDER BY seq",
                            "SELECT list, owner, record, data, COALESCE(born, seq) FROM requests ORDER BY seq DESC"}) {
        ZEBSQLiteStatement select(db, sql);
        while (select.step()) {
            // Here `sequence` carries the row's place, `born` if it has one, and not its own
            // `seq`.
            Row row{select.text(0), select.text(1), select.text(2), select.blob(3), select.int64(4)};
            // Without a record or a list the row names no request and could not be put back.
            if (!row.record.isEmpty() && !row.list.isEmpty())
                found.try_emplace(row.sequence, std::move(row));
        }
        // A walk without an error has read the whole table; the backward one is needed just when
        // damage stopped the first.
        if (select.ok())
            break;
    }
    {
        ZEBSQLiteStatement mark(db, "SELECT 1 FROM marks WHERE name = 'imported'");
        // Carried into the new file by setAside(), so that importOnce() does not bring the old
        // lists in a second time.
        imported = mark.step();
    }
    sqlite3_close_v2(db);
    dropCopy();
    // One row per request and list: the one written last.
    QSet<QString> seen;
    // Goes from the highest place down, so the first row met for a request is its latest and older
    // ones are skipped.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        // The separator keeps neighbouring fields apart: without it, "a" with "bc" and "ab" with
        // "c" would make the same key.
        const QString key = it->second.list + QChar(0x1f) + it->second.owner + QChar(0x1f) + it->second.record;
        if (!seen.contains(key)) {
            seen.insert(key);
            rows.push_back(std::move(it->second));
        }
    }
    // Back to rising places, as they were collected from the end.
    std::reverse(rows.begin(), rows.end());
    return rows;
}

// The newest row's sequence, 0 in an empty file.
ZEBSQLiteError lastSequence(sqlite3 *db, qint64 &sequence)
{
    ZEBSQLiteStatement last(db, "SELECT COALESCE(MAX(seq), 0) FROM requests");
    // A failed read leaves 0 here as well, so the returned error has to be checked before the
    // number is used.
    sequence = last.step() ? last.int64(0) : 0;
    return last.error();
}

} // namespace

// Opens nothing yet; the first call that goes through run() does.
ZEBSharedRequestStore::ZEBSharedRequestStore(const QString &folder, int busyWaitMs)
    : m_folder(folder), m_path(QDir(folder).filePath(fileName)), m_busyWaitMs(busyWaitMs)
{
}

// Returns the path to open, or an empty string with the reason in `why`. A path where nothing
// exists is returned as it is, because open() will make the file.
QString ZEBSharedRequestStore::placeOfFile(QString &why) const
{
    const QByteArray native = QFile::encodeName(m_path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || S_ISREG(st.st_mode))
        return m_path;
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        // stat() follows the link, so a link that leads nowhere fails here, as does one to a
        // folder or to another user's file.
        if (::stat(native.constData(), &target) == 0 && S_ISREG(target.st_mode) && target.st_uid == ::geteuid()) {
            // The real path is needed from here on: openFile() refuses links, and the -wal and
            // -shm lie beside the real file.
            const QString resolved = QFileInfo(m_path).canonicalFilePath();
            if (!resolved.isEmpty())
                return resolved;
        }
        why = QStringLiteral("it is a link to something that is not a file of the user's own");
    } else if (S_ISDIR(st.st_mode)) {
        why = QStringLiteral("it is a folder");
    } else {
        why = QStringLiteral("it is not a regular file");
    }
    return QString();
}

// SQLite's callback while a lock is taken: 1 makes it try again, 0 makes it give up and report
// busy. `count` is how often it has already asked for this lock.
int ZEBSharedRequestStore::busyHandler(void *store, int count)
{
    return static_cast<ZEBSharedRequestStore *>(store)->keepWaiting(count) ? 1 : 0;
}

// Sleeps one step and says whether to try again. SQLite's locks and the set-aside lock both wait
// through here, so one deadline and one interruption govern both.
bool ZEBSharedRequestStore::keepWaiting(int count)
{
    if ((m_interrupted && m_interrupted()) || m_deadline.hasExpired())
        return false;
    // Short steps at first, as most holders let go within milliseconds.
    const qint64 step = std::min<qint64>({qint64(1) << std::min(count, 4), qint64(20), std::max<qint64>(m_deadline.remainingTime(), 1)});
    // The steps are 1, 2, 4, 8 and then 16 ms, cut to the time left: with 3 ms to go, the fifth
    // step lasts 3. An interruption is thus noticed after one short step.
    QThread::msleep(ulong(step));
    return true;
}

ZEBSharedRequestStore::~ZEBSharedRequestStore()
{
    close();
}

void ZEBSharedRequestStore::close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    // Null makes open() start anew. The device and inode are left alone here; open() and
    // setAside() keep those up to date.
    m_db = nullptr;
}

// Sorts an SQLite error for the caller: Busy means a lock did not come free in time and a later
// try may work, Failed covers the rest. The text is kept in m_lastError as well.
ZEBSharedRequestStore::Result ZEBSharedRequestStore::failure(const ZEBSQLiteError &error)
{
    m_lastError = QStringLiteral("the request lists' file %1: %2").arg(m_path, error.message);
    return Result::failure(error.busy() ? Failure::Busy : Failure::Failed, m_lastError);
}

// The counterpart of failure() for trouble that has no SQLite error behind it, such as a rename
// that was refused.
ZEBSharedRequestStore::Result ZEBSharedRequestStore::failed(const QString &reason)
{
    m_lastError = reason;
    return Result::failure(Failure::Failed, m_lastError);
}

// A connection goes on working on a file that was renamed away, so without this test new rows
// would land in the file another program set aside. A path that now resolves elsewhere, or to
// nothing usable, counts as changed too.
bool ZEBSharedRequestStore::stillTheOpenedFile() const
{
    QString why;
    if (placeOfFile(why) != m_dbPath)
        return false;
    const FileIdentity now = identityOf(m_dbPath);
    return now.exists && now.device == m_device && now.inode == m_inode;
}

// Returns why the file cannot be used, or an empty string if it can. Empty with *madeTables false
// means the tables are still to be made, as in a new file. The cheap tests of shape come first,
// and the check that walks the whole file comes last.
QString ZEBSharedRequestStore::damageOf(sqlite3 *db, bool *madeTables)
{
    *madeTables = false;
    QSet<QString> tables;
    {
        ZEBSQLiteStatement list(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
        while (list.step())
            tables.insert(list.text(0));
        // An error that is not damage, such as a lock held by another program, gives no reason:
        // the file must not be moved for that. *madeTables is still false then, so open() goes on
        // to the schema step, which takes the write lock and reports what it meets.
        if (!list.ok())
            return list.error().damaged() ? list.error().message : QString();
    }
    const auto columns = [&](const char *sql) {
        QStringList names;
        ZEBSQLiteStatement info(db, sql);
        while (info.step())
            names << info.text(1);
        return names;
    };
    // Either table is enough to treat the file as one of request lists and hold it to the full
    // shape.
    if (tables.contains(QStringLiteral("requests")) || tables.contains(QStringLiteral("marks"))) {
        const QStringList requests = columns("PRAGMA table_info(requests)");
        const QStringList marks = columns("PRAGMA table_info(marks)");
        for (const QString &column : kRequestColumns) {
            if (!requests.contains(column))
                return QStringLiteral("its table of requests has another shape");
        }
        // A column this build does not know that every row must fill: a
        // newer version's file, which this build's rows would not fit.
        {
            ZEBSQLiteStatement info(db, "PRAGMA table_info(requests)");
            while (info.step()) {
                if (!kRequestColumns.contains(info.text(1)) && info.int64(3) != 0 && info.isNull(4) && info.int64(5) == 0)
                    return kNewerVersion;
            }
        }
        {
            ZEBSQLiteStatement version(db, "PRAGMA user_version");
            if (version.step() && version.int64(0) > ZEBSharedRequestStore::kFileVersion)
                return kNewerVersion;
        }
        if (!marks.contains(QStringLiteral("name")) || !marks.contains(QStringLiteral("value")))
            return QStringLiteral("its table of marks has another shape");
    } else {
        // SQLite makes this table itself for AUTOINCREMENT. With it discounted, a file without
        // tables passes as new, and one with other tables is taken for somebody else's database.
        tables.remove(QStringLiteral("sqlite_sequence"));
        if (!tables.isEmpty())
            return QStringLiteral("it is a database of another shape");
    }
    ZEBSQLiteStatement check(db, "PRAGMA quick_check");
    // A sound file gives the single row "ok"; otherwise the first row describes a problem and
    // becomes the reason.
    if (check.step() && check.text(0) != QLatin1String("ok"))
        return QStringLiteral("its check failed: ") + check.text(0);
    // Damage can also stop the check before it gives a row, and then shows just as the statement's
    // error.
    if (!check.ok() && check.error().damaged())
        return check.error().message;
    *madeTables = tables.contains(QStringLiteral("requests")) && tables.contains(QStringLiteral("marks"))
               && tables.contains(QStringLiteral("setaside"));
    return QString();
}

// On success m_db is a connection whose shape has been checked, and m_device and m_inode name its
// file. It is called before each operation, so the usual path is the short one: already open and
// still the same file.
ZEBSharedRequestStore::Result ZEBSharedRequestStore::open()
{
    if (m_db) {
        if (stillTheOpenedFile())
            return Result();
        // Another program set the file aside: what was read from it is not
        // in the one there now.
        close();
        // run() reads m_replacedNow and sets the caller's sequence back to 0.
        m_replaced = m_replacedNow = true;
    }
    // After a set-aside the next round checks the new file from the start. The limit ends the loop
    // if something keeps putting unusable files in place.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A link to the user's own file is followed, as SQLite itself would;
        // anything else in the file's place (a link elsewhere, a folder, a
        // FIFO) is set aside, so that no state of it refuses every save.
        QString what;
        m_dbPath = placeOfFile(what);
        if (m_dbPath.isEmpty()) {
            m_dbPath = m_path;
            // Cleared so that setAside() looks at what is in the path now and not at a file opened
            // earlier.
            m_device = 0;
            m_inode = 0;
            if (const Result moved = setAside(what); !moved)
                return moved;
            continue;
        }
        // SQLite would follow a link there, or hang on a FIFO. The file is
        // known first, so that one another program set aside and made anew
        // meanwhile is taken as it is, never set aside in its turn.
        const FileIdentity before = identityOf(m_dbPath);
        for (const char *companion : {"-wal", "-shm"}) {
            const FileIdentity other = identityOf(m_dbPath + QLatin1String(companion));
            if (other.exists && !other.regular) {
                // Tells setAside() which main file these companions were found with; zeros mean
                // that there was none.
                m_device = before.device;
                m_inode = before.inode;
                if (const Result moved = setAside(QStringLiteral("its %1 file is not a regular file").arg(QLatin1String(companion + 1)));
                    !moved)
                    return moved;
            }
        }
        if (!preparePrivateFile(m_folder, m_dbPath))
            return failed(QStringLiteral("the request lists' file %1 cannot be made").arg(m_dbPath));
        // Noted after the file is sure to have been made, and kept once it is accepted, for
        // stillTheOpenedFile() to compare with.
        const FileIdentity opened = identityOf(m_dbPath);
        int rc = SQLITE_OK;
        sqlite3 *db = openFile(m_dbPath, &ZEBSharedRequestStore::busyHandler, this, rc);
        if (!db)
            return failure(ZEBSQLiteError::from(nullptr, rc, QStringLiteral("open")));
        // A request answered as saved must outlive a crash and a power cut alike.
        ZEBSQLiteError error = ZEBSQLite::exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", QStringLiteral("open"));
        bool made = false;
        const QString damage = error.damaged() ? error.message : error ? QString() : damageOf(db, &made);
        if (!damage.isEmpty()) {
            // Closed by hand because m_db is not set yet, so the close() in setAside() would not
            // reach it.
            sqlite3_close_v2(db);
            m_device = opened.device;
            m_inode = opened.inode;
            if (const Result moved = setAside(damage); !moved)
                return moved;
            continue;
        }
        // The tables are made once; the write lock is not taken for that on every start.
        if (!error && !made) {
            // Two programs may both find the tables missing. The second waits here for the first,
            // and IF NOT EXISTS then leaves the tables it finds alone.
            ZEBSQLiteTransaction transaction(db, ZEBSQLiteTransaction::Kind::Write);
            error = transaction.error();
            if (!error)
                error = ZEBSQLite::exec(db, kSchema, QStringLiteral("make the tables"));
            if (!error && !transaction.commit())
                error = transaction.error();
        }
        if (error) {
            sqlite3_close_v2(db);
            return failure(error);
        }
        // Set last, so that a failed attempt leaves m_db null and the next call starts over.
        m_db = db;
        m_device = opened.device;
        m_inode = opened.inode;
        return Result();
    }
    return failed(QStringLiteral("the request lists' file %1 keeps coming back damaged").arg(m_path));
}

// Moves the file and its companions to a free name, reads what it can from them and starts a new
// file with those rows. The whole of it happens under the set-aside lock. It leaves no connection
// open, even on success, so the caller has to go through open() again.
ZEBSharedRequestStore::Result ZEBSharedRequestStore::setAside(const QString &reason)
{
    // Settled before the wait for the lock: during that wait another program may put a new file in
    // place, and the comparison below has to notice it.
    const FileIdentity damaged = m_device || m_inode ? FileIdentity{m_device, m_inode, true, true} : identityOf(m_dbPath);
    close();
    if (m_dbPath.isEmpty())
        m_dbPath = m_path;
    // Waits through keepWaiting(), so this time counts against the deadline of the call in
    // progress.
    SetAsideLock lock(m_dbPath + QStringLiteral("-setaside.lock"), [this](int count) { return keepWaiting(count); });
    if (!lock.held())
        return failed(QStringLiteral("the request lists' file %1 is damaged (%2), and another program holds it").arg(m_dbPath, reason));
    // Set even if another program turns out to have done the move: either way the sequences read
    // before belong to a file that is no longer there.
    m_replaced = m_replacedNow = true;
    m_device = 0;
    m_inode = 0;
    const FileIdentity now = identityOf(m_dbPath);
    // Another program set it aside meanwhile: its fresh file is taken as it is.
    if (now.exists && damaged.inode && (now.device != damaged.device || now.inode != damaged.inode))
        return Result();
    // With the main file gone there are just stray companions to clear away: no rows to read and
    // no file to tell the user about.
    const bool companionsOnly = !now.exists;
    const QString aside = asideName(m_dbPath);
    const QByteArray from = QFile::encodeName(m_dbPath);
    const QByteArray to = QFile::encodeName(aside);
    if (!companionsOnly && ::rename(from.constData(), to.constData()) != 0)
        return failed(QStringLiteral("the request lists' file %1 is damaged (%2) and cannot be set aside: %3")
                          .arg(m_dbPath, reason, QString::fromLocal8Bit(strerror(errno))));
    // The -wal and -shm go with it; one that is no regular file keeps a
    // name SQLite never opens, so nothing follows or waits on it.
    for (const char *companion : {"-wal", "-shm"}) {
        const FileIdentity other = identityOf(m_dbPath + QLatin1String(companion));
        if (!other.exists)
            continue;
        const QString target = aside + QLatin1String(companion) + (other.regular ? QString() : QStringLiteral(".not-a-file"));
        if (::rename(QFile::encodeName(m_dbPath + QLatin1String(companion)).constData(), QFile::encodeName(target).constData()) != 0)
            return failed(QStringLiteral("the request lists' file %1 is damaged (%2) and its %3 file cannot be set aside")
                              .arg(m_dbPath, reason, QLatin1String(companion + 1)));
    }
    bool imported = false;
    const std::vector<Row> rows = companionsOnly ? std::vector<Row>{} : salvage(aside, imported);

    if (!preparePrivateFile(m_folder, m_dbPath))
        return failed(QStringLiteral("the request lists' file %1 was set aside as %2 and cannot be made again").arg(m_dbPath, aside));
    int rc = SQLITE_OK;
    sqlite3 *db = openFile(m_dbPath, &ZEBSharedRequestStore::busyHandler, this, rc);
    if (!db)
        return failure(ZEBSQLiteError::from(nullptr, rc, QStringLiteral("open")));
    ZEBSQLiteError error = ZEBSQLite::exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", QStringLiteral("open"));
    {
        // Tables, rows, mark and note go in as one transaction, so another program that opens the
        // new file sees all of them or none. If a step has failed, the later ones are skipped and
        // nothing is committed.
        ZEBSQLiteTransaction transaction(db, ZEBSQLiteTransaction::Kind::Write);
        if (!error)
            error = transaction.error();
        if (!error)
            error = ZEBSQLite::exec(db, kSchema, QStringLiteral("make the tables"));
        // Each list keeps its order: the rows go in as their places were.
        ZEBSQLiteStatement insert(db, "INSERT OR IGNORE INTO requests (list, owner, record, data) VALUES (?, ?, ?, ?)");
        std::vector<const Row *> byPlace;
        // Removals stay behind: readers start again at 0 in the new file, so there is no earlier
        // state they would have to be told about.
        for (const Row &row : rows) {
            if (!row.removed())
                byPlace.push_back(&row);
        }
        // The rows get new sequences in the order of their places: in an empty table, places 3, 8
        // and 12 become 1, 2 and 3. `born` can stay null, as each row's own sequence is now its
        // place.
        std::stable_sort(byPlace.begin(), byPlace.end(), [](const Row *a, const Row *b) { return a->sequence < b->sequence; });
        for (const Row *row : byPlace) {
            if (error)
                break;
            insert.bind(1, row->list).bind(2, row->owner).bind(3, row->record).bindBlob(4, row->data);
            insert.run();
            insert.reset();
            error = insert.error();
        }
        if (!error && imported)
            error = ZEBSQLite::exec(db, "INSERT OR IGNORE INTO marks (name, value) VALUES ('imported', 1)", QStringLiteral("write"));
        // Written with `told` at 0, which is what peekUntoldSetAside() and takeUntoldSetAside()
        // look for.
        if (!error && !companionsOnly) {
            ZEBSQLiteStatement note(db, "INSERT OR REPLACE INTO setaside (file, reason, told) VALUES (?, ?, 0)");
            note.bind(1, aside).bind(2, reason).run();
            error = note.error();
        }
        if (!error && !transaction.commit())
            error = transaction.error();
    }
    sqlite3_close_v2(db);
    if (error)
        return failure(error);
    return Result();
}

// Gives the oldest note not yet told and marks it in the same statement, so two programs asking at
// once do not both report it. Nullopt means there is none or the file could not be used.
std::optional<ZEBSharedRequestStore::SetAside> ZEBSharedRequestStore::takeUntoldSetAside()
{
    std::optional<SetAside> told;
    (void)run(nullptr, [&]() -> ZEBSQLiteError {
        ZEBSQLiteStatement take(m_db, "UPDATE setaside SET told = 1 WHERE rowid = "
                                      "(SELECT rowid FROM setaside WHERE told = 0 ORDER BY rowid LIMIT 1) RETURNING file, reason");
        if (take.step())
            told = SetAside{take.text(0), m_dbPath, take.text(1)};
        // RETURNING hands over its row before the statement is done; it has to run to its end for
        // the change to be committed.
        take.run();
        return take.error();
    });
    return told;
}

// Leaves the note as it is, so the same one comes back until takeUntoldSetAside() marks it.
std::optional<ZEBSharedRequestStore::SetAside> ZEBSharedRequestStore::peekUntoldSetAside()
{
    std::optional<SetAside> untold;
    (void)run(nullptr, [&]() -> ZEBSQLiteError {
        ZEBSQLiteStatement peek(m_db, "SELECT file, reason FROM setaside WHERE told = 0 ORDER BY rowid LIMIT 1");
        if (peek.step())
            untold = SetAside{peek.text(0), m_dbPath, peek.text(1)};
        return peek.error();
    });
    return untold;
}

// Runs `operation` on an open, checked file. `sequence`, if given, is the point the caller has
// read to, and is set to 0 before the operation when the file was replaced during this call.
ZEBSharedRequestStore::Result ZEBSharedRequestStore::run(qint64 *sequence, const Operation &operation)
{
    m_replacedNow = false;
    // One deadline for the whole call: opening, setting aside and the operation share it, however
    // many locks they wait for.
    m_deadline = QDeadlineTimer(m_busyWaitMs);
    // The earlier one wins: with m_busyWaitMs at 5000 and 200 ms left of the caller's own
    // deadline, the call waits 200.
    if (!m_callDeadline.isForever() && m_callDeadline < m_deadline)
        m_deadline = m_callDeadline;
    for (int attempt = 0;; ++attempt) {
        if (const Result opened = open(); !opened)
            return opened;
        // What the caller read of the old file is no guide to the new one.
        if (m_replacedNow && sequence)
            *sequence = 0;
        // May run a second time, on another file, so an operation has to clear what it collected
        // before it starts.
        const ZEBSQLiteError error = operation();
        if (!error)
            return Result();
        // A lock or an ordinary error leaves the file where it is. Damage met again on the second
        // attempt is reported, which keeps this loop from setting files aside without end.
        if (!error.damaged() || attempt > 0)
            return failure(error);
        // A damaged page met now: set aside, then once more on the fresh file.
        if (const Result moved = setAside(error.message); !moved)
            return moved;
    }
}

// Reads the present requests and the newest sequence in one snapshot, so a readAfter() from that
// sequence neither misses a change nor repeats one. On failure `rows` is empty and `sequence`
// keeps its old value.
ZEBSharedRequestStore::Result ZEBSharedRequestStore::load(std::vector<Row> &rows, qint64 &sequence, const QStringList &lists,
                                                           const QStringList &oldestFirst)
{
    qint64 reached = 0;
    const Result outcome = run(nullptr, [&]() -> ZEBSQLiteError {
        rows.clear();
        ZEBSQLiteTransaction snapshot(m_db, ZEBSQLiteTransaction::Kind::Read);
        if (!snapshot.ok())
            return snapshot.error();
        if (const ZEBSQLiteError error = lastSequence(m_db, reached))
            return error;
        // One list at a time through the (list, owner, record) index: the
        // rows of the lists left out are never read.
        QStringList wanted = lists;
        // No lists named means all that have rows.
        if (wanted.isEmpty()) {
            ZEBSQLiteStatement names(m_db, "SELECT DISTINCT list FROM requests ORDER BY list");
            while (names.step())
                wanted << names.text(0);
            if (!names.ok())
                return names.error();
        }
        // Sorted by place and not by last change: a request with `born` 4 and `seq` 19 still
        // stands at 4. Removals have no data and are left out.
        ZEBSQLiteStatement newest(m_db, "SELECT list, owner, record, data, seq FROM requests WHERE list = ? AND data IS NOT NULL "
                                        "ORDER BY owner, COALESCE(born, seq) DESC");
        ZEBSQLiteStatement oldest(m_db, "SELECT list, owner, record, data, seq FROM requests WHERE list = ? AND data IS NOT NULL "
                                        "ORDER BY owner, COALESCE(born, seq)");
        for (const QString &list : wanted) {
            ZEBSQLiteStatement &select = oldestFirst.contains(list) ? oldest : newest;
            select.reset();
            select.bind(1, list);
            while (select.step())
                rows.push_back({select.text(0), select.text(1), select.text(2), select.blob(3), select.int64(4)});
            if (!select.ok())
                return select.error();
        }
        return {};
    });
    if (!outcome) {
        rows.clear();
        return outcome;
    }
    sequence = reached;
    return Result();
}

// Appends the rows past `sequence`, removals included, and moves it to the last one read. After an
// error it stays put, so nothing is passed over. It opens no transaction; its callers here hold
// one.
ZEBSQLiteError ZEBSharedRequestStore::changesAfter(qint64 &sequence, std::vector<Row> &rows)
{
    ZEBSQLiteStatement select(m_db, "SELECT list, owner, record, data, seq FROM requests WHERE seq > ? ORDER BY seq");
    select.bind(1, sequence);
    qint64 reached = sequence;
    while (select.step()) {
        rows.push_back({select.text(0), select.text(1), select.text(2), select.blob(3), select.int64(4)});
        reached = rows.back().sequence;
    }
    if (!select.ok())
        return select.error();
    sequence = reached;
    return {};
}

// Brings a reader up to date. `rows` and `sequence` change together on success; on failure the
// rows are cleared and the sequence is kept, so the same call can be made again.
ZEBSharedRequestStore::Result ZEBSharedRequestStore::readAfter(qint64 &sequence, std::vector<Row> &rows)
{
    qint64 reached = sequence;
    // Passing `reached` matters when the file was replaced: a reader at 40 would find nothing past
    // 40 in a new file with rows 1 to 3, but from 0 it gets all three.
    const Result outcome = run(&reached, [&]() -> ZEBSQLiteError {
        rows.clear();
        ZEBSQLiteTransaction snapshot(m_db, ZEBSQLiteTransaction::Kind::Read);
        if (!snapshot.ok())
            return snapshot.error();
        qint64 from = reached;
        const ZEBSQLiteError error = changesAfter(from, rows);
        if (!error)
            reached = from;
        return error;
    });
    if (!outcome) {
        rows.clear();
        return outcome;
    }
    sequence = reached;
    return Result();
}

// Writes the changes inside the transaction its caller has opened. The old row is deleted and a
// new one inserted, not updated in place, because the new `seq` is what readers notice.
ZEBSQLiteError ZEBSharedRequestStore::apply(const std::vector<Change> &changes)
{
    ZEBSQLiteStatement find(m_db, "SELECT born, seq, data IS NULL FROM requests WHERE list = ? AND owner = ? AND record = ?");
    ZEBSQLiteStatement remove(m_db, "DELETE FROM requests WHERE list = ? AND owner = ? AND record = ?");
    ZEBSQLiteStatement insert(m_db, "INSERT INTO requests (born, list, owner, record, data) VALUES (?, ?, ?, ?, ?)");
    for (const Change &change : changes) {
        find.bind(1, change.list).bind(2, change.owner).bind(3, change.record);
        // The place to keep. A request first written as row 7 has `born` null and takes 7;
        // changed, it may become row 12 with `born` 7, and changed again row 13, still with 7. A
        // removed request has no place to keep.
        std::optional<qint64> born;
        if (find.step() && !find.int64(2))
            born = find.isNull(0) ? find.int64(1) : find.int64(0);
        find.reset();
        if (!find.ok())
            return find.error();
        remove.bind(1, change.list).bind(2, change.owner).bind(3, change.record).run();
        remove.reset();
        if (!remove.ok())
            return remove.error();
        // A removal of a request never listed leaves nothing to tell.
        if (change.removed() && !born)
            continue;
        // A removal is written without `born`, so a request that is added again later starts at a
        // new place.
        if (born && !change.removed())
            insert.bind(1, *born);
        else
            insert.bindNull(1);
        insert.bind(2, change.list).bind(3, change.owner).bind(4, change.record).bindBlob(5, change.data).run();
        insert.reset();
        if (!insert.ok())
            return insert.error();
    }
    return {};
}

// Applies the caller's changes and, in the same transaction, collects what other programs wrote
// since `sequence`. Those rows go to `seen`, and the caller's sequence then covers both.
ZEBSharedRequestStore::Result ZEBSharedRequestStore::write(qint64 &sequence, const std::vector<Change> &changes,
                                                            const std::function<void(std::vector<Row> &&)> &seen)
{
    qint64 from = sequence;
    qint64 reached = sequence;
    std::vector<Row> others;
    const Result outcome = run(&from, [&]() -> ZEBSQLiteError {
        others.clear();
        ZEBSQLiteTransaction transaction(m_db, ZEBSQLiteTransaction::Kind::Write);
        if (!transaction.ok())
            return transaction.error();
        // The others' rows are read before the own ones are written, with the write lock held so
        // that none can slip in between. From 10, with 11 and 12 written elsewhere and two changes
        // here, `others` gets 11 and 12 and the sequence ends at 14.
        reached = from;
        if (const ZEBSQLiteError error = changesAfter(reached, others))
            return error;
        if (const ZEBSQLiteError error = apply(changes))
            return error;
        qint64 newest = 0;
        if (const ZEBSQLiteError error = lastSequence(m_db, newest))
            return error;
        // Deleting the highest row without putting a new one in lowers the table's maximum; the
        // sequence must not go back with it.
        reached = std::max(reached, newest);
        if (!transaction.commit())
            return transaction.error();
        return {};
    });
    if (!outcome)
        return outcome;
    sequence = reached;
    // Called after the commit, so a write that failed hands nothing on. If it gave rows,
    // `sequence` already counts them.
    if (seen && !others.empty())
        seen(std::move(others));
    return Result();
}

// An empty selection sets no condition and so matches all requests.
ZEBSharedRequestStore::Result ZEBSharedRequestStore::removeAll(qint64 &sequence)
{
    return remove(sequence, Selection{});
}

// Turns the matching requests into removals. Replacing a row through the unique (list, owner,
// record) key deletes the old one and gives the new one a higher `seq`. Rows already removed are
// left out, so they are not announced again.
ZEBSharedRequestStore::Result ZEBSharedRequestStore::remove(qint64 &sequence, const Selection &which)
{
    qint64 from = sequence;
    qint64 reached = sequence;
    const Result outcome = run(&from, [&]() -> ZEBSQLiteError {
        ZEBSQLiteTransaction transaction(m_db, ZEBSQLiteTransaction::Kind::Write);
        if (!transaction.ok())
            return transaction.error();
        // A removal is a row of its own, so that readers that looked before
        // hear of it.
        const char *const sql = "INSERT OR REPLACE INTO requests (born, list, owner, record, data) "
                                "SELECT NULL, list, owner, record, NULL FROM requests WHERE data IS NOT NULL "
                                "AND (?1 IS NULL OR list = ?1) AND (?2 IS NULL OR owner = ?2) AND (?3 IS NULL OR record = ?3)";
        ZEBSQLiteStatement take(m_db, sql);
        // One null entry stands for all lists, so the loop runs once with the first condition
        // switched off; a null owner or record switches off its condition likewise.
        const QStringList lists = which.lists.isEmpty() ? QStringList{QString()} : which.lists;
        for (const QString &list : lists) {
            if (list.isNull())
                take.bindNull(1);
            else
                take.bind(1, list);
            if (which.owner)
                take.bind(2, *which.owner);
            else
                take.bindNull(2);
            if (which.record)
                take.bind(3, *which.record);
            else
                take.bindNull(3);
            take.run();
            take.reset();
            if (!take.ok())
                return take.error();
        }
        if (const ZEBSQLiteError error = lastSequence(m_db, reached))
            return error;
        if (!transaction.commit())
            return transaction.error();
        return {};
    });
    if (!outcome)
        return outcome;
    // `from` is the caller's sequence, or 0 after a replacement; the result does not fall below
    // it.
    sequence = std::max(reached, from);
    return Result();
}

// When the file cannot be read, `imported` is false but the result is a failure, so check the
// result first.
ZEBSharedRequestStore::Result ZEBSharedRequestStore::wasImported(bool &imported)
{
    imported = false;
    return run(nullptr, [&]() -> ZEBSQLiteError {
        ZEBSQLiteStatement mark(m_db, "SELECT 1 FROM marks WHERE name = 'imported'");
        imported = mark.step();
        return mark.error();
    });
}

// Brings in older lists a single time for all programs sharing the file. The rows and the mark are
// committed together: a crash in between leaves neither, and the next start does it again.
ZEBSharedRequestStore::Result ZEBSharedRequestStore::importOnce(const std::function<std::vector<Change>()> &rows,
                                                                 bool *imported)
{
    if (imported)
        *imported = false;
    // Most starts find the mark without taking the write lock.
    bool done = false;
    // Returns either the failure or, with the mark already there, success without an import.
    if (const Result read = wasImported(done); !read || done)
        return read;
    return run(nullptr, [&]() -> ZEBSQLiteError {
        ZEBSQLiteTransaction transaction(m_db, ZEBSQLiteTransaction::Kind::Write);
        if (!transaction.ok())
            return transaction.error();
        {
            // Looked up again under the write lock, as another program may have finished its
            // import since the first look.
            ZEBSQLiteStatement mark(m_db, "SELECT 1 FROM marks WHERE name = 'imported'");
            if (mark.step())
                return {};
            if (!mark.ok())
                return mark.error();
        }
        // `rows` is called just when there is something to import, and with the write lock held,
        // so it should be quick and must not use this store. It can be called a second time if
        // damage is met and the operation is repeated.
        if (const ZEBSQLiteError error = apply(rows()))
            return error;
        ZEBSQLiteStatement mark(m_db, "INSERT INTO marks (name, value) VALUES ('imported', 1)");
        if (!mark.run())
            return mark.error();
        if (!transaction.commit())
            return transaction.error();
        // Set after the commit, so true means the rows are in the file.
        if (imported)
            *imported = true;
        return {};
    });
}
