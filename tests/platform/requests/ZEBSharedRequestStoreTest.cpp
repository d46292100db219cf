#include "platform/requests/ZEBSharedRequestStore.h"

#include "ZEBTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Outcome = ZEBSharedRequestStore::Outcome;
using Row = ZEBSharedRequestStore::Row;

const QString kWriter = QStringLiteral(ZEB_REQUESTS_WRITER);

Row put(const QString &record, const char *data, const QString &list = QStringLiteral("unassigned"))
{
    return {list, QString(), record, QByteArray(data), 0};
}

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

QStringList loaded(ZEBSharedRequestStore &store)
{
    std::vector<Row> rows;
    qint64 sequence = 0;
    EXPECT_EQ(store.load(rows, sequence), Outcome::Done) << store.lastError().toStdString();
    return described(rows);
}

class SharedRequestStore : public ::testing::Test
{
protected:
    QString folder() const { return m_home.filePath(QStringLiteral("group")); }
    QTemporaryDir m_home;
};

} // namespace

TEST_F(SharedRequestStore, AHundredSeparateWritersAllKeepTheirRequests)
{
    ZEBSharedRequestStore reader(folder());
    qint64 sequence = 0;
    std::vector<Row> rows;
    ASSERT_EQ(reader.load(rows, sequence), Outcome::Done) << reader.lastError().toStdString();

    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < 100; ++i) {
        auto writer = std::make_unique<QProcess>();
        writer->start(kWriter, {QStringLiteral("add"), folder(), QStringLiteral("unassigned"), QStringLiteral("r%1").arg(i)});
        writers.push_back(std::move(writer));
    }
    for (auto &writer : writers) {
        ASSERT_TRUE(writer->waitForFinished(120000));
        EXPECT_EQ(writer->exitCode(), 0) << writer->readAllStandardError().toStdString();
    }

    // Each request once, as its writer last left it, and a reader that
    // looked before sees exactly those.
    ASSERT_EQ(reader.readAfter(sequence, rows), Outcome::Done);
    QStringList expected;
    for (int i = 0; i < 100; ++i)
        expected << QStringLiteral("r%1=changed").arg(i);
    QStringList seen = described(rows);
    seen.sort();
    expected.sort();
    EXPECT_EQ(seen, expected);
    QStringList all = loaded(reader);
    all.sort();
    EXPECT_EQ(all, expected);
    ASSERT_EQ(reader.readAfter(sequence, rows), Outcome::Done);
    EXPECT_TRUE(rows.empty());

    // The lists are this user's alone.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(reader.filePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(SharedRequestStore, ReadersTakeOnlyWhatChangedSinceTheyLastLooked)
{
    ZEBSharedRequestStore writer(folder());
    ZEBSharedRequestStore reader(folder());
    qint64 written = 0;
    qint64 read = 0;
    std::vector<Row> rows;

    ASSERT_EQ(writer.write(written, {put("A", "1"), put("B", "1"), put("C", "1")}), Outcome::Done);
    ASSERT_EQ(reader.readAfter(read, rows), Outcome::Done);
    EXPECT_EQ(described(rows), (QStringList{"A=1", "B=1", "C=1"}));
    // Newest first; a request keeps its place when it changes.
    EXPECT_EQ(loaded(reader), (QStringList{"C=1", "B=1", "A=1"}));

    ASSERT_EQ(writer.write(written, {put("A", "2"), removal("B"), removal("never-listed")}), Outcome::Done);
    ASSERT_EQ(reader.readAfter(read, rows), Outcome::Done);
    EXPECT_EQ(described(rows), (QStringList{"A=2", "B-"})) << "a removal of what was never listed tells nobody anything";
    EXPECT_EQ(loaded(reader), (QStringList{"C=1", "A=2"}));
    ASSERT_EQ(reader.readAfter(read, rows), Outcome::Done);
    EXPECT_TRUE(rows.empty());

    // A request put back after its removal is new again, and lists are apart.
    ASSERT_EQ(writer.write(written, {put("B", "3"), put("A", "x", QStringLiteral("deleted"))}), Outcome::Done);
    EXPECT_EQ(loaded(reader), (QStringList{"A=x", "B=3", "C=1", "A=2"}));

    // A writer hears, in the same transaction, what others wrote since it looked.
    std::vector<Row> others;
    ASSERT_EQ(reader.write(read, {put("D", "1")}, [&](std::vector<Row> &&seen) { others = std::move(seen); }), Outcome::Done);
    EXPECT_EQ(described(others), (QStringList{"B=3", "A=x"}));
    ASSERT_EQ(reader.readAfter(read, rows), Outcome::Done);
    EXPECT_TRUE(rows.empty()) << "its own write is not news to it";

    qint64 emptied = 0;
    ASSERT_EQ(writer.removeAll(emptied), Outcome::Done);
    EXPECT_TRUE(loaded(reader).isEmpty());
    ASSERT_EQ(reader.readAfter(read, rows), Outcome::Done);
    QStringList removals = described(rows);
    removals.sort();
    EXPECT_EQ(removals, (QStringList{"A-", "A-", "B-", "C-", "D-"}));
}

TEST_F(SharedRequestStore, TheOldListsAreImportedOnceWhicheverProgramComesFirst)
{
    ZEBSharedRequestStore first(folder());
    ZEBSharedRequestStore second(folder());
    bool imported = false;
    ASSERT_EQ(first.importOnce([] { return std::vector<Row>{put("old-2", "a"), put("old-1", "a")}; }, &imported), Outcome::Done);
    EXPECT_TRUE(imported);
    int asked = 0;
    ASSERT_EQ(second.importOnce([&] { ++asked; return std::vector<Row>{put("again", "a")}; }, &imported), Outcome::Done);
    EXPECT_FALSE(imported);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(loaded(second), (QStringList{"old-1=a", "old-2=a"}));
}

TEST_F(SharedRequestStore, AWriterThatCannotHaveTheLockInTimeStoresNothing)
{
    ZEBSharedRequestStore store(folder(), 300);
    EXPECT_TRUE(loaded(store).isEmpty());
    QProcess holder;
    holder.start(kWriter, {QStringLiteral("hold"), folder()});
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    ASSERT_EQ(holder.readLine().trimmed(), "held");

    qint64 sequence = 0;
    EXPECT_EQ(store.write(sequence, {put("late", "1")}), Outcome::Busy);
    EXPECT_FALSE(store.lastError().isEmpty());
    EXPECT_EQ(sequence, 0);
    EXPECT_EQ(store.importOnce([] { return std::vector<Row>{put("old", "1")}; }), Outcome::Busy);

    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    EXPECT_TRUE(loaded(store).isEmpty()) << "nothing of the refused write was kept";
    bool imported = false;
    ASSERT_EQ(store.importOnce([] { return std::vector<Row>{put("old", "1")}; }, &imported), Outcome::Done);
    EXPECT_TRUE(imported) << "the refused import runs at the next start";
}

TEST_F(SharedRequestStore, OnlyARegularFileIsTaken)
{
    struct Case
    {
        const char *what;
        std::function<bool(const QString &path, const QString &elsewhere)> make;
    };
    const Case cases[] = {
        {"a link to another file", [](const QString &path, const QString &elsewhere) { return QFile::link(elsewhere, path); }},
        {"a FIFO", [](const QString &path, const QString &) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"a folder", [](const QString &path, const QString &) { return QDir().mkpath(path); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        const QString group = home.filePath(QStringLiteral("group"));
        ASSERT_TRUE(QDir().mkpath(group));
        const QString elsewhere = home.filePath(QStringLiteral("elsewhere"));
        QFile other(elsewhere);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("keep");
        other.close();
        ASSERT_TRUE(c.make(QDir(group).filePath(ZEBSharedRequestStore::fileName), elsewhere));

        ZEBSharedRequestStore store(group);
        qint64 sequence = 0;
        std::vector<Row> rows;
        EXPECT_EQ(store.load(rows, sequence), Outcome::Failed);
        EXPECT_EQ(store.write(sequence, {put("A", "1")}), Outcome::Failed);
        EXPECT_FALSE(store.lastError().isEmpty());
        ASSERT_TRUE(other.open(QIODevice::ReadOnly));
        EXPECT_EQ(other.readAll(), "keep");
    }
}
