#pragma once

#include "model/rules/ZEBRule.h"
#include "platform/shortcuts/ZEBShortcutObject.h"

#include <QDialog>
#include <QPointer>
#include <QUrl>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class ZEBCloudKeyValueStore;
#include "app/rules/ZEBRuleEditorAddShortcutsWindowController.h"

// The sheet in which the user makes a rule or changes one: condition type,
// value (with suggestions shared through the key-value store), action and
// whether the link goes after the rule ran. Save hands the rule back through
// the callback; the editor never writes the stored lists.
class ZEBRuleEditorWindowController : public QDialog
{
    Q_OBJECT
public:
    using ReturnBlock = std::function<void(const ZEBRulePtr &rule)>;

    // Stops the program when returnBlock is empty. The caller opens it
    // window-modal and closes it from the callback.
    static ZEBRuleEditorWindowController *ruleEditorWithRuleType(ZEBRuleBaseType baseType, ReturnBlock returnBlock,
                                                                 const ZEBRulePtr &preexistingRule,
                                                                 QWidget *parent = nullptr);

    // The store of the suggestion lists; without one nothing is suggested or kept.
    static void setKeyValueStore(ZEBCloudKeyValueStore *store);
    static QString suggestionListKeyForRuleType(ZEBRuleType type);
    static QStringList builtInSuggestionsForRuleType(ZEBRuleType type);

    void changeRule();
    void changeApp();
    void openAppOrAutomatorWorkflow();
    void openShortcuts();
    void showHelp();
    void saveRule();
    void cancel();
    // Escape and the window's close button cancel.
    void reject() override;
    // Takes a chosen application or script as the action (scripts only from
    // the Scripts folder; others are refused with an alert).
    void chooseTarget(const QUrl &url);
    // The application the chooser starts at for the typed condition.
    QString preselectedApplication() const;

    ZEBRuleBaseType initialRuleType() const { return m_initialRuleType; }
    QUrl selectedAppURL() const { return m_selectedAppURL; }
    ZEBShortcutObjectPtr selectedShortcut() const { return m_selectedShortcut; }
    QLabel *leadingTextField() const { return m_leadingTextField; }
    QComboBox *rulePopup() const { return m_rulePopup; }
    QComboBox *attributeBox() const { return m_attributeBox; }
    QPushButton *appButton() const { return m_appButton; }
    QPushButton *saveButton() const { return m_saveButton; }
    QCheckBox *deleteLinkButton() const { return m_deleteLinkButton; }
    QToolButton *helpButton() const { return m_helpButton; }
    ZEBRuleEditorAddShortcutsWindowController *shortcutPicker() const { return m_picker; }
    // The texts of the value's suggestion list, in order.
    QStringList suggestions() const;

private:
    ZEBRuleEditorWindowController(ZEBRuleBaseType baseType, ReturnBlock returnBlock, ZEBRulePtr preexistingRule,
                                  QWidget *parent);
    void windowDidLoad();
    void setupUIBasedOnInitialRule();
    void showAction(const QString &title, const QIcon &icon);
    ZEBRuleType selectedTag() const;
    void flashAppButton();
    void focusValue();
    // Refuses the typed value as every refusal of Save is: a beep, and the
    // value focused in a sheet that keeps everything it showed.
    void refuseValue();

    ZEBRuleBaseType m_initialRuleType = ZEBRuleBaseTypeLinks;
    ReturnBlock m_savingBlock;
    QUrl m_selectedAppURL;
    ZEBShortcutObjectPtr m_selectedShortcut;
    ZEBRulePtr m_preexistingRule;
    bool m_shortcutsAvailable = false;
    // The edited rule's Shortcut was found (its icon came back).
    bool m_keptShortcutExists = false;
    QLabel *m_leadingTextField = nullptr;
    QComboBox *m_rulePopup = nullptr;
    QComboBox *m_attributeBox = nullptr;
    QPushButton *m_appButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QCheckBox *m_deleteLinkButton = nullptr;
    QToolButton *m_helpButton = nullptr;
    QPointer<ZEBRuleEditorAddShortcutsWindowController> m_picker;
};
