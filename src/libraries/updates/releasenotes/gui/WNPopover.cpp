/*
 * Shows a content widget in a popup frame beside an anchor and reports its closing once per
 * showing. Close and hide events both lead to the same announcement, and a flag reset on each
 * showing keeps the second from repeating it.
 */
#include "libraries/updates/releasenotes/gui/WNPopover.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

WNPopover::WNPopover(QWidget *content, QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_content(content)
{
    // The popover deletes itself once closed, so it must be created with new and not be used
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    // Keeps the frame at its layout's size hint, so it follows content that changes size after
    // loading.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (content)
        layout->addWidget(content);
}

void WNPopover::showRelativeTo(QWidget *anchor)
{
    m_announced = false;
    // The size must be settled first, because the centring and the screen limits below use it.
    adjustSize();
    // The popover is centred vertically on the anchor: with an anchor 20 high and a popover 100
    // high, its top lies 40 above the anchor's.
    QPoint origin = anchor ? anchor->mapToGlobal(QPoint(anchor->width(), anchor->height() / 2 - height() / 2)) : QPoint();
    if (QScreen *screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The left and top limits are applied last, so a popover larger than the screen area keeps
        // its top left corner visible.
        origin.setX(qMax(area.left(), qMin(origin.x(), area.right() - width())));
        origin.setY(qMax(area.top(), qMin(origin.y(), area.bottom() - height())));
    }
    move(origin);
    show();
}

void WNPopover::announceClose()
{
    if (m_announced)
        return;
    // Set before the signal goes out, so a slot that hides or closes the popover does not trigger
    // a second announcement.
    m_announced = true;
    emit willClose(this);
}

void WNPopover::closeEvent(QCloseEvent *event)
{
    announceClose();
    QFrame::closeEvent(event);
}

void WNPopover::hideEvent(QHideEvent *event)
{
    announceClose();
    QFrame::hideEvent(event);
}
