/*
 * Paints a scroll bar in two steps: the groove from a pixmap cache, then the remaining parts
 * through the base style. The cache belongs to the one shared style object, so bars of the same
 * size and look use the same pixmap. Calls that the cached path does not cover go to the base
 * style unchanged.
 */
#include "windows/lists/ZEBListScrollBarStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>

namespace {

const QLatin1String kFusion("fusion");
// Lists of other heights or palettes each keep their own groove; a few suffice.
constexpr int kMaxGrooves = 16;

} // namespace

ZEBListScrollBarStyle::ZEBListScrollBarStyle(QStyle *fusion) : QProxyStyle(fusion) {}

ZEBListScrollBarStyle *ZEBListScrollBarStyle::shared()
{
    // One for the process and never deleted: a widget keeps a pointer to its
    // style until the very end of its destruction.
    static ZEBListScrollBarStyle *style = [] {
        // A separate Fusion instance, because QProxyStyle takes ownership of the style it wraps
        // and the application's own must not be handed over.
        QStyle *fusion = QStyleFactory::create(kFusion);
        return fusion ? new ZEBListScrollBarStyle(fusion) : nullptr;
    }();
    return style;
}

void ZEBListScrollBarStyle::install(QScrollBar *bar)
{
    // With another application style, or with an application style sheet, the bar keeps the style
    // it has.
    if (!bar || !QApplication::style() || QApplication::style()->name().compare(kFusion, Qt::CaseInsensitive) != 0
        || !qApp->styleSheet().isEmpty())
        return;
    if (ZEBListScrollBarStyle *style = shared())
        bar->setStyle(style);
}

void ZEBListScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                                 QPainter *painter, const QWidget *widget) const
{
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    // A bar no taller than one band gains nothing from the copy in bands, and a transient bar is
    // left to the base style as well.
    if (control != CC_ScrollBar || !bar || !painter || !(bar->subControls & SC_ScrollBarGroove)
        || option->rect.height() <= kBandRows || styleHint(SH_ScrollBar_Transient, option, widget)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    // Everything the groove's look may follow; not the value or the handle.
    const QString key = QStringLiteral("%1x%2@%3|%4|%5|%6|%7|%8|%9")
                            .arg(option->rect.width())
                            .arg(option->rect.height())
                            .arg(ratio)
                            .arg(int(bar->orientation))
                            .arg(uint(option->state))
                            .arg(uint(bar->activeSubControls))
                            .arg(option->palette.cacheKey())
                            .arg(int(option->palette.currentColorGroup()))
                            .arg(int(option->direction));
    auto it = m_grooves.constFind(key);
    if (it == m_grooves.constEnd()) {
        // The pixmap is sized in device pixels: a 12 by 300 bar at ratio 1.5 needs 18 by 450.
        QPixmap groove((QSizeF(option->rect.size()) * ratio).toSize());
        groove.setDevicePixelRatio(ratio);
        // A new pixmap's contents are undefined, and whatever the style leaves unpainted must stay
        // see-through.
        groove.fill(Qt::transparent);
        QStyleOptionSlider grooveOnly(*bar);
        grooveOnly.subControls = SC_ScrollBarGroove;
        {
            // The inner scope ends the painter before the pixmap is stored and drawn from.
            QPainter groovePainter(&groove);
            // Moves the bar's top-left corner to the pixmap's origin, since the style paints at
            // the option's rect.
            groovePainter.translate(-option->rect.topLeft());
            QProxyStyle::drawComplexControl(control, &grooveOnly, &groovePainter, widget);
        }
        ++m_groovesDrawn;
        // When 16 grooves are held, a new look empties the whole cache first; grooves still in use
        // are drawn again at their next paint.
        if (m_grooves.size() >= kMaxGrooves)
            m_grooves.clear();
        it = m_grooves.insert(key, groove);
    }
    // In bands: the raster engine hands a blit of many rows to its threads too.
    const QPixmap &groove = *it;
    const QRect &rect = option->rect;
    // A bar 150 high is copied as bands of 64, 64 and 22 rows. Source rects are in device pixels,
    // so at ratio 2 the second band reads from row 128.
    for (int top = 0; top < rect.height(); top += kBandRows) {
        const int rows = std::min(kBandRows, rect.height() - top);
        painter->drawPixmap(QRectF(rect.left(), rect.top() + top, rect.width(), rows), groove,
                            QRectF(0, top * ratio, groove.width(), rows * ratio));
    }
    // Without its groove bit the base style paints the other requested parts over the copied
    // groove.
    QStyleOptionSlider rest(*bar);
    rest.subControls &= ~SC_ScrollBarGroove;
    QProxyStyle::drawComplexControl(control, &rest, painter, widget);
}
