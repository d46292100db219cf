#pragma once

#include <QObject>

#include <functional>

// Drives a time-based effect from the dispatch clock, so that tests can move
// it with the virtual clock: reports the seconds since start() at once and
// then about 60 times a second until stop().
class ZEBClockTicker : public QObject
{
public:
    using Tick = std::function<void(double elapsed)>;

    explicit ZEBClockTicker(Tick tick, QObject *parent = nullptr);

    // With `endsAfter` > 0 one tick falls exactly on that many seconds.
    void start(double endsAfter = 0);
    void stop();
    bool isRunning() const { return m_running; }
    // Seconds since start() on the dispatch clock (0 when not running).
    double elapsed() const;

    static constexpr double interval = 1.0 / 60.0;

private:
    void scheduleNext(unsigned generation);

    Tick m_tick;
    double m_startedAt = 0;
    double m_endsAfter = 0;
    bool m_running = false;
    unsigned m_generation = 0;
};

// The timing of a layer animation: `duration` for one leg, repeated
// `repeatCount` times (0 counts as once, fractions allowed), each repeat going
// forward and, with `autoreverses`, back again.
struct ZEBLayerTiming {
    double duration = 0;
    double repeatCount = 0;
    bool autoreverses = false;

    double activeDuration() const;
    // Linear progress 0...1 of the leg running at `elapsed` seconds.
    double progress(double elapsed) const;
};
