#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>

// Placing a finished transfer's file where the user keeps it.
namespace ZEBFinishedFile {

enum class MoveResult {
    Moved,
    Taken,           // something is at the destination already; nothing changed
    OtherFileSystem, // a rename cannot reach it; the bytes must be copied
    Failed,
};

// Renames `source` to `destination` on one file system, never replacing a
// file there. The moved file gets the usual permissions of a new file (the
// partial file was private). On failure `error` says why.
MoveResult renameWithoutOverwriting(const QString &source, const QString &destination, QString *error);

// How a folder's next free file name for `name` is chosen.
using FreeNameChooser = std::function<QUrl(const QString &name, const QUrl &folder)>;

// Renames `source` into `folder` under the first free form of `name`. A name
// taken between the choice and the rename (another program, another
// download) is followed by the next free one. `placed` gets the new path.
MoveResult renameToFreeName(const QString &source, const QUrl &folder, const QString &name, QString *placed,
                            QString *error, const FreeNameChooser &chooser = {});

// A finished file placed by a worker: where it went, what it is.
struct Placement {
    MoveResult result = MoveResult::Failed;
    QString placed;      // its path, when moved
    QString error;       // why not, otherwise
    QByteArray bookmark; // of the placed file
    QString mimeType;    // read only when asked
};

// Renames `source` into `folder` under the first free form of `name` (never
// replacing a file), gives it its origin metadata (`link`, downloaded at
// `when`) and records its bookmark and, when `readType`, its MIME type. A
// file that would have to be copied to another file system is left as it is
// (OtherFileSystem). Blocking and touching no shared object: for a worker.
Placement place(const QString &source, const QUrl &folder, const QString &name, const QUrl &link,
                const QDateTime &when, bool readType);

// Copies `source` into a new hidden temporary file in `folder` (so that a
// later rename into place stays on that file system) and flushes it to disk;
// returns its path, or an empty path with `error` set and nothing left behind.
// Blocking: for a worker thread.
QString copyIntoFolder(const QString &source, const QString &folder, QString *error);

// Removes the hidden temporary copies that a run which ended mid-copy (a
// crash, a kill) left behind: those recorded when made, wherever they are,
// and those of our own name form in `folders`. Never a copy this process is
// still making or placing (made in this run and not yet placed). Returns how
// many files went.
int removeLeftOverCopies(const QStringList &folders);
// The copy at `path` has been placed or removed; it is no longer this run's.
void copyEnded(const QString &path);

// The origin of a downloaded file as extended attributes: user.xdg.origin.url
// (the link, without any user name or password), and our creator and
// download date. File systems without user attributes are skipped silently.
void writeOriginMetadata(const QString &path, const QUrl &link);
void writeOriginMetadata(const QString &path, const QUrl &link, const QDateTime &when);

inline constexpr const char *originURLAttribute = "user.xdg.origin.url";
inline constexpr const char *creatorAttribute = "user.corvane.creator";
inline constexpr const char *downloadedDateAttribute = "user.corvane.downloaded-date";

} // namespace ZEBFinishedFile
