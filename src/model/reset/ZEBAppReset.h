#pragma once

#include <QString>

#include <functional>

class ZEBCloudDatabase;
class ZEBCloudKeyValueStore;

// Wiping the app's stored state before it quits (the "delete all data" path):
// a backup of the rules that name an application, then every app-group and
// standard default, every synced key-value, every cookie and the partial
// files of the transfers.
namespace ZEBAppReset {

// The user's record store and synced key-value store, installed by whoever
// owns them: the reset stops the store's pushes, empties the key-value store
// and waits for the removals to reach it.
void setCloudStore(ZEBCloudDatabase *database, ZEBCloudKeyValueStore *keyValueStore);

// " Actions Backup/Actions Backup.zebcvac" in the standard download folder's parent "Corvane".
QString rulesBackupPath();

// Removes the backup file and then its folder if nothing else is left in it:
// a file the user put there stays. A link in the place of either is removed,
// never followed.
void removeRulesBackup();

// Does everything but end the process; `done` runs on the main thread once
// the key-value removals were sent (or could not be). What another program
// holds back is kept to be finished at the next start.
void resetAppState(std::function<void()> done);

// Whether every removal of the last reset was written or kept to be
// finished at the next start; otherwise what was neither.
bool resetIsWrittenOrKept(QString *problem = nullptr);

// The next start of any program of the group finishes what a reset left,
// before that program reads anything: the settings' records apply as they
// are first read, the request rows are emptied here. What is still held
// then is tried again later.
void finishUnfinishedReset();
// Where the reset that is still to empty the request rows is kept.
QString unfinishedRowsMarkerPath();

// Told, instead of the process ending, when a reset could neither finish
// nor be kept to finish: the user's data is still there.
void setUnfinishedHandler(std::function<void(const QString &reason)> handler);

// Replaces how the process ends (tests); an empty function restores exit(0).
void setExitHandlerForTesting(std::function<void(int status)> handler);

} // namespace ZEBAppReset
