/*
 * Lets the user pick one shortcut from a list that can be filtered, and asks for icons and input
 * statuses only for rows that have come on screen. The names are loaded first and fill the table;
 * rowShown then gives a row its cell and queues the shortcut in m_updatableShortcuts. The queue is
 * sent as one batch after a pause, while the end of a scroll sends the visible rows at once.
 * Counters serve as stamps that make outdated timers do nothing. The choice or the cancel leaves
 * through finish.
 */
#include "app/rules/ZEBRuleEditorAddShortcutsWindowController.h"

#include "app/rules/ZEBShortcutsCell.h"
#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/shortcuts/ZEBShortcutsAppInterface.h"
#include "platform/shortcuts/ZEBShortcutsServiceProtocol.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

// Tells whether something was never asked for, not whether it has arrived, so a shortcut with an
// answer still on its way is not queued again.
bool lacksARequest(const ZEBShortcutObjectPtr &shortcut)
{
    return !shortcut->hasRequestedIcon() || !shortcut->hasRequestedInputStatus();
}

} // namespace

ZEBRuleEditorAddShortcutsWindowController *
ZEBRuleEditorAddShortcutsWindowController::addShortcutControllerWithCompletionHandler(Completion completion,
                                                                                    QWidget *parent)
{
    return new ZEBRuleEditorAddShortcutsWindowController(std::move(completion), parent);
}

ZEBRuleEditorAddShortcutsWindowController::ZEBRuleEditorAddShortcutsWindowController(Completion completion,
                                                                                     QWidget *parent)
    : QDialog(parent), m_completionHandler(std::move(completion))
{
    setObjectName(QStringLiteral("shortcutPicker"));
    setWindowModality(Qt::WindowModal);
    resize(380, 440);
    m_loadingView = new QLabel(text("RuleEditorShortcutsLoading"), this);
    m_loadingView->setAlignment(Qt::AlignCenter);
    m_shortcutsView = new QWidget(this);
    m_filterField = new QLineEdit(m_shortcutsView);
    m_filterField->setPlaceholderText(text("RuleEditorShortcutsFilter"));
    m_filterField->setClearButtonEnabled(true);
    m_tableView = new QListWidget(m_shortcutsView);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setUniformItemSizes(true);
    m_emptyView = new QLabel(ZEBLocalizedText::format(QStringLiteral("RuleEditorShortcutsEmpty"),
                                                      {QDir::toNativeSeparators(ZEBShortcutsServiceProtocol::shortcutsFolder())}),
                             m_shortcutsView);
    m_emptyView->setObjectName(QStringLiteral("shortcutsEmptyText"));
    m_emptyView->setTextFormat(Qt::PlainText);
    m_emptyView->setWordWrap(true);
    m_emptyView->setAlignment(Qt::AlignCenter);
    m_emptyView->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_emptyView->hide();
    auto *buttons = new QDialogButtonBox(m_shortcutsView);
    buttons->addButton(text("Cancel"), QDialogButtonBox::RejectRole);
    // With ActionRole the button box emits neither accepted nor rejected, so the clicked
    // connection below is what handles this button.
    m_useButton = buttons->addButton(text("RuleEditorUseShortcut"), QDialogButtonBox::ActionRole);
    m_useButton->setDefault(true);
    m_useButton->setEnabled(false);
    auto *inner = new QVBoxLayout(m_shortcutsView);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(m_filterField);
    inner->addWidget(m_tableView, 1);
    inner->addWidget(m_emptyView, 1);
    inner->addWidget(buttons);
    m_stack = new QStackedWidget(this);
    // The first page added is the current one, which is why the picker starts out as loading.
    m_stack->addWidget(m_loadingView);
    m_stack->addWidget(m_shortcutsView);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_stack);

    connect(m_filterField, &QLineEdit::textChanged, this, [this](const QString &value) { filter(value); });
    connect(m_useButton, &QPushButton::clicked, this, [this] { useShortcut(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { cancel(); });
    connect(m_tableView, &QListWidget::itemSelectionChanged, this,
            [this] { m_useButton->setEnabled(!m_tableView->selectedItems().isEmpty()); });
    QScrollBar *bar = m_tableView->verticalScrollBar();
    // Two ways to notice the end of a scroll: a dragged slider reports its release, while the
    // wheel and the keyboard need the pause measured below.
    connect(bar, &QScrollBar::sliderReleased, this, [this] { scrollDidEnd(); });
    connect(bar, &QScrollBar::valueChanged, this, [this] {
        showVisibleRows();
        // While the slider is held, its release will report the end, so no timer is started.
        if (m_tableView->verticalScrollBar()->isSliderDown())
            return;
        // Each movement makes earlier timers outdated: after three quick ones the counter is at 3,
        // the timers holding 1 and 2 do nothing, and the third calls scrollDidEnd.
        const quint64 stamp = ++m_scrollActivity;
        QPointer<ZEBRuleEditorAddShortcutsWindowController> self(this);
        ZEBDispatch::after(scrollEndSeconds, this, [self, stamp] {
            if (self && self->m_scrollActivity == stamp)
                self->scrollDidEnd();
        });
    });
    // Comes last, because the answer works on the pages, the table and the filter field built
    // above.
    startLoadingShortcuts();
}

// The page on show is the state itself; no separate flag has to be kept in step.
bool ZEBRuleEditorAddShortcutsWindowController::isLoading() const
{
    return m_stack->currentWidget() == m_loadingView;
}

void ZEBRuleEditorAddShortcutsWindowController::startLoadingShortcuts()
{
    m_updatableShortcuts.clear();
    QPointer<ZEBRuleEditorAddShortcutsWindowController> self(this);
    ZEBShortcutsAppInterface::loadShortcutsWithNamesOnlyWithCompletionHandler(
        [self](const ZEBShortcutsAppInterface::ShortcutList &list) {
            if (!self)
                return;
            self->m_shortcuts = list;
            self->m_filteredShortcuts = list;
            // The widgets are updated in a separate step, and self is tested again because the
            // dialog may be gone by then.
            ZEBDispatch::main(self, [self] {
                if (self)
                    self->updateAfterShortcutsRetrieved();
            });
        });
}

void ZEBRuleEditorAddShortcutsWindowController::updateAfterShortcutsRetrieved()
{
    // Reloading clears the table and with it the selection, so the row number is noted first and
    // selected again afterwards.
    const int selected = m_tableView->selectedItems().isEmpty() ? -1 : m_tableView->currentRow();
    if (!m_loaded) {
        m_loaded = true;
        m_stack->setCurrentWidget(m_shortcutsView);
        m_filterField->setFocus();
    }
    // Looks at the whole list, not the filtered one: a filter without matches leaves an empty
    // table and keeps the field in reach for changing it.
    const bool none = m_shortcuts.empty();
    m_emptyView->setVisible(none);
    m_filterField->setVisible(!none);
    m_tableView->setVisible(!none);
    reloadTable();
    if (selected >= 0 && selected < m_tableView->count())
        m_tableView->setCurrentRow(selected);
    m_useButton->setEnabled(!m_tableView->selectedItems().isEmpty());
}

// Expects m_filteredShortcuts to be final. Row numbers in m_shownRows refer to that list, so they
// are forgotten here together with the old items and their cells.
void ZEBRuleEditorAddShortcutsWindowController::reloadTable()
{
    m_tableView->clear();
    m_shownRows.clear();
    for (const ZEBShortcutObjectPtr &shortcut : m_filteredShortcuts) {
        auto *item = new QListWidgetItem(m_tableView);
        // A fixed size gives rows their place before they have a cell, which visibleRows depends
        // on.
        item->setSizeHint(QSize(200, 44));
        item->setData(Qt::AccessibleTextRole, ZEBShownText::name(shortcut->name()));
    }
    // Rows become views only once they are on screen.
    QPointer<ZEBRuleEditorAddShortcutsWindowController> self(this);
    // Checked once more later, as the direct call below may come before the list has laid out its
    // rows. A row handled by one call is skipped by the other through m_shownRows.
    ZEBDispatch::main(self, [self] {
        if (self)
            self->showVisibleRows();
    });
    showVisibleRows();
}

// Rows lie below one another, so the first miss after a hit ends the search. At the top of a
// viewport 300 pixels high, rows of 44 give 0 to 6, and the loop stops at row 7, which begins at
// 308.
QList<int> ZEBRuleEditorAddShortcutsWindowController::visibleRows() const
{
    QList<int> rows;
    const QRect viewport = m_tableView->viewport()->rect();
    for (int row = 0; row < m_tableView->count(); ++row) {
        const QRect rect = m_tableView->visualItemRect(m_tableView->item(row));
        if (rect.isValid() && rect.intersects(viewport))
            rows << row;
        else if (!rows.isEmpty())
            break;
    }
    return rows;
}

void ZEBRuleEditorAddShortcutsWindowController::showVisibleRows()
{
    // Before the dialog is shown its geometry is not final, and rows could be asked for that
    // nobody will see.
    if (!isVisible())
        return;
    for (int row : visibleRows()) {
        if (!m_shownRows.contains(row))
            rowShown(row);
    }
}

ZEBShortcutsCell *ZEBRuleEditorAddShortcutsWindowController::cellAtRow(int row) const
{
    return qobject_cast<ZEBShortcutsCell *>(m_tableView->itemWidget(m_tableView->item(row)));
}

// Gives a row its cell and queues its shortcut if something is still to be requested. The row must
// belong to the present filtered list.
void ZEBRuleEditorAddShortcutsWindowController::rowShown(int row)
{
    if (row < 0 || row >= int(m_filteredShortcuts.size()))
        return;
    m_shownRows.insert(row);
    ZEBShortcutsCell *cell = cellAtRow(row);
    if (!cell) {
        cell = new ZEBShortcutsCell(m_tableView);
        m_tableView->setItemWidget(m_tableView->item(row), cell);
    }
    const ZEBShortcutObjectPtr &shortcut = m_filteredShortcuts.at(row);
    cell->prepareForReuse();
    cell->setupWithShortcut(shortcut);
    // The newest goes to the front: rows 0, 1 and 2 shown in turn are queued as 2, 1, 0. The
    // search keeps a shortcut that returns after a filter change from being queued twice.
    if (lacksARequest(shortcut)
        && std::find(m_updatableShortcuts.begin(), m_updatableShortcuts.end(), shortcut) == m_updatableShortcuts.end())
        m_updatableShortcuts.push_front(shortcut);
    scheduleBatchCheck();
}

// Every call restarts the wait, so a run of new rows ends in a single batch once no further row
// has appeared for batchDelaySeconds.
void ZEBRuleEditorAddShortcutsWindowController::scheduleBatchCheck()
{
    const quint64 stamp = ++m_activity;
    QPointer<ZEBRuleEditorAddShortcutsWindowController> self(this);
    ZEBDispatch::after(batchDelaySeconds, this, [self, stamp] {
        if (self && self->m_activity == stamp)
            self->doUpdateShortcuts();
    });
}

// Sends the rows now in view ahead of those merely passed. With 0 to 9 queued and 8 to 15 in view,
// those of 8 to 15 that still lack a request go now, and 0 to 7 follow after the pause.
void ZEBRuleEditorAddShortcutsWindowController::scrollDidEnd()
{
    showVisibleRows();
    QList<int> rows = visibleRows();
    if (rows.isEmpty())
        return;
    // Makes batch timers already running outdated, so they cannot send the queue while it is being
    // sorted out.
    ++m_activity;
    std::vector<ZEBShortcutObjectPtr> visible;
    for (int row : rows)
        visible.push_back(m_filteredShortcuts.at(row));
    std::deque<ZEBShortcutObjectPtr> rest;
    for (const ZEBShortcutObjectPtr &pending : m_updatableShortcuts) {
        if (std::find(visible.begin(), visible.end(), pending) == visible.end())
            rest.push_back(pending);
    }
    m_updatableShortcuts.clear();
    for (const ZEBShortcutObjectPtr &shortcut : visible) {
        if (lacksARequest(shortcut))
            m_updatableShortcuts.push_back(shortcut);
    }
    doUpdateShortcuts();
    // Put back only now, because doUpdateShortcuts sends and empties whatever the queue holds.
    m_updatableShortcuts = std::move(rest);
    scheduleBatchCheck();
}

void ZEBRuleEditorAddShortcutsWindowController::doUpdateShortcuts()
{
    if (m_updatableShortcuts.empty())
        return;
    ZEBShortcutsAppInterface::ShortcutList batch;
    QList<bool> iconFlags, inputFlags;
    for (const ZEBShortcutObjectPtr &shortcut : m_updatableShortcuts) {
        // The flags are read before the marks below are set; the other way round they would all be
        // false and nothing would be requested. Each list has one entry per shortcut, in batch
        // order.
        iconFlags << !shortcut->hasRequestedIcon();
        inputFlags << !shortcut->hasRequestedInputStatus();
        shortcut->setHasRequestedIcon(true);
        shortcut->setHasRequestedInputStatus(true);
        batch.push_back(shortcut);
    }
    m_updatableShortcuts.clear();
    QPointer<ZEBRuleEditorAddShortcutsWindowController> self(this);
    ZEBShortcutsAppInterface::updateShortcuts(
        batch, iconFlags, inputFlags,
        [self, batch](const ZEBShortcutsAppInterface::IconURLs &icons,
                      const ZEBShortcutsAppInterface::InputStatuses &statuses) {
            // The shortcuts are updated even if the dialog has closed, since the batch is held by
            // this callback. Answers are matched by position; a short list or an empty entry
            // leaves that shortcut as it was.
            for (qsizetype i = 0; i < qsizetype(batch.size()); ++i) {
                const ZEBShortcutObjectPtr &shortcut = batch.at(i);
                if (i < statuses.size() && statuses.at(i).has_value()) {
                    shortcut->setAcceptsInput(*statuses.at(i));
                    shortcut->setHasLoadedInputStatus(true);
                }
                if (i < icons.size() && !icons.at(i).isEmpty())
                    shortcut->setIconURL(icons.at(i));
            }
            if (!self)
                return;
            // The filter may have changed since the request, so rows are found again by their
            // shortcut instead of by a remembered number.
            for (int row = 0; row < int(self->m_filteredShortcuts.size()); ++row) {
                if (!self->m_shownRows.contains(row))
                    continue;
                const ZEBShortcutObjectPtr &shown = self->m_filteredShortcuts.at(row);
                if (std::find(batch.begin(), batch.end(), shown) == batch.end())
                    continue;
                if (ZEBShortcutsCell *cell = self->cellAtRow(row)) {
                    cell->prepareForReuse();
                    cell->setupWithShortcut(shown);
                }
            }
        });
}

// Always starts from the full list, so shortening the text brings rows back. The selection is
// dropped because its row number would point to another shortcut.
void ZEBRuleEditorAddShortcutsWindowController::filter(const QString &value)
{
    m_tableView->clearSelection();
    m_useButton->setEnabled(false);
    m_filteredShortcuts.clear();
    for (const ZEBShortcutObjectPtr &shortcut : m_shortcuts) {
        if (value.isEmpty() || shortcut->name().contains(value, Qt::CaseInsensitive))
            m_filteredShortcuts.push_back(shortcut);
    }
    reloadTable();
}

void ZEBRuleEditorAddShortcutsWindowController::useShortcut()
{
    const int row = m_tableView->selectedItems().isEmpty() ? -1 : m_tableView->currentRow();
    // Without a valid row the picker stays open and its completion is kept for a later choice.
    if (row < 0 || row >= int(m_filteredShortcuts.size())) {
        ZEBCorvaneCommons::playAlertSound();
        return;
    }
    finish(m_filteredShortcuts.at(row));
}

void ZEBRuleEditorAddShortcutsWindowController::cancel()
{
    // A null shortcut tells the receiver that nothing was chosen.
    finish(nullptr);
}

// Replaces the base behaviour, so Escape does not hide the dialog by itself but reports a cancel
// through the completion.
void ZEBRuleEditorAddShortcutsWindowController::reject()
{
    cancel();
}

// Reports once, as the completion is moved out first. It does not close the dialog.
void ZEBRuleEditorAddShortcutsWindowController::finish(const ZEBShortcutObjectPtr &shortcut)
{
    auto completion = std::move(m_completionHandler);
    m_completionHandler = nullptr;
    // Both counters move on, so scroll and batch timers still running find an old stamp and start
    // no more requests.
    ++m_scrollActivity;
    ++m_activity;
    if (completion)
        completion(shortcut);
}
