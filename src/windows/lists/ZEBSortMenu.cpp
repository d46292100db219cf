/*
 * Builds the checkable sort entries and hands them to the main menu. The position of a key in the
 * list is the order number it stores, so the defaults value is the only link between a list and
 * its ticks. Each entry carries its own handler, and which kind it gets depends on whether the
 * list can be sorted.
 */
#include "windows/lists/ZEBSortMenu.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "platform/defaults/ZEBDefaults.h"
#include "windows/menus/ZEBMainMenu.h"
#include "windows/menus/ZEBMenuItem.h"

#include <QMenu>
#include <QPointer>

namespace ZEBSortMenu {

void fill(QObject *owner, const QString &titleKey, const QString &defaultsKey, bool enabled,
          const QStringList &entryKeys, std::function<void()> changed)
{
    // Read once for the first ticks. A stored value without an entry, such as 5 with two keys,
    // ticks nothing.
    const qint64 stored = ZEBCorvaneCommons::userDefaults().integer(defaultsKey);
    QList<QAction *> entries;
    auto tick = [](const QList<QAction *> &items, qint64 order) {
        for (int i = 0; i < items.size(); ++i)
            items[i]->setChecked(i == order);
    };
    // The entries can outlive the list that filled them; once the owner is gone, a choice is still
    // stored but the callback is skipped.
    QPointer<QObject> weakOwner(owner);
    for (int order = 0; order < entryKeys.size(); ++order) {
        auto *entry = ZEBMenuItem::itemWithTitle(
            ZEBLocalizedText::text(entryKeys[order]), nullptr,
            QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key(Qt::Key_1 + order)));
        entry->setCheckable(true);
        entry->setChecked(order == stored);
        if (enabled) {
            entry->setActionHandler([order, defaultsKey, changed, weakOwner, tick](ZEBMenuItem *item) {
                QMenu *menu = ZEBMainMenu::shared().sortMenu();
                const QList<QAction *> items = menu ? menu->actions() : QList<QAction *>{item};
                // Read again instead of using the captured value, since an earlier choice may have
                // changed it. Triggering a checkable action toggles it, so choosing the ticked
                // entry would leave it unticked without this.
                if (ZEBCorvaneCommons::userDefaults().integer(defaultsKey) == order) {
                    item->setChecked(true);
                    return;
                }
                ZEBCorvaneCommons::userDefaults().setInteger(defaultsKey, order);
                if (weakOwner && changed)
                    changed();
                tick(items, order);
            });
        } else {
            // The toggle is undone here by ticking the order read at fill time again.
            entry->setActionHandler([stored, tick](ZEBMenuItem *item) {
                QMenu *menu = ZEBMainMenu::shared().sortMenu();
                tick(menu ? menu->actions() : QList<QAction *>{item}, stored);
            });
        }
        entries << entry;
    }
    ZEBMainMenu::shared().fillSortItem(ZEBLocalizedText::text(titleKey), enabled, entries);
}

} // namespace ZEBSortMenu
