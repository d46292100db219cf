#pragma once

#include <QByteArray>
#include <QString>

// Bookmark data: a small serialised record {absolute path, device, inode}
// standing in for a security-scoped bookmark. Resolving a bookmark whose file
// was replaced or moved (the inode no longer matches at the path) reports it
// as stale; the caller renews it. Start/stop of access are no-ops here.
namespace ZEBBookmark {

// Empty on failure (the file does not exist).
QByteArray create(const QString &absolutePath);

struct Resolved {
    QString path;      // empty when the data cannot be resolved at all
    bool stale = false;
    bool isValid() const { return !path.isEmpty(); }
};
Resolved resolve(const QByteArray &bookmarkData);

inline bool startAccessing(const QString &) { return true; }
inline void stopAccessing(const QString &) {}

} // namespace ZEBBookmark
