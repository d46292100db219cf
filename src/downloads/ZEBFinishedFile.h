#pragma once

#include <QString>
#include <QUrl>

// Placing a finished transfer's file where the user keeps it.
namespace ZEBFinishedFile {

// Moves `source` to `destination` without ever replacing a file there; across
// file systems the bytes are copied and the source removed. The moved file
// gets the usual permissions of a new file (the partial file was private).
// On failure `error` says why and nothing is left at the destination.
bool moveWithoutOverwriting(const QString &source, const QString &destination, QString *error);

// The origin of a downloaded file as extended attributes: user.xdg.origin.url
// (the link, without any user name or password), and our creator and
// download date. File systems without user attributes are skipped silently.
void writeOriginMetadata(const QString &path, const QUrl &link);

inline constexpr const char *originURLAttribute = "user.xdg.origin.url";
inline constexpr const char *creatorAttribute = "user.corvane.creator";
inline constexpr const char *downloadedDateAttribute = "user.corvane.downloaded-date";

} // namespace ZEBFinishedFile
