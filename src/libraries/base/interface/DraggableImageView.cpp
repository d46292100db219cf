/*
 * Passes presses, moves and releases on a label to its window and lets a left press drag that
 * window. The handlers share forwardToWindow(), which sends a copy of the event in window
 * coordinates. The window handles a press before the system move begins.
 */
#include "libraries/base/interface/DraggableImageView.h"

#include "platform/program/ZEBProgram.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWindow>


DraggableImageView::DraggableImageView(QWidget *parent) : QLabel(parent) {}

DraggableImageView::~DraggableImageView()
{
    qCDebug(lcTrace, "Deinited DraggableImageView");
}

bool DraggableImageView::forwardToWindow(QMouseEvent *event)
{
    // Accepting keeps Qt from also passing the original up the parent chain to the window.
    event->accept();
    QWidget *target = window();
    // A view that is its own window would otherwise send the event to itself without end.
    if (target == this)
        return false;
    const QPointF position = mapTo(target, event->position());
    QMouseEvent forwarded(event->type(), position, event->scenePosition(), event->globalPosition(), event->button(),
                          event->buttons(), event->modifiers(), event->pointingDevice());
    QCoreApplication::sendEvent(target, &forwarded);
    return true;
}

void DraggableImageView::mousePressEvent(QMouseEvent *event)
{
    if (!forwardToWindow(event))
        return;
    if (event->button() == Qt::LeftButton && m_dynamicCanMoveWindow) {
        // The handle is null until the window has a native window.
        if (QWindow *handle = window()->windowHandle())
            handle->startSystemMove();
    }
}

void DraggableImageView::mouseReleaseEvent(QMouseEvent *event)
{
    forwardToWindow(event);
}

void DraggableImageView::mouseMoveEvent(QMouseEvent *event)
{
    forwardToWindow(event);
}

void DraggableImageView::tabletEvent(QTabletEvent *event)
{
    // Pressure changes belong to the window as well; Qt turns an unaccepted
    // tablet event into mouse events that are forwarded above.
    event->ignore();
}
