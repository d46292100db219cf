#pragma once

#include "platform/shortcuts/ZEBShortcutObject.h"

#include <QDialog>
#include <QSet>

#include <deque>
#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class ZEBShortcutsCell;

// The sheet in which the user picks one of their Shortcuts as a rule's
// action. Names come at once; icons and input flags are asked for later, in
// small batches and only for rows that were shown, each at most once.
class ZEBRuleEditorAddShortcutsWindowController : public QDialog
{
    Q_OBJECT
public:
    using Completion = std::function<void(const ZEBShortcutObjectPtr &shortcut)>;

    // Quiet time after the last shown row before its batch is sent.
    static constexpr double batchDelaySeconds = 0.25;
    // Quiet time of the scroll bar that counts as the end of a wheel scroll.
    static constexpr double scrollEndSeconds = 0.1;

    static ZEBRuleEditorAddShortcutsWindowController *addShortcutControllerWithCompletionHandler(Completion completion,
                                                                                               QWidget *parent = nullptr);

    void filter(const QString &text);
    void useShortcut();
    void cancel();
    void reject() override;
    // The end of a scroll: visible rows are asked for at once, the rest later.
    void scrollDidEnd();

    QListWidget *tableView() const { return m_tableView; }
    // Says where Shortcuts come from; shown instead of the list when there are none.
    QLabel *emptyView() const { return m_emptyView; }
    QLineEdit *filterField() const { return m_filterField; }
    QPushButton *useButton() const { return m_useButton; }
    bool isLoading() const;
    const std::vector<ZEBShortcutObjectPtr> &shortcuts() const { return m_shortcuts; }
    const std::vector<ZEBShortcutObjectPtr> &filteredShortcuts() const { return m_filteredShortcuts; }
    // The cell of a row that has been shown; nullptr otherwise.
    ZEBShortcutsCell *cellAtRow(int row) const;

private:
    explicit ZEBRuleEditorAddShortcutsWindowController(Completion completion, QWidget *parent);
    void startLoadingShortcuts();
    void updateAfterShortcutsRetrieved();
    void reloadTable();
    void showVisibleRows();
    void rowShown(int row);
    void scheduleBatchCheck();
    void doUpdateShortcuts();
    QList<int> visibleRows() const;
    void finish(const ZEBShortcutObjectPtr &shortcut);

    Completion m_completionHandler;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_loadingView = nullptr;
    QLabel *m_emptyView = nullptr;
    QWidget *m_shortcutsView = nullptr;
    QListWidget *m_tableView = nullptr;
    QLineEdit *m_filterField = nullptr;
    QPushButton *m_useButton = nullptr;
    std::vector<ZEBShortcutObjectPtr> m_shortcuts;
    std::vector<ZEBShortcutObjectPtr> m_filteredShortcuts;
    std::deque<ZEBShortcutObjectPtr> m_updatableShortcuts;
    QSet<int> m_shownRows;
    quint64 m_activity = 0;
    quint64 m_scrollActivity = 0;
    bool m_loaded = false;
};
