/*
 * Checks menu items built from a title, a callable and an optional shortcut, and the shared main
 * menu whose sort submenu is refilled with such items. Items tested alone are held in a
 * unique_ptr, while those passed to fillSortItem() are not deleted here.
 */
#include "windows/menus/ZEBMainMenu.h"
#include "windows/menus/ZEBMenuItem.h"

#include <QMenu>
#include <QMenuBar>
#include <QPixmap>

#include <gtest/gtest.h>

TEST(ZEBMenuItem, RunsItsBlockOnceWithTheItem)
{
    int runs = 0;
    ZEBMenuItem *seen = nullptr;
    // The callable captures runs and seen by reference, so both are declared before the item and
    // outlive it.
    std::unique_ptr<ZEBMenuItem> item(ZEBMenuItem::itemWithTitle(
        QStringLiteral("Title"), [&](ZEBMenuItem *sender) { ++runs; seen = sender; }, {}));
    EXPECT_TRUE(item->shortcut().isEmpty());
    item->trigger();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen, item.get());

    item->setActionHandler(nullptr);
    item->trigger(); // an item whose block was removed stays valid and does nothing
    EXPECT_EQ(runs, 1);
}

TEST(ZEBMainMenu, TheSharedSortItemIsFoundByTagsAndRefilled)
{
    ZEBMainMenu &menu = ZEBMainMenu::shared();
    ASSERT_NE(menu.sortItem(), nullptr);
    EXPECT_EQ(menu.itemWithTag(3, 3), menu.sortItem());
    // The lookup needs both tags to match: 3, 3 finds the sort item, while 4, 3 gives null instead
    // of a near match.
    EXPECT_EQ(menu.itemWithTag(4, 3), nullptr);

    auto *first = ZEBMenuItem::itemWithTitle(QStringLiteral("a"), nullptr, QKeySequence(QStringLiteral("Ctrl+Alt+1")));
    menu.fillSortItem(QStringLiteral("Sort This"), true, {first});
    EXPECT_EQ(menu.sortItem()->text(), QStringLiteral("Sort This"));
    EXPECT_EQ(menu.sortMenu()->actions(), QList<QAction *>{first});

    QWidget popover;
    menu.addShortcutsTo(&popover);
    EXPECT_TRUE(popover.actions().contains(first));
    auto *second = ZEBMenuItem::itemWithTitle(QStringLiteral("b"), nullptr);
    menu.fillSortItem(QStringLiteral("Sort That"), false, {second});
    EXPECT_FALSE(menu.sortItem()->isEnabled());
    // addShortcutsTo() ran only once, before this refill, so the menu has to pass new entries on
    // to widgets it was given earlier.
    EXPECT_TRUE(popover.actions().contains(second));

    QMenuBar bar;
    menu.installIn(&bar);
    // Installing into the same bar again must not add a second entry.
    menu.installIn(&bar);
    EXPECT_EQ(bar.actions().size(), 1);
}

TEST(ZEBMenuItem, SubtitledEntriesUseTheAppsLookAndAMissingTextDoesNotStopTheApp)
{
    std::unique_ptr<ZEBMenuItem> item(ZEBMenuItem::subtitledItem(QStringLiteral("file.zip"), QStringLiteral("example.org"),
                                                                 QPixmap(66, 66), nullptr));
    ASSERT_NE(item->defaultWidget(), nullptr);
    EXPECT_EQ(item->text(), QStringLiteral("file.zip"));
    // The texts come from links and records of other computers: an empty one is drawn, never fatal.
    std::unique_ptr<ZEBMenuItem> bare(ZEBMenuItem::subtitledItem(QStringLiteral("file.zip"), QString(), QPixmap(), nullptr));
    ASSERT_NE(bare->defaultWidget(), nullptr);
    EXPECT_EQ(bare->text(), QStringLiteral("file.zip"));
}
