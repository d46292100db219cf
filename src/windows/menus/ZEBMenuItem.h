#pragma once

#include <QKeySequence>
#include <QPixmap>
#include <QWidgetAction>

#include <functional>

// The app's menu item whose action runs a block. An item without a block is
// still a valid item (the parent of a submenu, or one made inert); choosing
// it does nothing. As a widget action it can show a view with a title, a grey
// subtitle and an image instead of its plain title.
class ZEBMenuItem : public QWidgetAction
{
    Q_OBJECT
public:
    using ActionHandler = std::function<void(ZEBMenuItem *item)>;

    static ZEBMenuItem *itemWithTitle(const QString &title, ActionHandler actionHandler,
                                      const QKeySequence &keyEquivalent = {}, QObject *parent = nullptr);

    // An entry shown as the interface kit's subtitled view (image 28 px,
    // title 12 pt, subtitle 10 pt, highlight radius 4). Both texts must be
    // non-empty: a caller without them uses a plain item.
    static ZEBMenuItem *subtitledItem(const QString &title, const QString &subtitle, const QPixmap &image,
                                      ActionHandler actionHandler, QObject *parent = nullptr);

    explicit ZEBMenuItem(const QString &title, QObject *parent = nullptr);
    ~ZEBMenuItem() override;

    const ActionHandler &actionHandler() const { return m_actionHandler; }
    void setActionHandler(ActionHandler handler) { m_actionHandler = std::move(handler); }

    // Runs the block with the item, when there is one.
    void _doIt();

private:
    ActionHandler m_actionHandler;
};
