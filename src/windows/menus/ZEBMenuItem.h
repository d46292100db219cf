#pragma once

#include <QAction>
#include <QKeySequence>

#include <functional>

// The app's menu item whose action runs a block. An item without a block is
// still a valid item (the parent of a submenu, or one made inert); choosing
// it does nothing.
class ZEBMenuItem : public QAction
{
    Q_OBJECT
public:
    using ActionHandler = std::function<void(ZEBMenuItem *item)>;

    static ZEBMenuItem *itemWithTitle(const QString &title, ActionHandler actionHandler,
                                      const QKeySequence &keyEquivalent = {}, QObject *parent = nullptr);

    explicit ZEBMenuItem(const QString &title, QObject *parent = nullptr);
    ~ZEBMenuItem() override;

    const ActionHandler &actionHandler() const { return m_actionHandler; }
    void setActionHandler(ActionHandler handler) { m_actionHandler = std::move(handler); }

    // Runs the block with the item, when there is one.
    void _doIt();

private:
    ActionHandler m_actionHandler;
};
