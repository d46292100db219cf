/*
 * Drives the undo manager's two stacks and judges them by what the registered inverses do to plain
 * values. Counter closes the loop: an undo calls its setter again, the setter registers the
 * opposite change, and because the manager is undoing at that moment the registration becomes the
 * redo step. The other two tests register closures that register nothing themselves, so they look
 * at grouping, filtering and limits alone. Each test has its own manager, so no state passes
 * between them.
 */
#include "platform/undo/ZEBUndoManager.h"

#include <gtest/gtest.h>

namespace {

// A value whose every change registers its inverse, the way model setters do.
struct Counter {
    explicit Counter(ZEBUndoManager &manager) : undo(manager) {}
    ZEBUndoManager &undo;
    int value = 0;
    std::vector<std::pair<bool, bool>> seenStates; // (isUndoing, isRedoing) at each change

    void set(int newValue)
    {
        // Read before the assignment, since the closure has to hold the value to go back to:
        // set(2) on a value of 1 registers set(1).
        const int old = value;
        value = newValue;
        seenStates.emplace_back(undo.isUndoing(), undo.isRedoing());
        undo.registerUndo(this, [this, old] { set(old); });
    }
};

} // namespace

TEST(ZEBUndoManager, UndoAndRedoRunTheInversesAndKnowWhatTheyAreDoing)
{
    ZEBUndoManager undo;
    Counter c(undo);
    c.set(1);
    // The name goes to the step registered last, so it has to be set after the change it
    // describes.
    undo.setActionName(QStringLiteral("Set One"));
    c.set(2);
    undo.setActionName(QStringLiteral("Set Two"));
    EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo Set Two"));
    EXPECT_EQ(undo.redoMenuItemTitle(), QStringLiteral("Redo"));
    EXPECT_FALSE(undo.canRedo());

    undo.undo();
    EXPECT_EQ(c.value, 1);
    EXPECT_EQ(c.seenStates.back(), std::make_pair(true, false));
    EXPECT_FALSE(undo.isUndoing());
    // The redo step carries the name of what was undone.
    EXPECT_EQ(undo.redoActionName(), QStringLiteral("Set Two"));
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Set One"));

    undo.redo();
    EXPECT_EQ(c.value, 2);
    EXPECT_EQ(c.seenStates.back(), std::make_pair(false, true));
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Set Two"));

    undo.undo();
    undo.undo();
    EXPECT_EQ(c.value, 0);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(undo.redoMenuItemTitle(), QStringLiteral("Redo Set One"));
    undo.redo();
    EXPECT_EQ(c.value, 1);
    EXPECT_TRUE(undo.canRedo()); // redoing keeps the rest of the redo stack

    // A new action drops what could be redone.
    c.set(7);
    EXPECT_FALSE(undo.canRedo());
    undo.undo();
    EXPECT_EQ(c.value, 1);
}

TEST(ZEBUndoManager, AGroupIsOneStepAndUndoesInReverseOrder)
{
    ZEBUndoManager undo;
    std::vector<int> order;
    undo.beginUndoGrouping();
    undo.registerUndo(nullptr, [&] { order.push_back(1); });
    undo.beginUndoGrouping();
    undo.registerUndo(nullptr, [&] { order.push_back(2); });
    undo.endUndoGrouping();
    // The inner group is closed but the outer one is still open, so the name belongs to the outer
    // step as a whole.
    undo.setActionName(QStringLiteral("Delete"));
    EXPECT_EQ(undo.groupingLevel(), 1);
    undo.endUndoGrouping();
    EXPECT_EQ(undo.groupingLevel(), 0);
    undo.registerUndo(nullptr, [&] { order.push_back(3); });

    undo.undo();
    EXPECT_EQ(order, (std::vector<int>{3}));
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Delete"));
    undo.undo();
    // The nested group is undone along with the one around it, last registered first: 2, then 1.
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    EXPECT_FALSE(undo.canUndo());

    // Empty groups leave no step behind.
    undo.beginUndoGrouping();
    undo.endUndoGrouping();
    EXPECT_FALSE(undo.canUndo());
}

TEST(ZEBUndoManager, DisablingTargetsAndLevelsLimitWhatIsKept)
{
    ZEBUndoManager undo;
    int a = 0, b = 0;
    int changes = 0;
    QObject::connect(&undo, &ZEBUndoManager::changed, [&] { ++changes; });
    undo.disableUndoRegistration();
    undo.registerUndo(&a, [&] { ++a; });
    EXPECT_FALSE(undo.canUndo());
    undo.enableUndoRegistration();

    undo.registerUndo(&a, [&] { ++a; });
    undo.registerUndo(&b, [&] { ++b; });
    // With b's newer step gone, the single undo below reaches a's older one.
    undo.removeAllActionsWithTarget(&b);
    undo.undo();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_FALSE(undo.canUndo());
    EXPECT_GT(changes, 0);

    undo.setLevelsOfUndo(2);
    for (int i = 0; i < 5; ++i)
        undo.registerUndo(&a, [&, i] { a = 100 + i; });
    undo.undo();
    undo.undo();
    // Of the five steps the newest two are kept, i = 3 and i = 4. The undos therefore set 104 and
    // then 103, and nothing is left for a third.
    EXPECT_EQ(a, 103);
    EXPECT_FALSE(undo.canUndo());

    undo.removeAllActions();
    EXPECT_FALSE(undo.canRedo());
    EXPECT_EQ(undo.undoMenuItemTitle(), QStringLiteral("Undo"));
}
