#pragma once

#include "model/rules/ZEBRule.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QToolButton;

// One rule of the Rules pane, read as a sentence: condition, value,
// connecting text, the action with its icon, and a note when the rule
// deletes the link. Its switch writes the rule straight into the stored list.
class ZEBRuleTableCellView : public QWidget
{
    Q_OBJECT
public:
    explicit ZEBRuleTableCellView(QWidget *parent = nullptr);

    void prepareForReuse();
    // Does nothing when the rule is the one shown already.
    void setupWithRule(const ZEBRulePtr &rule);
    void editRule();
    void toggleActive();

    ZEBRulePtr representedRule() const { return m_representedRule; }
    void setEditHandler(std::function<void(const ZEBRulePtr &)> handler) { m_editHandler = std::move(handler); }

    QLabel *leadingTextField() const { return m_leadingTextField; }
    QLabel *firstAttributeTextField() const { return m_firstAttributeTextField; }
    QLabel *middleTextField() const { return m_middleTextField; }
    QLabel *secondAttributeTextField() const { return m_secondAttributeTextField; }
    QLabel *deleteLinkField() const { return m_deleteLinkField; }
    QLabel *secondAttributeIconView() const { return m_secondAttributeIconView; }
    QCheckBox *activeButton() const { return m_activeButton; }
    QToolButton *editButton() const { return m_editButton; }
    // The key of the icon shown: "app", "caution" or "placeholder" or "shortcut".
    QString iconKind() const { return m_iconKind; }

    // The whole sentence as shown (for accessibility and checks).
    QString sentence() const;
    // The same sentence without a widget (and without asking the Shortcuts
    // service); `part` gets the rule's own texts, the condition and the
    // target, to shorten or clean them.
    static QString plainSentence(ZEBRule &rule, const std::function<QString(const QString &)> &part);
    static QString leadingText(ZEBRuleType type);
    static QString middleText(ZEBRuleType type);
    static QString attributeText(const ZEBRule &rule);

private:
    void setIcon(const QIcon &icon, const QString &kind);

    ZEBRulePtr m_representedRule;
    std::function<void(const ZEBRulePtr &)> m_editHandler;
    QLabel *m_leadingTextField = nullptr;
    QLabel *m_firstAttributeTextField = nullptr;
    QLabel *m_middleTextField = nullptr;
    QLabel *m_secondAttributeTextField = nullptr;
    QLabel *m_deleteLinkField = nullptr;
    QLabel *m_secondAttributeIconView = nullptr;
    QCheckBox *m_activeButton = nullptr;
    QToolButton *m_editButton = nullptr;
    QString m_iconKind;
};
