#pragma once

#include "libraries/updates/releasenotes/UpdateInfo.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <optional>

#include <QMenu>

// Lays one release note out as a table: a header, one group each for new
// features, improvements and fixes with a row per change, and a footer; above
// it a versions menu that loads another public version's note and a button to
// the note's blog post. The base of the What's New content and of the update
// notice's content. Rows can be looked at but never selected.
class WhatsNewWindowBaseContentViewController : public QWidget
{
    Q_OBJECT
public:
    explicit WhatsNewWindowBaseContentViewController(QWidget *parent = nullptr);

    QLabel *appIconView() const { return m_appIconView; }
    QLabel *versionField() const { return m_versionField; }
    QPushButton *versionButton() const { return m_versionButton; }
    QToolButton *readBlogButton() const { return m_readBlogButton; }
    QWidget *tableContainerView() const { return m_tableContainerView; }
    QProgressBar *loadingIndicator() const { return m_loadingIndicator; }
    QScrollArea *tableView() const { return m_tableView; }

    virtual bool isBeforeUpdate() const { return m_isBeforeUpdate; }
    virtual void setIsBeforeUpdate(bool value) { m_isBeforeUpdate = value; }

    const std::optional<UpdateInfo> &currentlyDisplayedVersion() const { return m_currentlyDisplayedVersion; }
    const std::optional<QString> &lowestVersionToAllowForSelection() const { return m_lowestVersionToAllowForSelection; }
    void setLowestVersionToAllowForSelection(std::optional<QString> version)
    {
        m_lowestVersionToAllowForSelection = std::move(version);
    }
    const QStringList &tblLayout() const { return m_tblLayout; }

    // Shows the note (subclasses chain to this first).
    virtual void setup(const UpdateInfo &note);
    void openBlogPost();
    // Pops the versions menu up below the button.
    void showVersions(QWidget *button);
    // The menu item's action: loads and shows the picked version's note.
    void loadPickedVersion(const QString &version);

    // The row keys for a note, in table order.
    static QStringList rowKeys(const UpdateInfo &note);
    int numberOfRows() const { return int(m_tblLayout.size()); }
    static bool isGroupRow(const QString &key);
    // The cells on show, one per row that has one, in row order.
    QList<QWidget *> cells() const;
    // The menu of the last showVersions() (tests look at its items).
    QMenu *versionsMenu() const { return m_versionsMenu; }

protected:
    void showEvent(QShowEvent *event) override;
    // Each time the view is about to be shown.
    virtual void viewWillAppear() {}
    QVBoxLayout *sceneLayout() const { return m_sceneLayout; }
    QHBoxLayout *versionBar() const { return m_versionBar; }

    // The cell for a row; nullptr for a key none of the forms match.
    QWidget *makeCell(const QString &key);

private:
    void reloadTable();

    QLabel *m_appIconView;
    QLabel *m_versionField;
    QPushButton *m_versionButton;
    QToolButton *m_readBlogButton;
    QWidget *m_tableContainerView;
    QProgressBar *m_loadingIndicator;
    QScrollArea *m_tableView;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    QVBoxLayout *m_sceneLayout;
    QHBoxLayout *m_versionBar;
    QPointer<QMenu> m_versionsMenu;

    bool m_isBeforeUpdate = false;
    std::optional<UpdateInfo> m_currentlyDisplayedVersion;
    std::optional<QString> m_lowestVersionToAllowForSelection;
    QStringList m_tblLayout;
};
