/*
 * Keeps two stacks of action groups and runs a group's handlers to undo or redo it. A registration
 * joins the open group if there is one, and otherwise becomes a group of its own; closing a group
 * moves it to the stack that targetStack() picks. undo() and redo() pop a group and hand it to
 * replay(), which opens a new group so that whatever the handlers register becomes the reverse
 * step.
 */
#include "platform/undo/ZEBUndoManager.h"

#include "platform/strings/ZEBStrings.h"

#include <QDebug>

#include <algorithm>

ZEBUndoManager::ZEBUndoManager(QObject *parent) : QObject(parent) {}

ZEBUndoManager::~ZEBUndoManager() = default;

std::vector<ZEBUndoManager::Group> &ZEBUndoManager::targetStack()
{
    // Redoing needs no case of its own: m_undoing is false then, so what a redo registers goes
    // back to the undo stack.
    return m_undoing ? m_redoStack : m_undoStack;
}

void ZEBUndoManager::registerUndo(const void *target, std::function<void()> handler)
{
    // This test comes before the clearing below, so a registration that is dropped leaves the redo
    // stack as it was.
    if (!isUndoRegistrationEnabled() || !handler)
        return;
    // A new user action makes what was undone unreachable.
    if (!m_undoing && !m_redoing)
        m_redoStack.clear();
    if (m_open) {
        m_open->actions.push_back(Action{target, std::move(handler)});
    } else {
        Group group;
        group.actions.push_back(Action{target, std::move(handler)});
        m_undoStack.push_back(std::move(group));
        trimUndoStack();
    }
    emit changed();
}

void ZEBUndoManager::setActionName(const QString &name)
{
    // Outside a group the name goes to the newest finished group, so a caller can register first
    // and name the action afterwards.
    if (m_open)
        m_open->name = name;
    else if (!targetStack().empty())
        targetStack().back().name = name;
    else
        return;
    emit changed();
}

void ZEBUndoManager::beginUndoGrouping()
{
    // Nested groups fold into the outermost one: undoing it undoes them all.
    if (!m_open)
        m_open = std::make_unique<Group>();
    ++m_explicitLevel;
}

void ZEBUndoManager::endUndoGrouping()
{
    if (m_explicitLevel == 0) {
        qWarning() << "ZEBUndoManager: endUndoGrouping without beginUndoGrouping";
        return;
    }
    --m_explicitLevel;
    // While undoing or redoing, the group being filled is closed by undo()/redo().
    if (m_explicitLevel == 0 && !m_undoing && !m_redoing)
        closeOpenGroup();
}

int ZEBUndoManager::groupingLevel() const
{
    return m_explicitLevel;
}

void ZEBUndoManager::closeOpenGroup()
{
    if (!m_open)
        return;
    // Moving the group out first leaves m_open null on both paths below, so an empty group
    // vanishes without a stack entry or a signal.
    std::unique_ptr<Group> group = std::move(m_open);
    if (group->actions.empty())
        return;
    targetStack().push_back(std::move(*group));
    trimUndoStack();
    emit changed();
}

void ZEBUndoManager::trimUndoStack()
{
    if (m_levels <= 0)
        return;
    // The oldest groups sit at the front: with a limit of 3 and 5 groups, the first 2 are erased.
    for (auto *stack : {&m_undoStack, &m_redoStack}) {
        if (stack->size() > size_t(m_levels))
            stack->erase(stack->begin(), stack->begin() + (stack->size() - size_t(m_levels)));
    }
}

bool ZEBUndoManager::canUndo() const
{
    // A group still being built counts once it holds an action, because undo() closes it first.
    // During a replay the open group holds reverse steps, so it does not count.
    return !m_undoStack.empty() || (m_open && !m_undoing && !m_redoing && !m_open->actions.empty());
}

bool ZEBUndoManager::canRedo() const
{
    return !m_redoStack.empty();
}

void ZEBUndoManager::undo()
{
    // A handler that calls undo() or redo() during a replay has no effect, so replays never nest.
    if (m_undoing || m_redoing)
        return;
    // An action still being grouped is closed first, so that it is what undo reverts.
    if (m_open) {
        m_explicitLevel = 0;
        closeOpenGroup();
    }
    if (m_undoStack.empty())
        return;
    // The group leaves the stack before its handlers run, so the replay works on its own copy even
    // if a handler clears the stacks.
    Group group = std::move(m_undoStack.back());
    m_undoStack.pop_back();
    replay(std::move(group), m_undoing);
}

void ZEBUndoManager::redo()
{
    if (m_undoing || m_redoing || m_redoStack.empty())
        return;
    Group group = std::move(m_redoStack.back());
    m_redoStack.pop_back();
    replay(std::move(group), m_redoing);
}

void ZEBUndoManager::replay(Group group, bool &phase)
{
    // What the handlers register while undoing lands on the redo stack and
    // the other way round (targetStack() follows m_undoing); the new group
    // keeps the name of the one replayed.
    phase = true;
    m_open = std::make_unique<Group>();
    m_open->name = group.name;
    // Handlers run newest first: if A and then B were registered, B is reverted before A, which it
    // may build on.
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it)
        it->handler();
    // The group must close while the flag is still set. With m_undoing already false,
    // targetStack() would put an undo's reverse step back on the undo stack.
    closeOpenGroup();
    phase = false;
    emit changed();
}

QString ZEBUndoManager::undoActionName() const
{
    return m_undoStack.empty() ? QString() : m_undoStack.back().name;
}

QString ZEBUndoManager::redoActionName() const
{
    return m_redoStack.empty() ? QString() : m_redoStack.back().name;
}

QString ZEBUndoManager::undoMenuItemTitle() const
{
    const QString name = undoActionName();
    // The name is put in after translation, so a language may place it anywhere in the title.
    return name.isEmpty() ? ZEBStrings::localized(QStringLiteral("Undo"))
                          : ZEBStrings::localized(QStringLiteral("Undo %@")).replace(QLatin1String("%@"), name);
}

QString ZEBUndoManager::redoMenuItemTitle() const
{
    const QString name = redoActionName();
    return name.isEmpty() ? ZEBStrings::localized(QStringLiteral("Redo"))
                          : ZEBStrings::localized(QStringLiteral("Redo %@")).replace(QLatin1String("%@"), name);
}

void ZEBUndoManager::removeAllActions()
{
    m_undoStack.clear();
    m_redoStack.clear();
    m_open.reset();
    m_explicitLevel = 0;
    // Registration is enabled again here, however many disableUndoRegistration() calls were still
    // unmatched.
    m_disabled = 0;
    emit changed();
}

void ZEBUndoManager::removeAllActionsWithTarget(const void *target)
{
    auto dropTarget = [target](Group &group) {
        std::erase_if(group.actions, [target](const Action &a) { return a.target == target; });
    };
    for (auto *stack : {&m_undoStack, &m_redoStack}) {
        for (Group &group : *stack)
            dropTarget(group);
        // Emptied groups go too, or an undo could pop a step that does nothing. The open group may
        // stay empty, as closeOpenGroup() discards it then.
        std::erase_if(*stack, [](const Group &g) { return g.actions.empty(); });
    }
    if (m_open)
        dropTarget(*m_open);
    emit changed();
}

void ZEBUndoManager::setLevelsOfUndo(int levels)
{
    // A negative limit becomes 0, which trimUndoStack() takes as unlimited.
    m_levels = std::max(0, levels);
    trimUndoStack();
    emit changed();
}
