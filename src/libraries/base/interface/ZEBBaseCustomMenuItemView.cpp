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
    if (!isHighlighted())
        return;
    setMaterial(m_defaultMaterial);
    repaint();
    ZEBDispatch::after(0.06, this, [this] {
        setMaterial(Material::selection);
        update();
        ZEBDispatch::after(0.02, this, [this] {
            QPointer<ZEBBaseCustomMenuItemView> self(this);
            QPointer<QAction> item(enclosingMenuItem());
            if (QMenu *menu = enclosingMenu()) {
                // Closing ends the whole menu session, submenus included.
                while (QWidget *popup = QApplication::activePopupWidget()) {
                    popup->close();
                    if (popup == menu)
                        break;
                }
                if (menu->isVisible())
                    menu->close();
            }
            if (self && item)
                item->trigger();
        });
    });
}

void ZEBBaseCustomMenuItemView::paintEvent(QPaintEvent *)
{
    if (!isHighlighted())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(5, 0, width() - 10, height()), m_cornerRadius, m_cornerRadius);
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
        if (widgetAction && widgetAction->defaultWidget() == this)
            return action;
    }
    return nullptr;
}

} // namespace ZEBLibrary_Base
