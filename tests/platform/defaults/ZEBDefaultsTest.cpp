#include "platform/defaults/ZEBDefaults.h"
#include "platform/defaults/ZEBDefaultsUnwritten.h"
#include "platform/defaults/ZEBDefaultsWriteLock.h"

#include "ZEBTestLockHolder.h"
#include "ZEBTestSupport.h"


#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSuite = QStringLiteral("TEAMID.at.halvorn.Corvane.tests");

QDateTime utc(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

class ZEBDefaultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZEBDefaults::resetForTesting();
        for (const QString &path : {ZEBDefaults::standard().filePath(), ZEBDefaults::suite(kSuite)->filePath()}) {
            QFile::remove(path);
            // What earlier cases kept for a next start.
            const QDir folder = QFileInfo(path).dir();
            for (const QString &entry : folder.entryList({QFileInfo(path).fileName() + QStringLiteral(".unwritten-*")}, QDir::Files))
                QFile::remove(folder.filePath(entry));
        }
        ZEBDefaults::resetForTesting();
        ZEBDefaults::takeNotices();
    }
    void TearDown() override { ZEBDefaults::resetForTesting(); }
};

// Skips the lines before it (what a program logs).
bool waitForLine(QProcess &process, const QByteArray &line)
{
    for (;;) {
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(15000))
                return false;
        }
        if (process.readLine().trimmed() == line)
            return true;
    }
}

using Holder = ZEBTestLockHolder;

} // namespace

TEST_F(ZEBDefaultsTest, FilesLiveWhereExpectedAndTheGroupFolderIsPrivate)
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    EXPECT_EQ(ZEBDefaults::standard().filePath(), config + QStringLiteral("/Corvane/Corvane.conf"));
    ZEBDefaults *group = ZEBDefaults::suite(kSuite);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->filePath(), config + QLatin1Char('/') + kSuite + QStringLiteral("/Group.conf"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(config + QLatin1Char('/') + kSuite).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(ZEBDefaults::suite(kSuite), group);
    for (const char *bad : {"", ".", "..", "a/b"})
        EXPECT_FALSE(ZEBDefaults::suite(QString::fromLatin1(bad))) << bad;
}

TEST_F(ZEBDefaultsTest, RegisteredDefaultsNeverReachTheFile)
{
    ZEBDefaults &defaults = ZEBDefaults::standard();
    defaults.registerDefaults({{QStringLiteral("allowedSimultaneousDownloads"), 2},
                               {QStringLiteral("lowerPriorityDownloads"), true}});
    defaults.setBool(QStringLiteral("openHTMLURLsInDefaultBrowser"), false);
    EXPECT_EQ(defaults.integer(QStringLiteral("allowedSimultaneousDownloads")), 2);
    EXPECT_TRUE(defaults.contains(QStringLiteral("lowerPriorityDownloads")));
    EXPECT_FALSE(defaults.isStored(QStringLiteral("lowerPriorityDownloads")));
    ASSERT_TRUE(defaults.synchronize());
    const QByteArray text = fileText(defaults.filePath());
    EXPECT_TRUE(text.contains("openHTMLURLsInDefaultBrowser=false")) << text.constData();
    EXPECT_FALSE(text.contains("allowedSimultaneousDownloads"));
    EXPECT_FALSE(text.contains("lowerPriorityDownloads"));

    // A stored value hides the registered one; removing it shows it again.
    defaults.setInteger(QStringLiteral("allowedSimultaneousDownloads"), 5);
    EXPECT_EQ(defaults.integer(QStringLiteral("allowedSimultaneousDownloads")), 5);
    defaults.removeObject(QStringLiteral("allowedSimultaneousDownloads"));
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.integer(QStringLiteral("allowedSimultaneousDownloads")), 2);
    EXPECT_FALSE(fileText(defaults.filePath()).contains("allowedSimultaneousDownloads"));

    // A new process sees the file only, not another process's registrations.
    ZEBDefaults::resetForTesting();
    EXPECT_FALSE(ZEBDefaults::standard().contains(QStringLiteral("lowerPriorityDownloads")));
    EXPECT_FALSE(ZEBDefaults::standard().boolValue(QStringLiteral("openHTMLURLsInDefaultBrowser")));
    EXPECT_TRUE(ZEBDefaults::standard().isStored(QStringLiteral("openHTMLURLsInDefaultBrowser")));
}

TEST_F(ZEBDefaultsTest, ValuesSurviveTheFileWithTheirTypes)
{
    const QDateTime distantFuture = utc("4001-01-01T00:00:00Z");
    const QDateTime precise = utc("2024-02-29T23:59:59.987Z");
    ZEBDefaults *group = ZEBDefaults::suite(kSuite);
    group->setDate(QStringLiteral("future"), distantFuture);
    group->setDate(QStringLiteral("precise"), precise.toLocalTime());
    group->setData(QStringLiteral("data"), QByteArray("\x00\x01\xff=\n[x]", 8));
    group->setString(QStringLiteral("text"), QStringLiteral("@a, \"b\"; ü\n"));
    group->setInteger(QStringLiteral("big"), Q_INT64_C(9007199254740993));
    group->setDouble(QStringLiteral("ratio"), 0.1);
    group->setBool(QStringLiteral("flag"), true);
    group->setObject(QStringLiteral("none"), QStringList{});
    group->setObject(QStringLiteral("one"), QStringList{QStringLiteral("only")});
    group->setObject(QStringLiteral("mixed"), QVariantList{1, QStringLiteral("x")});
    group->setObject(QStringLiteral("map"), QVariantMap{{QStringLiteral("k"), QStringList{QStringLiteral("v")}}});
    group->setString(QStringLiteral("path/like"), QStringLiteral("kept"));
    ASSERT_TRUE(group->synchronize());

    ZEBDefaults::resetForTesting();
    group = ZEBDefaults::suite(kSuite);
    EXPECT_EQ(group->date(QStringLiteral("future")), distantFuture);
    EXPECT_EQ(group->date(QStringLiteral("future")).toMSecsSinceEpoch(), distantFuture.toMSecsSinceEpoch());
    EXPECT_EQ(group->date(QStringLiteral("precise")).toMSecsSinceEpoch(), precise.toMSecsSinceEpoch());
    EXPECT_EQ(group->data(QStringLiteral("data")), QByteArray("\x00\x01\xff=\n[x]", 8));
    EXPECT_EQ(group->string(QStringLiteral("text")), QStringLiteral("@a, \"b\"; ü\n"));
    EXPECT_EQ(group->integer(QStringLiteral("big")), Q_INT64_C(9007199254740993));
    EXPECT_EQ(group->doubleValue(QStringLiteral("ratio")), 0.1);
    EXPECT_TRUE(group->boolValue(QStringLiteral("flag")));
    EXPECT_TRUE(group->isStored(QStringLiteral("none")));
    EXPECT_EQ(group->stringArray(QStringLiteral("none")), QStringList{});
    EXPECT_EQ(group->stringArray(QStringLiteral("one")), QStringList{QStringLiteral("only")});
    EXPECT_EQ(group->array(QStringLiteral("mixed")), (QVariantList{1, QStringLiteral("x")}));
    EXPECT_EQ(group->dictionary(QStringLiteral("map")).value(QStringLiteral("k")).toStringList(),
              QStringList{QStringLiteral("v")});
    EXPECT_EQ(group->string(QStringLiteral("path/like")), QStringLiteral("kept"));
    // Values of another type read as the neutral value.
    EXPECT_EQ(group->string(QStringLiteral("data")), QString());
    EXPECT_TRUE(group->data(QStringLiteral("text")).isEmpty());
    EXPECT_FALSE(group->date(QStringLiteral("text")).isValid());
    EXPECT_TRUE(group->stringArray(QStringLiteral("mixed")).isEmpty());
}

TEST_F(ZEBDefaultsTest, TypedReadsConvertHandWrittenIniText)
{
    writeFile(ZEBDefaults::standard().filePath(),
              "[General]\nn=42\nneg=-7\nf=2.5\nt=true\nno=false\ny=YES\ns=hello\nzero=0\n");
    ZEBDefaults::resetForTesting();
    ZEBDefaults &d = ZEBDefaults::standard();
    EXPECT_EQ(d.integer(QStringLiteral("n")), 42);
    EXPECT_EQ(d.integer(QStringLiteral("neg")), -7);
    EXPECT_EQ(d.integer(QStringLiteral("f")), 2);
    EXPECT_EQ(d.doubleValue(QStringLiteral("f")), 2.5);
    EXPECT_TRUE(d.boolValue(QStringLiteral("t")));
    EXPECT_FALSE(d.boolValue(QStringLiteral("no")));
    EXPECT_TRUE(d.boolValue(QStringLiteral("y")));
    EXPECT_TRUE(d.boolValue(QStringLiteral("n")));
    EXPECT_FALSE(d.boolValue(QStringLiteral("zero")));
    EXPECT_FALSE(d.boolValue(QStringLiteral("s")));
    EXPECT_EQ(d.integer(QStringLiteral("s")), 0);
    EXPECT_EQ(d.string(QStringLiteral("n")), QStringLiteral("42"));
    EXPECT_EQ(d.integer(QStringLiteral("absent")), 0);
    EXPECT_EQ(d.string(QStringLiteral("absent")), QString());
}

TEST_F(ZEBDefaultsTest, SignalsEveryKeyWhoseValueChanged)
{
    ZEBDefaults &defaults = ZEBDefaults::standard();
    QStringList seen;
    QObject::connect(&defaults, &ZEBDefaults::valueChanged, [&](const QString &key) { seen.append(key); });
    defaults.registerDefaults({{QStringLiteral("a"), 1}});
    defaults.setInteger(QStringLiteral("b"), 2);
    defaults.setInteger(QStringLiteral("a"), 1); // same effective value: no signal
    defaults.removeObject(QStringLiteral("missing"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    ASSERT_TRUE(defaults.synchronize());

    // Another writer changes "b" and adds "c"; synchronize reports exactly those.
    {
        QSettings other(defaults.filePath(), QSettings::IniFormat);
        other.setValue(QStringLiteral("b"), 3);
        other.setValue(QStringLiteral("c"), 4);
    }
    seen.clear();
    ASSERT_TRUE(defaults.synchronize());
    seen.sort();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(defaults.integer(QStringLiteral("b")), 3);
}

TEST_F(ZEBDefaultsTest, TwoProcessesWritingDifferentKeysBothSurvive)
{
    ZEBDefaults *group = ZEBDefaults::suite(kSuite);
    group->setString(QStringLiteral("mine"), QStringLiteral("here"));
    ASSERT_TRUE(group->synchronize());
    QStringList changed;
    QObject::connect(group, &ZEBDefaults::valueChanged, [&](const QString &key) { changed.append(key); });

    constexpr int kCount = 25;
    QProcess first, second;
    first.start(QStringLiteral(ZEB_DEFAULTS_WRITER), {kSuite, QStringLiteral("first"), QString::number(kCount)});
    second.start(QStringLiteral(ZEB_DEFAULTS_WRITER), {kSuite, QStringLiteral("second"), QString::number(kCount)});
    ASSERT_TRUE(first.waitForFinished(30000));
    ASSERT_TRUE(second.waitForFinished(30000));
    ASSERT_EQ(first.exitCode(), 0);
    ASSERT_EQ(second.exitCode(), 0);

    // The live instance hears about the other processes' keys by itself.
    EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return changed.contains(QStringLiteral("second24")); }));

    ZEBDefaults::resetForTesting();
    group = ZEBDefaults::suite(kSuite);
    EXPECT_EQ(group->string(QStringLiteral("mine")), QStringLiteral("here"));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(group->integer(QStringLiteral("first%1").arg(i)), i) << i;
        EXPECT_EQ(group->integer(QStringLiteral("second%1").arg(i)), i) << i;
    }
}

// A writer killed between making the file's lock and writing its name into
// it leaves an empty lock; the next writer goes ahead well before the lock
// would count as stale by its age (30 s), whether the lock is old or was
// left a moment ago.
TEST_F(ZEBDefaultsTest, AnEmptyLockALostWriterLeftDoesNotHoldUpTheNextWriter)
{
    for (const int ageSeconds : {10, 0}) {
        SCOPED_TRACE(ageSeconds);
        ZEBDefaults::resetForTesting();
        ZEBDefaults *group = ZEBDefaults::suite(kSuite);
        group->setString(QStringLiteral("mine"), QStringLiteral("here"));
        ASSERT_TRUE(group->synchronize());
        const QString lock = group->filePath() + QStringLiteral(".lock");
        writeFile(lock, QByteArray());
        QFile lockFile(lock);
        ASSERT_TRUE(lockFile.open(QIODevice::ReadWrite));
        ASSERT_TRUE(lockFile.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-ageSeconds),
                                         QFileDevice::FileModificationTime));
        lockFile.close();

        QProcess writer;
        writer.start(QStringLiteral(ZEB_DEFAULTS_WRITER), {kSuite, QStringLiteral("after%1-").arg(ageSeconds), QStringLiteral("2")});
        ASSERT_TRUE(writer.waitForFinished(15000)) << "the writer waited for the empty lock";
        EXPECT_EQ(writer.exitCode(), 0);
        EXPECT_FALSE(QFile::exists(lock));
        ZEBDefaults::resetForTesting();
        group = ZEBDefaults::suite(kSuite);
        EXPECT_EQ(group->string(QStringLiteral("mine")), QStringLiteral("here"));
        EXPECT_EQ(group->integer(QStringLiteral("after%1-1").arg(ageSeconds)), 1);
    }
}

// A writer killed while it holds the lock (in the middle of its write, its
// QSettings lock file made, empty or filled) lets go of it with its death:
// the writer that was waiting goes ahead at once, not when QSettings would
// deem the lock stale.
TEST_F(ZEBDefaultsTest, AWriterKilledWhileHoldingTheLockDoesNotHoldUpTheOneWaiting)
{
    const QString path = ZEBDefaults::suite(kSuite)->filePath();
    for (const char *how : {"empty", "filled"}) {
        SCOPED_TRACE(how);
        QProcess holder;
        holder.start(QStringLiteral(ZEB_DEFAULTS_WRITER), {QStringLiteral("--hold"), kSuite, QString::fromLatin1(how)});
        ASSERT_TRUE(waitForLine(holder, "holding")) << holder.exitCode();

        QProcess waiting;
        const QString prefix = QStringLiteral("after-%1-").arg(QString::fromLatin1(how));
        waiting.start(QStringLiteral(ZEB_DEFAULTS_WRITER), {kSuite, prefix, QStringLiteral("1")});
        ASSERT_TRUE(waitForLine(waiting, "writing"));
        EXPECT_FALSE(waiting.waitForFinished(300)) << "wrote while another writer held the lock";

        ASSERT_EQ(::kill(pid_t(holder.processId()), SIGKILL), 0);
        QElapsedTimer sinceKill;
        sinceKill.start();
        ASSERT_TRUE(holder.waitForFinished(5000));
        ASSERT_TRUE(waiting.waitForFinished(30000));
        EXPECT_LT(sinceKill.elapsed(), 2000);
        EXPECT_EQ(waiting.exitCode(), 0);
        EXPECT_FALSE(QFile::exists(ZEBDefaultsWriteLock::settingsLockPath(path)));
        ZEBDefaults::resetForTesting();
        EXPECT_EQ(ZEBDefaults::suite(kSuite)->integer(prefix + QStringLiteral("0")), 0);
        EXPECT_TRUE(ZEBDefaults::suite(kSuite)->isStored(prefix + QStringLiteral("0")));
    }
}

// Where a lock goes there may be anything a user or another program put
// there. Only a regular file is taken as a lock. The companion lock is the
// app's own file: anything else in its place is set aside under a dated name
// (same entry, never deleted, never followed), named, and the write goes
// through on a fresh lock. Anything but a lock file of QSettings' own fails
// the write at once (no writer is held up, nothing is reported as saved), is
// left where it is, and what was set is kept for the next start.
TEST_F(ZEBDefaultsTest, AnythingButALockFileWhereALockGoesIsSetAsideOrFailsTheWriteAndIsKept)
{
    const QString path = ZEBDefaults::suite(kSuite)->filePath();
    ZEBDefaults::resetForTesting();
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    writeFile(target, "12\n");
    enum class Kind { Fifo, Folder, Link, Text };
    const struct {
        QString where;
        Kind kind;
        bool setAside;
    } cases[] = {
        {ZEBDefaultsWriteLock::settingsLockPath(path), Kind::Fifo, false},
        {ZEBDefaultsWriteLock::settingsLockPath(path), Kind::Folder, false},
        {ZEBDefaultsWriteLock::settingsLockPath(path), Kind::Link, false},
        {ZEBDefaultsWriteLock::settingsLockPath(path), Kind::Text, false},
        {ZEBDefaultsWriteLock::companionPath(path), Kind::Fifo, true},
        {ZEBDefaultsWriteLock::companionPath(path), Kind::Folder, true},
        {ZEBDefaultsWriteLock::companionPath(path), Kind::Link, true},
    };
    const QDir folder = QFileInfo(path).dir();
    auto entries = [&](const QString &pattern) { return folder.entryList({pattern}, QDir::AllEntries | QDir::System | QDir::Hidden); };
    for (const auto &c : cases) {
        SCOPED_TRACE((QFileInfo(c.where).fileName() + QLatin1Char(' ') + QString::number(int(c.kind))).toStdString());
        QFile::remove(c.where);
        QFile::remove(path);
        const QByteArray name = QFile::encodeName(c.where);
        switch (c.kind) {
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
            break;
        case Kind::Folder:
            ASSERT_TRUE(QDir().mkpath(c.where));
            break;
        case Kind::Link:
            ASSERT_TRUE(QFile::link(target, c.where));
            break;
        case Kind::Text:
            writeFile(c.where, "notes of my own\n");
            break;
        }
        struct stat before {};
        ASSERT_EQ(::lstat(name.constData(), &before), 0);

        QProcess writer;
        writer.start(QStringLiteral(ZEB_DEFAULTS_WRITER), {kSuite, QStringLiteral("blocked"), QStringLiteral("1")});
        const bool ended = writer.waitForFinished(15000);
        if (!ended) {
            writer.kill();
            writer.waitForFinished(5000);
        }
        EXPECT_TRUE(ended) << "the writer was held up";
        EXPECT_EQ(writer.exitCode(), c.setAside ? 0 : 4) << "reported as saved";

        const QString asideName = QFileInfo(c.where).fileName() + QStringLiteral(".set-aside-*");
        const QStringList aside = entries(asideName);
        QString lies = c.where;
        if (c.setAside) {
            ASSERT_EQ(aside.size(), 1) << entries(QStringLiteral("*")).join(QLatin1Char(' ')).toStdString();
            lies = folder.filePath(aside.first());
            struct stat fresh {};
            ASSERT_EQ(::lstat(name.constData(), &fresh), 0);
            EXPECT_TRUE(S_ISREG(fresh.st_mode)) << "a fresh lock in its place";
            EXPECT_TRUE(QSettings(path, QSettings::IniFormat).contains(QStringLiteral("blocked0")));
        } else {
            EXPECT_TRUE(aside.isEmpty());
            EXPECT_FALSE(QSettings(path, QSettings::IniFormat).contains(QStringLiteral("blocked0")));
            EXPECT_EQ(entries(QFileInfo(path).fileName() + QStringLiteral(".unwritten-*")).size(), 1)
                << "what could not be written is kept beside the file";
        }
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(lies).constData(), &after), 0) << "removed";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(fileText(target), QByteArray("12\n"));
        // Written, or kept for the next start: either way a new start reads it.
        ZEBDefaults::resetForTesting();
        EXPECT_TRUE(ZEBDefaults::suite(kSuite)->isStored(QStringLiteral("blocked0")));
        ZEBDefaults::resetForTesting();
        for (const QString &entry : entries(QFileInfo(path).fileName() + QStringLiteral(".unwritten-*")))
            QFile::remove(folder.filePath(entry));
        if (c.kind == Kind::Folder)
            QDir(lies).removeRecursively();
        else
            QFile::remove(lies);
        QFile::remove(c.where);
    }
    // With the lock's place free again, the same write goes through.
    QProcess writer;
    writer.start(QStringLiteral(ZEB_DEFAULTS_WRITER), {kSuite, QStringLiteral("blocked"), QStringLiteral("1")});
    ASSERT_TRUE(writer.waitForFinished(15000));
    EXPECT_EQ(writer.exitCode(), 0);
}

TEST_F(ZEBDefaultsTest, AHundredProcessesWritingDifferentKeysAtOnceLoseNone)
{
    constexpr int kWriters = 100;
    constexpr int kKeys = 2;
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.push_back(std::make_unique<QProcess>());
        writers.back()->start(QStringLiteral(ZEB_DEFAULTS_WRITER), {kSuite, QStringLiteral("w%1-").arg(i), QString::number(kKeys)});
    }
    for (int i = 0; i < kWriters; ++i) {
        ASSERT_TRUE(writers[i]->waitForFinished(120000)) << i;
        EXPECT_EQ(writers[i]->exitCode(), 0) << i;
    }
    ZEBDefaults::resetForTesting();
    ZEBDefaults *group = ZEBDefaults::suite(kSuite);
    for (int i = 0; i < kWriters; ++i) {
        for (int k = 0; k < kKeys; ++k)
            EXPECT_TRUE(group->isStored(QStringLiteral("w%1-%2").arg(i).arg(k))) << i << " " << k;
    }
}

// A hundred programs end at once while another program holds the lock for
// good: each keeps what it set in a record of its own, and the first start
// after the holder has gone writes every one of them into the file.
TEST_F(ZEBDefaultsTest, AHundredProgramsEndingBehindAHeldLockAllKeepWhatTheySet)
{
    constexpr int kWriters = 100;
    constexpr int kKeys = 2;
    const QString path = ZEBDefaults::suite(kSuite)->filePath();
    ZEBDefaults::resetForTesting();
    Holder holder(Holder::Kind::CompanionExclusive, path);
    ASSERT_TRUE(holder.start());
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.push_back(std::make_unique<QProcess>());
        writers.back()->start(QStringLiteral(ZEB_DEFAULTS_WRITER),
                              {QStringLiteral("--quit"), kSuite, QStringLiteral("q%1-").arg(i), QString::number(kKeys)});
    }
    for (int i = 0; i < kWriters; ++i) {
        ASSERT_TRUE(writers[i]->waitForFinished(120000)) << i;
        EXPECT_EQ(writers[i]->exitCode(), 0) << i;
    }
    const QDir folder = QFileInfo(path).dir();
    const QStringList pattern{QFileInfo(path).fileName() + QStringLiteral(".unwritten-*")};
    EXPECT_EQ(folder.entryList(pattern, QDir::Files).size(), kWriters);
    ASSERT_TRUE(holder.end());

    ZEBDefaults *group = ZEBDefaults::suite(kSuite);
    for (int i = 0; i < kWriters; ++i)
        for (int k = 0; k < kKeys; ++k)
            EXPECT_EQ(group->integer(QStringLiteral("q%1-%2").arg(i).arg(k)), k) << i << " " << k;
    EXPECT_TRUE(folder.entryList(pattern, QDir::Files).isEmpty());
    QSettings file(path, QSettings::IniFormat);
    EXPECT_EQ(file.allKeys().size(), kWriters * kKeys);
}

// Records are read in the order they were made: a reset removes what older
// ones set and what the file held, and a newer one sets again. One that
// cannot be read is set aside and named, and the others still count.
TEST_F(ZEBDefaultsTest, RecordsApplyOldestFirstAndADamagedOneIsSetAsideAndNamed)
{
    ZEBDefaults *group = ZEBDefaults::suite(kSuite);
    const QString path = group->filePath();
    group->setString(QStringLiteral("fromFile"), QStringLiteral("old"));
    group->setString(QStringLiteral("alsoFromFile"), QStringLiteral("old"));
    ASSERT_TRUE(group->synchronize());
    ZEBDefaults::resetForTesting();
    ZEBDefaults::takeNotices();

    auto record = [&](qint64 stamp, bool clearAll, QHash<QString, QVariant> changes) {
        ZEBDefaultsUnwritten::Record r;
        r.path = QStringLiteral("%1.unwritten-1-%2").arg(path).arg(stamp);
        r.clearAll = clearAll;
        r.changes = std::move(changes);
        QString problem;
        ASSERT_TRUE(ZEBDefaultsUnwritten::write(r, &problem)) << problem.toStdString();
    };
    record(100, false, {{QStringLiteral("older"), QStringLiteral("gone by the reset")}});
    record(200, true, {{QStringLiteral("afterReset"), 7}});
    record(300, false, {{QStringLiteral("alsoFromFile"), QStringLiteral("again")},
                        {QStringLiteral("bytes"), QByteArray("\x00\x01", 2)},
                        {QStringLiteral("list"), QVariantList{QStringLiteral("a"), 2}},
                        {QStringLiteral("afterReset"), QVariant()}});
    const QString damaged = path + QStringLiteral(".unwritten-1-400");
    writeFile(damaged, "\xa1\x00");

    group = ZEBDefaults::suite(kSuite);
    const struct {
        const char *key;
        QVariant value;
    } expected[] = {
        {"fromFile", QVariant()},
        {"older", QVariant()},
        {"afterReset", QVariant()},
        {"alsoFromFile", QStringLiteral("again")},
        {"bytes", QByteArray("\x00\x01", 2)},
        {"list", QVariantList{QStringLiteral("a"), 2}},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.key);
        EXPECT_EQ(group->object(QString::fromLatin1(e.key)), e.value);
        EXPECT_EQ(QSettings(path, QSettings::IniFormat).contains(QString::fromLatin1(e.key)), e.value.isValid());
    }
    EXPECT_EQ(group->array(QStringLiteral("list")).size(), 2);
    EXPECT_FALSE(QFile::exists(damaged));
    const QDir folder = QFileInfo(path).dir();
    const QStringList aside = folder.entryList({QFileInfo(damaged).fileName() + QStringLiteral(".set-aside-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(fileText(folder.filePath(aside.first())), QByteArray("\xa1\x00"));
    const std::vector<ZEBDefaults::Notice> notices = ZEBDefaults::takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices.front().kind, ZEBDefaults::Notice::Kind::SetAside);
    EXPECT_EQ(notices.front().file, damaged);
    QFile::remove(folder.filePath(aside.first()));
}

// A FIFO where the lock goes once blocked the main thread in open() for
// ever, so that the program no longer answered SIGTERM. A program that saves
// from its main loop and ends through it (as the app does) still ends at
// once, and the FIFO stays (beside the lock's name when it was in the
// companion's place).
TEST_F(ZEBDefaultsTest, AProgramWithAFifoWhereTheLockGoesStillEndsOnSigterm)
{
    const QString path = ZEBDefaults::suite(kSuite)->filePath();
    ZEBDefaults::resetForTesting();
    for (const QString &where : {ZEBDefaultsWriteLock::settingsLockPath(path), ZEBDefaultsWriteLock::companionPath(path)}) {
        SCOPED_TRACE(where.toStdString());
        const QByteArray name = QFile::encodeName(where);
        QFile::remove(where);
        ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
        QProcess program;
        program.start(QStringLiteral(ZEB_DEFAULTS_WRITER), {QStringLiteral("--serve"), kSuite});
        ASSERT_TRUE(waitForLine(program, "serving"));
        program.terminate();
        const bool ended = program.waitForFinished(10000);
        if (!ended) {
            program.kill();
            program.waitForFinished(5000);
        }
        EXPECT_TRUE(ended) << "SIGTERM went unanswered";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        // The companion lock is set aside, QSettings' own is left alone.
        QString lies = where;
        if (where == ZEBDefaultsWriteLock::companionPath(path)) {
            const QDir folder = QFileInfo(where).dir();
            const QStringList aside = folder.entryList({QFileInfo(where).fileName() + QStringLiteral(".set-aside-*")}, QDir::System);
            ASSERT_EQ(aside.size(), 1);
            lies = folder.filePath(aside.first());
        }
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(lies).constData(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        QFile::remove(lies);
        QFile::remove(where);
    }
}

// While another program holds a lock of the file and never lets go, writes
// wait in memory, not in the caller: reads give what was set, a program
// that starts meanwhile reads what the file holds, and the write lands by
// itself once the holder is gone. QSettings' lock file that a dead writer
// left is taken over at once, whoever it names.
TEST_F(ZEBDefaultsTest, ALockHeldForGoodDelaysTheWriteAndNeverTheCaller)
{
    for (const Holder::Kind kind : Holder::allKinds()) {
        SCOPED_TRACE(Holder::name(kind));
        const bool held = kind != Holder::Kind::SettingsLockStale;
        ZEBDefaults::resetForTesting();
        ZEBDefaults *group = ZEBDefaults::suite(kSuite);
        const QString path = group->filePath();
        group->setString(QStringLiteral("before"), QStringLiteral("there"));
        ASSERT_TRUE(group->synchronize());
        ZEBDefaults::resetForTesting();

        Holder holder(kind, path);
        ASSERT_TRUE(holder.start());
        QElapsedTimer sinceHeld;
        sinceHeld.start();
        group = ZEBDefaults::suite(kSuite);
        EXPECT_EQ(group->string(QStringLiteral("before")), QStringLiteral("there"));
        const QString key = QStringLiteral("during-%1").arg(int(kind));
        group->setString(key, QStringLiteral("kept"));
        EXPECT_EQ(group->synchronize(), !held);
        if (held) {
            EXPECT_FALSE(group->synchronizeWithin(200)) << "written while another program held the lock";
            EXPECT_FALSE(fileText(path).contains(key.toUtf8()));
        }
        EXPECT_EQ(group->string(key), QStringLiteral("kept"));
        EXPECT_LT(sinceHeld.elapsed(), 3000) << "the caller waited on the holder";

        ASSERT_TRUE(holder.end());
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return fileText(path).contains(key.toUtf8()); }, 30000))
            << fileText(path).constData();
        EXPECT_FALSE(QFile::exists(ZEBDefaultsWriteLock::settingsLockPath(path)));
        ZEBDefaults::resetForTesting();
        group = ZEBDefaults::suite(kSuite);
        EXPECT_EQ(group->string(key), QStringLiteral("kept"));
        EXPECT_EQ(group->string(QStringLiteral("before")), QStringLiteral("there"));
    }
}

// A program that saves from its main loop ends on SIGTERM while another
// program holds a lock for good: it tries its last write for a bounded time,
// names the keys it could not write and keeps them beside the file. Once the
// holder has gone, the next program to start reads them and writes them in.
TEST_F(ZEBDefaultsTest, AProgramEndsOnSigtermWhileALockIsHeldAndTheNextStartWritesWhatItKept)
{
    const QString path = ZEBDefaults::suite(kSuite)->filePath();
    ZEBDefaults::resetForTesting();
    for (const Holder::Kind kind : Holder::allKinds()) {
        SCOPED_TRACE(Holder::name(kind));
        const bool held = kind != Holder::Kind::SettingsLockStale;
        QFile::remove(path);
        Holder holder(kind, path);
        ASSERT_TRUE(holder.start());
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(ZEB_DEFAULTS_WRITER), {QStringLiteral("--serve"), kSuite});
        ASSERT_TRUE(waitForLine(program, "serving"));
        QElapsedTimer sinceTerm;
        sinceTerm.start();
        program.terminate();
        const bool ended = program.waitForFinished(15000);
        if (!ended) {
            program.kill();
            program.waitForFinished(5000);
        }
        EXPECT_TRUE(ended) << "SIGTERM went unanswered";
        EXPECT_LT(sinceTerm.elapsed(), 5000);
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        const QByteArray log = program.readAll();
        // What it still wanted to write is named, never taken as saved.
        EXPECT_EQ(log.contains("not written") && log.contains("served"), held) << log.constData();
        EXPECT_EQ(log.contains("kept for the next start"), held) << log.constData();
        EXPECT_EQ(fileText(path).contains("served"), !held);

        // Read at the next start while the holder still holds on, written
        // there once it has let go.
        ZEBDefaults::resetForTesting();
        EXPECT_EQ(ZEBDefaults::suite(kSuite)->string(QStringLiteral("served")), QStringLiteral("yes"));
        ZEBDefaults::resetForTesting();
        ASSERT_TRUE(holder.end());
        if (kind == Holder::Kind::SettingsLockStale)
            QFile::remove(holder.lockPath());
        EXPECT_EQ(ZEBDefaults::suite(kSuite)->string(QStringLiteral("served")), QStringLiteral("yes"));
        EXPECT_TRUE(fileText(path).contains("served"));
        const QDir folder = QFileInfo(path).dir();
        EXPECT_TRUE(folder.entryList({QFileInfo(path).fileName() + QStringLiteral(".unwritten-*")}, QDir::Files).isEmpty())
            << "a record written into the file is gone";
        ZEBDefaults::resetForTesting();
    }
}
