/*
 * Shows the app in the system tray and keeps its glyph readable against the panel. followPanel
 * finds the panel's colour, from the screen or else the palette, and setPanelColor stores it and
 * asks ZEBArtwork for a matching icon. This runs half a second after show and again when the
 * application's palette changes; activations of the icon come out as clicked signals.
 */
#include "app/shell/ZEBSystemTrayStatusItem.h"

#include "libraries/base/ZEBArtwork.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace {

// The tray host embeds the icon a moment after it is shown.
constexpr double kEmbedSeconds = 0.5;

} // namespace

ZEBSystemTrayStatusItem::ZEBSystemTrayStatusItem(QObject *parent) : ZEBStatusItem(parent)
{
    // The palette serves as a first guess, since the icon has not been shown yet.
    setPanelColor(QGuiApplication::palette().color(QPalette::Window));
    // Still null when ZEBArtwork gave no icon; the theme's arrow or, failing that, the style's own
    // stands in.
    if (m_icon.icon().isNull()) {
        QIcon icon = QIcon::fromTheme(QStringLiteral("go-down"));
        if (icon.isNull())
            icon = QApplication::style()->standardIcon(QStyle::SP_ArrowDown);
        m_icon.setIcon(icon);
    }
    m_icon.setToolTip(QStringLiteral("Corvane"));
    qApp->installEventFilter(this);
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            emit clicked(Click::Primary);
            break;
        case QSystemTrayIcon::Context:
            emit clicked(Click::Context);
            break;
        case QSystemTrayIcon::DoubleClick:
        case QSystemTrayIcon::MiddleClick:
        case QSystemTrayIcon::Unknown:
            break;
        }
    });
}

bool ZEBSystemTrayStatusItem::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void ZEBSystemTrayStatusItem::show()
{
    m_icon.show();
    // If the icon is hidden before the delay ends, followPanel finds it invisible and takes the
    // palette colour.
    ZEBDispatch::after(kEmbedSeconds, this, [this] { followPanel(); });
}

void ZEBSystemTrayStatusItem::hide()
{
    m_icon.hide();
}

QRect ZEBSystemTrayStatusItem::geometry() const
{
    return m_icon.geometry();
}

QColor ZEBSystemTrayStatusItem::panelColorIn(const QImage &place)
{
    if (place.isNull())
        return {};
    const QImage image = place.convertToFormat(QImage::Format_RGB32);
    const int right = image.width() - 1, bottom = image.height() - 1;
    QList<QRgb> corners{image.pixel(0, 0), image.pixel(right, 0), image.pixel(0, bottom), image.pixel(right, bottom)};
    // The median by lightness: a neighbour's icon reaching into one corner does not decide.
    std::sort(corners.begin(), corners.end(), [](QRgb a, QRgb b) { return qGray(a) < qGray(b); });
    // Greys of 30, 32, 35 and 200 give 32, and 0, 200, 205 and 210 give 200: the second darkest of
    // four avoids a single outlier at either end.
    return QColor(corners.at(1));
}

void ZEBSystemTrayStatusItem::followPanel()
{
    QColor panel;
    const QRect place = m_icon.geometry();
    if (m_icon.isVisible() && place.isValid()) {
        // Where the screen can be read (X11), the panel itself answers.
        if (QScreen *screen = QGuiApplication::screenAt(place.center())) {
            // The icon's place is in desktop coordinates, but grabWindow is given them relative to
            // the screen: x 3000 on a screen starting at 1920 becomes 1080.
            const QRect local = place.translated(-screen->geometry().topLeft());
            panel = panelColorIn(screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()).toImage());
        }
    }
    // Reached when the icon is hidden, has no valid place or no screen under it, or when the grab
    // came back empty.
    if (!panel.isValid())
        panel = QGuiApplication::palette().color(QPalette::Window);
    setPanelColor(panel);
}

void ZEBSystemTrayStatusItem::setPanelColor(const QColor &panel)
{
    m_panel = panel;
    const QIcon icon = ZEBArtwork::trayIcon(panel);
    if (!icon.isNull())
        m_icon.setIcon(icon);
}

bool ZEBSystemTrayStatusItem::eventFilter(QObject *watched, QEvent *event)
{
    // A switch of the desktop's light or dark style may repaint the panel too.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        followPanel();
    return ZEBStatusItem::eventFilter(watched, event);
}
