/*
 * Keeps rendered icons as PNG files on disk and hands out bookmarks to them. store() checks the
 * folder, draws the icon on a square canvas, encodes it in memory and then replaces the file.
 * freshBookmark() finds the same file through fileForName() and judges its age by fileDate(). The
 * file's name and date are the whole record, so a new instance on the same folder finds what an
 * earlier one stored.
 */
#include "extensions/shortcuts-service/ZEBShortcutIconCache.h"

#include "libraries/base/ZEBDigests.h"
#include "platform/bookmark/ZEBBookmark.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/files/ZEBScratchFolder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPainter>
#include <QSaveFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

Q_LOGGING_CATEGORY(lcIcons, "corvane.shortcuts.icons")

// Birth time where the file system keeps it, else the last content change.
std::optional<QDateTime> fileDate(const QString &path)
{
    struct statx stx {};
    // AT_SYMLINK_NOFOLLOW makes a symbolic link describe itself, so the regular-file test below
    // turns it away instead of dating its target.
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME,
                &stx) != 0)
        return std::nullopt;
    if (!S_ISREG(stx.stx_mode))
        return std::nullopt;
    const struct statx_timestamp *stamp = nullptr;
    // stx_mask tells which fields were really filled in; a birth time without its bit must not be
    // used.
    if (stx.stx_mask & STATX_BTIME)
        stamp = &stx.stx_btime;
    else if (stx.stx_mask & STATX_MTIME)
        stamp = &stx.stx_mtime;
    if (!stamp)
        return std::nullopt;
    // Whole milliseconds are kept: 12 s and 345678901 ns become 12345.
    return QDateTime::fromMSecsSinceEpoch(qint64(stamp->tv_sec) * 1000 + stamp->tv_nsec / 1000000, Qt::UTC);
}

} // namespace

QString ZEBShortcutIconCache::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Corvane/ShortcutIcons");
}

ZEBShortcutIconCache::ZEBShortcutIconCache(QString folder) : m_folder(std::move(folder)) {}

QString ZEBShortcutIconCache::fileForName(const QString &name) const
{
    return m_folder + QLatin1Char('/') + Data::sha256HexFrom(name.toUtf8()) + QStringLiteral(".png");
}

QByteArray ZEBShortcutIconCache::freshBookmark(const QString &name) const
{
    const QString path = fileForName(name);
    if (!QFileInfo::exists(path))
        return {};
    const std::optional<QDateTime> date = fileDate(path);
    // A file whose date cannot be read counts as stale. The limit of 14400 s becomes 14400000 ms,
    // and an age of exactly that still passes.
    if (date && date->msecsTo(ZEBDispatch::now()) <= qint64(maximumAgeSeconds * 1000))
        return ZEBBookmark::create(path);
    QFile::remove(path);
    return {};
}

QImage ZEBShortcutIconCache::render(const QImage &image)
{
    QImage canvas(canvasSize, canvasSize, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    // Leaving here also keeps a zero height out of the division below.
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return canvas;
    const double ratio = double(image.width()) / double(image.height());
    const double side = canvasSize;
    // The longer side fills the canvas: 144x72 has ratio 2 and is drawn 72x36 at y 18, while 36x72
    // has ratio 0.5 and is drawn 36x72 at x 18. Smaller pictures are scaled up in the same way.
    const double width = ratio >= 1 ? side : side * ratio;
    const double height = ratio >= 1 ? side / ratio : side;
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(side / 2 - width / 2, side / 2 - height / 2, width, height), image);
    painter.end();
    return canvas;
}

QByteArray ZEBShortcutIconCache::store(const QString &name, const QImage &image) const
{
    // Only the parent folders are made here; the icon folder itself is left to the privacy check.
    QDir().mkpath(QFileInfo(m_folder).absolutePath());
    QString error;
    if (!ZEBScratchFolder::ensurePrivateFolder(m_folder, &error)) {
        qCWarning(lcIcons) << "icon folder refused:" << error;
        return {};
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoding comes before the file is opened, so a picture that cannot be encoded leaves the
    // earlier icon in place.
    if (!render(image).save(&buffer, "PNG"))
        return {};
    const QString path = fileForName(name);
    // commit() renames a newly created file into place, so the birth time that fileDate() prefers
    // starts afresh with each store. Rewriting the old file would keep its old birth time.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
        qCWarning(lcIcons) << "icon not written:" << path << file.errorString();
        return {};
    }
    return ZEBBookmark::create(path);
}
