/*
 * Exercises a SQLite-backed request list that several programs share, by opening several stores,
 * and separate writer processes, on one folder. Writes add, change or remove rows and move a
 * sequence position forward; a reader passes its own position to readAfter and gets what changed
 * since, while load gives the current lists. Each caller keeps its position between calls, so a
 * position belongs to one reader and is not to be shared. The later tests put damaged, foreign or
 * misplaced files where the store belongs and check that saves still succeed, the old content is
 * set aside and the user is told once.
 */
#include "platform/requests/ZEBSharedRequestStore.h"

#include "ZEBTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a call came to, for the tables below.
enum class Outcome { Done, Busy, Failed };
// Busy, which means the lock was not to be had in time, is kept apart from the other failures
// because a caller can simply try again later.
Outcome outcomeOf(const ZEBSharedRequestStore::Result &result)
{
    if (result)
        return Outcome::Done;
    return result.code() == ZEBSharedRequestStore::Failure::Busy ? Outcome::Busy : Outcome::Failed;
}
using Row = ZEBSharedRequestStore::Row;

// The path of the helper program comes from the build. It is started with "add" to write one
// request and with "hold" to keep the lock.
const QString kWriter = QStringLiteral(ZEB_REQUESTS_WRITER);

// The owner is left empty. The data is read as a C string, so it ends at the first NUL.
Row put(const QString &record, const char *data, const QString &list = QStringLiteral("unassigned"))
{
    return {list, QString(), record, QByteArray(data), 0};
}

// A row with no data at all stands for a removal, both when it is written and when a reader gets
// it back.
Row removal(const QString &record, const QString &list = QStringLiteral("unassigned"))
{
    return {list, QString(), record, QByteArray(), 0};
}

// "record=data" or "record-" for a removal, in the order given.
QStringList described(const std::vector<Row> &rows)
{
    QStringList out;
    for (const Row &row : rows)
        out << (row.removed() ? row.record + QLatin1Char('-') : row.record + QLatin1Char('=') + QString::fromUtf8(row.data));
    return out;
}

// Uses a position of its own and throws it away, so a look at the lists does not move the position
// a test is following.
QStringList loaded(ZEBSharedRequestStore &store)
{
    std::vector<Row> rows;
    qint64 sequence = 0;
    EXPECT_EQ(outcomeOf(store.load(rows, sequence)), Outcome::Done) << store.lastError().toStdString();
    return described(rows);
}

class SharedRequestStore : public ::testing::Test
{
protected:
    // The folder is not made here, so the store has to create it, with the permissions checked in
    // the first test.
    QString folder() const { return m_home.filePath(QStringLiteral("group")); }
    QTemporaryDir m_home;
};

} // namespace

TEST_F(SharedRequestStore, AHundredSeparateWritersAllKeepTheirRequests)
{
    // The reader looks before the writers start, so its position lies ahead of everything they
    // will add.
    ZEBSharedRequestStore reader(folder());
    qint64 sequence = 0;
    std::vector<Row> rows;
    ASSERT_EQ(outcomeOf(reader.load(rows, sequence)), Outcome::Done) << reader.lastError().toStdString();

    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < 100; ++i) {
        auto writer = std::make_unique<QProcess>();
        // The processes are started without waiting for one another, so that their writes overlap
        // and compete for the lock.
        writer->start(kWriter, {QStringLiteral("add"), folder(), QStringLiteral("unassigned"), QStringLiteral("r%1").arg(i)});
        writers.push_back(std::move(writer));
    }
    for (auto &writer : writers) {
        ASSERT_TRUE(writer->waitForFinished(120000));
        EXPECT_EQ(writer->exitCode(), 0) << writer->readAllStandardError().toStdString();
    }

    // Each request once, as its writer last left it, and a reader that
    // looked before sees exactly those.
    ASSERT_EQ(outcomeOf(reader.readAfter(sequence, rows)), Outcome::Done);
    // The expected data is "changed", the state after a writer's last write, and each record may
    // appear once although it was written more than once.
    QStringList expected;
    for (int i = 0; i < 100; ++i)
        expected << QStringLiteral("r%1=changed").arg(i);
    QStringList seen = described(rows);
    // The order in which the processes finish is left to chance, so both sides are sorted as text
    // before they are compared.
    seen.sort();
    expected.sort();
    EXPECT_EQ(seen, expected);
    QStringList all = loaded(reader);
    all.sort();
    EXPECT_EQ(all, expected);
    // The readAfter above moved the position past all of these rows, so asking again must give
    // nothing.
    ASSERT_EQ(outcomeOf(reader.readAfter(sequence, rows)), Outcome::Done);
    EXPECT_TRUE(rows.empty());

    // The lists are this user's alone.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(reader.filePath()).constData(), &st), 0);
    // The mask keeps the set-user, set-group and sticky bits as well as the permissions, so an
    // extra bit would fail the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(SharedRequestStore, ReadersTakeOnlyWhatChangedSinceTheyLastLooked)
{
    ZEBSharedRequestStore writer(folder());
    ZEBSharedRequestStore reader(folder());
    // One position for each store: what the writer has written must still be news to the reader.
    qint64 written = 0;
    qint64 read = 0;
    std::vector<Row> rows;

    ASSERT_EQ(outcomeOf(writer.write(written, {put("A", "1"), put("B", "1"), put("C", "1")})), Outcome::Done);
    ASSERT_EQ(outcomeOf(reader.readAfter(read, rows)), Outcome::Done);
    // Changes come in the order they were made, oldest first, whereas load lists the newest first.
    EXPECT_EQ(described(rows), (QStringList{"A=1", "B=1", "C=1"}));
    // Newest first; a request keeps its place when it changes.
    EXPECT_EQ(loaded(reader), (QStringList{"C=1", "B=1", "A=1"}));

    // Three changes go in and two come out. A keeps its place below C, B is gone, and the record
    // that was never listed leaves no trace.
    ASSERT_EQ(outcomeOf(writer.write(written, {put("A", "2"), removal("B"), removal("never-listed")})), Outcome::Done);
    ASSERT_EQ(outcomeOf(reader.readAfter(read, rows)), Outcome::Done);
    EXPECT_EQ(described(rows), (QStringList{"A=2", "B-"})) << "a removal of what was never listed tells nobody anything";
    EXPECT_EQ(loaded(reader), (QStringList{"C=1", "A=2"}));
    ASSERT_EQ(outcomeOf(reader.readAfter(read, rows)), Outcome::Done);
    EXPECT_TRUE(rows.empty());

    // A request put back after its removal is new again, and lists are apart.
    ASSERT_EQ(outcomeOf(writer.write(written, {put("B", "3"), put("A", "x", QStringLiteral("deleted"))})), Outcome::Done);
    // B was removed and so starts anew above C. The A in "deleted" is a row apart from the A=2 in
    // "unassigned", and it stands first because it was written last.
    EXPECT_EQ(loaded(reader), (QStringList{"A=x", "B=3", "C=1", "A=2"}));

    // A writer hears, in the same transaction, what others wrote since it looked.
    std::vector<Row> others;
    // The reader's position is still before B=3 and A=x, so the callback receives those two.
    // Afterwards the position covers D as well, and the next readAfter finds nothing.
    ASSERT_EQ(outcomeOf(reader.write(read, {put("D", "1")}, [&](std::vector<Row> &&seen) { others = std::move(seen); })), Outcome::Done);
    EXPECT_EQ(described(others), (QStringList{"B=3", "A=x"}));
    ASSERT_EQ(outcomeOf(reader.readAfter(read, rows)), Outcome::Done);
    EXPECT_TRUE(rows.empty()) << "its own write is not news to it";

    qint64 emptied = 0;
    ASSERT_EQ(outcomeOf(writer.removeAll(emptied)), Outcome::Done);
    EXPECT_TRUE(loaded(reader).isEmpty());
    ASSERT_EQ(outcomeOf(reader.readAfter(read, rows)), Outcome::Done);
    QStringList removals = described(rows);
    removals.sort();
    // There are two removals of A because "unassigned" and "deleted" each held one. B is reported
    // once, for the row that was put back.
    EXPECT_EQ(removals, (QStringList{"A-", "A-", "B-", "C-", "D-"}));
}

TEST_F(SharedRequestStore, TheOldListsAreImportedOnceWhicheverProgramComesFirst)
{
    ZEBSharedRequestStore first(folder());
    ZEBSharedRequestStore second(folder());
    bool imported = false;
    // The rows are given oldest first: old-1 comes second here and therefore first in the
    // newest-first list below.
    ASSERT_EQ(outcomeOf(first.importOnce([] { return std::vector<Row>{put("old-2", "a"), put("old-1", "a")}; }, &imported)), Outcome::Done);
    EXPECT_TRUE(imported);
    int asked = 0;
    // The mark that the import has been done is shared through the folder, so another store sees
    // it. The callback must not even be called, and imported, still true from before, has to be
    // set back to false.
    ASSERT_EQ(outcomeOf(second.importOnce([&] { ++asked; return std::vector<Row>{put("again", "a")}; }, &imported)), Outcome::Done);
    EXPECT_FALSE(imported);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(loaded(second), (QStringList{"old-1=a", "old-2=a"}));
}

TEST_F(SharedRequestStore, AWriterThatCannotHaveTheLockInTimeStoresNothing)
{
    // The second argument shortens the wait for the lock, so that the refusals below come quickly.
    ZEBSharedRequestStore store(folder(), 300);
    EXPECT_TRUE(loaded(store).isEmpty());
    QProcess holder;
    holder.start(kWriter, {QStringLiteral("hold"), folder()});
    // The helper prints "held" once it has the lock; writing before that line could succeed and
    // prove nothing.
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    ASSERT_EQ(holder.readLine().trimmed(), "held");

    qint64 sequence = 0;
    EXPECT_EQ(outcomeOf(store.write(sequence, {put("late", "1")})), Outcome::Busy);
    EXPECT_FALSE(store.lastError().isEmpty());
    // A refused write must leave the position alone, or the caller would skip rows it has never
    // seen.
    EXPECT_EQ(sequence, 0);
    EXPECT_EQ(outcomeOf(store.importOnce([] { return std::vector<Row>{put("old", "1")}; })), Outcome::Busy);

    // The end of its input tells the helper to let go of the lock and exit.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    EXPECT_TRUE(loaded(store).isEmpty()) << "nothing of the refused write was kept";
    bool imported = false;
    // The refused import must not have left the mark that it was done, or the old lists would be
    // lost for good.
    ASSERT_EQ(outcomeOf(store.importOnce([] { return std::vector<Row>{put("old", "1")}; }, &imported)), Outcome::Done);
    EXPECT_TRUE(imported) << "the refused import runs at the next start";
}

// Whatever lies where the file belongs, the next save goes through and
// nothing the user had is deleted: a link to the user's own file is followed
// (as SQLite itself would), anything else there is set aside under a dated
// name, and a file a newer version wrote is set aside like a damaged one and
// named as such.
TEST_F(SharedRequestStore, NoStateOfTheFileRefusesSavesForGood)
{
    // The paths a case works with: the group folder given to the store, the file expected inside
    // it, and the home around both.
    struct Place
    {
        QString group;
        QString path;
        QString home;
    };
    // What the place held, for the check that it is still there afterwards.
    struct Case
    {
        const char *what;
        // Puts the case's object at the path, before a store has been opened there.
        std::function<void(const Place &)> make;
        // A link that is followed: the rows land in the file it leads to.
        bool followed = false;
        // Why the set-aside names the old file, when it is set aside.
        const char *reason = nullptr;
    };
    // Lets a store write the file, so that it has the real layout and one row, OLD, to look for
    // later. The store is closed again when the function returns.
    const auto soundFile = [](const QString &path) {
        ZEBSharedRequestStore earlier(QFileInfo(path).absolutePath());
        qint64 sequence = 0;
        ASSERT_TRUE(earlier.write(sequence, {put("OLD", "old")}).ok());
        if (QFileInfo(path).fileName() != ZEBSharedRequestStore::fileName)
            ASSERT_TRUE(QFile::rename(QFileInfo(path).absolutePath() + "/" + ZEBSharedRequestStore::fileName, path));
    };
    const Case cases[] = {
        {"a sound file", [&](const Place &p) { soundFile(p.path); }},
        {"a file a newer version wrote",
         [&](const Place &p) {
             soundFile(p.path);
             sqlite3 *db = nullptr;
             ASSERT_EQ(sqlite3_open(QFile::encodeName(p.path).constData(), &db), SQLITE_OK);
             // The added column has a default, so rows could still be inserted without naming it;
             // the file must be set aside all the same, because its version number is ahead.
             ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE requests ADD COLUMN kind TEXT NOT NULL DEFAULT 'x'; PRAGMA user_version = 7",
                                    nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
         },
         false, "newer version"},
        {"a file with a column every row must fill",
         [&](const Place &p) {
             sqlite3 *db = nullptr;
             ASSERT_EQ(sqlite3_open(QFile::encodeName(p.path).constData(), &db), SQLITE_OK);
             // The version number is left as SQLite sets it, so the columns have to give this file
             // away. An insert that does not name kind would fail here, since the column is NOT
             // NULL and has no default.
             ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE requests (seq INTEGER PRIMARY KEY AUTOINCREMENT, born INTEGER, list TEXT NOT NULL,"
                                        " owner TEXT NOT NULL, record TEXT NOT NULL, data BLOB, kind TEXT NOT NULL,"
                                        " UNIQUE (list, owner, record));"
                                        "CREATE TABLE marks (name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
                                        "INSERT INTO requests (list, owner, record, data, kind) VALUES ('unassigned', '', 'OLD', 'old', 'k')",
                                    nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(db);
         },
         false, "newer version"},
        {"a link to the user's own sound file",
         [&](const Place &p) {
             // The real file lies outside the group folder and the store's path is a link to it,
             // as when settings are kept in a folder of their own.
             const QString target = p.home + "/dotfiles/" + ZEBSharedRequestStore::fileName;
             ASSERT_TRUE(QDir().mkpath(p.home + "/dotfiles"));
             soundFile(target);
             ASSERT_TRUE(QFile::link(target, p.path));
         },
         true},
        {"a link to nothing", [](const Place &p) { ASSERT_TRUE(QFile::link(p.home + "/nowhere", p.path)); }, false, "link"},
        {"a link to a folder",
         [](const Place &p) {
             ASSERT_TRUE(QDir().mkpath(p.home + "/a-folder"));
             ASSERT_TRUE(QFile::link(p.home + "/a-folder", p.path));
         },
         false, "link"},
        {"a folder",
         [](const Place &p) {
             ASSERT_TRUE(QDir().mkpath(p.path));
             // The folder holds a file of the user's, which is looked for under the set-aside name
             // afterwards.
             QFile inside(p.path + "/the user's note");
             ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
             inside.write("keep");
         },
         false, "folder"},
        {"a FIFO", [](const Place &p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p.path).constData(), 0600), 0); }, false, "not a regular file"},
        {"a damaged file",
         [](const Place &p) {
             QFile file(p.path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // The size is given so that the NUL closing the 16-byte header is kept. With the 4080
             // bytes after it the file is 4096 bytes long: it begins like a database and holds
             // nonsense from there on.
             file.write(QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\x5a'));
         },
         false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        const Place place{home.filePath(QStringLiteral("group")), home.filePath(QStringLiteral("group/")) + ZEBSharedRequestStore::fileName,
                          home.path()};
        ASSERT_TRUE(QDir().mkpath(place.group));
        // An ASSERT inside a case's function leaves that function alone; this turns its failure
        // into the end of the test.
        ASSERT_NO_FATAL_FAILURE(c.make(place));
        // System and Hidden are asked for so that broken links, FIFOs and dot files are listed
        // too.
        const QStringList before = QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);

        for (int save = 0; save < 3; ++save) {
            // A new store for each save, so what the first one repaired must be good enough for
            // the next to open.
            ZEBSharedRequestStore store(place.group);
            qint64 sequence = 0;
            EXPECT_EQ(outcomeOf(store.write(sequence, {put(QStringLiteral("NEW%1").arg(save), "new")})), Outcome::Done)
                << store.lastError().toStdString();
        }
        ZEBSharedRequestStore reader(place.group);
        const QStringList rows = loaded(reader);
        EXPECT_TRUE(rows.contains("NEW0=new") && rows.contains("NEW2=new")) << rows.join(' ').toStdString();
        const auto aside = reader.peekUntoldSetAside();
        if (c.reason) {
            ASSERT_TRUE(aside.has_value());
            EXPECT_TRUE(aside->reason.contains(QLatin1String(c.reason))) << aside->reason.toStdString();
            // What lay there is still there, under the set-aside name.
            EXPECT_TRUE(QFileInfo(aside->damagedFile).exists() || QFileInfo(aside->damagedFile).isSymLink()) << aside->damagedFile.toStdString();
            if (QString(c.what) == "a folder")
                EXPECT_TRUE(QFile::exists(aside->damagedFile + "/the user's note"));
            if (QString(c.reason).contains("newer"))
                EXPECT_TRUE(rows.contains("OLD=old")) << "what the newer file held is read into the fresh one";
        } else {
            EXPECT_FALSE(aside.has_value()) << aside->reason.toStdString();
            EXPECT_TRUE(rows.contains("OLD=old"));
        }
        if (c.followed) {
            EXPECT_TRUE(QFileInfo(place.path).isSymLink()) << "the user's link stays";
            // Opened directly in the link's target folder, to show that the new rows went into the
            // user's file and not into a copy beside the link.
            ZEBSharedRequestStore atTarget(home.path() + "/dotfiles");
            const QStringList there = loaded(atTarget);
            EXPECT_TRUE(there.contains("OLD=old") && there.contains("NEW2=new")) << there.join(' ').toStdString();
        }
        // Nothing that was in the home went away.
        const QStringList after = QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
        for (const QString &name : before)
            EXPECT_TRUE(after.contains(name)) << name.toStdString();
    }
}

namespace {

// A file of rows written the way the programs write them, a few hundred so
// that the damage of one page leaves others readable.
void fillWithRequests(const QString &group, int count)
{
    // Each row carries 200 bytes of a single letter, so 300 rows make some 60,000 bytes and fill
    // many pages. The whole lot goes in with one write.
    ZEBSharedRequestStore store(group);
    qint64 sequence = 0;
    std::vector<Row> changes;
    for (int i = 0; i < count; ++i)
        changes.push_back(put(QStringLiteral("r%1").arg(i), QByteArray(200, char('a' + i % 26)).constData()));
    ASSERT_EQ(outcomeOf(store.write(sequence, changes)), Outcome::Done) << store.lastError().toStdString();
}

// Bytes of a seeded generator over `size` bytes at `offset` of the file.
bool scramble(const QString &path, qint64 offset, qint64 size, quint32 seed)
{
    // ReadWrite keeps the rest of the file; WriteOnly alone would empty it.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray noise(int(size), '\0');
    for (char &c : noise) {
        seed = seed * 1664525u + 1013904223u;
        // The top eight bits are taken because the low bits of such a generator repeat after a
        // short cycle.
        c = char(seed >> 24);
    }
    return file.seek(offset) && file.write(noise) == size;
}

// Lists broken links and FIFOs too, and leaves out the lock file that setting aside uses.
QStringList filesBeside(const QString &group)
{
    QStringList names = QDir(group).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(ZEBSharedRequestStore::fileName + QStringLiteral("-setaside.lock"));
    return names;
}

} // namespace

// The file is outside input: whatever state it is found in, the lists read
// what they can, a damaged file is set aside under its date (never deleted),
// a fresh one takes its place and every save after that is kept.
TEST_F(SharedRequestStore, ADamagedFileIsSetAsideAndAFreshOneKeepsWhatCanBeRead)
{
    struct Case
    {
        const char *what;
        // Tells whether the damage could be done, so that a case is not passed on an intact file.
        std::function<bool(const QString &group, const QString &path)> damage;
        bool rowsKept; // some of the old rows can still be read
    };
    const Case cases[] = {
        {"another shape", [](const QString &, const QString &path) {
             // The old file is removed first; otherwise CREATE TABLE would meet the table of the
             // same name.
             QFile::remove(path);
             sqlite3 *db = nullptr;
             const bool made = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK
                            && sqlite3_exec(db, "CREATE TABLE requests (id INTEGER, url TEXT); INSERT INTO requests VALUES (1, 'x')",
                                            nullptr, nullptr, nullptr) == SQLITE_OK;
             sqlite3_close(db);
             return made;
         }, false},
        {"random bytes in the first page", [](const QString &, const QString &path) { return scramble(path, 0, 300, 1); }, false},
        // Where the last page keeps its cells (bytes in its free middle harm nothing).
        {"random bytes in the last page", [](const QString &, const QString &path) {
             return scramble(path, QFileInfo(path).size() - 300, 300, 7);
         }, true},
        {"a truncated file", [](const QString &, const QString &path) {
             // The first half of the file stays as it was, and the rows whose pages lie there can
             // be read.
             return ::truncate(QFile::encodeName(path).constData(), QFileInfo(path).size() / 2) == 0;
         }, true},
        {"a -wal that is a link", [](const QString &group, const QString &path) {
             return QFile::link(QDir(group).filePath("../elsewhere"), path + "-wal");
         }, true},
        {"a -shm that is a FIFO", [](const QString &, const QString &path) {
             return ::mkfifo(QFile::encodeName(path + "-shm").constData(), 0600) == 0;
         }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        const QString group = home.filePath(QStringLiteral("group"));
        // A file outside the group folder with known content, to which the linked -wal points.
        // Were the link followed when writing, the content would change.
        QFile elsewhere(home.filePath(QStringLiteral("elsewhere")));
        ASSERT_TRUE(elsewhere.open(QIODevice::WriteOnly));
        elsewhere.write("keep");
        elsewhere.close();
        fillWithRequests(group, 300);
        const QString path = QDir(group).filePath(ZEBSharedRequestStore::fileName);
        // The writer is gone and has left its file whole.
        QFile::remove(path + "-wal");
        // Both names have to be free, because link and mkfifo fail where something already exists.
        // The results are not checked, since the files may be gone already.
        QFile::remove(path + "-shm");
        ASSERT_TRUE(c.damage(group, path));

        // The first store meets the damage and deals with it; the second comes later and finds
        // what the first left behind.
        ZEBSharedRequestStore app(group);
        ZEBSharedRequestStore other(group);
        std::vector<Row> rows;
        qint64 sequence = 0;
        ASSERT_EQ(outcomeOf(app.load(rows, sequence)), Outcome::Done) << app.lastError().toStdString();
        // Tells the program that its file was exchanged. Asking also clears the answer, so it is
        // true once.
        EXPECT_TRUE(app.takeReplaced());
        EXPECT_FALSE(app.takeReplaced()) << "told once";
        if (c.rowsKept) {
            EXPECT_GT(rows.size(), 100u) << "the readable rows are kept";
        }
        // The rescue may lose rows but must not invent them or bring one over twice: 300 were
        // written.
        EXPECT_LE(rows.size(), 300u);

        // The damaged file lies beside the fresh one, under its date.
        const QStringList beside = filesBeside(group);
        const auto aside = std::find_if(beside.begin(), beside.end(), [](const QString &name) {
            return name.startsWith("Requests.damaged-") && name.endsWith(".sqlite");
        });
        ASSERT_NE(aside, beside.end()) << beside.join(' ').toStdString();
        // Taken through the store that did not set the file aside, so the report has to be shared
        // between programs. Once it is taken, the first store has nothing left to tell.
        const std::optional<ZEBSharedRequestStore::SetAside> told = other.takeUntoldSetAside();
        ASSERT_TRUE(told.has_value());
        EXPECT_EQ(told->damagedFile, QDir(group).filePath(*aside));
        EXPECT_EQ(told->freshFile, path);
        EXPECT_FALSE(told->reason.isEmpty());
        EXPECT_FALSE(app.takeUntoldSetAside().has_value()) << "the user is told once, by whichever program comes first";

        // Saves after it are kept, by every program.
        ASSERT_EQ(outcomeOf(app.write(sequence, {put("after", "1")})), Outcome::Done) << app.lastError().toStdString();
        // The second store starts from position 0 and must write to the same fresh file; the list
        // loaded through the first store has to show both rows.
        qint64 theirs = 0;
        ASSERT_EQ(outcomeOf(other.write(theirs, {put("theirs", "2")})), Outcome::Done) << other.lastError().toStdString();
        const QStringList now = loaded(app);
        EXPECT_TRUE(now.contains("after=1"));
        EXPECT_TRUE(now.contains("theirs=2"));
        ASSERT_TRUE(elsewhere.open(QIODevice::ReadOnly));
        EXPECT_EQ(elsewhere.readAll(), "keep") << "a link is moved, never followed";
    }
}

// A program that holds the file open when another one sets it aside starts
// over on the fresh file, and hears that it must write again what it holds.
TEST_F(SharedRequestStore, AProgramThatHadTheOldFileOpenStartsOverOnTheFreshOne)
{
    fillWithRequests(folder(), 50);
    ZEBSharedRequestStore app(folder());
    std::vector<Row> rows;
    qint64 sequence = 0;
    // The load leaves this store with the file open and a position reached in it, both of which
    // are out of date after the exchange below.
    ASSERT_EQ(outcomeOf(app.load(rows, sequence)), Outcome::Done);
    ASSERT_EQ(rows.size(), 50u);
    EXPECT_FALSE(app.takeReplaced());

    // Another program finds its -wal to be a link and sets the file aside.
    const QString path = QDir(folder()).filePath(ZEBSharedRequestStore::fileName);
    ASSERT_TRUE(QFile::remove(path + "-wal"));
    // The link leads nowhere. Its being a link is enough for the other store to set the file
    // aside.
    ASSERT_TRUE(QFile::link(m_home.filePath("nowhere"), path + "-wal"));
    ZEBSharedRequestStore other(folder());
    qint64 theirs = 0;
    ASSERT_EQ(outcomeOf(other.write(theirs, {put("theirs", "1")})), Outcome::Done) << other.lastError().toStdString();
    EXPECT_TRUE(other.takeReplaced());

    std::vector<Row> seen;
    // The position passed in belongs to the old file. The store has to notice the exchange during
    // this write, report the fresh file's rows to the callback and still store its own row.
    ASSERT_EQ(outcomeOf(app.write(sequence, {put("mine", "1")}, [&](std::vector<Row> &&rows) { seen = std::move(rows); })), Outcome::Done);
    EXPECT_TRUE(app.takeReplaced());
    EXPECT_TRUE(described(seen).contains("theirs=1")) << "the fresh file is read from its start";
    const QStringList now = loaded(app);
    EXPECT_TRUE(now.contains("mine=1"));
    EXPECT_TRUE(now.contains("theirs=1"));
}

TEST_F(SharedRequestStore, ASelectionOfRowsIsRemovedAndReadersHearOfIt)
{
    ZEBSharedRequestStore store(folder());
    qint64 sequence = 0;
    // Rows with an owner, which put leaves empty, so that a selection by owner has something to
    // tell apart.
    const auto other = [](const char *record, const char *owner) {
        return Row{QStringLiteral("others"), QString::fromLatin1(owner), QString::fromLatin1(record), QByteArray("1"), 0};
    };
    ASSERT_EQ(outcomeOf(store.write(sequence, {put("A", "1"), put("B", "1", "mine"), other("C", "mac-1"), other("D", "mac-2"),
                                     put("mac-1", "1", "macs"), put("mac-2", "1", "macs")})), Outcome::Done);
    // Loaded before the removals, so that its position makes them news later.
    ZEBSharedRequestStore reader(folder());
    qint64 read = 0;
    std::vector<Row> rows;
    ASSERT_EQ(outcomeOf(reader.load(rows, read)), Outcome::Done);

    // Names a list and an owner but no record: C belongs to mac-1 and goes, D belongs to mac-2 and
    // stays. The row mac-1 in "macs" is not touched, since the list does not match.
    ZEBSharedRequestStore::Selection computer;
    computer.lists = {QStringLiteral("others")};
    computer.owner = QStringLiteral("mac-1");
    ASSERT_EQ(outcomeOf(store.remove(sequence, computer)), Outcome::Done);
    ZEBSharedRequestStore::Selection device;
    device.lists = {QStringLiteral("macs")};
    // Here mac-1 is the record's own name, in another list, and mac-2 beside it stays.
    device.record = QStringLiteral("mac-1");
    ASSERT_EQ(outcomeOf(store.remove(sequence, device)), Outcome::Done);
    // With neither owner nor record given, the whole list goes, which is B.
    ASSERT_EQ(outcomeOf(store.remove(sequence, {{QStringLiteral("mine")}, std::nullopt, std::nullopt})), Outcome::Done);

    ASSERT_EQ(outcomeOf(reader.readAfter(read, rows)), Outcome::Done);
    QStringList removals = described(rows);
    removals.sort();
    EXPECT_EQ(removals, (QStringList{"B-", "C-", "mac-1-"}));
    QStringList left = loaded(reader);
    left.sort();
    EXPECT_EQ(left, (QStringList{"A=1", "D=1", "mac-2=1"}));
}

TEST_F(SharedRequestStore, EachListComesBackInTheOrderItKeeps)
{
    ZEBSharedRequestStore store(folder());
    qint64 sequence = 0;
    // The same three records go into both lists, one write for each number, so the lists differ in
    // nothing but the order asked for.
    for (const char *record : {"1", "2", "3"})
        ASSERT_EQ(outcomeOf(store.write(sequence, {put(record, "x", "front"), put(record, "x", "back")})), Outcome::Done);
    // A change keeps the request's place.
    ASSERT_EQ(outcomeOf(store.write(sequence, {put("1", "y", "front"), put("1", "y", "back")})), Outcome::Done);
    std::vector<Row> rows;
    // The first list of names says which lists to load and in what order, the second which of them
    // run oldest first. So "front" gives 3, 2, 1 and "back" gives 1, 2, 3, and the changed 1=y
    // keeps its place in both.
    ASSERT_EQ(outcomeOf(store.load(rows, sequence, {QStringLiteral("front"), QStringLiteral("back")}, {QStringLiteral("back")})), Outcome::Done);
    EXPECT_EQ(described(rows), (QStringList{"3=x", "2=x", "1=y", "1=y", "2=x", "3=x"}));
}
