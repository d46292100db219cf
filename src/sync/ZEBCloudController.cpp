#include "sync/ZEBCloudController.h"

#include <atomic>

namespace {
std::atomic<ZEBCloudController *> g_shared{nullptr};
}

ZEBCloudController *ZEBCloudController::sharedController()
{
    return g_shared.load();
}

void ZEBCloudController::setSharedController(ZEBCloudController *controller)
{
    g_shared.store(controller);
}

ZEBError ZEBCloudController::notInstalledError()
{
    return ZEBError(QStringLiteral("ZEBCorvaneErrorDomain"), 1, QStringLiteral("no cloud controller"));
}

ZEBCloudController::ZEBCloudController(QObject *parent) : QObject(parent) {}

ZEBCloudController::~ZEBCloudController()
{
    ZEBCloudController *self = this;
    g_shared.compare_exchange_strong(self, nullptr);
}
