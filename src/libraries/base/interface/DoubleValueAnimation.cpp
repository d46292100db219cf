/*
 * Turns the clock of a QVariantAnimation into calls of a block with an interpolated number. Qt's
 * own value just runs from 0 to 1; updateCurrentTime() is the hook, and report() works out the
 * number from the current time. The block and both end values must be set before anything is
 * reported.
 */
#include "libraries/base/interface/DoubleValueAnimation.h"

#include "platform/program/ZEBProgram.h"

#include <algorithm>
#include <cmath>

DoubleValueAnimation::DoubleValueAnimation(double from, double to, double duration,
                                           const QEasingCurve &animationCurve, UpdateBlock updaterBlock,
                                           QObject *parent)
    : DoubleValueAnimation(duration, animationCurve, parent)
{
    // A delegating constructor cannot initialise members as well, so they are set here.
    m_block = std::move(updaterBlock);
    m_from = from;
    m_to = to;
}

DoubleValueAnimation::DoubleValueAnimation(double duration, const QEasingCurve &animationCurve, QObject *parent)
    : QVariantAnimation(parent), m_curve(animationCurve)
{
    setStartValue(0.0);
    setEndValue(1.0);
    setEasingCurve(QEasingCurve::Linear);
    // Seconds become whole milliseconds: 0.25 gives 250, a negative duration gives 0.
    setDuration(std::max(0, int(std::lround(duration * 1000))));
}

DoubleValueAnimation::~DoubleValueAnimation()
{
    qCDebug(lcTrace, "deinited DoubleValueAnimation");
}

double DoubleValueAnimation::currentProgress() const
{
    // A zero duration counts as finished, which also avoids dividing by zero.
    return duration() > 0 ? double(currentTime()) / duration() : 1.0;
}

void DoubleValueAnimation::setCurrentProgress(double progress)
{
    setCurrentTime(int(std::lround(std::clamp(progress, 0.0, 1.0) * duration())));
}

void DoubleValueAnimation::updateCurrentTime(int currentTime)
{
    QVariantAnimation::updateCurrentTime(currentTime);
    report();
}

void DoubleValueAnimation::report()
{
    if (!m_block || !m_from || !m_to)
        return;
    const double p = currentProgress();
    // From 10 to 20, at 100 of 400 ms, p is 0.25 and the value 12.5.
    m_block(p * (*m_to - *m_from) + *m_from, p);
}
