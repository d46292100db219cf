#include "model/reset/ZEBAppReset.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/rules/ZEBRule.h"
#include "model/rules/ZEBRulesFile.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/cloud/ZEBCloudDatabase.h"
#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/files/ZEBFileReplacement.h"
#include "platform/requests/ZEBSharedRequestStore.h"
#include "platform/transfer/ZEBTransferSession.h"
#include "platform/transfer/ZEBTransferWorkingFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QtDebug>

#include <cstdlib>

namespace {

QPointer<ZEBCloudDatabase> g_database;
QPointer<ZEBCloudKeyValueStore> g_keyValueStore;
std::function<void(int)> g_exitHandler;

// How long quitting waits for the key-value removals to reach the store.
constexpr double kKeyValueWaitSeconds = 5;

void writeRulesBackup()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty())
        return;
    const QString folder = QFileInfo(ZEBAppReset::rulesBackupPath()).absolutePath();
    const bool noRules = ZEBRule::rulesForBaseType(ZEBRuleBaseTypeLinks).empty()
        && ZEBRule::rulesForBaseType(ZEBRuleBaseTypeFinishedDownloads).empty();
    if (noRules) {
        ZEBAppReset::removeRulesBackup();
        return;
    }
    // Errors are not fatal: the reset goes on without a backup.
    if (!QDir().mkpath(folder))
        return;
    // Replaced in one step: the last backup stays until a new one is whole.
    QString error;
    if (!ZEBFileReplacement::write(ZEBAppReset::rulesBackupPath(),
                                   ZEBRulesFile::archivedData(ZEBRulesFile::exportableRules()), &error))
        qWarning() << "the rules backup could not be written:" << error;
}

void removeEveryKey(ZEBDefaults &defaults)
{
    const QStringList keys = QSettings(defaults.filePath(), QSettings::IniFormat).allKeys();
    for (const QString &key : keys)
        defaults.removeObject(key);
    defaults.synchronize();
}

} // namespace

namespace ZEBAppReset {

void setCloudStore(ZEBCloudDatabase *database, ZEBCloudKeyValueStore *keyValueStore)
{
    g_database = database;
    g_keyValueStore = keyValueStore;
}

void removeRulesBackup()
{
    const QString file = rulesBackupPath();
    const QFileInfo folder(QFileInfo(file).absolutePath());
    if (folder.isSymLink()) {
        QFile::remove(folder.absoluteFilePath());
        return;
    }
    const QFileInfo backup(file);
    if (backup.isSymLink() || backup.isFile())
        QFile::remove(file);
    // rmdir removes only an empty folder.
    QDir().rmdir(folder.absoluteFilePath());
}

QString rulesBackupPath()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return downloads + QStringLiteral("/Corvane/ Actions Backup/Actions Backup.zebcvac");
}

void resetAppState(std::function<void()> done)
{
    writeRulesBackup();
    removeEveryKey(ZEBCorvaneCommons::userDefaults());
    // The request lists are rows of their own file beside the suite: left
    // there, the next start would bring this computer's requests back.
    qint64 sequence = 0;
    ZEBSharedRequestStore rows(QFileInfo(ZEBCorvaneCommons::userDefaults().filePath()).absolutePath());
    if (!rows.removeAll(sequence))
        qWarning().noquote() << "the request lists could not be emptied:" << rows.lastError();
    removeEveryKey(ZEBDefaults::standard());
    ZEBCorvaneCommons::cookieStorage().deleteAllCookies();
    // Nothing is left to resume: the transfers' partial files and resume
    // records go with the data.
    ZEBTransferSession::removeAllPartialFiles();
    ZEBTransferWorkingFiles::remove(ZEBTransferWorkingFiles::Kind::ResumeRecord, ZEBCorvaneCommons::resumeDataFolder());
    if (ZEBCloudDatabase *database = g_database.data())
        database->unregisterForPushes();

    ZEBCloudKeyValueStore *store = g_keyValueStore.data();
    if (!store) {
        if (done)
            done();
        return;
    }
    const QStringList keys = store->dictionaryRepresentation().keys();
    for (const QString &key : keys)
        store->removeObject(key);
    store->synchronize([done](const ZEBError &) {
        if (done)
            done();
    });
}

void setExitHandlerForTesting(std::function<void(int)> handler)
{
    g_exitHandler = std::move(handler);
}

} // namespace ZEBAppReset

void ZEBCorvaneCommons::resetAppAndQuit()
{
    // The process ends here, without a termination request.
    bool finished = false;
    QEventLoop loop;
    ZEBAppReset::resetAppState([&] {
        finished = true;
        loop.quit();
    });
    if (!finished) {
        ZEBDispatch::after(kKeyValueWaitSeconds, &loop, [&loop] { loop.quit(); });
        loop.exec();
    }
    if (g_exitHandler) {
        g_exitHandler(0);
        return;
    }
    std::exit(0);
}
