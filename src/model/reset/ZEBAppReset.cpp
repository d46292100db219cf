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
#include "platform/requests/ZEBUnwrittenRows.h"
#include "platform/transfer/ZEBTransferSession.h"
#include "platform/transfer/ZEBTransferWorkingFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

QPointer<ZEBCloudDatabase> g_database;
QPointer<ZEBCloudKeyValueStore> g_keyValueStore;
std::function<void(int)> g_exitHandler;

std::function<void(const QString &)> g_unfinishedHandler;
QStringList g_unkept; // what the last reset could neither do nor keep to do

// How long quitting waits for the key-value removals to reach the store.
constexpr double kKeyValueWaitSeconds = 5;
// The reset runs on the main thread: another program's hold on the row file
// or the cookies delays it this long at most, and the rest is kept for the
// next start.
constexpr int kHeldWaitMs = 250;
// How often a start tries again to empty what is still held.
constexpr double kRetrySeconds = 5;

QString groupFolder()
{
    return QFileInfo(ZEBCorvaneCommons::userDefaults().filePath()).absolutePath();
}

// The rows go, or the reason they could not.
bool emptyRows(QString *problem)
{
    qint64 sequence = 0;
    ZEBSharedRequestStore rows(groupFolder(), kHeldWaitMs);
    if (rows.removeAll(sequence))
        return true;
    *problem = rows.lastError();
    return false;
}

bool emptyCookies(QString *problem)
{
    ZEBCookieStorage &cookies = ZEBCorvaneCommons::cookieStorage();
    if (cookies.deleteAllCookies(kHeldWaitMs))
        return true;
    *problem = QStringLiteral("the sign-ins in %1 are held by another program or cannot be removed").arg(cookies.databasePath());
    return false;
}

QString cookiesMarkerPath()
{
    return ZEBCorvaneCommons::cookieStorage().databasePath() + QStringLiteral(".reset-to-finish");
}

// A file of the user's data that another program may hold: emptied now, or
// marked to be emptied by the next start.
struct HeldPart
{
    const char *what;
    QString (*marker)();
    bool (*empty)(QString *problem);
};

const HeldPart kHeldParts[] = {
    {"the request lists", ZEBAppReset::unfinishedRowsMarkerPath, emptyRows},
    {"the sign-ins", cookiesMarkerPath, emptyCookies},
};

// An empty file of the app's own, made whole and on the disk before the
// process may end; its presence is the whole record.
bool writeMarker(const QString &path, QString *problem)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *problem = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    if (!synced)
        *problem = QStringLiteral("%1 did not reach the disk").arg(path);
    return synced;
}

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

// Every key goes, those of other programs included; what another program's
// lock holds back is kept for the next start.
void removeEveryKey(ZEBDefaults &defaults)
{
    defaults.removeEverything();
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
    removeEveryKey(ZEBDefaults::standard());
    // Changes an earlier quit kept for the rows are the user's too.
    ZEBUnwrittenRows::remove(groupFolder());
    // The request lists (rows of their own file beside the suite: left
    // there, the next start would bring this computer's requests back) and
    // the sign-ins. The mark that one is still to go is made first, so that
    // no moment passes where it is neither gone nor marked.
    g_unkept.clear();
    for (const HeldPart &part : kHeldParts) {
        const QString marker = part.marker();
        QString markProblem;
        const bool marked = writeMarker(marker, &markProblem);
        QString problem;
        if (part.empty(&problem)) {
            QFile::remove(marker);
        } else if (marked) {
            qWarning().noquote() << part.what << "are held by another program; they go at the next start:" << problem;
        } else {
            g_unkept << problem + QStringLiteral("; ") + markProblem;
            qWarning().noquote() << part.what << "could neither be emptied nor kept to be emptied:" << g_unkept.last();
        }
    }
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

QString unfinishedRowsMarkerPath()
{
    return groupFolder() + QLatin1Char('/') + ZEBSharedRequestStore::fileName + QStringLiteral(".reset-to-finish");
}

bool resetIsWrittenOrKept(QString *problem)
{
    // The settings' wait shares the quit's budget: both files together
    // delay the end this long at most. It is a wait on another process,
    // measured by the real clock, as the quit's own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ZEBDefaults::kQuitBudgetMs);
    QStringList unfinished;
    for (ZEBDefaults *defaults : {&ZEBCorvaneCommons::userDefaults(), &ZEBDefaults::standard()}) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        QString why;
        if (!defaults->synchronizeWithin(int(std::max<qint64>(0, left.count()))) && !defaults->keepUnwrittenForNextStart(&why))
            unfinished << why;
    }
    unfinished << g_unkept;
    if (problem)
        *problem = unfinished.join(QStringLiteral("; "));
    return unfinished.isEmpty();
}

void finishUnfinishedReset()
{
    // Read once here, the settings take in what a reset kept for them.
    ZEBCorvaneCommons::userDefaults();
    ZEBDefaults::standard();
    // Changes a quit kept for the rows before the reset went with it; those
    // of a program that ran after it stay to be written.
    const QFileInfo rowsMark(unfinishedRowsMarkerPath());
    const QFileInfo kept(ZEBUnwrittenRows::pathIn(groupFolder()));
    if (rowsMark.exists() && kept.exists() && kept.lastModified() <= rowsMark.lastModified())
        ZEBUnwrittenRows::remove(groupFolder());
    bool stillHeld = false;
    for (const HeldPart &part : kHeldParts) {
        const QString marker = part.marker();
        if (!QFileInfo::exists(marker))
            continue;
        QString problem;
        if (part.empty(&problem)) {
            QFile::remove(marker);
            qInfo().noquote() << part.what << "that a reset left were emptied";
        } else {
            stillHeld = true;
            qWarning().noquote() << part.what << "that a reset left are still held; tried again later:" << problem;
        }
    }
    if (stillHeld && QCoreApplication::instance())
        ZEBDispatch::after(kRetrySeconds, QCoreApplication::instance(), [] { finishUnfinishedReset(); });
}

void setUnfinishedHandler(std::function<void(const QString &)> handler)
{
    g_unfinishedHandler = std::move(handler);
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
    // The process ends only once every removal is written or kept for the
    // next start; otherwise the user's data is still there, and the user
    // is told instead.
    QString problem;
    if (!ZEBAppReset::resetIsWrittenOrKept(&problem)) {
        qWarning().noquote() << "the reset could not be finished:" << problem;
        if (g_unfinishedHandler) {
            g_unfinishedHandler(problem);
            return;
        }
        if (g_exitHandler) {
            g_exitHandler(1);
            return;
        }
        std::exit(1);
    }
    if (g_exitHandler) {
        g_exitHandler(0);
        return;
    }
    std::exit(0);
}
