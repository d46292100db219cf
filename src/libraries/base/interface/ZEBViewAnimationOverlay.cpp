/*
 * Runs a timed rotation or scale on a picture of a widget. start() picks the host widget, lets the
 * constructor take the picture and conceal the view, then starts the ticker. Each tick either asks
 * for a repaint, where paintEvent() draws the picture at currentValue(), or ends the run: it sets
 * m_finished, restores the view and hands the deletion to ZEBDispatch::main. Deleting an overlay
 * early restores the view through the destructor. The NSView functions are ready-made calls of
 * start().
 */
#include "libraries/base/interface/ZEBViewAnimationOverlay.h"

#include "libraries/base/interface/ZEBLayoutConstraint.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <QGraphicsOpacityEffect>
#include <QMainWindow>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace {

QString overlayName(const QString &key)
{
    return QStringLiteral("zeb_animation_") + key;
}

} // namespace

ZEBViewAnimationOverlay *ZEBViewAnimationOverlay::running(const QWidget *view, const QString &key)
{
    if (!view)
        return nullptr;
    QWidget *host = view->parentWidget() ? view->parentWidget() : const_cast<QWidget *>(view);
    const auto overlays =
        host->findChildren<ZEBViewAnimationOverlay *>(overlayName(key), Qt::FindDirectChildrenOnly);
    for (auto *overlay : overlays) {
        // The object name holds only the key, so overlays of sibling views match too and m_view
        // tells them apart. A finished overlay can still be a child while it waits for deletion,
        // hence the second test.
        if (overlay->m_view == view && !overlay->m_finished)
            return overlay;
    }
    return nullptr;
}

ZEBViewAnimationOverlay *ZEBViewAnimationOverlay::start(QWidget *view, const QString &key, Kind kind, double from,
                                                        double to, ZEBLayerTiming timing)
{
    if (!view)
        return nullptr;
    // A window has nothing around it to draw in: its content is animated inside it.
    if (view->isWindow()) {
        if (auto *mainWindow = qobject_cast<QMainWindow *>(view); mainWindow && mainWindow->centralWidget())
            view = mainWindow->centralWidget();
    }
    // The old overlay's destructor gives the view its pixels back, so this must come before the
    // constructor grabs the new picture. It also ends a running animation when the view turns out
    // to be invisible below.
    delete running(view, key);
    // A view nobody sees has nothing to show moving.
    if (!view->isVisible())
        return nullptr;
    QWidget *host = view->parentWidget() ? view->parentWidget() : view;
    auto *overlay = new ZEBViewAnimationOverlay(view, host, key, kind, from, to, timing);
    overlay->m_ticker->start(timing.activeDuration());
    return overlay;
}

ZEBViewAnimationOverlay::ZEBViewAnimationOverlay(QWidget *view, QWidget *host, const QString &key, Kind kind,
                                                 double from, double to, ZEBLayerTiming timing)
    : QWidget(host)
    , m_view(view)
    , m_key(key)
    , m_kind(kind)
    , m_from(from)
    , m_to(to)
    , m_timing(timing)
    , m_ticker(new ZEBClockTicker([this](double elapsed) { tick(elapsed); }, this))
    , m_viewIsHost(host == view)
{
    setObjectName(overlayName(key));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // The picture has to be taken before concealView(), or it would show the view at opacity 0.
    // When the view is its own host, this overlay is still hidden here and so stays out of the
    // picture.
    m_snapshot = view->grab();
    setGeometry(host->rect());
    concealView();
    raise();
    show();
}

ZEBViewAnimationOverlay::~ZEBViewAnimationOverlay()
{
    restoreView();
}

void ZEBViewAnimationOverlay::concealView()
{
    if (m_viewIsHost || !m_view)
        return; // the overlay paints over the window's own content instead
    // Lets restoreView() act once, although both the last tick and the destructor call it.
    m_concealed = true;
    // An effect hides the pixels but keeps the view's place, focus and input;
    // a view that carries an effect of its own is hidden instead.
    if (!m_view->graphicsEffect()) {
        auto *effect = new QGraphicsOpacityEffect;
        effect->setOpacity(0);
        m_view->setGraphicsEffect(effect);
        // The view owns the effect. This guarded pointer turns null if the effect is deleted, for
        // instance because another one replaced it.
        m_concealingEffect = effect;
        return;
    }
    QSizePolicy policy = m_view->sizePolicy();
    // A layout would close the gap of a hidden widget, so the size is retained while hidden and
    // the previous setting is kept for restoreView().
    m_viewRetainedSize = policy.retainSizeWhenHidden();
    policy.setRetainSizeWhenHidden(true);
    m_view->setSizePolicy(policy);
    m_hidView = m_view->isVisible();
    m_view->hide();
}

void ZEBViewAnimationOverlay::restoreView()
{
    if (!m_concealed)
        return;
    m_concealed = false;
    if (!m_view)
        return;
    // Only the effect installed by concealView() is removed; one that was set on the view in the
    // meantime stays.
    if (m_concealingEffect && m_view->graphicsEffect() == m_concealingEffect)
        m_view->setGraphicsEffect(nullptr);
    if (m_hidView) {
        m_view->show();
        QSizePolicy policy = m_view->sizePolicy();
        policy.setRetainSizeWhenHidden(m_viewRetainedSize);
        m_view->setSizePolicy(policy);
    }
}

double ZEBViewAnimationOverlay::currentValue() const
{
    // Linear interpolation: from 0.4 to -0.4 at progress 0.25 gives 0.4 - 0.8 * 0.25 = 0.2.
    const double p = m_timing.progress(m_ticker->elapsed());
    return m_from + (m_to - m_from) * p;
}

void ZEBViewAnimationOverlay::tick(double elapsed)
{
    // m_view is null once the view has been destroyed, which ends the run early.
    if (!m_view || elapsed >= m_timing.activeDuration()) {
        // Removed on completion: the view shows itself again untransformed.
        m_finished = true;
        m_ticker->stop();
        restoreView();
        hide();
        // Not deleted directly, because this code runs inside the callback of m_ticker. The
        // QPointer is null if the overlay has gone by then, and deleting null does nothing.
        ZEBDispatch::main([overlay = QPointer<ZEBViewAnimationOverlay>(this)] { delete overlay; });
        return;
    }
    // Follows a host that was resized during the run.
    if (parentWidget() && geometry() != parentWidget()->rect())
        setGeometry(parentWidget()->rect());
    update();
}

void ZEBViewAnimationOverlay::paintEvent(QPaintEvent *)
{
    if (!m_view || m_finished)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect frame = m_viewIsHost ? rect() : m_view->geometry();
    // The view is not concealed when it is the host, so the background is painted over it first;
    // otherwise it would show beside the moving picture.
    if (m_viewIsHost)
        painter.fillRect(rect(), palette().window());
    const double value = currentValue();
    // Moves the origin to the centre of the frame, so the transform turns or scales around it. A
    // frame at x 10 with width 40 puts the origin at 30, and the picture then spans -20 to 20.
    painter.translate(QPointF(frame.x() + frame.width() / 2.0, frame.y() + frame.height() / 2.0));
    // QPainter::rotate() takes clockwise degrees, hence the factor and the sign: 0.1 radians
    // becomes about -5.7.
    if (m_kind == Kind::rotation)
        painter.rotate(-value * 180.0 / std::numbers::pi); // y grows downwards here
    else
        painter.scale(value, value);
    painter.translate(-frame.width() / 2.0, -frame.height() / 2.0);
    // The source is the full pixel size of the snapshot, which on a high-density screen exceeds
    // the frame and is scaled down into it.
    painter.drawPixmap(QRectF(0, 0, frame.width(), frame.height()), m_snapshot, QRectF(m_snapshot.rect()));
}

namespace NSView {

void animateShake(QWidget *view, double intensity, float repeatCount)
{
    // An intensity of 1 gives about 0.424 radians, and the value runs from that angle to its
    // negative.
    const double angle = intensity * 240.0 / 565.4866776461628;
    ZEBViewAnimationOverlay::start(view, QStringLiteral("shake"), ZEBViewAnimationOverlay::Kind::rotation, angle,
                                   -angle, ZEBLayerTiming{0.07, repeatCount, true});
}

void animateEnlarge(QWidget *view)
{
    ZEBViewAnimationOverlay::start(view, QStringLiteral("zoom"), ZEBViewAnimationOverlay::Kind::scale, 1.0, 2.0,
                                   ZEBLayerTiming{0.21, 0, true});
}

} // namespace NSView
