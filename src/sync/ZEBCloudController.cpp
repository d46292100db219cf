#include "sync/ZEBCloudController.h"

#include <algorithm>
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

void ZEBCloudController::addCloudObserver(ZEBCloudObserver *observer)
{
    if (!observer || std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
        return;
    m_observers.push_back(observer);
}

void ZEBCloudController::removeCloudObserver(ZEBCloudObserver *observer)
{
    if (!observer)
        return;
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void ZEBCloudController::setLastEncounteredError(const ZEBError &error)
{
    const bool changed = !(error == m_lastEncounteredError);
    m_lastEncounteredError = error;
    if (changed)
        emit lastEncounteredErrorChanged();
}

void ZEBCloudController::notifyObserversOfUpdatedMacs(const ZEBError &error)
{
    const std::vector<ZEBCloudObserver *> observers = m_observers;
    const auto macs = registeredDevices();
    for (ZEBCloudObserver *observer : observers) {
        if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
            observer->cloudControllerUpdatedMacs(this, macs, error);
    }
}

void ZEBCloudController::notifyObserversOfDownloads(const ZEBError &error)
{
    const std::vector<ZEBCloudObserver *> observers = m_observers;
    for (ZEBCloudObserver *observer : observers) {
        if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
            observer->cloudControllerHasDownloadsForThisMac(this, downloadsOnThisMac(), downloadsOnOtherMacs(),
                                                            unassignedDownloads(), error);
    }
}
