/*
 * Asks for a store review at most once per app version and interval, keeping the last request in a
 * synced key-value store. The host supplies that store and a handler before the delay ends;
 * askForAppStoreReview then schedules checkAndAsk, which weighs the stored version and time
 * against the current ones.
 */
#include "libraries/base/ZEBStoreReview.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBAppIdentity.h"
#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <QPointer>

const QString defaults_mayAskForMASReviews = QStringLiteral("zeb_mayAskForMASReview");

namespace {

const QString kVersionKey = QStringLiteral("zeb_reviewAsk_Version");
const QString kTimeKey = QStringLiteral("zeb_reviewAsk_TimeInterval");
constexpr double kMinimumInterval = 7948800; // 92 days

// Main thread only, like the check itself.
QPointer<ZEBCloudKeyValueStore> &keyValueStore()
{
    // Turns null when the host destroys the store, so a delayed check skips instead of following a
    // dangling pointer.
    static QPointer<ZEBCloudKeyValueStore> store;
    return store;
}

std::function<void()> &reviewHandler()
{
    static std::function<void()> handler;
    return handler;
}

void checkAndAsk()
{
    ZEBCloudKeyValueStore *store = keyValueStore();
    if (!store) {
        qWarning("review request skipped: no key-value store to remember it in");
        return;
    }
    const QVariant storedVersion = store->object(kVersionKey);
    // Anything but a string counts as version 0.0.
    const QString lastVersion = storedVersion.typeId() == QMetaType::QString ? storedVersion.toString() : QStringLiteral("0.0");
    const double lastTime = store->doubleValue(kTimeKey);
    const double now = ZEBReferenceDate::secondsSinceReferenceDate(ZEBDispatch::now());
    const QString running = NSApplication::appVersionMain();
    // Both must hold: a new version after 40 days asks nothing, nor does the same version after
    // 200.
    if (now - lastTime > kMinimumInterval && lastVersion != running) {
        // Recorded before the handler runs, and even when none is set.
        store->setObject(kVersionKey, running);
        store->setObject(kTimeKey, now);
        if (reviewHandler())
            reviewHandler()();
    }
    store->synchronize();
}

} // namespace

namespace ZEBStoreReview {

void setKeyValueStore(ZEBCloudKeyValueStore *store)
{
    keyValueStore() = store;
}

void setReviewRequestHandler(std::function<void()> handler)
{
    reviewHandler() = std::move(handler);
}

} // namespace ZEBStoreReview

void NSApplication::askForAppStoreReview(double delay)
{
    if (!AppDefaults().boolValue(defaults_mayAskForMASReviews))
        return;
    // Permission is read now, store and handler only once the delay ends.
    ZEBDispatch::after(delay, checkAndAsk);
}
