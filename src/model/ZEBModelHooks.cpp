/*
 * Holds the process-wide hooks through which the model reaches delivered notifications and the
 * download engine. Both are atomic raw pointers that install() replaces without taking ownership,
 * so an installed object must outlive its use. Without an installed object, notifications fall
 * back to the desktop center, whereas the engine is null and callers must test for it.
 */
#include "model/ZEBDeliveredNotifications.h"
#include "model/ZEBDownloadEngineHooks.h"
#include "platform/notifications/ZEBNotificationCenter.h"

#include <atomic>

namespace {

// The desktop notifications the app shows; a cloud push is shown with the
// push's user information, which carries "aps".
class DesktopNotifications : public ZEBDeliveredNotifications
{
public:
    void removeNotifications(const QStringList &identifiers) override
    {
        ZEBNotificationCenter::current().removeDeliveredNotificationsWithIdentifiers(identifiers);
    }
    void getDeliveredNotifications(std::function<void(const std::vector<Notification> &)> completion) override
    {
        std::vector<Notification> list;
        for (const ZEBNotificationRequest &request : ZEBNotificationCenter::current().deliveredNotifications())
            list.push_back({request.identifier, request.userInfo, request.userInfo.contains(QStringLiteral("aps"))});
        // Called before this method returns, with a local list, so the completion must copy
        // whatever it keeps.
        completion(list);
    }
};

std::atomic<ZEBDeliveredNotifications *> g_notifications{nullptr};
std::atomic<ZEBDownloadEngineHooks *> g_engine{nullptr};

} // namespace

ZEBDeliveredNotifications *ZEBDeliveredNotifications::installed()
{
    if (ZEBDeliveredNotifications *center = g_notifications.load())
        return center;
    // Built on first need; installing null brings it back into use.
    static DesktopNotifications desktop;
    return &desktop;
}

void ZEBDeliveredNotifications::install(ZEBDeliveredNotifications *center)
{
    g_notifications.store(center);
}

ZEBDownloadEngineHooks *ZEBDownloadEngineHooks::installed()
{
    return g_engine.load();
}

void ZEBDownloadEngineHooks::install(ZEBDownloadEngineHooks *engine)
{
    g_engine.store(engine);
}
