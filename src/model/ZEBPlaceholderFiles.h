#pragma once

#include <QString>

#include <functional>

// The empty placeholder files this app put into the user's folders, each with
// the download it stands for and the bookmark of the file made. A later run
// (after a crash or a kill) takes a download's own placeholder back instead of
// making a second one beside it, and removes those no download owns any more.
// Only a recorded file that is still exactly the empty file made is ever
// removed; anything else at that path is the user's.
namespace ZEBPlaceholderFiles {

// Records the file just made at `path` for the download `recordID`.
void remember(const QString &recordID, const QString &path);
void forget(const QString &recordID);

// The download's recorded placeholder while it is still the untouched empty
// file made; empty otherwise.
QString untouchedPlaceholder(const QString &recordID);

// Removes the recorded placeholder of `recordID` when it is still untouched,
// and forgets it either way.
void removeIfUntouched(const QString &recordID);

// Removes every recorded placeholder whose download `owns` no longer claims
// (called with the record ID and the recorded path), while it is untouched;
// forgets every entry it does not keep. Returns how many files went.
int sweep(const std::function<bool(const QString &recordID, const QString &path)> &owns);

} // namespace ZEBPlaceholderFiles
