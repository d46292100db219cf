#pragma once

#include <QByteArray>
#include <QString>

// Bookmark data: a small serialised record {absolute path, device, inode,
// and for a regular file its size, modification and birth times} standing in
// for a security-scoped bookmark. Resolving a bookmark whose item was
// replaced, moved or changed (any recorded field differs at the path; file
// systems reuse freed inodes) reports it as stale. Start/stop of access are
// no-ops here.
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
