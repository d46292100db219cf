#pragma once

#include <QString>

#include <functional>

// The empty placeholder files this app put into the user's folders, each with
// the download it stands for and the bookmark of the file made. A later run
// (after a crash or a kill) takes a download's own placeholder back instead of
// making a second one beside it, and removes those no download owns any more.
// Only a recorded file that is still exactly the empty file made is ever
// removed; anything else at that path is the user's.
//
// The files are made and removed on the serial utility queue, in the order
// asked, never on the caller's thread. Changes asked while the queue is busy
// form one batch: the record is read once at its start and written once at
// its end, after every file of the batch was made or removed.
namespace ZEBPlaceholderFiles {

// Makes the placeholder of download `recordID` named `name` in `folder` (the
// first free form of the name, made exclusively), or takes back its earlier
// one when that is still untouched and has this name in this folder; records
// it. `made` then runs on the main thread with its path, empty when none
// could be made.
void make(const QString &recordID, const QString &folder, const QString &name,
          std::function<void(const QString &path)> made);

// Removes the download's placeholder while it is still untouched and forgets
// it. `path` is where the caller last heard it lies: used when the record
// does not know it (it could not be written), and then only an empty plain
// file there goes.
void clear(const QString &recordID, const QString &path);

// Runs `work` on the queue after every change asked before it, in the same
// batch: file work that must find a placeholder's name free goes here.
void afterPendingChanges(std::function<void()> work);

// Waits until every change asked so far is made and recorded; what they
// report to the main thread then waits in its queue.
void waitForPendingChanges();

// The download's recorded placeholder while it is still the untouched empty
// file made; empty otherwise. Waits for the queue.
QString untouchedPlaceholder(const QString &recordID);

// Removes every recorded placeholder whose download `owns` no longer claims
// (asked on the calling thread with the record ID and the recorded path), while
// it is untouched; forgets every entry it does not keep. Returns how many
// files went. Waits for the queue.
int sweep(const std::function<bool(const QString &recordID, const QString &path)> &owns);

} // namespace ZEBPlaceholderFiles
