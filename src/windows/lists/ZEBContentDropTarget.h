#pragma once

#include <Qt>

class QMimeData;
class QPoint;

// The downloads content as the lists it hosts see it: a drag over a list's
// rows is answered by the content's own rule (a link from another program is
// taken, a download dragged inside the app only over the add button or the
// sidebar), so every list offers what the window around it offers.
class ZEBContentDropTarget
{
public:
    virtual ~ZEBContentDropTarget() = default;

    // The drop action offered for a drag at `globalPos`; Qt::IgnoreAction refuses.
    virtual Qt::DropAction draggingEntered(const QMimeData *mimeData, bool fromThisApp, const QPoint &globalPos) const = 0;
};
