#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Rendered Shortcut icons, one PNG per name in a private cache folder
// ($XDG_CACHE_HOME/Corvane/ShortcutIcons, 0700), named by the SHA-256 of the
// name so any name makes a safe file name. Callers get bookmarks of the
// files, never pixels.
class ZEBShortcutIconCache
{
public:
    static constexpr int canvasSize = 72;
    static constexpr double maximumAgeSeconds = 14400;

    static QString defaultFolder();
    explicit ZEBShortcutIconCache(QString folder = defaultFolder());

    QString folder() const { return m_folder; }
    // <folder>/<sha256 hex of the UTF-8 name>.png
    QString fileForName(const QString &name) const;

    // Bookmark of the cached file when it is at most maximumAgeSeconds old by
    // the dispatch clock (dated by its birth, else its last change); a stale
    // file is removed. Empty when there is none to use.
    QByteArray freshBookmark(const QString &name) const;
    // Renders `image` (null: a transparent canvas) and replaces the file
    // atomically; the new file's bookmark, or empty on failure.
    QByteArray store(const QString &name, const QImage &image) const;

    // The picture fitted inside a canvasSize square and centred.
    static QImage render(const QImage &image);

private:
    QString m_folder;
};
