/*
 * Each lookup here tries its sources in order and ends at the widget style's own picture, so a
 * bare icon theme still leaves something to show. Only the drawn placeholder is kept between
 * calls.
 */
#include "app/rules/ZEBRuleIcons.h"

#include "platform/workspace/ZEBDesktopEntry.h"

#include <QApplication>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace ZEBRuleIcons {

QIcon iconForTarget(const QString &path)
{
    if (path.endsWith(QLatin1String(".desktop"))) {
        if (const auto entry = ZEBDesktopEntry::load(path)) {
            const QString icon = entry->icon();
            // A theme name such as "text-editor" is not an absolute path and goes on to the theme
            // lookup; an Icon that fits neither falls through to the generic picture.
            if (QFileInfo(icon).isAbsolute() && QFileInfo::exists(icon))
                return QIcon(icon);
            if (!icon.isEmpty() && QIcon::hasThemeIcon(icon))
                return QIcon::fromTheme(icon);
        }
    }
    if (QIcon::hasThemeIcon(QStringLiteral("application-x-executable")))
        return QIcon::fromTheme(QStringLiteral("application-x-executable"));
    return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

QIcon cautionIcon()
{
    if (QIcon::hasThemeIcon(QStringLiteral("dialog-warning")))
        return QIcon::fromTheme(QStringLiteral("dialog-warning"));
    return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
}

QIcon placeholderIcon()
{
    // Drawn on the first call, then shared. The 4 wide pen reaches 2 beyond the rectangle (6 to
    // 58), so the outline spans 4 to 60 of the 64 pixels.
    static const QIcon icon = [] {
        QPixmap pixmap(64, 64);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(128, 128, 128), 4, Qt::DashLine);
        painter.setPen(pen);
        painter.drawRoundedRect(QRectF(6, 6, 52, 52), 10, 10);
        return QIcon(pixmap);
    }();
    return icon;
}

} // namespace ZEBRuleIcons
