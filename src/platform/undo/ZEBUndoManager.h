#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// An undo manager with NSUndoManager's semantics: registrations made while
// undoing go to the redo stack, registrations made otherwise go to the undo
// stack (and, unless redoing, clear the redo stack). Groups collect the
// registrations of one user action; by default each top-level registration is
// its own group. Action names belong to the group being built.
class ZEBUndoManager : public QObject
{
    Q_OBJECT
public:
    explicit ZEBUndoManager(QObject *parent = nullptr);
    ~ZEBUndoManager() override;

    // Registers the inverse of an action. `target` is only used by
    // removeAllActionsWithTarget().
    void registerUndo(const void *target, std::function<void()> handler);
    void setActionName(const QString &name);

    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const;

    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    bool isUndoing() const { return m_undoing; }
    bool isRedoing() const { return m_redoing; }

    QString undoActionName() const;
    QString redoActionName() const;
    // "Undo <name>" / "Redo <name>", or plain "Undo"/"Redo" without a name.
    QString undoMenuItemTitle() const;
    QString redoMenuItemTitle() const;

    void removeAllActions();
    void removeAllActionsWithTarget(const void *target);

    void setLevelsOfUndo(int levels); // 0 = unlimited
    bool isUndoRegistrationEnabled() const { return m_disabled == 0; }
    void disableUndoRegistration() { ++m_disabled; }
    void enableUndoRegistration() { if (m_disabled > 0) --m_disabled; }

signals:
    void changed();

private:
    struct Action {
        const void *target = nullptr;
        std::function<void()> handler;
    };
    struct Group {
        QString name;
        std::vector<Action> actions;
    };
    std::vector<Group> &targetStack();
    void closeOpenGroup();
    void replay(Group group, bool &phase);
    void trimUndoStack();

    std::vector<Group> m_undoStack;
    std::vector<Group> m_redoStack;
    std::unique_ptr<Group> m_open; // the group being built
    int m_explicitLevel = 0;
    int m_levels = 0;
    int m_disabled = 0;
    bool m_undoing = false;
    bool m_redoing = false;
};
