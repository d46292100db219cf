/*
 * Runs the dialog that creates or changes one rule: a rule type, a value to match and an action,
 * which is either an app or script file or a Shortcut. The constructor builds the widgets and
 * loads the given rule, if there is one; changeRule() then resets the value field each time a type
 * is picked. The chosen action waits in m_selectedAppURL or m_selectedShortcut, and setting one
 * clears the other. saveRule() checks everything before it touches a rule, remembers the value as
 * a later suggestion and hands the rule to the caller's block. Cancelling calls the same block
 * with null, and closing the window is left to that block.
 */
#include "app/rules/ZEBRuleEditorWindowController.h"

#include "app/rules/ZEBApplicationChooser.h"
#include "app/rules/ZEBRuleEditorAddShortcutsWindowController.h"
#include "app/rules/ZEBRuleIcons.h"
#include "libraries/base/ZEBMakerLinks.h"
#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "model/rules/ZEBRulesFile.h"
#include "model/rules/ZEBTypeIdentifiers.h"
#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/shortcuts/ZEBShortcutsAppInterface.h"
#include "platform/workspace/ZEBApplicationRegistry.h"
#include "platform/workspace/ZEBFileManager.h"
#include "windows/help/ZEBHelpPopup.h"

#include "CorvaneBuildConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringListModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Upper bound for the remembered values under one suggestion key. New values go in at the front,
// so the ones added longest ago drop off first.
constexpr int kSuggestionLimit = 25;
// Seconds between two changes of the action button while it flashes.
constexpr double kFlashStep = 0.125;

// Shared by all editors and not owned here. The QPointer turns null when the store is destroyed,
// so each use tests it first; without a store, only the built-in suggestions are offered and
// nothing is remembered.
QPointer<ZEBCloudKeyValueStore> g_keyValueStore;

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

// Union of the lists in builtInSuggestionsForRuleType(), which saveRule() consults so as not to
// remember a built-in value. Keep both in step: a value missing here would be stored once used and
// then appear twice in the box. The test ignores the rule type, so "ftp" entered as a host is not
// remembered either.
const QStringList &allBuiltInSuggestions()
{
    static const QStringList all{QStringLiteral("*"),           QStringLiteral("ftps"),
                                 QStringLiteral("ftp"),         QStringLiteral("public.image"),
                                 QStringLiteral("public.audio"), QStringLiteral("public.movie"),
                                 QStringLiteral("public.zip-archive"), QStringLiteral("public.disk-image")};
    return all;
}

QString placeholderForRuleType(ZEBRuleType type)
{
    switch (type) {
    case ZEBRuleTypeURLScheme:
        return QStringLiteral("https");
    case ZEBRuleTypeFileExtension:
        return QStringLiteral("mov");
    case ZEBRuleTypeFileUTI:
        return QStringLiteral("public.plain-text");
    default:
        return QStringLiteral("example.com");
    }
}

// True if each character is a letter or digit, of any script, or occurs in extra. An empty value
// also gives true, so callers rule that out beforehand.
bool consistsOf(const QString &value, const QString &extra)
{
    for (const QChar c : value) {
        if (!c.isLetterOrNumber() && !extra.contains(c))
            return false;
    }
    return true;
}

} // namespace

// An empty block ends the program here, because saveRule() and cancel() call it without a test.
// With a null parent, the caller has to delete the returned editor.
ZEBRuleEditorWindowController *ZEBRuleEditorWindowController::ruleEditorWithRuleType(ZEBRuleBaseType baseType,
                                                                                     ReturnBlock returnBlock,
                                                                                     const ZEBRulePtr &preexistingRule,
                                                                                     QWidget *parent)
{
    if (!returnBlock)
        qFatal("returnBlock must be non-nil");
    return new ZEBRuleEditorWindowController(baseType, std::move(returnBlock), preexistingRule, parent);
}

// Takes no ownership. Editors already open use the new store from their next changeRule() or
// saveRule() on.
void ZEBRuleEditorWindowController::setKeyValueStore(ZEBCloudKeyValueStore *store)
{
    g_keyValueStore = store;
}

// changeRule() reads and saveRule() writes under these keys, so changing one loses sight of the
// values remembered so far. URL host and file-from-host rules both reach the default case and
// share one list.
QString ZEBRuleEditorWindowController::suggestionListKeyForRuleType(ZEBRuleType type)
{
    switch (type) {
    case ZEBRuleTypeURLScheme:
        return QStringLiteral(CORVANE_IDENTIFIER_PREFIX ".RuleEditor.SchemeList");
    case ZEBRuleTypeFileExtension:
        return QStringLiteral(CORVANE_IDENTIFIER_PREFIX ".RuleEditor.FileExtensionList");
    case ZEBRuleTypeFileUTI:
        return QStringLiteral(CORVANE_IDENTIFIER_PREFIX ".RuleEditor.UTIList");
    default:
        return QStringLiteral(CORVANE_IDENTIFIER_PREFIX ".RuleEditor.HostList");
    }
}

// Host and file extension rules have only "*" built in, which stands for any value and may not be
// combined with other text when saving.
QStringList ZEBRuleEditorWindowController::builtInSuggestionsForRuleType(ZEBRuleType type)
{
    switch (type) {
    case ZEBRuleTypeURLScheme:
        return {QStringLiteral("*"), QStringLiteral("ftps"), QStringLiteral("ftp")};
    case ZEBRuleTypeFileUTI:
        return {QStringLiteral("*"), QStringLiteral("public.image"), QStringLiteral("public.audio"),
                QStringLiteral("public.movie"), QStringLiteral("public.zip-archive"), QStringLiteral("public.disk-image")};
    default:
        return {QStringLiteral("*")};
    }
}

ZEBRuleEditorWindowController::ZEBRuleEditorWindowController(ZEBRuleBaseType baseType, ReturnBlock returnBlock,
                                                             ZEBRulePtr preexistingRule, QWidget *parent)
    : QDialog(parent), m_initialRuleType(baseType), m_savingBlock(std::move(returnBlock)),
      m_preexistingRule(std::move(preexistingRule))
{
    // Widgets come first, then the connections, and windowDidLoad() last, since it fills and reads
    // nearly all of them.
    setObjectName(QStringLiteral("ruleEditor"));
    setWindowModality(Qt::WindowModal);
    m_shortcutsAvailable = ZEBShortcutsAppInterface::isServiceAvailable();

    m_leadingTextField = new QLabel(this);
    m_rulePopup = new QComboBox(this);
    m_attributeBox = new QComboBox(this);
    // Has to precede the completer() and lineEdit() calls, which return null while a combo box is
    // not editable.
    m_attributeBox->setEditable(true);
    // Without this, pressing Return in the field would add the typed text to the list even if
    // saveRule() refuses it.
    m_attributeBox->setInsertPolicy(QComboBox::NoInsert);
    m_attributeBox->setMaxVisibleItems(100);
    m_attributeBox->completer()->setCompletionMode(QCompleter::InlineCompletion);
    m_attributeBox->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    auto *openWith = new QLabel(text("RulesEditorOpenWithText"), this);
    m_appButton = new QPushButton(this);
    m_appButton->setIconSize(QSize(18, 18));
    m_deleteLinkButton = new QCheckBox(text("RulesEditorDeleteLinkCheckbox"), this);
    m_helpButton = new QToolButton(this);
    m_helpButton->setText(QStringLiteral("?"));
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(text("Cancel"), QDialogButtonBox::RejectRole);
    // ActionRole keeps this button from emitting accepted(), so a click only runs saveRule(),
    // which can refuse and leave the window open.
    m_saveButton = buttons->addButton(text("RulesEditorSaveButton"), QDialogButtonBox::ActionRole);
    m_saveButton->setDefault(true);

    auto *grid = new QGridLayout;
    grid->addWidget(m_leadingTextField, 0, 0, 1, 2);
    grid->addWidget(m_rulePopup, 1, 0);
    grid->addWidget(m_attributeBox, 1, 1);
    grid->addWidget(openWith, 2, 0);
    grid->addWidget(m_appButton, 2, 1);
    grid->addWidget(m_deleteLinkButton, 3, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_helpButton);
    bottom->addWidget(buttons, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(bottom);
    setMinimumWidth(480);

    // activated fires only when the user picks an entry. Code that sets the index itself must
    // therefore call changeRule() afterwards, as windowDidLoad() and setupUIBasedOnInitialRule()
    // do.
    connect(m_rulePopup, QOverload<int>::of(&QComboBox::activated), this, [this] { changeRule(); });
    connect(m_appButton, &QPushButton::clicked, this, [this] { changeApp(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { saveRule(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { cancel(); });
    connect(m_helpButton, &QToolButton::clicked, this, [this] { showHelp(); });
    windowDidLoad();
}

// Selects the whole value so that the next key typed replaces it; also used after a refused or
// duplicate value.
void ZEBRuleEditorWindowController::focusValue()
{
    m_attributeBox->setFocus();
    m_attributeBox->lineEdit()->selectAll();
}

void ZEBRuleEditorWindowController::windowDidLoad()
{
    QPointer<ZEBRuleEditorWindowController> self(this);
    // The window is not on screen yet while the constructor runs, so focus is requested through
    // the dispatcher. The guard covers an editor deleted before the call arrives.
    ZEBDispatch::main(this, [self] {
        if (self)
            self->focusValue();
    });
    if (m_preexistingRule) {
        // The stored rule overrides the base type passed in. Type numbers up to 99 are link rules
        // and higher ones are file rules: 99 opens the link editor, 100 the one for finished
        // downloads.
        m_initialRuleType = quint64(m_preexistingRule->type()) > 99 ? ZEBRuleBaseTypeFinishedDownloads : ZEBRuleBaseTypeLinks;
        m_saveButton->setText(text("RulesEditorEditRuleDoEditButton"));
    }
    // Fills the popup, so it must run after the base type is settled and before findData() looks
    // for the rule's type below.
    setupUIBasedOnInitialRule();
    if (!m_preexistingRule) {
        m_appButton->setText(m_shortcutsAvailable ? text("RuleEditorSelectAction")
                                                  : text("RuleEditorSelectAppOrAutomatorWorkflowLegacyButtonTitle"));
        return;
    }
    const ZEBRulePtr rule = m_preexistingRule;
    m_selectedAppURL = rule->appURL();
    if (m_shortcutsAvailable && !rule->shortcutName().isEmpty()) {
        const QString name = rule->shortcutName();
        // Blocked until the icon arrives; otherwise the user could choose another action and the
        // late answer would overwrite its title and icon on the button.
        m_appButton->setEnabled(false);
        showAction(ZEBShownText::name(name), ZEBRuleIcons::placeholderIcon());
        ZEBShortcutsAppInterface::loadIconOfShortcutWithName(name, [self, name](const QImage &icon) {
            if (!self)
                return;
            self->m_appButton->setEnabled(true);
            // The icon doubles as proof that the Shortcut still exists. With one, saveRule() may
            // keep the Shortcut without a new choice; with a null image, the button asks for
            // another action and saving is refused until one is chosen.
            if (!icon.isNull()) {
                self->m_keptShortcutExists = true;
                self->m_appButton->setIcon(QIcon(QPixmap::fromImage(icon)));
            } else {
                self->showAction(ZEBLocalizedText::format(QStringLiteral("RuleEditorReselectApp"), {name}),
                                 ZEBRuleIcons::cautionIcon());
            }
        });
    } else if (!m_selectedAppURL.isEmpty()) {
        showAction(ZEBCorvaneCommons::nameForAppAtURL(m_selectedAppURL),
                   ZEBRuleIcons::iconForTarget(m_selectedAppURL.toLocalFile()));
    } else if (!rule->appName().isEmpty()) {
        // Only the app's name is known here, not its location. m_selectedAppURL is empty, so the
        // user has to choose the action again before saving.
        showAction(ZEBLocalizedText::format(QStringLiteral("RuleEditorReselectApp"), {rule->appName()}),
                   ZEBRuleIcons::cautionIcon());
    } else {
        m_appButton->setText(text("RuleEditorSelectAction"));
    }
    const int index = m_rulePopup->findData(qulonglong(rule->type()));
    if (index >= 0)
        m_rulePopup->setCurrentIndex(index);
    m_deleteLinkButton->setChecked(rule->deletesLinkAfterRunning());
    // The order from here on matters: changeRule() loads the suggestions for the type just
    // selected but also empties the field, so the rule's own value goes in last.
    changeRule();
    m_attributeBox->setEditText(rule->ruleAttribute());
}

// Each entry carries its rule type as qulonglong. selectedTag() reads it back that way and
// windowDidLoad() searches with the same type, so new entries should be added likewise.
void ZEBRuleEditorWindowController::setupUIBasedOnInitialRule()
{
    m_rulePopup->clear();
    if (m_initialRuleType == ZEBRuleBaseTypeLinks) {
        m_leadingTextField->setText(text("RulesEditorLeadingTitleOpenURL"));
        m_rulePopup->addItem(text("RulesEditorRulePopupURLHost"), qulonglong(ZEBRuleTypeURLHost));
        m_rulePopup->addItem(text("RulesEditorRulePopupURLScheme"), qulonglong(ZEBRuleTypeURLScheme));
    } else {
        m_leadingTextField->setText(text("RulesEditorLeadingTitleOpenFile"));
        m_rulePopup->addItem(text("RulesEditorRulePopupFileFromHost"), qulonglong(ZEBRuleTypeFileFromHost));
        m_rulePopup->addItem(text("RulesEditorRulePopupFileExtension"), qulonglong(ZEBRuleTypeFileExtension));
        m_rulePopup->addItem(text("RulesEditorRulePopupFileUTI"), qulonglong(ZEBRuleTypeFileUTI));
    }
    m_rulePopup->setCurrentIndex(0);
    changeRule();
}

ZEBRuleType ZEBRuleEditorWindowController::selectedTag() const
{
    return ZEBRuleType(m_rulePopup->currentData().toULongLong());
}

// Discards whatever was typed, since a value for one type rarely fits another. Built-in
// suggestions come first, then the remembered ones, newest first.
void ZEBRuleEditorWindowController::changeRule()
{
    const ZEBRuleType tag = selectedTag();
    m_attributeBox->clear();
    m_attributeBox->setEditText(QString());
    m_attributeBox->lineEdit()->setPlaceholderText(placeholderForRuleType(tag));
    QStringList items = builtInSuggestionsForRuleType(tag);
    if (g_keyValueStore) {
        for (const QVariant &entry : g_keyValueStore->array(suggestionListKeyForRuleType(tag)))
            items << entry.toString();
    }
    m_attributeBox->addItems(items);
    // Adding items to an empty combo box selects the first one, which would put "*" into the
    // field; this undoes it so the placeholder shows.
    m_attributeBox->setCurrentIndex(-1);
    m_attributeBox->setEditText(QString());
}

// Reads the box itself, so the result is what the last changeRule() loaded for the selected type,
// including remembered values.
QStringList ZEBRuleEditorWindowController::suggestions() const
{
    QStringList items;
    for (int i = 0; i < m_attributeBox->count(); ++i)
        items << m_attributeBox->itemText(i);
    return items;
}

void ZEBRuleEditorWindowController::showAction(const QString &title, const QIcon &icon)
{
    m_appButton->setText(title);
    m_appButton->setIcon(icon);
}

void ZEBRuleEditorWindowController::changeApp()
{
    if (!m_shortcutsAvailable) {
        openAppOrAutomatorWorkflow();
        return;
    }
    // No modal loop: the editor may close while the menu shows.
    auto *menu = new QMenu(text("ZEB_Corvane_App_MenuTitle"), this);
    menu->setObjectName(QStringLiteral("chooseActionMenu"));
    menu->addAction(text("RulesMenuItemSelectAppOrAutomatorWorkflow"), this, [this] { openAppOrAutomatorWorkflow(); });
    menu->addAction(text("RulesMenuItemSelectShortcut"), this, [this] { openShortcuts(); });
    // The menu hides before the chosen action is triggered. deleteLater() waits for the event
    // loop, so the action still runs before the menu is destroyed.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(m_appButton->mapToGlobal(QPoint(0, m_appButton->height())));
}

// Finds the app to highlight in the chooser by turning the value into a content type and asking
// for its default app. A scheme rule with "FTP" looks up "x-scheme-handler/ftp"; an extension rule
// with "mov" goes through "file.mov" to its MIME type. Host rules, and values that give no type,
// return an empty string.
QString ZEBRuleEditorWindowController::preselectedApplication() const
{
    const QString value = m_attributeBox->currentText().trimmed();
    if (value.isEmpty())
        return QString();
    QString contentType;
    if (m_initialRuleType == ZEBRuleBaseTypeLinks) {
        if (selectedTag() == ZEBRuleTypeURLScheme && consistsOf(value, QStringLiteral("+-.")))
            contentType = QStringLiteral("x-scheme-handler/") + value.toLower();
    } else {
        QString extension;
        if (selectedTag() == ZEBRuleTypeFileExtension) {
            extension = value;
        } else if (selectedTag() == ZEBRuleTypeFileUTI) {
            const QString mime = ZEBTypeIdentifiers::mimeTypeForIdentifier(value.toLower());
            if (!mime.isEmpty())
                contentType = mime;
        }
        // Keeps dots and slashes out of the made-up file name, so "mov" is looked up while ".mov"
        // or "tar.gz" yields no preselection.
        if (!extension.isEmpty() && consistsOf(extension, QStringLiteral("+-_"))) {
            // Matches by name alone, so no such file needs to exist. An unknown extension yields
            // the default type, which is treated as no match.
            const QMimeType type =
                QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
            if (type.isValid() && !type.isDefault())
                contentType = type.name();
        }
    }
    if (contentType.isEmpty())
        return QString();
    const auto app = ZEBApplicationRegistry::defaultApplicationForType(contentType);
    return app ? app->desktopFile : QString();
}

void ZEBRuleEditorWindowController::openAppOrAutomatorWorkflow()
{
    QPointer<ZEBRuleEditorWindowController> self(this);
    ZEBApplicationChooser::choose(this, preselectedApplication(), [self](const QUrl &url) {
        if (self && !url.isEmpty())
            self->chooseTarget(url);
    });
}

// Accepts a .desktop file from anywhere, or an executable inside the Scripts folder. Other files
// bring up an alert and leave the earlier choice as it was; a URL that is not a local file is
// ignored.
void ZEBRuleEditorWindowController::chooseTarget(const QUrl &url)
{
    const QString path = url.toLocalFile();
    if (path.isEmpty())
        return;
    const bool isApplication = path.endsWith(QLatin1String(".desktop")) && QFileInfo(path).isFile();
    // A script runs with the user's rights on every matching link; only one
    // the user put into the Scripts folder may be chosen.
    const bool isScript = !isApplication && QFileInfo(path).isFile() && QFileInfo(path).isExecutable()
                          && ZEBRulesFile::isInsideFolder(path, ZEBRulesFile::scriptsFolderPath());
    if (!isApplication && !isScript) {
        auto *alert = new QMessageBox(QMessageBox::Warning, text("RulesEditorScriptBelongsInScriptFolder"),
                                      text("RulesEditorScriptBelongsInScriptFolder"), QMessageBox::NoButton, this);
        alert->setObjectName(QStringLiteral("scriptsFolderAlert"));
        alert->setInformativeText(text("RulesEditorScriptBelongsInScriptFolderExplanation"));
        QPushButton *reveal = alert->addButton(text("RulesEditorOpenApplicationScriptsFolderButton"), QMessageBox::AcceptRole);
        alert->addButton(text("Cancel"), QMessageBox::RejectRole);
        alert->setWindowModality(Qt::WindowModal);
        // open() returns at once, so the alert lives on the heap and deletes itself when closed.
        alert->setAttribute(Qt::WA_DeleteOnClose);
        connect(alert, &QMessageBox::finished, this, [alert, reveal] {
            if (alert->clickedButton() == reveal)
                ZEBFileManager::revealItem(ZEBRulesFile::scriptsFolderPath());
        });
        alert->open();
        return;
    }
    const QUrl canonical = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    showAction(ZEBCorvaneCommons::nameForAppAtURL(canonical), ZEBRuleIcons::iconForTarget(path));
    // Exactly one kind of action stays selected: the Shortcut is dropped here, and openShortcuts()
    // clears the URL in turn.
    m_selectedAppURL = canonical;
    m_selectedShortcut.reset();
}

void ZEBRuleEditorWindowController::openShortcuts()
{
    if (!m_shortcutsAvailable || m_picker)
        return;
    QPointer<ZEBRuleEditorWindowController> self(this);
    m_picker = ZEBRuleEditorAddShortcutsWindowController::addShortcutControllerWithCompletionHandler(
        [self](const ZEBShortcutObjectPtr &shortcut) {
            if (!self)
                return;
            // The callback is invoked by the picker, whose code may still be running, hence
            // deleteLater() rather than delete.
            if (self->m_picker) {
                self->m_picker->close();
                self->m_picker->deleteLater();
            }
            // Null means the picker was cancelled; the earlier action stays selected.
            if (!shortcut)
                return;
            self->m_selectedShortcut = shortcut;
            self->m_selectedAppURL.clear();
            // Icons load in batches after the names, so a quickly chosen Shortcut may not have one
            // yet and gets the placeholder.
            const QImage icon = shortcut->icon();
            self->showAction(ZEBShownText::name(shortcut->name()),
                             icon.isNull() ? ZEBRuleIcons::placeholderIcon() : QIcon(QPixmap::fromImage(icon)));
        },
        this);
    m_picker->open();
}

// The text follows the base type, not the popup's current entry; the link leads to the same page
// for both.
void ZEBRuleEditorWindowController::showHelp()
{
    const bool files = m_initialRuleType == ZEBRuleBaseTypeFinishedDownloads;
    ZEBHelpPopup::showHelp(files ? text("RuleEditorHelpDownloadedFileTitle") : text("RuleEditorHelpURLTitle"),
                           files ? text("RuleEditorHelpDownloadedFileMessage") : text("RuleEditorHelpURLMessage"),
                           m_helpButton, 3, true, true, text("RuleEditorHelpURLLinkTitle"),
                           [] {
                               QUrl tips = halvornWebsiteURL();
                               tips.setPath(QStringLiteral("/corvane/tips/actions"));
                               QDesktopServices::openUrl(tips);
                           },
                           nullptr);
}

void ZEBRuleEditorWindowController::flashAppButton()
{
    QPointer<QPushButton> button(m_appButton);
    button->setDown(true);
    for (int step = 1; step <= 3; ++step) {
        ZEBDispatch::after(kFlashStep * step, button, [button, step] {
            if (button)
                button->setDown(step == 2);
        });
    }
}

void ZEBRuleEditorWindowController::refuseValue()
{
    ZEBCorvaneCommons::playAlertSound();
    focusValue();
}

// Checks the value, the action, duplicates and the allowed characters, in that order. Each failure
// returns with the window open and the rule unchanged, which matters because an existing rule is
// edited in place. Only then is the value remembered and the rule handed over.
void ZEBRuleEditorWindowController::saveRule()
{
    const QString typed = m_attributeBox->currentText();
    // Values are compared and stored in lower case, so "Example.COM" becomes "example.com". Spaces
    // are not trimmed; they fail the character check further down.
    const QString a = typed.toLower();
    if (a.isEmpty()) {
        refuseValue();
        return;
    }
    // "*" has to stand alone: "*" passes, "*.com" is refused.
    if (a.contains(QLatin1Char('*')) && a.size() > 1) {
        refuseValue();
        return;
    }

    // True when an edited rule keeps its old Shortcut: nothing new was chosen and the icon request
    // in windowDidLoad() confirmed that it exists.
    const bool keepsShortcut = m_shortcutsAvailable && !m_selectedShortcut && m_selectedAppURL.isEmpty()
                               && m_preexistingRule && !m_preexistingRule->shortcutName().isEmpty()
                               && m_keptShortcutExists;
    const bool hasAction = !m_selectedAppURL.isEmpty() || (m_shortcutsAvailable && m_selectedShortcut) || keepsShortcut;
    if (!hasAction) {
        ZEBCorvaneCommons::playAlertSound();
        flashAppButton();
        return;
    }

    const ZEBRuleType tag = selectedTag();
    for (const ZEBRulePtr &stored : ZEBRule::rulesForBaseType(m_initialRuleType)) {
        // The rule being edited may match itself; otherwise saving it with the same value would be
        // reported as a duplicate. The same value under another type is no conflict.
        const bool sameRule = m_preexistingRule && stored->ruleID() == m_preexistingRule->ruleID();
        if (stored->type() == tag && stored->ruleAttribute() == a && !sameRule) {
            auto *alert = new QMessageBox(QMessageBox::Information, text("RulesEditorRuleExistsAlreadyTitle"),
                                          text("RulesEditorRuleExistsAlreadyTitle"), QMessageBox::NoButton, this);
            alert->setObjectName(QStringLiteral("duplicateAlert"));
            alert->setInformativeText(ZEBLocalizedText::format(QStringLiteral("RulesEditorRuleExistsAlreadyMsg"), {typed}));
            alert->addButton(text("OK"), QMessageBox::AcceptRole);
            alert->setWindowModality(Qt::WindowModal);
            alert->setAttribute(Qt::WA_DeleteOnClose);
            QPointer<ZEBRuleEditorWindowController> self(this);
            connect(alert, &QMessageBox::finished, this, [self] {
                if (self)
                    self->focusValue();
            });
            alert->open();
            return;
        }
    }

    // The whole value: "$" alone would also end before a final line break.
    static const QRegularExpression allowed(
        QRegularExpression::anchoredPattern(QStringLiteral("[abcdefghijklmnopqrstuvwxyz0987654321\\-_.*]+")));
    if (!allowed.match(a).hasMatch()) {
        refuseValue();
        return;
    }

    // A known value keeps its place in the list; a new one goes to the front.
    if (g_keyValueStore && !allBuiltInSuggestions().contains(a)) {
        const QString key = suggestionListKeyForRuleType(tag);
        QVariantList list = g_keyValueStore->array(key);
        const bool known = std::any_of(list.begin(), list.end(),
                                       [&](const QVariant &entry) { return entry.toString().toLower() == a; });
        if (!known) {
            list.prepend(a);
            // With 25 entries stored, the new one makes 26 and the last is removed. The loop also
            // shortens a stored list that was already over the limit.
            while (list.size() > kSuggestionLimit)
                list.removeLast();
            g_keyValueStore->setObject(key, list);
            g_keyValueStore->synchronize();
        }
    }

    // Points to the same object as m_preexistingRule, so the setters below change the caller's
    // rule directly.
    ZEBRulePtr rule = m_preexistingRule;
    if (!m_selectedAppURL.isEmpty()) {
        if (rule) {
            rule->setType(tag);
            rule->setRuleAttribute(a);
            // A rule keeps one kind of action, so switching to an app erases the Shortcut name,
            // and the next branch erases the app's details.
            rule->setShortcutName(QString());
            rule->setAppURL(m_selectedAppURL);
        } else {
            rule = ZEBRule::ruleWithType(tag, a, m_selectedAppURL);
        }
    } else if (m_selectedShortcut) {
        if (rule) {
            rule->setType(tag);
            rule->setRuleAttribute(a);
            rule->setAppURL(QUrl());
            rule->setAppName(QString());
            rule->setAppURLAbsoluteString(QString());
            rule->setShortcutName(m_selectedShortcut->name());
        } else {
            rule = ZEBRule::ruleWithType(tag, a, m_selectedShortcut.get());
        }
    } else {
        // Reached only when the old Shortcut is kept, which requires an existing rule, so the
        // pointer is not null here.
        rule->setType(tag);
        rule->setRuleAttribute(a);
    }
    // If no rule could be made, the block is not called and the editor stays open.
    if (!rule)
        return;
    rule->setDeletesLinkAfterRunning(m_deleteLinkButton->isChecked());
    m_savingBlock(rule);
}

// Null tells the caller that nothing was saved. An existing rule is still unchanged, as only
// saveRule() writes to it.
void ZEBRuleEditorWindowController::cancel()
{
    m_savingBlock(nullptr);
}

// Escape and the window's close button arrive here. QDialog::reject() is deliberately not called,
// so the dialog stays visible until the caller's block closes it.
void ZEBRuleEditorWindowController::reject()
{
    cancel();
}
