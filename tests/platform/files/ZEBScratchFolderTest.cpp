#include "platform/files/ZEBScratchFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Points $XDG_RUNTIME_DIR and $TMPDIR elsewhere for one test.
class EnvironmentOverride
{
public:
    EnvironmentOverride(const QByteArray &runtime, const QByteArray &tmp)
        : m_runtime(qgetenv("XDG_RUNTIME_DIR")), m_tmp(qgetenv("TMPDIR")), m_hadTmp(qEnvironmentVariableIsSet("TMPDIR"))
    {
        qputenv("XDG_RUNTIME_DIR", runtime);
        qputenv("TMPDIR", tmp);
    }
    ~EnvironmentOverride()
    {
        qputenv("XDG_RUNTIME_DIR", m_runtime);
        if (m_hadTmp)
            qputenv("TMPDIR", m_tmp);
        else
            qunsetenv("TMPDIR");
    }

private:
    QByteArray m_runtime, m_tmp;
    bool m_hadTmp;
};

} // namespace

TEST(ZEBScratchFolder, LivesInThePrivateRuntimeFolderAndHandsOutFreshFolders)
{
    QString error;
    const QString root = ZEBScratchFolder::root(&error);
    ASSERT_EQ(root, qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/corvane")) << error.toStdString();
    EXPECT_EQ(modeOf(root), 0700u);

    const QString a = ZEBScratchFolder::createUniqueFolder(QStringLiteral("dl-"));
    const QString b = ZEBScratchFolder::createUniqueFolder(QStringLiteral("dl-"));
    ASSERT_FALSE(a.isEmpty());
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith(root + QStringLiteral("/dl-")));
    EXPECT_EQ(modeOf(a), 0700u);
    EXPECT_TRUE(ZEBScratchFolder::createUniqueFolder(QStringLiteral("../x"), &error).isEmpty());
}

TEST(ZEBScratchFolder, FallsBackToTmpdirAndRefusesSquattedPlaces)
{
    QTemporaryDir tmp;
    const QString uid = QString::number(::getuid());
    const QString expected = tmp.path() + QStringLiteral("/corvane-") + uid;
    {
        EnvironmentOverride env("", QFile::encodeName(tmp.path()));
        EXPECT_EQ(ZEBScratchFolder::root(), expected);
        EXPECT_EQ(modeOf(expected), 0700u);
    }

    // Ours but too open: tightened.
    ::chmod(QFile::encodeName(expected).constData(), 0777);
    EXPECT_TRUE(ZEBScratchFolder::ensurePrivateFolder(expected));
    EXPECT_EQ(modeOf(expected), 0700u);

    // A link planted where the folder should be is not followed.
    QTemporaryDir elsewhere;
    const QString link = tmp.path() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(elsewhere.path(), link));
    QString error;
    EXPECT_FALSE(ZEBScratchFolder::ensurePrivateFolder(link, &error));
    EXPECT_FALSE(error.isEmpty());

    // A plain file is not a folder.
    const QString file = tmp.path() + QStringLiteral("/file");
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_FALSE(ZEBScratchFolder::ensurePrivateFolder(file));

    // A folder in a parent anybody may rename entries in (no sticky bit).
    const QString open = tmp.path() + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkpath(open));
    ::chmod(QFile::encodeName(open).constData(), 0777);
    EXPECT_FALSE(ZEBScratchFolder::ensurePrivateFolder(open + QStringLiteral("/mine")));
    ::chmod(QFile::encodeName(open).constData(), 01777);
    EXPECT_TRUE(ZEBScratchFolder::ensurePrivateFolder(open + QStringLiteral("/mine")));

    // Another user's folder (only root can make one to test with).
    if (::getuid() == 0) {
        const QString foreign = tmp.path() + QStringLiteral("/foreign");
        ASSERT_TRUE(QDir().mkpath(foreign));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        ::chmod(QFile::encodeName(foreign).constData(), 0700);
        EXPECT_FALSE(ZEBScratchFolder::ensurePrivateFolder(foreign, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("another user")));
    }
}

TEST(ZEBScratchFolder, InASharedTmpTheFolderHasARandomNameThatASquatterCannotBlock)
{
    QTemporaryDir sharedParent;
    const QString shared = sharedParent.path() + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString predictable = shared + QStringLiteral("/corvane-") + QString::number(::getuid());
    // Someone else got the predictable name first (here: a folder too open to be ours).
    ASSERT_TRUE(QDir().mkpath(predictable));
    ASSERT_EQ(::chmod(QFile::encodeName(predictable).constData(), 0777), 0);

    EnvironmentOverride env("", QFile::encodeName(shared));
    QString error;
    const QString root = ZEBScratchFolder::root(&error);
    ASSERT_FALSE(root.isEmpty()) << error.toStdString();
    EXPECT_TRUE(root.startsWith(predictable + QStringLiteral("-"))) << root.toStdString();
    EXPECT_EQ(root.size(), predictable.size() + 7);
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(predictable), 0777u); // left alone
    // One folder for the whole process.
    EXPECT_EQ(ZEBScratchFolder::root(), root);
    EXPECT_TRUE(ZEBScratchFolder::createUniqueFolder(QStringLiteral("dl-")).startsWith(root + QStringLiteral("/dl-")));
}

TEST(ZEBScratchFolder, GroupWritableParentIsFineOnlyForOurOwnGroup)
{
    QTemporaryDir parent;
    const QByteArray path = QFile::encodeName(parent.path());
    ASSERT_EQ(::chmod(path.constData(), 0775), 0);

    // Our primary group is private when it is named after us and lists no one else
    // (root's group in CI; a per-user group on desktops with umask 002).
    if (ZEBScratchFolder::isPrivateGroup(::getgid())) {
        QString error;
        EXPECT_TRUE(ZEBScratchFolder::ensurePrivateFolder(parent.path() + QStringLiteral("/mine"), &error))
            << error.toStdString();
    }

    // A group-writable parent of a shared group (here "daemon", gid 1) is refused.
    if (::getuid() == 0 && ::getgid() != 1) {
        ASSERT_EQ(::chown(path.constData(), 0, 1), 0);
        EXPECT_FALSE(ZEBScratchFolder::isPrivateGroup(1));
        QString error;
        EXPECT_FALSE(ZEBScratchFolder::ensurePrivateFolder(parent.path() + QStringLiteral("/theirs"), &error));
    }
}

TEST(ZEBScratchFolder, InASharedTmpFoldersOfEndedRunsAreRemovedAndLiveOnesKept)
{
    QTemporaryDir sharedParent;
    const QString shared = sharedParent.path() + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString prefix = shared + QStringLiteral("/corvane-") + QString::number(::getuid());

    // Two runs that ended, with what they left inside.
    for (const QString &stale : {prefix + "-AAAAAA", prefix + "-bbbbb1"}) {
        ASSERT_TRUE(QDir().mkpath(stale + "/notifications"));
        QFile(stale + "/notifications/x.png").open(QIODevice::WriteOnly);
    }
    // A run still going: it holds the lock on its folder.
    const QString live = prefix + "-LIVE00";
    ASSERT_TRUE(QDir().mkpath(live));
    const int liveLock = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(liveLock, 0);
    ASSERT_EQ(::flock(liveLock, LOCK_EX), 0);
    // Not ours to judge: other names, a link, a file.
    const QString otherName = prefix + "-toolong1", unrelated = shared + "/unrelated";
    ASSERT_TRUE(QDir().mkpath(otherName));
    // Our name form followed by a line break is another name.
    const QString withLineBreak = prefix + "-CCCCCC\n";
    ASSERT_TRUE(QDir().mkpath(withLineBreak));
    ASSERT_TRUE(QDir().mkpath(unrelated));
    QTemporaryDir target;
    ASSERT_TRUE(QFile::link(target.path(), prefix + "-LINK00"));

    QString error;
    QString root;
    {
        EnvironmentOverride env("", QFile::encodeName(shared));
        root = ZEBScratchFolder::root(&error);
    }
    ASSERT_FALSE(root.isEmpty()) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(prefix + "-AAAAAA"));
    EXPECT_FALSE(QFileInfo::exists(prefix + "-bbbbb1"));
    EXPECT_TRUE(QFileInfo::exists(live));
    EXPECT_TRUE(QFileInfo::exists(otherName));
    EXPECT_TRUE(QFileInfo::exists(withLineBreak));
    EXPECT_TRUE(QFileInfo::exists(unrelated));
    EXPECT_TRUE(QFileInfo(prefix + "-LINK00").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target.path()));
    ::close(liveLock);

    // This run's own folder is held for its lifetime: a later run leaves it alone.
    const int probe = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(probe, 0);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
}
