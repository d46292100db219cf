/*
 * Answers drags over the add button by asking one question, takes, at enter, at each move and
 * again at the drop. The drop itself is carried out by the downloads content, which the button
 * finds among its parents.
 */
#include "windows/downloads/ZEBDragToButton.h"

#include "windows/downloads/ZEBDownloadsWindowContentViewController.h"
#include "windows/lists/ZEBBaseDownloadsViewController.h"
#include "windows/lists/ZEBDragAnswer.h"

#include <QApplication>
#include <QDropEvent>

namespace {

ZEBDownloadsWindowContentViewController *contentOf(QWidget *widget)
{
    // Starts at the widget itself and climbs; null when no ancestor is a downloads content.
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *content = qobject_cast<ZEBDownloadsWindowContentViewController *>(w))
            return content;
    }
    return nullptr;
}

} // namespace

ZEBDragToButton::ZEBDragToButton(QWidget *parent) : QToolButton(parent)
{
    setAcceptDrops(true);
}

bool ZEBDragToButton::takes(const QDropEvent *event)
{
    // Qt gives a source object only for drags begun in this process.
    const bool fromThisApp = event->source() != nullptr;
    const auto facts = ZEBBaseDownloadsViewController::dragFacts(event->mimeData(), fromThisApp);
    return contentOf(this) && ZEBDownloadListLogic::addButtonAcceptsDrag(facts, QApplication::activeModalWidget());
}

void ZEBDragToButton::dragEnterEvent(QDragEnterEvent *event)
{
    ZEBAnswerDragEnter(event, takes(event));
}

void ZEBDragToButton::dragMoveEvent(QDragMoveEvent *event)
{
    ZEBAnswerDragMove(event, takes(event) ? Qt::CopyAction : Qt::IgnoreAction);
}

void ZEBDragToButton::dropEvent(QDropEvent *event)
{
    ZEBDownloadsWindowContentViewController *content = contentOf(this);
    // takes is false without a content, so it must stay first: it guards the pointer used after
    // it.
    if (takes(event) && content->performDragOperation(event->mimeData(), event->source() != nullptr))
        event->acceptProposedAction();
    else
        event->ignore();
}
