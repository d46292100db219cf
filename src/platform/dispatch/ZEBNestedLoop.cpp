/*
 * Keeps two lists for the main thread: the loops now alive and the work that has to wait for them.
 * Construction and destruction keep the first in step. The destructor that empties it hands all
 * waiting work to one main-loop block, which sends each item through whenNoneRuns again, so an
 * item goes back to waiting if a new loop has started by then.
 */
#include "platform/dispatch/ZEBNestedLoop.h"

#include "platform/dispatch/ZEBDispatch.h"

#include <QPointer>

#include <algorithm>
#include <vector>

namespace {

struct Waiting
{
    QPointer<const QObject> context;
    // Tells a context that was destroyed (drop the work) from one never given (run it), since both
    // read as a null pointer.
    bool hasContext;
    std::function<void()> fn;
};

std::vector<ZEBNestedLoop *> &running()
{
    static std::vector<ZEBNestedLoop *> loops;
    return loops;
}

std::vector<Waiting> &waiting()
{
    static std::vector<Waiting> work;
    return work;
}

} // namespace

ZEBNestedLoop::ZEBNestedLoop(std::function<void()> end) : m_end(std::move(end))
{
    running().push_back(this);
}

ZEBNestedLoop::~ZEBNestedLoop()
{
    auto &loops = running();
    loops.erase(std::remove(loops.begin(), loops.end(), this), loops.end());
    if (!loops.empty() || waiting().empty())
        return;
    // The loop's owner is still on its way out of the turn that ran the loop:
    // the work starts on the next one.
    ZEBDispatch::main([work = std::exchange(waiting(), {})]() mutable {
        for (Waiting &item : work) {
            if (item.hasContext && !item.context)
                continue;
            whenNoneRuns(item.context, std::move(item.fn));
        }
    });
}

bool ZEBNestedLoop::isRunning()
{
    return !running().empty();
}

void ZEBNestedLoop::whenNoneRuns(const QObject *context, std::function<void()> fn)
{
    if (!isRunning()) {
        fn();
        return;
    }
    waiting().push_back({context, context != nullptr, std::move(fn)});
}

void ZEBNestedLoop::endAll()
{
    // Copied first, because an end callback may destroy its loop and so change the list being
    // walked.
    std::vector<std::function<void()>> ends;
    for (const ZEBNestedLoop *loop : running())
        if (loop->m_end)
            ends.push_back(loop->m_end);
    for (const auto &end : ends)
        end();
}
