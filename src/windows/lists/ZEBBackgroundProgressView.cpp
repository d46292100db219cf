/*
 * Paints a row's state as a coloured bar whose width follows the progress. The setters store their
 * values and queue one redraw; that redraw, showValues and resizeEvent all go through
 * setStateProgressTotal, which takes rectangle and colour from barGeometry. m_active is the
 * rectangle painted now and m_targetActive the one it is heading for, so the two differ while
 * m_animation runs. The colour is kept as a BarColor and becomes a QColor at paint time, which is
 * why a palette change needs no new layout.
 */
#include "windows/lists/ZEBBackgroundProgressView.h"

#include "model/ZEBCorvaneCommons.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QWindow>

#include <utility>

using namespace ZEBDownloadListLogic;

ZEBBackgroundProgressView::ZEBBackgroundProgressView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

ZEBBackgroundProgressView::~ZEBBackgroundProgressView() = default;

void ZEBBackgroundProgressView::setState(ZEBDownloadState state)
{
    m_state = state;
    scheduleRedraw();
}

void ZEBBackgroundProgressView::setProgress(double progress)
{
    m_progress = progress;
    scheduleRedraw();
}

void ZEBBackgroundProgressView::setTotal(double total)
{
    m_total = total;
    scheduleRedraw();
}

void ZEBBackgroundProgressView::setValues(ZEBDownloadState state, double progress, double total)
{
    m_state = state;
    m_progress = progress;
    m_total = total;
    scheduleRedraw();
}

void ZEBBackgroundProgressView::showValues(ZEBDownloadState state, double progress, double total)
{
    // Clearing the flag makes a redraw already in the queue do nothing, as its lambda returns when
    // it finds the flag false.
    m_redrawScheduled = false;
    m_state = state;
    m_progress = progress;
    m_total = total;
    setStateProgressTotal(state, progress, total, false);
}

void ZEBBackgroundProgressView::scheduleRedraw()
{
    if (m_redrawScheduled)
        return;
    m_redrawScheduled = true;
    ZEBDispatch::main(this, [this] {
        // The flag is cleared before drawing, so a later setter queues a new redraw. The members
        // are read here, not captured: after setProgress(10) and setProgress(20) in one turn, just
        // 20 is drawn.
        if (!std::exchange(m_redrawScheduled, false))
            return;
        setStateProgressTotal(m_state, m_progress, m_total, true);
    });
}

bool ZEBBackgroundProgressView::canAnimate() const
{
    const QWidget *top = window();
    const QWindow *handle = top ? top->windowHandle() : nullptr;
    return isVisible() && handle && handle->isExposed() && !(top->windowState() & Qt::WindowMinimized);
}

void ZEBBackgroundProgressView::setStateProgressTotal(ZEBDownloadState state, double progress, double total,
                                                      bool animate)
{
    const bool animated = animate && canAnimate();
    const BarGeometry g = barGeometry(state, progress, total, width(), height(), m_hasLayers);
    if (g.createsLayers) {
        m_hasLayers = true;
        // Starts with no width at the left edge, so that a first animated change grows from there.
        m_active = QRectF(0, 0, 0, height());
        m_targetActive = m_active;
    }
    if (!g.changes) {
        update();
        return;
    }
    m_color = g.activeColor;
    if (animated) {
        const bool growth = state == ZEBDownloadStateDownloading;
        if (growth && !g.growthAnimates) {
            // The unknown-size stripe is set at once.
            if (m_animation)
                m_animation->stop();
            m_active = m_targetActive = g.active;
        } else {
            const double seconds = growth ? ZEBCorvaneCommons::shortAnimationDurationRespectingModifier(false)
                                          : ZEBCorvaneCommons::animationDurationRespectingModifier(true);
            animateTo(g.active, int(seconds * 1000));
        }
    } else {
        // A running animation would overwrite m_active at its next step.
        if (m_animation)
            m_animation->stop();
        m_active = m_targetActive = g.active;
    }
    update();
}

void ZEBBackgroundProgressView::animateTo(const QRectF &target, int milliseconds)
{
    m_targetActive = target;
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_active = value.toRectF();
            update();
        });
    }
    m_animation->stop();
    m_animation->setDuration(milliseconds);
    // Starts at the rectangle drawn now, so a new target does not make the bar jump: at width 40
    // on the way to 100, a new target of 150 runs from 40 to 150.
    m_animation->setStartValue(m_active);
    m_animation->setEndValue(target);
    m_animation->start();
}

QColor ZEBBackgroundProgressView::colorFor(BarColor color, double alpha)
{
    QColor c;
    switch (color) {
    case BarColor::Teal:
        c = QColor(48, 176, 199);
        break;
    case BarColor::Green:
        c = QColor(52, 199, 89);
        break;
    case BarColor::Yellow:
        c = QColor(255, 204, 0);
        break;
    case BarColor::Red:
        c = QColor(255, 59, 48);
        break;
    case BarColor::Clear:
    case BarColor::None:
        // Returned before the alpha is applied: transparent is black with alpha 0, and setAlphaF
        // would turn it into a visible dark veil.
        return Qt::transparent;
    }
    c.setAlphaF(float(alpha));
    return c;
}

QColor ZEBBackgroundProgressView::activeColor() const
{
    return colorFor(m_color, barAlphaForLightness(palette().color(QPalette::Window).lightnessF()));
}

void ZEBBackgroundProgressView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    if (!m_hasLayers || m_active.width() <= 0)
        return;
    const QColor color = activeColor();
    if (color.alpha() == 0)
        return;
    QPainter painter(this);
    painter.fillRect(m_active, color);
}

void ZEBBackgroundProgressView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Uses the stored values, so values whose redraw is still queued show here already. Without
    // animation the bar keeps to the row's edge while the window is being resized.
    setStateProgressTotal(m_state, m_progress, m_total, false);
}

void ZEBBackgroundProgressView::changeEvent(QEvent *event)
{
    // The colours follow the palette (light or dark) at the next layout.
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}
