/*
 * Runs a self-rescheduling timer on the dispatch clock and works out how far a repeating,
 * optionally reversing animation has got at a given time. Each start() takes a new generation
 * number, and a queued callback carrying an older one returns without ticking or queuing another.
 * Reaching the end time does not stop the ticks; that takes a call to stop().
 */
#include "libraries/base/interface/ZEBClockTicker.h"

#include "platform/dispatch/ZEBDispatch.h"

#include <algorithm>
#include <cmath>

ZEBClockTicker::ZEBClockTicker(Tick tick, QObject *parent) : QObject(parent), m_tick(std::move(tick)) {}

void ZEBClockTicker::start(double endsAfter)
{
    m_endsAfter = endsAfter;
    m_startedAt = ZEBDispatch::monotonicSeconds();
    m_running = true;
    const unsigned generation = ++m_generation;
    scheduleNext(generation);
    m_tick(0);
}

void ZEBClockTicker::stop()
{
    m_running = false;
    ++m_generation;
}

double ZEBClockTicker::elapsed() const
{
    if (!m_running)
        return 0;
    const double elapsed = ZEBDispatch::monotonicSeconds() - m_startedAt;
    // Sums of seconds on the clock may land a hair short of the end.
    if (m_endsAfter > 0 && std::abs(elapsed - m_endsAfter) < 1e-9)
        return m_endsAfter;
    return elapsed;
}

void ZEBClockTicker::scheduleNext(unsigned generation)
{
    double delay = interval;
    if (m_endsAfter > 0) {
        // With an end of 0.04 s the ticks fall near 0.0167 and 0.0333, then the delay shrinks to
        // about 0.0067 to land on 0.04.
        const double remaining = m_endsAfter - elapsed();
        if (remaining > 0 && remaining < interval)
            delay = remaining;
    }
    ZEBDispatch::after(delay, this, [this, generation] {
        if (!m_running || generation != m_generation)
            return;
        // Queued before the tick, so a stop() or start() made inside m_tick also cancels this next
        // callback.
        scheduleNext(generation);
        m_tick(elapsed());
    });
}

double ZEBLayerTiming::activeDuration() const
{
    const double legs = autoreverses ? 2.0 : 1.0;
    return duration * legs * (repeatCount > 0 ? repeatCount : 1.0);
}

double ZEBLayerTiming::progress(double elapsed) const
{
    if (duration <= 0)
        return 1.0;
    const double t = std::clamp(elapsed, 0.0, activeDuration());
    if (!autoreverses) {
        if (t >= activeDuration())
            return 1.0;
        return std::fmod(t, duration) / duration;
    }
    const double phase = std::fmod(t, 2 * duration);
    if (t >= activeDuration() && phase == 0)
        return 0.0; // ended after a whole number of back-and-forth cycles
    return phase <= duration ? phase / duration : 1.0 - (phase - duration) / duration;
}
