#include "platform/bookmark/ZEBBookmark.h"

#include <QDir>
#include <QFile>
#include <QCborMap>
#include <QCborValue>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {
bool touch(const QString &path, const QByteArray &content = "x")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
} // namespace

TEST(ZEBBookmark, ResolvesTheSameItemAndCallsAReplacedOneStale)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Downloads ü"));
    ASSERT_TRUE(QDir().mkpath(path));
    const QByteArray data = ZEBBookmark::create(path);
    ASSERT_FALSE(data.isEmpty());

    ZEBBookmark::Resolved resolved = ZEBBookmark::resolve(data);
    EXPECT_TRUE(resolved.isValid());
    EXPECT_EQ(resolved.path, path);
    EXPECT_FALSE(resolved.stale);

    // Replaced in place: something else now lives at the path.
    const QString file = dir.filePath(QStringLiteral("a.txt"));
    ASSERT_TRUE(touch(file));
    const QByteArray fileMark = ZEBBookmark::create(file);
    ASSERT_TRUE(touch(file + QStringLiteral(".new")));
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::rename(file + QStringLiteral(".new"), file));
    resolved = ZEBBookmark::resolve(fileMark);
    EXPECT_EQ(resolved.path, file);
    EXPECT_TRUE(resolved.stale);

    // Gone: cannot be resolved at all.
    ASSERT_TRUE(QFile::remove(file));
    EXPECT_FALSE(ZEBBookmark::resolve(fileMark).isValid());
}

TEST(ZEBBookmark, RefusesMissingItemsAndForeignData)
{
    QTemporaryDir dir;
    EXPECT_TRUE(ZEBBookmark::create(dir.filePath(QStringLiteral("missing"))).isEmpty());
    EXPECT_TRUE(ZEBBookmark::create(QString()).isEmpty());
    for (const QByteArray &junk : {QByteArray(), QByteArray("book"), QByteArray::fromHex("a0"),
                                   QByteArray::fromHex("a1646b696e646b5a4542426f6f6b6d61726b"), QByteArray(70000, '\xa1')})
        EXPECT_FALSE(ZEBBookmark::resolve(junk).isValid());
    EXPECT_TRUE(ZEBBookmark::startAccessing(dir.path()));
}

// A file is known by more than its inode: file systems reuse a freed inode for
// the next new file, and a program may rewrite a file in place. Any change of
// size or times makes the bookmark stale; a folder stays itself whatever it holds.
TEST(ZEBBookmark, AFileIsKnownByItsSizeAndTimesAsWell)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("report.pdf"));
    struct Case {
        const char *name;
        std::function<void()> change;
        bool stale;
    };
    const auto setModified = [&](qint64 seconds) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    };
    const std::vector<Case> cases = {
        {"untouched", [] {}, false},
        {"read", [&] { QFile f(file); ASSERT_TRUE(f.open(QIODevice::ReadOnly)); f.readAll(); }, false},
        {"rewritten in place, other size", [&] { ASSERT_TRUE(touch(file, "a longer text")); setModified(1000000); }, true},
        {"rewritten in place, same size, other time", [&] { ASSERT_TRUE(touch(file, "xyzw")); setModified(1000001); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(touch(file, "abcd"));
        setModified(1000000);
        const QByteArray mark = ZEBBookmark::create(file);
        c.change();
        const ZEBBookmark::Resolved resolved = ZEBBookmark::resolve(mark);
        EXPECT_TRUE(resolved.isValid());
        EXPECT_EQ(resolved.stale, c.stale);
    }

    // Bookmarks recorded before sizes and times were kept still resolve by inode.
    QCborMap legacy = QCborValue::fromCbor(ZEBBookmark::create(file)).toMap();
    legacy.remove(QStringLiteral("size"));
    legacy.remove(QStringLiteral("mtime"));
    legacy.remove(QStringLiteral("btime"));
    ASSERT_TRUE(touch(file, "changed contents"));
    EXPECT_FALSE(ZEBBookmark::resolve(QCborValue(legacy).toCbor()).stale);

    const QByteArray folderMark = ZEBBookmark::create(dir.path());
    ASSERT_TRUE(touch(dir.filePath(QStringLiteral("new file"))));
    EXPECT_FALSE(ZEBBookmark::resolve(folderMark).stale);
}
