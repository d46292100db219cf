#pragma once

#include <QByteArray>
#include <QString>

// Writes a whole file at a path the user chose, the way a save is expected to
// behave: the bytes go to a fresh file in the same folder, reach the disk,
// and are then renamed over the name in one step. Whatever stood at the name
// (a file, a symbolic link, a FIFO) is replaced as an entry of that folder and
// never written through, so a link there cannot send the bytes elsewhere, and
// a failure on the way leaves the old entry as it was. A regular file that is
// replaced keeps its permissions; a new one gets the usual ones for this user.
namespace ZEBFileReplacement {

// False (and *error set to the reason) when nothing was replaced.
bool write(const QString &path, const QByteArray &data, QString *error = nullptr);

} // namespace ZEBFileReplacement
