#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Our artwork, rendered from resources/icons and resources/pictures into the
// bundle's Contents/Resources at build time: the app icon as a hicolor tree,
// the tray glyph as masks at the tray sizes, and the pictures at 1x and 2x.
namespace ZEBArtwork {

// Contents/Resources of the app bundle that holds the running program (the
// main program or a helper inside it); empty outside a bundle.
QString resourcesFolder();
// Tests run outside the bundle and point at the build's one.
void setResourcesFolderForTesting(const QString &folder);

// Every rendered size of the app icon; the installed theme icon of that name
// when the bundle has none.
QIcon appIcon();
// The rendered PNG of the app icon whose side is at least `side` (the largest
// otherwise); empty when the bundle has none.
QString appIconFile(int side);

// The tray glyph in one colour that stands out on a panel of `panel`'s colour.
QIcon trayIcon(const QColor &panel);
// The glyph's colour on a panel of that colour.
QColor trayGlyphColor(const QColor &panel);

// A picture at the given device pixel ratio, from its 1x or 2x rendering;
// a null pixmap when the bundle lacks it.
QPixmap picture(const QString &name, qreal devicePixelRatio);

// A desktop without an icon theme of its own (a bare window manager) leaves
// file-type icons blank; Adwaita then fills in behind whatever theme is set.
void useFallbackIconTheme();

} // namespace ZEBArtwork
