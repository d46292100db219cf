#pragma once

#include <QString>

// A scratch folder only this user can enter: $XDG_RUNTIME_DIR/corvane, else
// $TMPDIR/corvane-<uid>, else /tmp/corvane-<uid>. A place is used only when
// it is a real folder (not a link) owned by this user with mode 0700, in a
// parent nobody else can rename it in, so a name another user squats on in a
// shared /tmp is refused rather than trusted.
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

} // namespace ZEBScratchFolder
