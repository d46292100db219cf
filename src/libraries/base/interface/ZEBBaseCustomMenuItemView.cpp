/*
 * Draws a menu entry's hover highlight and plays the blink that follows a click. The current
 * material is the whole state: enter and leave switch it, isHighlighted() reads it, and
 * paintEvent() draws from it. A release runs through two timed steps, then closes the open menus
 * and triggers the action that shows this view. The action is found by walking up to the menu and
 * searching its widget actions.
 */
#include "libraries/base/interface/ZEBBaseCustomMenuItemView.h"

#include "platform/dispatch/ZEBDispatch.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidgetAction>

namespace ZEBLibrary_Base {

ZEBBaseCustomMenuItemView::ZEBBaseCustomMenuItemView(QWidget *parent) : QWidget(parent)
{
    resize(1, 1);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

void ZEBBaseCustomMenuItemView::setDefaultMaterial(Material material)
{
    // Read before the default changes. A highlighted view keeps its highlight and takes the new
    // default when the mouse leaves.
    const bool atRest = !isHighlighted();
    m_defaultMaterial = material;
    if (atRest)
        setMaterial(material);
}

void ZEBBaseCustomMenuItemView::setMaterial(Material material)
{
    if (m_material == material)
        return;
    m_material = material;
    update();
}

void ZEBBaseCustomMenuItemView::setCornerRadius(qreal radius)
{
    m_cornerRadius = radius;
    update();
}

void ZEBBaseCustomMenuItemView::mouseEntered()
{
    setMaterial(Material::selection);
}

void ZEBBaseCustomMenuItemView::mouseExited()
{
    setMaterial(m_defaultMaterial);
}

void ZEBBaseCustomMenuItemView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    mouseEntered();
}

void ZEBBaseCustomMenuItemView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    mouseExited();
}

void ZEBBaseCustomMenuItemView::mousePressEvent(QMouseEvent *event)
{
    // The press is handled on release; keep it from the menu.
    event->accept();
}

void ZEBBaseCustomMenuItemView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // During the 0.06 s blink the material is back at the default, so a second release in that
    // time is ignored.
    if (!isHighlighted())
        return;
    setMaterial(m_defaultMaterial);
    // Painted at once, so the highlight is gone from the screen before the timed step brings it
    // back.
    repaint();
    ZEBDispatch::after(0.06, this, [this] {
        setMaterial(Material::selection);
        update();
        ZEBDispatch::after(0.02, this, [this] {
            QPointer<ZEBBaseCustomMenuItemView> self(this);
            // Looked up before the menus close; the guarded pointers turn null if closing deletes
            // the view or the action.
            QPointer<QAction> item(enclosingMenuItem());
            // The whole menu goes, as after choosing any entry: closing the
            // outermost menu closes the submenus it opened. A menu that
            // deletes itself on close is only scheduled for deletion here,
            // so the entry is still there to run below.
            if (QMenu *menu = enclosingMenu()) {
                QMenu *outermost = outermostMenu(menu);
                if (outermost->isVisible())
                    outermost->close();
                // Closing the outermost menu normally hides this one too; it is closed by itself
                // only if it is still showing.
                if (menu->isVisible())
                    menu->close();
            }
            if (self && item)
                item->trigger();
        });
    });
}

// If A opened B and B opened C, C leads to B and then to A, which no visible menu holds, so A is
// returned. Null comes back as null. The limit of 16 steps ends the walk even if menus refer to
// each other in a circle.
QMenu *ZEBBaseCustomMenuItemView::outermostMenu(QMenu *menu)
{
    // A submenu is open beside the menu holding the entry that opened it.
    for (int depth = 0; menu && depth < 16; ++depth) {
        QMenu *opener = nullptr;
        for (QWidget *candidate : QApplication::topLevelWidgets()) {
            auto *other = qobject_cast<QMenu *>(candidate);
            // A hidden menu may hold the same submenu but is not part of the open chain.
            if (!other || other == menu || !other->isVisible())
                continue;
            for (QAction *action : other->actions()) {
                if (action->menu() == menu) {
                    opener = other;
                    break;
                }
            }
            if (opener)
                break;
        }
        if (!opener)
            break;
        menu = opener;
    }
    return menu;
}

void ZEBBaseCustomMenuItemView::paintEvent(QPaintEvent *)
{
    if (!isHighlighted())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(5, 0, width() - 10, height()), m_cornerRadius, m_cornerRadius);
    // The active colour group is named outright, so the highlight looks the same when the window
    // is not active.
    painter.fillPath(path, palette().brush(QPalette::Active, QPalette::Highlight));
}

QMenu *ZEBBaseCustomMenuItemView::enclosingMenu() const
{
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *menu = qobject_cast<QMenu *>(w))
            return menu;
    }
    return nullptr;
}

QAction *ZEBBaseCustomMenuItemView::enclosingMenuItem() const
{
    QMenu *menu = enclosingMenu();
    if (!menu)
        return nullptr;
    for (QAction *action : menu->actions()) {
        auto *widgetAction = qobject_cast<QWidgetAction *>(action);
        // Only a view set directly as the default widget matches. One nested in a container yields
        // null, and a release then closes the menus without triggering anything.
        if (widgetAction && widgetAction->defaultWidget() == this)
            return action;
    }
    return nullptr;
}

} // namespace ZEBLibrary_Base
