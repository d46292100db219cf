#pragma once

#include <QSet>
#include <QString>

// The one rule that names the transfers' own working files: partial files
// (a session's "<uuid>.part" in its partial folder) and resume records
// ("<plain name>.crvstmp" beside the other resume records). A file counts
// only by the exact name a transfer gives it and only as a plain regular
// file, never a link: whatever else lies in those folders was not made by a
// transfer and is never removed.
namespace ZEBTransferWorkingFiles {

enum class Kind { PartialFile, ResumeRecord };

QString resumeRecordSuffix(); // ".crvstmp"
QString newPartialFileName();

bool hasWorkingName(Kind kind, const QString &fileName);
// The name, and a regular file that is not a link.
bool isWorkingFile(Kind kind, const QString &path);

// The working files of that kind in the folder, as absolute paths.
QStringList list(Kind kind, const QString &folder);
// Removes them but those in `keep` (absolute paths); returns how many went.
int remove(Kind kind, const QString &folder, const QSet<QString> &keep = {});

} // namespace ZEBTransferWorkingFiles
