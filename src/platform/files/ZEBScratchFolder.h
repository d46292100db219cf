#pragma once

#include <QString>

// A scratch folder only this user can enter: $XDG_RUNTIME_DIR/corvane, else
// $TMPDIR/corvane-<uid>, else /tmp/corvane-<uid>. A place is used only when
// it is a real folder (not a link) owned by this user with mode 0700, in a
// parent nobody else can rename it in. Where other users may add entries to
// the parent (a shared /tmp), a fixed name could be taken first, so the
// process makes its own folder there under a random name
// (corvane-<uid>-XXXXXX) and keeps it for its lifetime, locked so that a
// later run can tell it from the folders of runs that ended, which it removes.
namespace ZEBScratchFolder {

// The scratch root, created on first use; empty (and *error set) when no
// candidate is safe.
QString root(QString *error = nullptr);

// A fresh folder (mode 0700) with a unique name beginning with `prefix`
// inside the root, created exclusively. `prefix` must not contain '/'.
// Empty on failure.
QString createUniqueFolder(const QString &prefix = QString(), QString *error = nullptr);

// Creates `path` (mode 0700) if missing and checks that it is a private
// folder of this user, tightening its mode when it is ours but too open.
bool ensurePrivateFolder(const QString &path, QString *error = nullptr);

// Whether a group is this user's own (the primary group with no other members).
bool isPrivateGroup(unsigned gid);

} // namespace ZEBScratchFolder
