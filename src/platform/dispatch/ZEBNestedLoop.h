#pragma once

#include <QObject>

#include <functional>

// A loop that runs inside one turn of the main loop: a drag, a menu or a
// question run to its end. Whatever such a loop's owner holds lives on the
// owner's stack frame below it, so work that would close or delete windows
// (a quit, a window that closes as the app turns away) waits until the last
// of these loops has returned. Main thread only.
class ZEBNestedLoop
{
public:
    // Marks a loop as running for the lifetime of this object. `end` makes
    // the loop return early (a drag cancels); null when it cannot.
    explicit ZEBNestedLoop(std::function<void()> end = {});
    ~ZEBNestedLoop();
    ZEBNestedLoop(const ZEBNestedLoop &) = delete;
    ZEBNestedLoop &operator=(const ZEBNestedLoop &) = delete;

    static bool isRunning();
    // Runs fn at once when no such loop runs; otherwise on the turn of the
    // main loop after the last one has returned, unless context went first.
    static void whenNoneRuns(const QObject *context, std::function<void()> fn);
    // Asks every running loop that can end early to end.
    static void endAll();

private:
    std::function<void()> m_end;
};
