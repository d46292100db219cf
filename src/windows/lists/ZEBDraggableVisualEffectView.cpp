#include "windows/lists/ZEBDraggableVisualEffectView.h"

#include "windows/lists/ZEBBaseDownloadsViewController.h"

#include "windows/lists/ZEBDragAnswer.h"

#include <QDropEvent>

ZEBDraggableVisualEffectView::ZEBDraggableVisualEffectView(QWidget *parent) : QWidget(parent)
{
    setAcceptDrops(true);
}

void ZEBDraggableVisualEffectView::dragEnterEvent(QDragEnterEvent *event)
{
    dragMoveEvent(event);
}

void ZEBDraggableVisualEffectView::dragMoveEvent(QDragMoveEvent *event)
{
    const Qt::DropAction action = m_dropProxy ? m_dropProxy->draggingEntered(event->mimeData(), event->source() != nullptr)
                                              : Qt::IgnoreAction;
    ZEBAnswerDragMove(event, action);
}

void ZEBDraggableVisualEffectView::dropEvent(QDropEvent *event)
{
    if (m_dropProxy && m_dropProxy->performDragOperation(event->mimeData(), event->source() != nullptr))
        event->acceptProposedAction();
    else
        event->ignore();
}
