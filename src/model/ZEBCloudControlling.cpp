/*
 * Holds the process-wide controller in an atomic pointer that does not own it and is null until
 * one is installed.
 */
#include "model/ZEBCloudControlling.h"

#include <atomic>

namespace {

std::atomic<ZEBCloudControlling *> g_shared{nullptr};

} // namespace

ZEBCloudControlling *ZEBCloudControlling::sharedController()
{
    return g_shared.load();
}

void ZEBCloudControlling::setSharedController(ZEBCloudControlling *controller)
{
    g_shared.store(controller);
}

void ZEBCloudControlling::resignSharedController(ZEBCloudControlling *controller)
{
    // If another controller has been installed since, the exchange fails and leaves that one in
    // place.
    g_shared.compare_exchange_strong(controller, nullptr);
}

ZEBError ZEBCloudControlling::notInstalledError()
{
    return ZEBError(QStringLiteral("ZEBCorvaneErrorDomain"), 1, QStringLiteral("no cloud controller"));
}
