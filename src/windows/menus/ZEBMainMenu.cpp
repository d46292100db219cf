/*
 * Builds a single View menu with a sort submenu and finds its items by an integer tag stored as a
 * dynamic property on each action. A refill goes through those same lookups, swaps the submenu's
 * entries and then emits sortEntriesChanged, which makes widgets registered through addShortcutsTo
 * pick up the new actions.
 */
#include "windows/menus/ZEBMainMenu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

namespace {
const char *const kTagProperty = "zebTag";
}

ZEBMainMenu &ZEBMainMenu::shared()
{
    // Created on first use and not deleted here, so its widgets are not torn down during static
    // destruction, after the application object is gone. The first call needs a running
    // QApplication.
    static ZEBMainMenu *menu = new ZEBMainMenu;
    return *menu;
}

ZEBMainMenu::ZEBMainMenu()
{
    m_viewMenu = new QMenu(tr("View"));
    setTagOfAction(m_viewMenu->menuAction(), viewMenuTag);
    m_sortMenu = new QMenu(tr("Sort By"), m_viewMenu);
    m_sortItem = m_sortMenu->menuAction();
    setTagOfAction(m_sortItem, sortItemTag);
    m_viewMenu->addAction(m_sortItem);
    // Until a list comes forward there is nothing to sort.
    m_sortItem->setEnabled(false);
}

ZEBMainMenu::~ZEBMainMenu() = default;

int ZEBMainMenu::tagOfAction(const QAction *action)
{
    // A property that was never set converts to 0, so a null action and an untagged one both give
    // 0. That makes 0 unusable as a real tag.
    return action ? action->property(kTagProperty).toInt() : 0;
}

void ZEBMainMenu::setTagOfAction(QAction *action, int tag)
{
    action->setProperty(kTagProperty, tag);
}

QAction *ZEBMainMenu::topLevelItemWithTag(int tag) const
{
    return tagOfAction(m_viewMenu->menuAction()) == tag ? m_viewMenu->menuAction() : nullptr;
}

QAction *ZEBMainMenu::itemWithTag(int topLevelTag, int tag) const
{
    QAction *top = topLevelItemWithTag(topLevelTag);
    if (!top || !top->menu())
        return nullptr;
    for (QAction *action : top->menu()->actions()) {
        if (tagOfAction(action) == tag)
            return action;
    }
    return nullptr;
}

QAction *ZEBMainMenu::sortItem() const
{
    // Both tags are 3, but they are compared at different levels and so cannot collide.
    return itemWithTag(viewMenuTag, sortItemTag);
}

QMenu *ZEBMainMenu::sortMenu() const
{
    QAction *item = sortItem();
    return item ? item->menu() : nullptr;
}

void ZEBMainMenu::fillSortItem(const QString &title, bool enabled, const QList<QAction *> &entries)
{
    QAction *item = sortItem();
    QMenu *menu = sortMenu();
    if (!item || !menu)
        return;
    item->setText(title);
    // Not QMenu::clear(): it deletes the entries the menu owns at once, and a
    // handler of one of them may be what is refilling the item right now.
    const QList<QAction *> old = menu->actions();
    // Entries owned by the menu are deleted once control returns to the event loop; actions with
    // another parent are only taken out. The new entries must therefore not include one the menu
    // already owns, or it would be deleted soon after being added again.
    for (QAction *action : old) {
        menu->removeAction(action);
        if (action->parent() == menu)
            action->deleteLater();
    }
    for (QAction *action : entries) {
        action->setParent(menu);
        menu->addAction(action);
    }
    item->setEnabled(enabled);
    emit sortEntriesChanged();
}

void ZEBMainMenu::installIn(QMenuBar *menuBar)
{
    if (menuBar && !menuBar->actions().contains(m_viewMenu->menuAction()))
        menuBar->addMenu(m_viewMenu);
}

void ZEBMainMenu::addShortcutsTo(QWidget *widget)
{
    // The sort entries change whenever a list comes forward; follow them.
    auto sync = [this, target = QPointer<QWidget>(widget)]() {
        if (!target)
            return;
        for (QAction *action : m_sortMenu->actions()) {
            // This check makes repeated syncs harmless. Replaced entries need no removal here,
            // since a QAction leaves its widgets when it is destroyed.
            if (!target->actions().contains(action))
                target->addAction(action);
        }
    };
    sync();
    // With the widget as context, the connection ends when the widget is destroyed.
    connect(this, &ZEBMainMenu::sortEntriesChanged, widget, sync);
}
