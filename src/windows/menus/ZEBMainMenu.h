#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

// The app's main menu as the windows share it. The top-level "View" menu
// holds the sort item, whose title and submenu belong to whichever list or
// device window came forward last. Each main window shows the same menus in
// its own menu bar; the popover, which has no menu bar, takes their actions
// so that the shortcuts work there too.
class ZEBMainMenu : public QObject
{
    Q_OBJECT
public:
    // Tags as the windows look the items up by them.
    static constexpr int viewMenuTag = 3;
    static constexpr int sortItemTag = 3;

    static ZEBMainMenu &shared();

    // The top-level item with the tag, or nullptr.
    QAction *topLevelItemWithTag(int tag) const;
    // The item with the tag in a top-level item's submenu, or nullptr.
    QAction *itemWithTag(int topLevelTag, int tag) const;
    // The shared sort item (tag 3 in the submenu of top-level tag 3).
    QAction *sortItem() const;
    QMenu *sortMenu() const;

    // Retitles the sort item and replaces its entries (the menu takes them).
    void fillSortItem(const QString &title, bool enabled, const QList<QAction *> &entries);

    // Adds the top-level menus to a window's menu bar.
    void installIn(QMenuBar *menuBar);
    // Makes the sort entries' shortcuts work in a window without a menu bar.
    void addShortcutsTo(QWidget *widget);

    static int tagOfAction(const QAction *action);
    static void setTagOfAction(QAction *action, int tag);

signals:
    void sortEntriesChanged();

private:
    ZEBMainMenu();
    ~ZEBMainMenu() override;

    QMenu *m_viewMenu = nullptr;
    QAction *m_sortItem = nullptr;
    QMenu *m_sortMenu = nullptr;
};
