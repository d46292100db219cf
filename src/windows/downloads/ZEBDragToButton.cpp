#include "windows/downloads/ZEBDragToButton.h"

#include "windows/downloads/ZEBDownloadsWindowContentViewController.h"
#include "windows/lists/ZEBBaseDownloadsViewController.h"
#include "windows/lists/ZEBDragAnswer.h"

#include <QApplication>
#include <QDropEvent>

namespace {

ZEBDownloadsWindowContentViewController *contentOf(QWidget *widget)
{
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

void ZEBDragToButton::dragEnterEvent(QDragEnterEvent *event)
{
    dragMoveEvent(event);
}

void ZEBDragToButton::dragMoveEvent(QDragMoveEvent *event)
{
    const bool fromThisApp = event->source() != nullptr;
    const auto facts = ZEBBaseDownloadsViewController::dragFacts(event->mimeData(), fromThisApp);
    ZEBDownloadsWindowContentViewController *content = contentOf(this);
    const bool accepted = content && ZEBDownloadListLogic::addButtonAcceptsDrag(facts, QApplication::activeModalWidget());
    ZEBAnswerDragMove(event, accepted ? Qt::CopyAction : Qt::IgnoreAction);
}

void ZEBDragToButton::dropEvent(QDropEvent *event)
{
    ZEBDownloadsWindowContentViewController *content = contentOf(this);
    if (content && content->performDragOperation(event->mimeData(), event->source() != nullptr))
        event->acceptProposedAction();
    else
        event->ignore();
}
