#pragma once

#include <QDropEvent>

// Answers a drag that moves over a drop target: the action offered, or a
// refusal for Qt::IgnoreAction.
inline void ZEBAnswerDragMove(QDragMoveEvent *event, Qt::DropAction action)
{
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}
