/*
 * Runs a block under a recursive mutex looked up by address, in a shared table that holds an entry
 * just while it is in use.
 */
#include "libraries/base/ZEBSynchronized.h"

#include <mutex>
#include <unordered_map>

namespace {

struct Monitor
{
    std::recursive_mutex mutex;
    int users = 0;
};

std::mutex &tableMutex()
{
    static std::mutex m;
    return m;
}

// Monitors exist while someone holds or waits for them.
std::unordered_map<const void *, Monitor> &monitors()
{
    static std::unordered_map<const void *, Monitor> table;
    return table;
}

} // namespace

void synchronized(const void *object, const std::function<void()> &block)
{
    if (!object) {
        block();
        return;
    }
    Monitor *monitor = nullptr;
    {
        std::lock_guard lock(tableMutex());
        monitor = &monitors()[object];
        // Counted before waiting for the mutex, so a thread that leaves meanwhile cannot erase the
        // monitor.
        ++monitor->users;
    }
    struct Release
    {
        const void *object;
        Monitor *monitor;
        ~Release()
        {
            // Unlocked first, because erasing the entry destroys the mutex.
            monitor->mutex.unlock();
            std::lock_guard lock(tableMutex());
            if (--monitor->users == 0)
                monitors().erase(object);
        }
    };
    monitor->mutex.lock();
    Release release{object, monitor};
    block();
}
