#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// A double as default number text: the shortest digits that read back as the
// same value, with a point even for whole numbers ("12.5", "100.0").
QString defaultDoubleText(double value);

// A new folder (mode 0700) in the private scratch root named `name` +
// `suffix`, or, when that name is taken, `name` + "-2" + `suffix` and so on.
// Never an existing folder. Empty on failure.
QString createFreshScratchFolder(const QString &name, const QString &suffix = QString());

// Scratch files and folders live in the user's private scratch root
// (ZEBScratchFolder), never in a shared /tmp.
namespace Data {

// Writes `data` to <scratch>/<subfolder>/<seconds since 2001>/<name or "tempfile">
// (a free name there) and gives the file. Both names are reduced to one safe
// file-name component; an empty, "." or ".." name is refused. Throws
// std::system_error for a name refused or a folder or file that cannot be made.
QUrl writtenToTempURL(const QByteArray &data, const std::optional<QString> &usingFilename,
                      const QString &preferredSubfolderName);

} // namespace Data

namespace NSFileManager {

// Zips copies of the items (same names made unique with "-1", "-2", ...) and
// gives the archive, or none when nothing could be archived. Works on the
// caller's thread; a staging folder is removed again.
std::optional<QUrl> createZipFolderArchive(const QList<QUrl> &urls);

// Zips the contents of a folder (a file URL ending in "/") into
// <scratch>/archive<secs>.noindex/Archive<whole secs>.zip. The completion gets
// none at once for a link that is no folder or an empty folder; otherwise it
// runs later on the main queue with the archive, or none when it could not be
// written. Entries sit at the archive's root; symbolic links are stored as
// links, never followed.
void createArchiveOfFolder(const QUrl &folder, std::function<void(std::optional<QUrl>)> completion);

// Puts the item at `with` in the place of the item at `at`, keeping the old
// one as "<name>_del<uptime>.<ext>" until the new one is in place. On failure
// the old item is put back and false returned. The old item then goes to the
// Trash (movingOriginalToTrash) or is deleted.
bool safelyReplaceURL(const QUrl &at, const QUrl &with, bool copyInsteadOfMove, bool movingOriginalToTrash);

} // namespace NSFileManager

namespace Date {
// Seconds since the system started.
double systemUptime();
double timeIntervalSinceSystemStartup();
} // namespace Date

namespace NSFileAttributeKey {
QString extendedAttributes();
} // namespace NSFileAttributeKey
