#include "model/ZEBCloudObserver.h"

#include "model/ZEBCloudControlling.h"

#include <utility>

ZEBCloudObserver::~ZEBCloudObserver()
{
    // Leaving a controller edits the list, so walk a copy of it.
    const std::vector<QPointer<QObject>> controllers = std::exchange(m_controllers, {});
    for (const QPointer<QObject> &controller : controllers) {
        if (auto *cloud = dynamic_cast<ZEBCloudControlling *>(controller.data()))
            cloud->removeCloudObserver(this);
    }
}
