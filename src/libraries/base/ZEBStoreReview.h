#pragma once

#include <QString>

#include <functional>

class ZEBCloudKeyValueStore;

// The AppDefaults key by which a host allows review requests.
extern const QString defaults_mayAskForMASReviews;

namespace ZEBStoreReview {

// The user's synced key-value store in which the last request is kept, so
// that all of the user's computers count together. The host keeps ownership.
void setKeyValueStore(ZEBCloudKeyValueStore *store);

// What asking for a review does. Linux has no store review prompt, so by
// default a request does nothing; a host may show its own.
void setReviewRequestHandler(std::function<void()> handler);

} // namespace ZEBStoreReview

namespace NSApplication {

// When the host allows it, after `delay` seconds asks for a review unless one
// was asked for this version or within the last 92 days.
void askForAppStoreReview(double delay);

} // namespace NSApplication
