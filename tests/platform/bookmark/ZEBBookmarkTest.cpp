#include "platform/bookmark/ZEBBookmark.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
