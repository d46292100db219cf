#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

// Runs the event loop until done() holds or timeoutMs have passed; false on
// time-out. It sleeps in the loop as the app does (a timed processEvents would
// spin a core); the tick notices what other threads record without posting.
inline bool ZEBBenchSpin(const std::function<bool()> &done, int timeoutMs, int tickMs = 1)
{
    QTimer tick;
    tick.start(tickMs);
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}
