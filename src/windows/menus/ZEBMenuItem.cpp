/*
 * Creates menu actions that run a stored block. Both factories end in the same constructor, which
 * routes the triggered signal to _doIt, so a click and a shortcut take the same path.
 */
#include "windows/menus/ZEBMenuItem.h"

#include "libraries/base/interface/ZEBSubtitledMenuItemView.h"

ZEBMenuItem *ZEBMenuItem::itemWithTitle(const QString &title, ActionHandler actionHandler,
                                        const QKeySequence &keyEquivalent, QObject *parent)
{
    auto *item = new ZEBMenuItem(title, parent);
    item->setShortcut(keyEquivalent);
    item->setActionHandler(std::move(actionHandler));
    return item;
}

ZEBMenuItem *ZEBMenuItem::subtitledItem(const QString &title, const QString &subtitle, const QPixmap &image,
                                        ActionHandler actionHandler, QObject *parent)
{
    // The empty key sequence leaves the item without a shortcut. The title also stays the action's
    // own text, beneath the custom view.
    auto *item = itemWithTitle(title, std::move(actionHandler), {}, parent);
    ZEBLibrary_Base::ZEBSubtitledMenuItemStyle style;
    style.imageSide = 28;
    style.titlePointSize = 12;
    style.subtitlePointSize = 10;
    style.cornerRadius = 4;
    style.requireTexts = true;
    // A null pixmap is passed as no image at all. The action takes ownership of the view.
    item->setDefaultWidget(new ZEBLibrary_Base::ZEBSubtitledMenuItemView(
        title, subtitle, image.isNull() ? std::nullopt : std::optional<QPixmap>(image), std::nullopt, std::nullopt,
        style));
    return item;
}

ZEBMenuItem::ZEBMenuItem(const QString &title, QObject *parent) : QWidgetAction(parent)
{
    setText(title);
    connect(this, &QAction::triggered, this, &ZEBMenuItem::_doIt);
}

ZEBMenuItem::~ZEBMenuItem()
{
    // Releases whatever the block captured before the base class is torn down.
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
