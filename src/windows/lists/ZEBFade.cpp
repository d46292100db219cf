/*
 * Fades a widget by animating the opacity of a graphics effect attached to it. The effect itself
 * is the only state: start creates or reuses it, isFading looks for it, and finish removes it.
 * Nothing here calls finish when an animation ends, so the caller must.
 */
#include "windows/lists/ZEBFade.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QWidget>
#include <QWindow>

namespace {

const char *const kEffectName = "zebFade";

QGraphicsOpacityEffect *fadeEffect(const QWidget *widget)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    // The name tells a fade's effect from an opacity effect set by other code, which finish must
    // leave alone.
    return effect && effect->objectName() == QLatin1String(kEffectName) ? effect : nullptr;
}

} // namespace

namespace ZEBFade {

bool canAnimate(const QWidget *widget)
{
    if (!widget || !widget->isVisible())
        return false;
    const QWidget *top = widget->window();
    const QWindow *handle = top ? top->windowHandle() : nullptr;
    return handle && handle->isExposed() && !(top->windowState() & Qt::WindowMinimized);
}

void start(QWidget *widget, double from, double to, double seconds)
{
    if (!widget)
        return;
    QGraphicsOpacityEffect *effect = fadeEffect(widget);
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        effect->setObjectName(QLatin1String(kEffectName));
        effect->setOpacity(from);
        widget->setGraphicsEffect(effect);
    }
    // The animation is a child of the effect, so it is found again here and deleted along with it.
    auto *animation = effect->findChild<QPropertyAnimation *>();
    if (!animation) {
        animation = new QPropertyAnimation(effect, "opacity", effect);
        animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    animation->stop();
    animation->setDuration(int(seconds * 1000));
    // With an effect already present `from` is ignored: a fade reversed at 0.6 goes on from 0.6
    // without a jump.
    animation->setStartValue(effect->opacity());
    animation->setEndValue(to);
    animation->start();
}

void finish(QWidget *widget)
{
    if (widget && fadeEffect(widget))
        widget->setGraphicsEffect(nullptr);
}

bool isFading(const QWidget *widget)
{
    return widget && fadeEffect(widget);
}

} // namespace ZEBFade
