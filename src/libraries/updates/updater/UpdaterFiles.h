#pragma once

#include <QString>

// File work of the updater that must not follow links out of a bundle.
namespace UpdaterFiles {

// Copies a file, link or folder tree to `to` (which must not exist): links are
// copied as links, never followed; permission bits are kept without
// set-user-ID, set-group-ID and sticky bits. Devices, FIFOs and sockets make
// the copy fail. On failure whatever was copied is removed.
bool copyTree(const QString &from, const QString &to);

// Moves `from` to `to` by renaming, or by copying and removing when they lie
// on different file systems.
bool moveTree(const QString &from, const QString &to);

// Removes a file, a link (not what it points to) or a folder tree; true when
// nothing is left at the path.
bool removeItem(const QString &path);

bool exists(const QString &path); // a link counts, even a dangling one

} // namespace UpdaterFiles
