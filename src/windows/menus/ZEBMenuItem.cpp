#include "windows/menus/ZEBMenuItem.h"

ZEBMenuItem *ZEBMenuItem::itemWithTitle(const QString &title, ActionHandler actionHandler,
                                        const QKeySequence &keyEquivalent, QObject *parent)
{
    auto *item = new ZEBMenuItem(title, parent);
    item->setShortcut(keyEquivalent);
    item->setActionHandler(std::move(actionHandler));
    return item;
}

ZEBMenuItem::ZEBMenuItem(const QString &title, QObject *parent) : QAction(title, parent)
{
    connect(this, &QAction::triggered, this, &ZEBMenuItem::_doIt);
}

ZEBMenuItem::~ZEBMenuItem()
{
    m_actionHandler = nullptr;
}

void ZEBMenuItem::_doIt()
{
    if (!m_actionHandler)
        return;
    // A block may replace itself (or drop the item's last user); run a copy.
    const ActionHandler handler = m_actionHandler;
    handler(this);
}
