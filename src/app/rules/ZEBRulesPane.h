#pragma once

#include "model/rules/ZEBRule.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <vector>

class QButtonGroup;
class QLabel;
class QListWidget;
class QMenu;
class QStackedWidget;
class QToolButton;
#include "app/rules/ZEBImportRuleConfirmationWindowController.h"
#include "app/rules/ZEBRuleEditorWindowController.h"
class ZEBRuleTableCellView;

// The user's rules in two lists (links, finished downloads): add, edit,
// switch, remove, export, and the import of an opened rules file. The
// preferences window hosts it; an opened file reaches it through the
// installed presenter.
class ZEBRulesPane : public QWidget
{
    Q_OBJECT
public:
    // More rules than anyone keeps: a file with more is refused whole.
    static constexpr qsizetype maxImportedRules = 500;

    explicit ZEBRulesPane(QWidget *parent = nullptr);
    ~ZEBRulesPane() override;

    // Shows the pane (the preferences at their Rules pane) and returns it.
    // Without one installed, a window of its own hosts a pane.
    static void setPresenter(std::function<ZEBRulesPane *()> presenter);
    static ZEBRulesPane *present();
    static void presentAndImport(const QUrl &file, std::function<void(bool storedSomething)> done = {});

    // Reads the file and, after the user confirmed its rules, stores them;
    // done learns whether the file's rules are stored now (by this import, or
    // all of them before it).
    void importRulesFromFile(const QUrl &file, std::function<void(bool stored)> done = {});
    // Writes the rules file to the path (".zebcvac" appended when missing);
    // false (with a beep) when the write failed.
    bool exportRulesToPath(const QString &path);
    void exportRules();

    int selectedSegment() const;
    void selectSegment(int segment);
    void addRuleOfBaseType(ZEBRuleBaseType baseType);
    void editRule(const ZEBRulePtr &rule);
    void removeRuleRowAtIndex(int index);
    void setupRulesViewForEmptyOrTVForSection(int segment);

    QListWidget *rulesTV() const { return m_rulesTV; }
    ZEBRuleTableCellView *cellAtRow(int row) const;
    QLabel *addRulesEmptyTextField() const { return m_addRulesEmptyTextField; }
    bool showsEmptyBox() const;
    QToolButton *addButton() const { return m_addButton; }
    QToolButton *removeButton() const { return m_removeButton; }
    QMenu *rulesMenu() const { return m_rulesMenu; }
    ZEBRuleEditorWindowController *ruleEditor() const { return m_ruleEditor; }
    ZEBImportRuleConfirmationWindowController *importSheet() const { return m_importSheet; }

    // Where the sounds of a finished import go (tests).
    static void setImportSoundHandlerForTesting(std::function<void()> handler);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reloadRows();
    void storeImported(std::vector<ZEBRulePtr> fileRules, std::vector<ZEBRulePtr> linkRules);
    void finishImport(bool storedSomething, bool playSound, std::function<void(bool)> done);

    QButtonGroup *m_rulesURLDownloadSegCtr = nullptr;
    QStackedWidget *m_stack = nullptr;
    QListWidget *m_rulesTV = nullptr;
    QLabel *m_addRulesEmptyTextField = nullptr;
    QToolButton *m_addButton = nullptr;
    QToolButton *m_removeButton = nullptr;
    QMenu *m_rulesMenu = nullptr;
    std::vector<ZEBRulePtr> m_rules;
    QPointer<ZEBRuleEditorWindowController> m_ruleEditor;
    QPointer<ZEBImportRuleConfirmationWindowController> m_importSheet;
};
