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

// Answers a drag that enters a drop target. Qt sends no more of a drag to a
// widget that refused its entry, so a target whose answer depends on where
// the pointer is takes the entry whenever some place inside it may take the
// drag, and refuses only as each move arrives (the move that always follows
// the entry gives the answer the pointer shows).
inline void ZEBAnswerDragEnter(QDragEnterEvent *event, bool somePlaceInsideMayTakeIt)
{
    ZEBAnswerDragMove(event, somePlaceInsideMayTakeIt ? Qt::CopyAction : Qt::IgnoreAction);
}
