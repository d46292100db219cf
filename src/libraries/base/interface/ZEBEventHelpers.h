#pragma once

class QEvent;
class QObject;
class QWidget;

namespace NSEvent {

// The property under which whoever installs mouse tracking on an object
// stores the view that owns the tracking.
inline constexpr const char *trackingOwnerKey = "zeb_glp_owner";

// For an enter or leave event delivered to (or filtered by) `trackingArea`,
// the widget stored under "zeb_glp_owner" on it; nullptr for other events,
// without a tracking object, or when the value is missing or not a widget.
QWidget *zeb_mouseTrackingView(const QEvent *event, const QObject *trackingArea);

} // namespace NSEvent
