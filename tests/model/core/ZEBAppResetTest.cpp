#include "model/ZEBCorvaneCommons.h"
#include "model/reset/ZEBAppReset.h"
#include "model/rules/ZEBRule.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"
#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/cloud/ZEBCloudStore.h"
#include "ZEBTestSupport.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/shortcuts/ZEBShortcutObject.h"
#include "platform/transfer/ZEBTransferSession.h"

#include <QDir>
#include <QFile>
#include <QNetworkCookie>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("partial bytes");
}

void storeRules(ZEBRuleBaseType baseType, const std::vector<ZEBCodingPtr> &rules)
{
    ZEBDefaults::standard().setData(ZEBRule::defaultsKeyForBaseType(baseType), ZEBKeyedArchiver::archivedData(rules));
}

class AppReset : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZEBAppReset::setExitHandlerForTesting([this](int status) { exitStatus = status; });
        QFile app(apps.filePath(QStringLiteral("viewer.desktop")));
        ASSERT_TRUE(app.open(QIODevice::WriteOnly));
        app.write("[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %u\n");
        appURL = QUrl::fromLocalFile(app.fileName());
    }
    void TearDown() override
    {
        ZEBAppReset::setExitHandlerForTesting({});
        ZEBAppReset::setCloudStore(nullptr, nullptr);
    }

    QTemporaryDir apps;
    QUrl appURL;
    int exitStatus = -1;
};

} // namespace

TEST_F(AppReset, WipesStateKeepsABackupOfApplicationRulesAndExits)
{
    auto linkRule = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, QStringLiteral("example.org"), appURL);
    const ZEBShortcutObject shortcut(QStringLiteral("Send to Phone"));
    auto shortcutOnly = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, QStringLiteral("other.org"), &shortcut);
    ASSERT_TRUE(linkRule && shortcutOnly);
    storeRules(ZEBRuleBaseTypeLinks, {linkRule, shortcutOnly});
    storeRules(ZEBRuleBaseTypeFinishedDownloads, {shortcutOnly});

    ZEBCorvaneCommons::userDefaults().setString(QStringLiteral("overrideAddURL"), QStringLiteral("https://x.org/a"));
    ZEBDefaults::standard().setInteger(QStringLiteral("allowedSimultaneousDownloads"), 3);
    ZEBCorvaneCommons::userDefaults().synchronize();
    ZEBDefaults::standard().synchronize();
    QNetworkCookie cookie("session", "secret");
    cookie.setDomain(QStringLiteral(".example.org"));
    cookie.setPath(QStringLiteral("/"));
    cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
    ZEBCorvaneCommons::cookieStorage().setCookie(cookie);
    ZEBCloudStoreConfiguration configuration;
    configuration.sqlitePath = apps.filePath(QStringLiteral("CloudStore.sqlite"));
    ZEBCloudStore store(configuration);
    store.registerForPushes();
    ZEBCloudKeyValueStore keyValues(&store);
    keyValues.setObject(QStringLiteral("legacyLinks"), QStringLiteral("a,,b"));
    bool written = false;
    keyValues.synchronize([&](const ZEBError &) { written = true; });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return written; }));
    ZEBAppReset::setCloudStore(&store, &keyValues);
    // The transfers' working folder: the partial files a session made, and
    // what the app never made there (a file of another name, a link named
    // like a partial file that leads to a file of the user's).
    const QDir transfers(ZEBTransferSession::defaultPartialFolder());
    ASSERT_TRUE(QDir().mkpath(transfers.path()));
    const QStringList partials = {QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e.part"),
                                  QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7.part")};
    for (const QString &name : partials)
        writeFile(transfers.filePath(name));
    writeFile(transfers.filePath(QStringLiteral("notes.part")));
    const QString users = apps.filePath(QStringLiteral("users.bin"));
    writeFile(users);
    const QString link = transfers.filePath(QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427.part"));
    ASSERT_TRUE(QFile::link(users, link));
    // The resume records go too, and only they.
    const QString record = ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(QStringLiteral("REC-1")).toLocalFile();
    writeFile(record);
    const QDir resumeFolder(ZEBCorvaneCommons::resumeDataFolder());
    const QString foreignRecord = resumeFolder.filePath(QStringLiteral("my notes.crvstmp"));
    writeFile(foreignRecord);

    ZEBCorvaneCommons::resetAppAndQuit();
    EXPECT_EQ(exitStatus, 0);
    for (const QString &name : partials)
        EXPECT_FALSE(QFile::exists(transfers.filePath(name))) << name.toStdString();
    EXPECT_TRUE(QFile::exists(transfers.filePath(QStringLiteral("notes.part"))));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(users));
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_TRUE(QFile::exists(foreignRecord));
    EXPECT_FALSE(ZEBCorvaneCommons::userDefaults().isStored(QStringLiteral("overrideAddURL")));
    EXPECT_FALSE(ZEBDefaults::standard().isStored(QStringLiteral("allowedSimultaneousDownloads")));
    EXPECT_FALSE(ZEBDefaults::standard().isStored(ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseTypeLinks)));
    EXPECT_TRUE(ZEBCorvaneCommons::cookieStorage().cookies().isEmpty());
    EXPECT_TRUE(keyValues.dictionaryRepresentation().isEmpty());
    EXPECT_FALSE(store.isRegisteredForPushes());
    // The removal reached the store: a fresh reader sees nothing.
    ZEBCloudKeyValueStore reader(&store);
    bool read = false;
    reader.synchronize([&](const ZEBError &) { read = true; });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return read; }));
    EXPECT_TRUE(reader.dictionaryRepresentation().isEmpty());

    // The backup holds only rules that name an application.
    QFile backup(ZEBAppReset::rulesBackupPath());
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    QSet<QString> allowed = ZEBRule::codingTypes();
    allowed.insert(QStringLiteral("NSDictionary"));
    ZEBError error;
    const QVariantMap archive = ZEBKeyedUnarchiver::unarchivedValue(backup.readAll(), allowed, &error).toMap();
    ASSERT_TRUE(error.isNull()) << error.description().toStdString();
    const QVariantList urlActions = archive.value(QStringLiteral("urlActions")).toList();
    ASSERT_EQ(urlActions.size(), 1);
    const auto restored = std::dynamic_pointer_cast<ZEBRule>(urlActions[0].value<ZEBCodingPtr>());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->ruleAttribute(), QStringLiteral("example.org"));
    EXPECT_TRUE(archive.value(QStringLiteral("fileActions")).toList().isEmpty());
    EXPECT_TRUE(archive.contains(QStringLiteral("fileActions")));
}

TEST_F(AppReset, WithoutRulesTheBackupFolderGoes)
{
    const QString folder = QFileInfo(ZEBAppReset::rulesBackupPath()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    ZEBDefaults::standard().removeObject(ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseTypeLinks));
    ZEBDefaults::standard().removeObject(ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseTypeFinishedDownloads));
    bool done = false;
    ZEBAppReset::resetAppState([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(QFileInfo(folder).absolutePath())); // "Corvane" itself stays

    // A file the user put beside the backup is not the app's: it stays, and
    // with it the folder, while the backup itself goes.
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &path : {ZEBAppReset::rulesBackupPath(), folder + QStringLiteral("/notes.txt")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }
    done = false;
    ZEBAppReset::resetAppState([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_FALSE(QFileInfo::exists(ZEBAppReset::rulesBackupPath()));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/notes.txt")));
    QDir(folder).removeRecursively();
}
