/*
 * Makes a widget stand in for a list as a drop target: enter, move and drop events are put to the
 * proxy controller, whose draggingEntered gives the action and whose performDragOperation carries
 * out the drop. An event's source is null when the drag began in another program, and that is
 * passed on as the origin flag.
 */
#include "windows/lists/ZEBDraggableVisualEffectView.h"

#include "windows/lists/ZEBBaseDownloadsViewController.h"

#include "windows/lists/ZEBDragAnswer.h"

#include <QDropEvent>

ZEBDraggableVisualEffectView::ZEBDraggableVisualEffectView(QWidget *parent) : QWidget(parent)
{
    setAcceptDrops(true);
}

Qt::DropAction ZEBDraggableVisualEffectView::actionFor(const QDropEvent *event) const
{
    // The whole view answers one way.
    return m_dropProxy ? m_dropProxy->draggingEntered(event->mimeData(), event->source() != nullptr) : Qt::IgnoreAction;
}

void ZEBDraggableVisualEffectView::dragEnterEvent(QDragEnterEvent *event)
{
    ZEBAnswerDragEnter(event, actionFor(event) != Qt::IgnoreAction);
}

void ZEBDraggableVisualEffectView::dragMoveEvent(QDragMoveEvent *event)
{
    ZEBAnswerDragMove(event, actionFor(event));
}

void ZEBDraggableVisualEffectView::dropEvent(QDropEvent *event)
{
    // A null proxy makes actionFor answer IgnoreAction, so the proxy is dereferenced only when
    // there is one.
    if (actionFor(event) != Qt::IgnoreAction
        && m_dropProxy->performDragOperation(event->mimeData(), event->source() != nullptr))
        event->acceptProposedAction();
    else
        event->ignore();
}
