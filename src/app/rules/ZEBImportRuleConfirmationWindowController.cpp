/*
 * Asks the user for the programs that imported rules refer to by name. Construction gathers the
 * distinct names into rows; a row's Locate opens the application chooser, and its answer reaches
 * locatedApplication, which writes the URL into the matching rules and redraws the row. Done,
 * Cancel and reject all end in finish, which closes the sheet and calls the completion once.
 */
#include "app/rules/ZEBImportRuleConfirmationWindowController.h"

#include "app/rules/ZEBApplicationChooser.h"
#include "model/ZEBLocalizedText.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

// Keeps the order of the list and drops rules with an empty URL. Whether the URL leads to an
// existing program is not checked.
ZEBImportRuleConfirmationWindowController::Rules resolvingRules(const ZEBImportRuleConfirmationWindowController::Rules &rules)
{
    ZEBImportRuleConfirmationWindowController::Rules kept;
    for (const ZEBRulePtr &rule : rules) {
        if (!rule->appURL().isEmpty())
            kept.push_back(rule);
    }
    return kept;
}

} // namespace

ZEBAppNameCell::ZEBAppNameCell(QWidget *parent) : QWidget(parent)
{
    m_appNameField = new QLabel(this);
    m_doneImageView = new QLabel(this);
    m_doneImageView->setPixmap(QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(16, 16));
    m_locateButton = new QPushButton(text("ImportRulesLocateButton"), this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(m_appNameField, 1);
    layout->addWidget(m_doneImageView);
    layout->addWidget(m_locateButton);
    connect(m_locateButton, &QPushButton::clicked, this, [this] { locate(); });
}

void ZEBAppNameCell::locate()
{
    // The answer comes after this method has returned, and the cell may be gone by then.
    QPointer<ZEBAppNameCell> self(this);
    // Unlike the editor, any application or script is taken here: the user
    // points at it on purpose.
    ZEBApplicationChooser::choose(window(), QString(), [self](const QUrl &url) {
        // An empty URL is a cancelled chooser; the row then stays as it was, with Locate still
        // offered.
        if (self && !url.isEmpty() && self->m_locateHandler)
            self->m_locateHandler(url);
    });
}

// Only builds the sheet; the caller shows it. It does not delete itself on closing, so its life is
// up to the parent or the caller.
ZEBImportRuleConfirmationWindowController *
ZEBImportRuleConfirmationWindowController::controllerForFileRules(const Rules &fileRules, const Rules &linkRules,
                                                                  Completion completionHandler, QWidget *parent)
{
    return new ZEBImportRuleConfirmationWindowController(fileRules, linkRules, std::move(completionHandler), parent);
}

ZEBImportRuleConfirmationWindowController::ZEBImportRuleConfirmationWindowController(Rules fileRules, Rules linkRules,
                                                                                     Completion completion,
                                                                                     QWidget *parent)
    : QDialog(parent), m_completionHandler(std::move(completion)), m_fileRules(std::move(fileRules)),
      m_linkRules(std::move(linkRules))
{
    setWindowTitle(text("ImportRulesSheetTitle"));
    setWindowModality(Qt::WindowModal);
    resize(440, 320);
    auto *title = new QLabel(text("ImportRulesSheetTitle"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto *message = new QLabel(text("ImportRulesSheetMessage"), this);
    message->setWordWrap(true);
    m_tv = new QListWidget(this);
    m_tv->setSelectionMode(QAbstractItemView::NoSelection);
    m_tv->setFocusPolicy(Qt::NoFocus);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(text("Cancel"), QDialogButtonBox::RejectRole);
    buttons->addButton(text("Done"), QDialogButtonBox::AcceptRole)->setDefault(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(message);
    layout->addWidget(m_tv, 1);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { done_(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { cancel(); });
    // Runs last because it fills the list created above.
    windowDidLoad();
}

// Names keep the order in which they are first met, file rules before link rules: A, B in the
// first list and B, C in the second give the rows A, B, C. A rule without a name gets no row.
void ZEBImportRuleConfirmationWindowController::windowDidLoad()
{
    for (const Rules *rules : {&m_fileRules, &m_linkRules}) {
        for (const ZEBRulePtr &rule : *rules) {
            const QString name = rule->appName();
            if (!name.isEmpty() && !m_sortedAppURLKeys.contains(name))
                m_sortedAppURLKeys << name;
        }
    }
    // A row number is also the index into m_sortedAppURLKeys, so the list and the names must stay
    // in the same order.
    for (int row = 0; row < m_sortedAppURLKeys.size(); ++row) {
        auto *item = new QListWidgetItem(m_tv);
        item->setFlags(Qt::ItemIsEnabled);
        auto *cell = new ZEBAppNameCell(m_tv);
        item->setSizeHint(cell->sizeHint());
        m_tv->setItemWidget(item, cell);
        reloadRow(row);
    }
}

ZEBAppNameCell *ZEBImportRuleConfirmationWindowController::cellAtRow(int row) const
{
    return qobject_cast<ZEBAppNameCell *>(m_tv->itemWidget(m_tv->item(row)));
}

void ZEBImportRuleConfirmationWindowController::reloadRow(int row)
{
    ZEBAppNameCell *cell = cellAtRow(row);
    if (!cell)
        return;
    // Drops the handler of the earlier state before a new one is set below.
    cell->prepareForReuse();
    const QString name = m_sortedAppURLKeys.at(row);
    cell->appNameField()->setText(name);
    const bool located = m_appURLsKeyedByAppName.contains(name);
    cell->doneImageView()->setVisible(located);
    cell->locateButton()->setVisible(!located);
    cell->locateButton()->setEnabled(!located);
    QPointer<ZEBImportRuleConfirmationWindowController> self(this);
    // Name and row are captured by value: the name finds the rules, the row says what to redraw.
    cell->setLocateHandler([self, name, row](const QUrl &url) {
        if (self)
            self->locatedApplication(name, row, url);
    });
}

// One answer serves both lists: two file rules and a link rule with the same name need a single
// Locate. The URL goes into the rules right away, not at Done.
void ZEBImportRuleConfirmationWindowController::locatedApplication(const QString &appName, int row, const QUrl &url)
{
    m_appURLsKeyedByAppName.insert(appName, url);
    for (const Rules *rules : {&m_fileRules, &m_linkRules}) {
        for (const ZEBRulePtr &rule : *rules) {
            if (rule->appName() == appName)
                rule->setAppURL(url);
        }
    }
    // Follows the insert above, since reloadRow looks in that map to swap Locate for the done
    // mark.
    reloadRow(row);
}

void ZEBImportRuleConfirmationWindowController::done_()
{
    // Rules whose name was not located have no program and stay out.
    finish(std::make_pair(resolvingRules(m_fileRules), resolvingRules(m_linkRules)));
}

void ZEBImportRuleConfirmationWindowController::cancel()
{
    finish(std::nullopt);
}

void ZEBImportRuleConfirmationWindowController::finish(std::optional<std::pair<Rules, Rules>> result)
{
    // Emptying the member first means that a second ending reports nothing.
    auto completion = std::move(m_completionHandler);
    m_completionHandler = nullptr;
    // The base class is named on purpose: this class's own reject leads through cancel back to
    // here and would recurse without end.
    if (result)
        QDialog::accept();
    else
        QDialog::reject();
    if (completion)
        completion(std::move(result));
}

// Escape and the window's close button arrive here, so they give the same empty answer as Cancel.
void ZEBImportRuleConfirmationWindowController::reject()
{
    cancel();
}
