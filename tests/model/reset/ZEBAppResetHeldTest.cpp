#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/requests/ZEBSharedRequestStore.h"
#include "platform/requests/ZEBUnwrittenRows.h"

#include "ZEBTestLockHolder.h"
#include "ZEBTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QNetworkCookie>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>

// The reset runs in a program of its own, as in the app: it ends the process.
// This process only looks at the files, as the user would.
namespace {

QString configFolder()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME");
}

QString groupFolder()
{
    return configFolder() + QStringLiteral("/" CORVANE_GROUP_FOLDER);
}

QString groupSettings()
{
    return groupFolder() + QStringLiteral("/Group.conf");
}

QString standardSettings()
{
    return configFolder() + QStringLiteral("/Corvane/Corvane.conf");
}

QString rowsMarker()
{
    return groupFolder() + QStringLiteral("/Requests.sqlite.reset-to-finish");
}

QString cookiesFile()
{
    return groupFolder() + QStringLiteral("/Cookies.sqlite");
}

int cookieCount()
{
    return int(ZEBCookieStorage(cookiesFile()).cookies().size());
}

// What a user who used the app for a while has: keys in both settings
// files, this computer's record and subscriptions among them, and rows.
void fillWithTheUsersData()
{
    QDir().mkpath(groupFolder());
    QDir().mkpath(QFileInfo(standardSettings()).absolutePath());
    {
        QSettings group(groupSettings(), QSettings::IniFormat);
        for (const char *key : {"localDeviceRecordID", "subscriptionIDs", "cookieSeenList", "overrideAddURL"})
            group.setValue(QString::fromLatin1(key), QStringLiteral("the user's"));
        QSettings standard(standardSettings(), QSettings::IniFormat);
        for (const char *key : {"hasShownSplashScreen", "allowedSimultaneousDownloads", "downloadLocation"})
            standard.setValue(QString::fromLatin1(key), QStringLiteral("the user's"));
    }
    ZEBSharedRequestStore rows(groupFolder());
    qint64 sequence = 0;
    ZEBSharedRequestStore::Change change;
    change.list = QStringLiteral("downloadsOnThisMac");
    change.record = QStringLiteral("rec-1");
    change.data = QByteArray("a request of the user's");
    ASSERT_TRUE(rows.write(sequence, {change})) << rows.lastError().toStdString();
    {
        ZEBCookieStorage cookies(cookiesFile());
        QNetworkCookie signIn("session", "the user's");
        signIn.setDomain(QStringLiteral(".example.org"));
        signIn.setPath(QStringLiteral("/"));
        signIn.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
        cookies.setCookie(signIn);
        ASSERT_EQ(cookies.cookies().size(), 1);
    }
    // And what an earlier quit behind a held row file kept for a next start.
    change.record = QStringLiteral("rec-2");
    ASSERT_TRUE(ZEBUnwrittenRows::append(groupFolder(), {change}));
}

QStringList keysOf(const QString &path)
{
    return QSettings(path, QSettings::IniFormat).allKeys();
}

size_t rowCount()
{
    ZEBSharedRequestStore rows(groupFolder());
    std::vector<ZEBSharedRequestStore::Row> held;
    qint64 sequence = 0;
    EXPECT_TRUE(rows.load(held, sequence)) << rows.lastError().toStdString();
    return held.size();
}

QStringList recordsBeside(const QString &settings)
{
    return QFileInfo(settings).dir().entryList({QFileInfo(settings).fileName() + QStringLiteral(".unwritten-*")}, QDir::Files);
}

// Another program holding a database file: sqlite3 in a terminal.
class DatabaseHolder
{
public:
    bool start(const QString &path)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("sqlite3"), {path});
        if (!m_process.waitForStarted(30000))
            return false;
        m_process.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
        return ZEBTestSupport::waitUntil(
            [&] {
                m_process.waitForReadyRead(100);
                m_seen += m_process.readAll();
                return m_seen.contains("held");
            },
            30000);
    }
    bool end()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.closeWriteChannel();
        return m_process.waitForFinished(15000);
    }
    ~DatabaseHolder() { end(); }

private:
    QProcess m_process;
    QByteArray m_seen;
};

int run(const QString &mode, QString *output, qint64 *elapsedMs = nullptr)
{
    QProcess runner;
    runner.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer elapsed;
    elapsed.start();
    runner.start(QStringLiteral(ZEB_RESET_RUNNER), {mode});
    if (!runner.waitForFinished(60000)) {
        runner.kill();
        runner.waitForFinished(5000);
        return -1;
    }
    if (elapsedMs)
        *elapsedMs = elapsed.elapsed();
    *output = QString::fromUtf8(runner.readAll());
    return runner.exitStatus() == QProcess::NormalExit ? runner.exitCode() : -2;
}

void clearEverything()
{
    QDir(configFolder()).removeRecursively();
}

} // namespace

// Another program holds one of the files the reset empties. The reset does
// not end the app until what is held back is kept to be finished; the next
// start of a program of the group finishes it, and nothing of the user's is
// left. The window is never held for the row file's long wait.
TEST(AppResetBehindAHeldLock, NothingOfTheUsersIsLeftAfterTheNextStart)
{
    enum class Held { GroupSettings, StandardSettings, RowFile, Cookies };
    const struct {
        const char *name;
        Held held;
    } cases[] = {
        {"Group.conf.flock", Held::GroupSettings},
        {"Corvane.conf.flock", Held::StandardSettings},
        {"Requests.sqlite, BEGIN EXCLUSIVE", Held::RowFile},
        {"Cookies.sqlite, BEGIN EXCLUSIVE", Held::Cookies},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clearEverything();
        fillWithTheUsersData();
        std::unique_ptr<ZEBTestLockHolder> settingsHolder;
        DatabaseHolder rowsHolder;
        if (c.held == Held::RowFile) {
            ASSERT_TRUE(rowsHolder.start(groupFolder() + QStringLiteral("/Requests.sqlite")));
        } else if (c.held == Held::Cookies) {
            ASSERT_TRUE(rowsHolder.start(cookiesFile()));
        } else {
            settingsHolder = std::make_unique<ZEBTestLockHolder>(
                ZEBTestLockHolder::Kind::CompanionExclusive,
                c.held == Held::GroupSettings ? groupSettings() : standardSettings());
            ASSERT_TRUE(settingsHolder->start());
        }

        QString output;
        qint64 elapsed = 0;
        EXPECT_EQ(run(QStringLiteral("reset"), &output, &elapsed), 0) << output.toStdString();
        // Bounded waits only: the row file's own wait is ten seconds.
        EXPECT_LT(elapsed, 9000) << output.toStdString();
        // What was held back is kept to be finished, not reported gone.
        switch (c.held) {
        case Held::GroupSettings:
            EXPECT_FALSE(keysOf(groupSettings()).isEmpty());
            EXPECT_EQ(recordsBeside(groupSettings()).size(), 1);
            EXPECT_TRUE(keysOf(standardSettings()).isEmpty());
            break;
        case Held::StandardSettings:
            EXPECT_FALSE(keysOf(standardSettings()).isEmpty());
            EXPECT_EQ(recordsBeside(standardSettings()).size(), 1);
            EXPECT_TRUE(keysOf(groupSettings()).isEmpty());
            break;
        case Held::RowFile:
            EXPECT_TRUE(QFileInfo(rowsMarker()).isFile());
            break;
        case Held::Cookies:
            EXPECT_TRUE(QFileInfo(cookiesFile() + QStringLiteral(".reset-to-finish")).isFile());
            break;
        }
        if (settingsHolder)
            ASSERT_TRUE(settingsHolder->end());
        ASSERT_TRUE(rowsHolder.end());

        EXPECT_EQ(run(QStringLiteral("start"), &output), 0) << output.toStdString();
        EXPECT_TRUE(keysOf(groupSettings()).isEmpty()) << keysOf(groupSettings()).join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(keysOf(standardSettings()).isEmpty()) << keysOf(standardSettings()).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(rowCount(), 0u);
        EXPECT_EQ(cookieCount(), 0);
        EXPECT_FALSE(QFileInfo::exists(cookiesFile() + QStringLiteral(".reset-to-finish")));
        EXPECT_TRUE(recordsBeside(groupSettings()).isEmpty());
        EXPECT_TRUE(recordsBeside(standardSettings()).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(rowsMarker()));
        EXPECT_FALSE(QFileInfo::exists(ZEBUnwrittenRows::pathIn(groupFolder())));
    }
}

// When what is held back cannot even be kept to be finished, the reset
// does not end as if it had worked: it says so, and the data stays as it
// is, not half claimed.
TEST(AppResetBehindAHeldLock, ARemovalThatCanNeitherLandNorBeKeptIsNotReportedDone)
{
    clearEverything();
    fillWithTheUsersData();
    // Something of the user's in the place where the mark would go.
    ASSERT_TRUE(QDir().mkpath(rowsMarker() + QStringLiteral("/inside")));
    DatabaseHolder holder;
    ASSERT_TRUE(holder.start(groupFolder() + QStringLiteral("/Requests.sqlite")));
    QString output;
    EXPECT_NE(run(QStringLiteral("reset"), &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("could not be finished"))) << output.toStdString();
    ASSERT_TRUE(holder.end());
    EXPECT_EQ(rowCount(), 1u);
    EXPECT_TRUE(QFileInfo(rowsMarker() + QStringLiteral("/inside")).isDir());
}
