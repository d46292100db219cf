/*
 * Keeps one process-wide pointer in an atomic; storing another simply replaces it.
 */
#include "windows/ZEBUIProxy.h"

#include <atomic>

namespace {
std::atomic<ZEBUIProxy *> g_proxy{nullptr};
}

ZEBUIProxy *ZEBUIProxy::sharedProxy()
{
    return g_proxy.load();
}

void ZEBUIProxy::setSharedProxy(ZEBUIProxy *proxy)
{
    g_proxy.store(proxy);
}
