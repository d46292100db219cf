#include "libraries/base/ZEBArtwork.h"

#include "CorvaneBuildConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

namespace {

const int kAppIconSides[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};
const int kTraySides[] = {16, 22, 24, 32, 48, 64};

QString &overriddenFolder()
{
    static QString folder;
    return folder;
}

QString appIconPath(const QString &resources, int side)
{
    return QStringLiteral("%1/icons/hicolor/%2x%2/apps/%3.png")
        .arg(resources)
        .arg(side)
        .arg(QStringLiteral(CORVANE_IDENTIFIER_PREFIX));
}

} // namespace

namespace ZEBArtwork {

QString resourcesFolder()
{
    if (!overriddenFolder().isEmpty())
        return overriddenFolder();
    // Helpers live deeper in the bundle (Contents/PlugIns, Contents/MacOS/
    // Updater.app/...); the outermost bundle is the app's.
    QString found;
    QDir dir(QCoreApplication::applicationDirPath());
    do {
        if (dir.dirName().endsWith(QLatin1String(".app"), Qt::CaseInsensitive)
            && QFileInfo(dir.filePath(QStringLiteral("Contents/Resources/icons"))).isDir())
            found = dir.filePath(QStringLiteral("Contents/Resources"));
    } while (dir.cdUp());
    return found;
}

void setResourcesFolderForTesting(const QString &folder)
{
    overriddenFolder() = folder;
}

QIcon appIcon()
{
    const QString resources = resourcesFolder();
    QIcon icon;
    for (int side : kAppIconSides) {
        const QString path = appIconPath(resources, side);
        if (!resources.isEmpty() && QFileInfo::exists(path))
            icon.addFile(path, QSize(side, side));
    }
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral(CORVANE_IDENTIFIER_PREFIX));
    return icon;
}

QString appIconFile(int side)
{
    const QString resources = resourcesFolder();
    if (resources.isEmpty())
        return {};
    QString chosen;
    for (int candidate : kAppIconSides) {
        const QString path = appIconPath(resources, candidate);
        if (!QFileInfo::exists(path))
            continue;
        chosen = path;
        if (candidate >= side)
            break;
    }
    return chosen;
}

QColor trayGlyphColor(const QColor &panel)
{
    // Relative luminance decides, so a saturated blue panel counts as dark.
    const double luminance = 0.2126 * panel.redF() + 0.7152 * panel.greenF() + 0.0722 * panel.blueF();
    return luminance < 0.5 ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x1e, 0x1e, 0x1e);
}

QIcon trayIcon(const QColor &panel)
{
    const QString resources = resourcesFolder();
    const QColor color = trayGlyphColor(panel);
    QIcon icon;
    for (int side : kTraySides) {
        QImage mask(QStringLiteral("%1/icons/tray/%2.png").arg(resources).arg(side));
        if (resources.isEmpty() || mask.isNull())
            continue;
        // The glyph is drawn in black; only its coverage is kept.
        QImage glyph = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&glyph);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(glyph.rect(), color);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(glyph));
    }
    return icon;
}

QPixmap picture(const QString &name, qreal devicePixelRatio)
{
    const QString resources = resourcesFolder();
    if (resources.isEmpty())
        return {};
    const bool dense = devicePixelRatio > 1.0;
    QPixmap pixmap(QStringLiteral("%1/pictures/%2%3.png").arg(resources, name, dense ? QStringLiteral("@2x") : QString()));
    if (pixmap.isNull() && dense)
        pixmap = QPixmap(QStringLiteral("%1/pictures/%2.png").arg(resources, name));
    else if (dense)
        pixmap.setDevicePixelRatio(2.0);
    return pixmap;
}

void useFallbackIconTheme()
{
    // Platforms without a desktop theme of their own (offscreen, minimal) know
    // only Qt's resources; the themes live in the XDG data folders.
    QStringList paths = QIcon::themeSearchPaths();
    QStringList dataFolders{QDir::homePath() + QStringLiteral("/.local/share")};
    if (const QString home = qEnvironmentVariable("XDG_DATA_HOME"); !home.isEmpty())
        dataFolders = {home};
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    dataFolders += dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &folder : std::as_const(dataFolders)) {
        const QString icons = QDir::cleanPath(folder + QStringLiteral("/icons"));
        if (!paths.contains(icons) && !paths.contains(icons + QLatin1Char('/')))
            paths << icons;
    }
    QIcon::setThemeSearchPaths(paths);
    // Qt asks the fallback theme only for a theme that names no parent, as
    // hicolor (a bare desktop's theme) does; an empty theme asks none at all.
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(QStringLiteral("hicolor"));
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

} // namespace ZEBArtwork
