/*
 * Shows the stored rules of one list at a time and carries out adding, editing, removing,
 * exporting and importing. The stored lists are the source: a change goes there, and the rows are
 * then rebuilt through setupRulesViewForEmptyOrTVForSection, which keeps m_rules and the rows in
 * the same order. Adding and editing share one editor, so only one can be open. An import passes
 * through reading, limits, triage and the user's review before anything is stored, may need a
 * second sheet for rules to be confirmed, and reports its outcome through the done callback.
 */
#include "app/rules/ZEBRulesPane.h"

#include "app/rules/ZEBImportReviewDialog.h"
#include "app/rules/ZEBImportRuleConfirmationWindowController.h"
#include "app/rules/ZEBRuleEditorWindowController.h"
#include "app/rules/ZEBRuleTableCellView.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "model/rules/ZEBRuleLists.h"
#include "model/rules/ZEBRulesFile.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/files/ZEBFileReplacement.h"
#include "platform/files/ZEBRegularFile.h"
#include "platform/shortcuts/ZEBShortcutsAppInterface.h"
#include "platform/sound/ZEBEventSound.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcRulesPane, "corvane.rules.pane")

namespace {

// How long after an add or a removal the rows are built once more from the stored list.
constexpr double kResetupDelay = 0.4;

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

// Both handlers belong to the whole program, not to one pane, and stay set when a pane is
// destroyed.
std::function<ZEBRulesPane *()> g_presenter;
std::function<void()> g_soundHandler;

// Segment 0 is the list of link rules and any other number the finished downloads. The button ids
// given in the constructor and selectSegment follow the same pairing.
ZEBRuleBaseType baseTypeOfSegment(int segment)
{
    return segment == 0 ? ZEBRuleBaseTypeLinks : ZEBRuleBaseTypeFinishedDownloads;
}

// The file written is the chosen name with the rules extension added when it
// has another one: the dialog's own question about replacing a file is asked
// of that name, not of the name as typed.
class RulesExportDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QStringList chosen = selectedFiles();
        // A chosen folder is passed on as it is, since adding the extension would turn it into the
        // name of a file.
        if (chosen.size() == 1 && !QFileInfo(chosen.first()).isDir()) {
            const QString path = ZEBRulesFile::exportPath(chosen.first());
            if (path != chosen.first()) {
                // The dialog leaves a name field that has the focus as typed.
                QPointer<QWidget> focused = focusWidget();
                if (focused)
                    focused->clearFocus();
                selectFile(path);
                if (focused)
                    focused->setFocus();
            }
        }
        // The base class reads the selection again, so its question about replacing a file names
        // the path that will be written.
        QFileDialog::accept();
    }
};

void playImportSound()
{
    // A handler replaces the sound altogether, including the beep that stands in when the sound
    // cannot be played.
    if (g_soundHandler) {
        g_soundHandler();
        return;
    }
    if (!ZEBEventSound::play(QStringLiteral("complete")))
        QApplication::beep();
}

// A pane in a window of its own, for when no preferences window hosts one.
ZEBRulesPane *standalonePane()
{
    // Closing the window deletes it and clears this pointer, so the next call builds a new one;
    // while it is open, the same window is brought to the front.
    static QPointer<QWidget> window;
    if (!window) {
        window = new QWidget(nullptr, Qt::Window);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(text("PreferencesRulesWindowTitle"));
        auto *layout = new QVBoxLayout(window);
        layout->addWidget(new ZEBRulesPane(window));
        window->resize(600, 420);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window->findChild<ZEBRulesPane *>();
}

QStringList storedIDsOfBothLists()
{
    return ZEBRuleLists::storedRuleIDs(ZEBRuleBaseTypeLinks) + ZEBRuleLists::storedRuleIDs(ZEBRuleBaseTypeFinishedDownloads);
}

} // namespace

ZEBRulesPane::ZEBRulesPane(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("rulesPane"));
    auto *linksButton = new QToolButton(this);
    linksButton->setText(text("PreferencesRulesLinkRules"));
    auto *filesButton = new QToolButton(this);
    filesButton->setText(text("PreferencesRulesFinishedDownloadRules"));
    m_rulesURLDownloadSegCtr = new QButtonGroup(this);
    m_rulesURLDownloadSegCtr->setExclusive(true);
    for (QToolButton *button : {linksButton, filesButton})
        button->setCheckable(true);
    m_rulesURLDownloadSegCtr->addButton(linksButton, 0);
    m_rulesURLDownloadSegCtr->addButton(filesButton, 1);
    linksButton->setChecked(true);

    m_rulesTV = new QListWidget(this);
    m_rulesTV->setObjectName(QStringLiteral("rulesTV"));
    m_rulesTV->setSelectionMode(QAbstractItemView::SingleSelection);
    m_rulesTV->setContextMenuPolicy(Qt::CustomContextMenu);
    // Key presses on the list pass through eventFilter first, which takes Delete and Backspace for
    // removing a rule.
    m_rulesTV->installEventFilter(this);
    m_addRulesEmptyTextField = new QLabel(this);
    m_addRulesEmptyTextField->setAlignment(Qt::AlignCenter);
    m_addRulesEmptyTextField->setWordWrap(true);
    m_stack = new QStackedWidget(this);
    m_stack->addWidget(m_rulesTV);
    m_stack->addWidget(m_addRulesEmptyTextField);

    m_addButton = new QToolButton(this);
    m_addButton->setText(QStringLiteral("+"));
    m_removeButton = new QToolButton(this);
    m_removeButton->setText(QStringLiteral("−"));
    m_removeButton->setToolTip(text("PreferencesRulesRemoveRule"));
    m_removeButton->setEnabled(false);

    m_rulesMenu = new QMenu(this);
    m_rulesMenu->setTitle(QStringLiteral("RulesMenu"));
    m_rulesMenu->addAction(text("PreferencesExportActionsTitle"), this, [this] { exportRules(); });

    auto *segments = new QHBoxLayout;
    segments->addStretch(1);
    segments->addWidget(linksButton);
    segments->addWidget(filesButton);
    segments->addStretch(1);
    auto *controls = new QHBoxLayout;
    controls->addWidget(m_addButton);
    controls->addWidget(m_removeButton);
    controls->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(segments);
    layout->addWidget(m_stack, 1);
    layout->addLayout(controls);

    // idClicked follows a click but not setChecked, so the selectSegment call inside the rebuild
    // does not start another rebuild.
    connect(m_rulesURLDownloadSegCtr, &QButtonGroup::idClicked, this, [this](int segment) {
        setupRulesViewForEmptyOrTVForSection(segment);
        m_rulesTV->setFocus();
    });
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        // No modal loop: the pane's window may close while the menu shows.
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("addRuleMenu"));
        menu->addAction(text("PreferencesRulesAddRuleForURL"), this, [this] { addRuleOfBaseType(ZEBRuleBaseTypeLinks); });
        menu->addAction(text("PreferencesRulesAddRuleForFinishedDownload"), this,
                        [this] { addRuleOfBaseType(ZEBRuleBaseTypeFinishedDownloads); });
        // Deletion is put off to the event loop, so the menu can finish the event it is handling,
        // a chosen action included, before it goes.
        connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
        menu->popup(m_addButton->mapToGlobal(QPoint(0, m_addButton->height() + 4)));
    });
    connect(m_removeButton, &QToolButton::clicked, this, [this] {
        // A list can have a current row while nothing is selected, so both are tested before a
        // rule is removed.
        if (m_rulesTV->currentRow() >= 0 && !m_rulesTV->selectedItems().isEmpty())
            removeRuleRowAtIndex(m_rulesTV->currentRow());
    });
    connect(m_rulesTV, &QListWidget::itemSelectionChanged, this,
            [this] { m_removeButton->setEnabled(!m_rulesTV->selectedItems().isEmpty()); });
    connect(m_rulesTV, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        const int row = m_rulesTV->row(item);
        // A double click presses the row's own edit button and so takes the same path through the
        // edit handler.
        if (ZEBRuleTableCellView *cell = cellAtRow(row))
            cell->editButton()->click();
    });
    connect(m_rulesTV, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { m_rulesMenu->popup(m_rulesTV->viewport()->mapToGlobal(pos)); });

    setupRulesViewForEmptyOrTVForSection(0);
}

ZEBRulesPane::~ZEBRulesPane() = default;

void ZEBRulesPane::setPresenter(std::function<ZEBRulesPane *()> presenter)
{
    g_presenter = std::move(presenter);
}

ZEBRulesPane *ZEBRulesPane::present()
{
    if (g_presenter) {
        // A presenter may return null, for instance when it has no window to offer; the pane then
        // opens in a window of its own.
        if (ZEBRulesPane *pane = g_presenter())
            return pane;
    }
    return standalonePane();
}

void ZEBRulesPane::presentAndImport(const QUrl &file, std::function<void(bool)> done)
{
    // Tested before present(), so that an empty URL does not bring up a window.
    if (file.isEmpty()) {
        if (done)
            done(false);
        return;
    }
    present()->importRulesFromFile(file, std::move(done));
}

void ZEBRulesPane::setImportSoundHandlerForTesting(std::function<void()> handler)
{
    g_soundHandler = std::move(handler);
}

int ZEBRulesPane::selectedSegment() const
{
    // checkedId is -1 when no button is checked; that counts as segment 0.
    return std::max(0, m_rulesURLDownloadSegCtr->checkedId());
}

void ZEBRulesPane::selectSegment(int segment)
{
    if (QAbstractButton *button = m_rulesURLDownloadSegCtr->button(segment == 0 ? 0 : 1))
        button->setChecked(true);
}

ZEBRuleTableCellView *ZEBRulesPane::cellAtRow(int row) const
{
    // A row outside the list has no item and so gives null, which callers have to test for.
    return qobject_cast<ZEBRuleTableCellView *>(m_rulesTV->itemWidget(m_rulesTV->item(row)));
}

bool ZEBRulesPane::showsEmptyBox() const
{
    return m_stack->currentWidget() == m_addRulesEmptyTextField;
}

void ZEBRulesPane::reloadRows()
{
    // m_rules and the rows are replaced together, so index i in one is row i in the other.
    // Removing a rule relies on this.
    m_rules = ZEBRule::rulesForBaseType(baseTypeOfSegment(selectedSegment()));
    m_rulesTV->clear();
    for (const ZEBRulePtr &rule : m_rules) {
        auto *item = new QListWidgetItem(m_rulesTV);
        auto *cell = new ZEBRuleTableCellView(m_rulesTV);
        cell->prepareForReuse();
        cell->setupWithRule(rule);
        QPointer<ZEBRulesPane> self(this);
        // Set after prepareForReuse, which would drop the handler again.
        cell->setEditHandler([self](const ZEBRulePtr &edited) {
            if (self)
                self->editRule(edited);
        });
        // The list does not size an item by the widget placed on it, so the height is handed over
        // here, once the texts are set.
        item->setSizeHint(cell->sizeHint());
        m_rulesTV->setItemWidget(item, cell);
    }
    // The old selection went with the old rows, so the button is set directly instead of waiting
    // for a selection signal.
    m_removeButton->setEnabled(!m_rulesTV->selectedItems().isEmpty());
}

void ZEBRulesPane::setupRulesViewForEmptyOrTVForSection(int segment)
{
    // The button comes first, because reloadRows reads from it which list to load. Calling this
    // with the current segment serves as a plain refresh.
    selectSegment(segment);
    reloadRows();
    if (!m_rules.empty()) {
        m_stack->setCurrentWidget(m_rulesTV);
        m_rulesTV->setEnabled(true);
    } else {
        m_rulesTV->setEnabled(false);
        m_addRulesEmptyTextField->setText(segment == 0 ? text("RulesEditorNoRulesForURLs")
                                                       : text("RulesEditorNoRulesForFinishedDLs"));
        m_stack->setCurrentWidget(m_addRulesEmptyTextField);
    }
}

bool ZEBRulesPane::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_rulesTV && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            const int row = m_rulesTV->currentRow();
            // The alert sound answers a key press with no selected row, with a row beyond m_rules
            // or in a window that is not visible.
            if (row < 0 || m_rulesTV->selectedItems().isEmpty() || row >= int(m_rules.size()) || !window()->isVisible())
                ZEBCorvaneCommons::playAlertSound();
            else
                removeRuleRowAtIndex(row);
            // The key is used up even when the removal was refused, so the list does not act on it
            // as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ZEBRulesPane::addRuleOfBaseType(ZEBRuleBaseType baseType)
{
    // An editor that is still there blocks a second one, whether it was opened for adding or for
    // changing a rule.
    if (m_ruleEditor)
        return;
    QPointer<ZEBRulesPane> self(this);
    m_ruleEditor = ZEBRuleEditorWindowController::ruleEditorWithRuleType(
        baseType,
        [self, baseType](const ZEBRulePtr &rule) {
            if (!self)
                return;
            if (self->m_ruleEditor) {
                self->m_ruleEditor->hide();
                // This runs inside a call made by the editor itself, so it is hidden now and
                // deleted only once control is back in the event loop.
                self->m_ruleEditor->deleteLater();
            }
            // Without a rule there is nothing to store; the editor is closed and the lists stay as
            // they are.
            if (!rule)
                return;
            ZEBRuleLists::appendRules(baseType, {rule});
            const int segment = baseType == ZEBRuleBaseTypeLinks ? 0 : 1;
            // Switches to the list the rule went into, which need not be the one shown, as the add
            // menu offers both kinds at any time.
            self->setupRulesViewForEmptyOrTVForSection(segment);
            ZEBDispatch::main(self, [self] {
                // The pane may be gone or its rows rebuilt by the time this runs, so both are
                // tested again.
                if (self && self->m_rulesTV->count() > 0)
                    self->m_rulesTV->scrollToBottom();
            });
            ZEBDispatch::after(kResetupDelay, self, [self, segment] {
                if (self)
                    self->setupRulesViewForEmptyOrTVForSection(segment);
            });
        },
        nullptr, window());
    m_ruleEditor->open();
}

void ZEBRulesPane::editRule(const ZEBRulePtr &rule)
{
    if (!rule || m_ruleEditor)
        return;
    // A rule that runs a Shortcut cannot be edited while the Shortcuts service is unavailable; the
    // alert sound is the only answer.
    if (!rule->shortcutName().isEmpty() && !ZEBShortcutsAppInterface::isServiceAvailable()) {
        ZEBCorvaneCommons::playAlertSound();
        return;
    }
    QPointer<ZEBRulesPane> self(this);
    m_ruleEditor = ZEBRuleEditorWindowController::ruleEditorWithRuleType(
        ZEBRuleLists::baseTypeForRuleType(rule->type()),
        [self](const ZEBRulePtr &edited) {
            if (!self)
                return;
            if (self->m_ruleEditor) {
                self->m_ruleEditor->hide();
                self->m_ruleEditor->deleteLater();
            }
            if (!edited)
                return;
            // The edited rule's own type picks the list to write to, so this does not depend on
            // the segment being shown.
            ZEBRuleLists::replaceRule(ZEBRuleLists::baseTypeForRuleType(edited->type()), *edited);
            self->setupRulesViewForEmptyOrTVForSection(self->selectedSegment());
        },
        rule, window());
    m_ruleEditor->open();
}

void ZEBRulesPane::removeRuleRowAtIndex(int index)
{
    if (index < 0 || index >= int(m_rules.size()))
        return;
    const int segment = selectedSegment();
    const ZEBRulePtr rule = m_rules.at(index);
    // The ID goes along with the index, so the store can tell whether this row still stands for
    // the same rule. On refusal neither m_rules nor the row is touched before the reload.
    if (!ZEBRuleLists::removeRule(baseTypeOfSegment(segment), index, rule->ruleID())) {
        // The stored list changed under the pane; show what is stored.
        setupRulesViewForEmptyOrTVForSection(segment);
        return;
    }
    // Rule and row leave at the same index, so the rows below still match m_rules. takeItem gives
    // up ownership, hence the delete.
    m_rules.erase(m_rules.begin() + index);
    delete m_rulesTV->takeItem(index);
    m_removeButton->setEnabled(!m_rulesTV->selectedItems().isEmpty());
    QPointer<ZEBRulesPane> self(this);
    // The later rebuild also brings up the empty message: after the only rule is removed, the list
    // stays in view with no rows until this runs.
    ZEBDispatch::after(kResetupDelay, this, [self, segment] {
        if (self)
            self->setupRulesViewForEmptyOrTVForSection(segment);
    });
}

bool ZEBRulesPane::exportRulesToPath(const QString &chosenPath)
{
    // A path from the export dialog has had its extension settled there; this covers a path handed
    // in directly.
    const QString path = ZEBRulesFile::exportPath(chosenPath);
    QString error;
    if (!ZEBFileReplacement::write(path, ZEBRulesFile::archivedData(ZEBRulesFile::exportableRules()), &error)) {
        qCWarning(lcRulesPane) << "the rules file could not be written:" << path << error;
        ZEBCorvaneCommons::playAlertSound();
        return false;
    }
    return true;
}

void ZEBRulesPane::exportRules()
{
    // An export covers both lists whichever segment is shown, so it is refused only when both are
    // empty.
    if (ZEBRule::rulesForBaseType(ZEBRuleBaseTypeLinks).empty()
        && ZEBRule::rulesForBaseType(ZEBRuleBaseTypeFinishedDownloads).empty()) {
        ZEBCorvaneCommons::playAlertSound();
        auto *alert = new QMessageBox(QMessageBox::Warning, text("PreferencesExportActionsNoRulesTitle"),
                                      text("PreferencesExportActionsNoRulesTitle"), QMessageBox::NoButton, window());
        alert->setObjectName(QStringLiteral("noRulesAlert"));
        alert->setInformativeText(text("PreferencesExportActionsNoRulesMsg"));
        alert->addButton(text("OK"), QMessageBox::AcceptRole);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
        return;
    }
    auto *panel = new RulesExportDialog(window(), text("PreferencesExportActionsTitle"));
    panel->setObjectName(QStringLiteral("exportPanel"));
    panel->setAcceptMode(QFileDialog::AcceptSave);
    // RulesExportDialog corrects the name in Qt's own dialog before the question about replacing a
    // file; a native dialog would ask that question by itself.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setNameFilter(QStringLiteral("*.") + ZEBRulesFile::fileExtension);
    panel->setDefaultSuffix(ZEBRulesFile::fileExtension);
    panel->selectFile(ZEBRulesFile::proposedFileName);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::fileSelected, this, [this](const QString &path) { exportRulesToPath(path); });
    panel->open();
}

void ZEBRulesPane::importRulesFromFile(const QUrl &fileURL, std::function<void(bool)> done)
{
    // Holds done by reference, which is fine only because it is called before this function
    // returns. The dialog handlers below run later and need copies.
    auto fail = [&done] {
        ZEBCorvaneCommons::playAlertSound();
        if (done)
            done(false);
    };
    // An empty URL is reported as a failure without the alert sound, unlike a file that cannot be
    // used.
    if (fileURL.isEmpty()) {
        if (done)
            done(false);
        return;
    }
    // Only a regular file: a FIFO named like a rules file must not hold the app.
    const QByteArray data = ZEBRegularFile::read(fileURL.toLocalFile(), 4 * 1024 * 1024 + 1).value_or(QByteArray());
    // One byte more than the limit is asked for, so a file that is too large shows up as 4194305
    // bytes against 4194304 and is refused, not cut short. A file that could not be read gives
    // empty data and ends here too.
    if (data.isEmpty() || data.size() > 4 * 1024 * 1024) {
        fail();
        return;
    }
    ZEBError error;
    const std::optional<ZEBRulesFile::Contents> contents = ZEBRulesFile::read(data, &error);
    if (!contents) {
        qCWarning(lcRulesPane) << "not a rules file:" << fileURL.toLocalFile() << error.description();
        fail();
        return;
    }
    // A file with more rules than anyone keeps is refused whole: showing and
    // storing them would hold the app up, and a part of them is not what
    // the file says.
    const qsizetype count = qsizetype(contents->fileRules.size() + contents->linkRules.size());
    // Both lists are counted together and before triage, so rules that are stored already count
    // towards the limit as well.
    if (count > maxImportedRules) {
        qCWarning(lcRulesPane) << "a rules file with" << count << "rules is refused";
        ZEBCorvaneCommons::playAlertSound();
        auto *tooMany = new QMessageBox(QMessageBox::Warning, text("PreferencesRulesWindowTitle"),
                                        ZEBLocalizedText::format(QStringLiteral("PreferencesRulesImportTooMany"),
                                                                 {QString::number(count), QString::number(maxImportedRules)}),
                                        QMessageBox::Ok, window());
        tooMany->setObjectName(QStringLiteral("importTooMany"));
        tooMany->setTextFormat(Qt::PlainText);
        tooMany->setAttribute(Qt::WA_DeleteOnClose);
        tooMany->setWindowModality(Qt::WindowModal);
        tooMany->open();
        // open() does not wait for the user, so the caller hears of the refusal while the message
        // is still on screen.
        if (done)
            done(false);
        return;
    }
    // Each list of the file is compared with the stored list of its own kind. Rules that end up in
    // neither part of the result need no further step.
    const ZEBRulesFile::Triage files =
        ZEBRulesFile::triage(contents->fileRules, ZEBRule::rulesForBaseType(ZEBRuleBaseTypeFinishedDownloads));
    const ZEBRulesFile::Triage links =
        ZEBRulesFile::triage(contents->linkRules, ZEBRule::rulesForBaseType(ZEBRuleBaseTypeLinks));
    setupRulesViewForEmptyOrTVForSection(selectedSegment());
    const bool nothingNew = files.addableRules.empty() && files.rulesNeedingConfirmation.empty()
                            && links.addableRules.empty() && links.rulesNeedingConfirmation.empty();
    if (nothingNew) {
        // Every rule of the file is in the lists already: the import is done.
        if (done)
            done(true);
        return;
    }

    // A rules file is outside input: its rules run programs, so nothing is
    // stored before the user saw them.
    QStringList lines;
    // Link rules are listed before file rules. Two addable link rules and one file rule to be
    // confirmed make three lines, the last with the note about locating its target.
    for (const auto *triage : {&links, &files}) {
        // The condition and the target are cut apart, so a long condition
        // never hides the program a rule would run.
        const auto part = [](const QString &value) { return ZEBImportReviewDialog::shownLine(value, 60); };
        for (const ZEBRulePtr &rule : triage->addableRules)
            lines << ZEBRuleTableCellView::plainSentence(*rule, part);
        for (const ZEBRulePtr &rule : triage->rulesNeedingConfirmation) {
            // The note is added after part has done its cutting, so a long rule cannot push it
            // out.
            lines << ZEBRuleTableCellView::plainSentence(*rule, part) + QLatin1Char(' ')
                         + text("PreferencesRulesImportConfirmLocate");
        }
    }
    auto *review = new ZEBImportReviewDialog(QFileInfo(fileURL.toLocalFile()).fileName(), lines, window());
    review->setWindowModality(Qt::WindowModal);
    review->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ZEBRulesPane> self(this);
    // The triage results and done are copied into the handler, because it runs after this function
    // has returned.
    connect(review, &QDialog::finished, this, [self, review, files, links, done](int) {
        if (!self)
            return;
        // The dialog's own answer decides, not the result code of finished, so every way of
        // closing it without choosing to add stores nothing.
        if (!review->addChosen()) {
            if (done)
                done(false);
            return;
        }
        const bool added = !files.addableRules.empty() || !links.addableRules.empty();
        // These rules are stored before the confirmation sheet opens, so dismissing that sheet
        // does not take them back.
        self->storeImported(files.addableRules, links.addableRules);
        if (files.rulesNeedingConfirmation.empty() && links.rulesNeedingConfirmation.empty()) {
            // added is true here: with no rule to confirm, something was addable, or the import
            // would have ended at nothingNew.
            self->finishImport(added, added, done);
            return;
        }
        self->m_importSheet = ZEBImportRuleConfirmationWindowController::controllerForFileRules(
            files.rulesNeedingConfirmation, links.rulesNeedingConfirmation,
            [self, added, done](std::optional<std::pair<ZEBImportRuleConfirmationWindowController::Rules,
                                                        ZEBImportRuleConfirmationWindowController::Rules>> result) {
                if (!self)
                    return;
                if (self->m_importSheet)
                    self->m_importSheet->deleteLater();
                bool confirmed = false;
                if (result) {
                    // The result keeps the order in which the sheet was given its rules, file
                    // rules first and link rules second. No result means that nothing was
                    // confirmed.
                    confirmed = !result->first.empty() || !result->second.empty();
                    self->storeImported(result->first, result->second);
                }
                // Success means that either step stored something: three addable rules and a
                // dismissed sheet still report true. No sound is played after the sheet.
                self->finishImport(added || confirmed, false, done);
            },
            self->window());
        self->m_importSheet->open();
    });
    review->open();
}

void ZEBRulesPane::storeImported(std::vector<ZEBRulePtr> fileRules, std::vector<ZEBRulePtr> linkRules)
{
    // IDs from both lists are gathered, so an imported rule is kept apart from the rules of the
    // other list as well as its own.
    QStringList taken = storedIDsOfBothLists();
    ZEBRulesFile::assignUnusedRuleIDs(linkRules, taken);
    // The link rules' IDs join the taken ones before the file rules get theirs, so the two halves
    // of one import cannot end up sharing an ID.
    for (const ZEBRulePtr &rule : linkRules)
        taken << rule->ruleID();
    ZEBRulesFile::assignUnusedRuleIDs(fileRules, taken);
    if (!fileRules.empty())
        ZEBRuleLists::appendRules(ZEBRuleBaseTypeFinishedDownloads, fileRules);
    if (!linkRules.empty())
        ZEBRuleLists::appendRules(ZEBRuleBaseTypeLinks, linkRules);
    // The segment in view stays; rules that went into the other list appear when the user switches
    // to it.
    setupRulesViewForEmptyOrTVForSection(selectedSegment());
}

void ZEBRulesPane::finishImport(bool storedSomething, bool playSound, std::function<void(bool)> done)
{
    if (playSound)
        playImportSound();
    if (storedSomething) {
        // Draws the eye to the list that changed, as flashing scrollers would.
        m_rulesTV->verticalScrollBar()->setValue(m_rulesTV->verticalScrollBar()->maximum());
    }
    // Called last, when the rules are stored and the rows rebuilt, so the caller can rely on both.
    if (done)
        done(storedSomething);
}
