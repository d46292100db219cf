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
// the key-value removals were sent (or could not be).
void resetAppState(std::function<void()> done);

// Replaces how the process ends (tests); an empty function restores exit(0).
void setExitHandlerForTesting(std::function<void(int status)> handler);

} // namespace ZEBAppReset
