#pragma once

#include "libraries/base/ZEBURLError.h"

#include <QHash>
#include <QString>
#include <QUrl>

#include <optional>

// Helpers for file locations and links.
namespace URL {

// A URL in the same folder at which nothing exists: the URL itself when free,
// else "<base>-2.<ext>", "-3", ... (only the last extension counts, so
// a.tar.gz gives a.tar-2.gz). Names are kept within 250 user-perceived
// characters and 255 UTF-8 bytes by shortening the base name from its end;
// the extension is never cut. None when the extension leaves no room for a
// base name. A dangling symbolic link counts as taken: writing through it
// would create a file somewhere else.
std::optional<QUrl> guaranteedNonexistingURL(const QUrl &url);
std::optional<QUrl> safeWritingURL(const QUrl &url);

// Whether the item is a directory (a symbolic link is not); false when it
// cannot be read. Throws ZEBURLError::notAFileURL for a URL that is not a file URL.
bool isDirectory(const QUrl &url);

// Sum of the sizes of every file below the folder, at every level; none when
// the folder cannot be read or the sum is 0. Throws notAFileURL, or notAFolder
// for a file URL that is not a directory.
std::optional<qint64> anySizeOfDirectory(const QUrl &url, bool skipHiddenFiles);

// A file's size, or a folder's without hidden items; none on every failure.
std::optional<qint64> anyFileSize(const QUrl &url);

// The URL without its last path component (what prefix ".." gives in the
// original notation).
QUrl parent(const QUrl &url);

// The query split at "&" and "=" exactly as the URL stores it (no decoding);
// later keys replace earlier ones. None when the URL has no query part.
std::optional<QHash<QString, QString>> queryParametersDictionary(const QUrl &url);

// The item's file name (the last path component), without its extension when
// forceDeletePathExtension is true.
QString localizedFilename(const QUrl &url, bool forceDeletePathExtension);
// localizedFilename(url, true).
QString localizedName(const QUrl &url);

// A URL made from text; none when the text is not a valid URL.
std::optional<QUrl> fromString(const QString &text);

// Path rules for a single name: the text after the last dot ("" for none, for
// a name that only starts with a dot, or one that ends in a dot), and the name
// without it.
QString pathExtension(const QString &name);
QString deletingPathExtension(const QString &name);

} // namespace URL

// The URL with `component` appended as a path component; an empty component
// leaves it unchanged.
QUrl operator/(const QUrl &url, const QString &component);
QUrl &operator/=(QUrl &url, const QString &component);
