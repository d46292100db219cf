#pragma once

#include "platform/error/ZEBResult.h"

#include <QString>

#include <optional>

// Puts a new copy of a folder (an app bundle) in the place of the installed
// one in a single step where the file system allows it: renameat2 with
// RENAME_EXCHANGE swaps the two names atomically, so the installed path
// always names a complete bundle. Both paths must lie on one file system.
//
// Where the file system cannot exchange, the installed copy is first renamed
// to `backupName` beside it, the new copy moved in, and on failure the
// installed copy renamed back; the backup is removed after success.
namespace ZEBBundleSwap {

// How the new copy took the place of the old one.
enum class Way {
    Exchanged,        // the old copy now lay at `replacement` and was removed
    ReplacedByRename, // the fallback path did it; the backup was removed
};

// On failure nothing changed at `installed`.
ZEBResult<Way> replace(const QString &installed, const QString &replacement, const QString &backupName);

// Whether a new copy may be put in the place of `installed`: never for a
// copy an installation put there (it carries Contents/ManagedInstallation and
// is updated by that installation, even for a user who could write it), else
// when this user may write both the bundle and the folder holding it.
bool canReplace(const QString &installed);
bool isManagedInstallation(const QString &installed);

// Only the single step; errno-style result (0 on success). Exposed so tests
// can tell whether the file system under a folder supports it.
int exchange(const QString &first, const QString &second);

// Makes exchange() fail with this errno without trying (tests of the
// fallback and of failures); nullopt goes back to the real call.
void setExchangeErrorForTesting(std::optional<int> error);

} // namespace ZEBBundleSwap
