/*
 * Finds the widget an enter, leave or hover event belongs to by reading a dynamic property off the
 * tracked object.
 */
#include "libraries/base/interface/ZEBEventHelpers.h"

#include <QEvent>
#include <QVariant>
#include <QWidget>

namespace NSEvent {

QWidget *zeb_mouseTrackingView(const QEvent *event, const QObject *trackingArea)
{
    if (!event || !trackingArea)
        return nullptr;
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
        break;
    default:
        return nullptr;
    }
    const QVariant owner = trackingArea->property(trackingOwnerKey);
    // An unset property comes back as an invalid QVariant, which fails this test.
    if (!owner.canConvert<QObject *>())
        return nullptr;
    return qobject_cast<QWidget *>(owner.value<QObject *>());
}

} // namespace NSEvent
