/*
 * Turns symbol names into icons through one fixed table and puts them on buttons and labels. A
 * name leads to an icon theme name and a style icon, and the theme is tried first. Both apply
 * functions check the name with exists, then set the picture and the "symbolName" property
 * together, so the property tells which symbol a widget shows. An unknown name is no error: it
 * clears both.
 */
#include "libraries/base/interface/ZEBSymbols.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QStyle>

namespace {

struct Symbol {
    // Holds a bare pointer without owning it; the table fills it with string literals, which live
    // as long as the program.
    const char *themeName;
    QStyle::StandardPixmap fallback;
};

const QHash<QString, Symbol> &table()
{
    // Built on the first call and then shared. Keys must be unique, since a later duplicate would
    // replace the earlier entry, but several keys may lead to one theme icon, as "sparkles" and
    // "star.fill" do with "starred".
    static const QHash<QString, Symbol> symbols{
        {QStringLiteral("link"), {"insert-link", QStyle::SP_FileLinkIcon}},
        {QStringLiteral("scope"), {"find-location", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("film"), {"video-x-generic", QStyle::SP_MediaPlay}},
        {QStringLiteral("photo"), {"image-x-generic", QStyle::SP_FileIcon}},
        {QStringLiteral("magnifyingglass"), {"edit-find", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("sparkles"), {"starred", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("wrench.and.screwdriver.fill"), {"preferences-system", QStyle::SP_ComputerIcon}},
        {QStringLiteral("bandage.fill"), {"tools-check-spelling", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("heart.rectangle"), {"emblem-favorite", QStyle::SP_DialogYesButton}},
        {QStringLiteral("heart.circle"), {"emblem-favorite", QStyle::SP_DialogYesButton}},
        {QStringLiteral("questionmark.square"), {"dialog-question", QStyle::SP_MessageBoxQuestion}},
        {QStringLiteral("star"), {"non-starred", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("star.fill"), {"starred", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("bolt"), {"system-run", QStyle::SP_MediaSeekForward}},
        {QStringLiteral("bolt.fill"), {"system-run", QStyle::SP_MediaSeekForward}},
        {QStringLiteral("exclamationmark.triangle"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("info.circle"), {"dialog-information", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("checkmark.circle"), {"emblem-default", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("lock"), {"system-lock-screen", QStyle::SP_DialogNoButton}},
        {QStringLiteral("gear"), {"preferences-system", QStyle::SP_ComputerIcon}},
        {QStringLiteral("arrow.down.circle"), {"go-down", QStyle::SP_ArrowDown}},
        {QStringLiteral("bell"), {"preferences-desktop-notification", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("icloud"), {"folder-remote", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("folder"), {"folder", QStyle::SP_DirIcon}},
        {QStringLiteral("desktopcomputer"), {"computer", QStyle::SP_ComputerIcon}},
        {QStringLiteral("laptopcomputer"), {"computer-laptop", QStyle::SP_ComputerIcon}},
        {QStringLiteral("trash"), {"user-trash", QStyle::SP_TrashIcon}},
        {QStringLiteral("exclamationmark.triangle.fill"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("arrow.clockwise"), {"view-refresh", QStyle::SP_BrowserReload}},
        {QStringLiteral("pause"), {"media-playback-pause", QStyle::SP_MediaPause}},
        {QStringLiteral("lock.fill"), {"changes-prevent", QStyle::SP_DialogNoButton}},
        {QStringLiteral("doc.zipper"), {"package-x-generic", QStyle::SP_FileIcon}},
        {QStringLiteral("power"), {"system-shutdown", QStyle::SP_BrowserStop}},
        {QStringLiteral("arrow.uturn.down.square"), {"system-software-install", QStyle::SP_ArrowDown}},
    };
    return symbols;
}

} // namespace

namespace ZEBSymbols {

bool exists(const QString &name)
{
    // The match is exact and case-sensitive: "lock" and "lock.fill" are separate entries, and
    // "Lock" is none.
    return table().contains(name);
}

QIcon icon(const QString &name)
{
    const auto it = table().constFind(name);
    if (it == table().constEnd())
        return {};
    // A theme without the icon yields a null QIcon, which selects the fallback: "photo" asks for
    // image-x-generic first and then takes the style's SP_FileIcon. The style is asked on each
    // call, so a later style change affects new icons only.
    QIcon themed = QIcon::fromTheme(QString::fromLatin1(it->themeName));
    if (!themed.isNull())
        return themed;
    return QApplication::style()->standardIcon(it->fallback);
}

void apply(QAbstractButton *button, const QString &name)
{
    const bool known = exists(name);
    // The empty icon for an unknown name removes what an earlier call set, so a button can't keep
    // a picture that its property no longer names.
    button->setIcon(known ? icon(name) : QIcon());
    button->setProperty("symbolName", known ? name : QString());
}

void apply(QLabel *label, const QString &name, int size)
{
    const bool known = exists(name);
    // The size is an upper bound for both sides, as QIcon may return a smaller pixmap but doesn't
    // scale one up. Setting a pixmap also replaces any text the label showed.
    label->setPixmap(known ? icon(name).pixmap(size, size) : QPixmap());
    label->setProperty("symbolName", known ? name : QString());
}

QString symbolName(const QObject *widget)
{
    // A widget that never had a symbol returns an invalid variant, which converts to an empty
    // string, so callers needn't tell it from a cleared one. The key must match the one both apply
    // functions write.
    return widget ? widget->property("symbolName").toString() : QString();
}

} // namespace ZEBSymbols
