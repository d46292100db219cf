/*
 * Puts a rule into the words of one sentence, either in the labels of a row or as a plain string.
 * Setting up a row picks the action's text and picture; for a Shortcut the picture comes through a
 * callback, which is ignored once the row shows another name. The switch changes both the rule
 * object held here and the stored list, while the edit button only hands the rule to the handler.
 * The static text functions serve both forms of the sentence, so the two word a condition alike.
 */
#include "app/rules/ZEBRuleTableCellView.h"

#include "app/rules/ZEBRuleIcons.h"
#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalizedText.h"
#include "model/rules/ZEBRuleLists.h"
#include "platform/shortcuts/ZEBShortcutsAppInterface.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kIconSize = 20;

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

} // namespace

ZEBRuleTableCellView::ZEBRuleTableCellView(QWidget *parent) : QWidget(parent)
{
    m_activeButton = new QCheckBox(this);
    m_activeButton->setToolTip(text("RuleCellActiveButton"));
    m_leadingTextField = new QLabel(this);
    m_firstAttributeTextField = new QLabel(this);
    QFont bold = m_firstAttributeTextField->font();
    bold.setBold(true);
    m_firstAttributeTextField->setFont(bold);
    m_middleTextField = new QLabel(this);
    m_secondAttributeIconView = new QLabel(this);
    // The fixed size keeps the text beside the icon in place when the picture is empty or
    // replaced.
    m_secondAttributeIconView->setFixedSize(kIconSize, kIconSize);
    m_secondAttributeTextField = new QLabel(this);
    m_secondAttributeTextField->setFont(bold);
    m_deleteLinkField = new QLabel(this);
    m_editButton = new QToolButton(this);
    m_editButton->setText(text("RuleCellEditButton"));
    m_editButton->setAutoRaise(true);

    auto *sentence = new QHBoxLayout;
    sentence->setSpacing(4);
    sentence->addWidget(m_leadingTextField);
    sentence->addWidget(m_firstAttributeTextField);
    sentence->addWidget(m_middleTextField);
    sentence->addWidget(m_secondAttributeIconView);
    sentence->addWidget(m_secondAttributeTextField);
    sentence->addStretch(1);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(0);
    lines->addLayout(sentence);
    lines->addWidget(m_deleteLinkField);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 6, 4);
    row->addWidget(m_activeButton);
    row->addLayout(lines, 1);
    row->addWidget(m_editButton);

    // clicked is not sent for setChecked, so filling a row from a rule does not write that rule
    // back to the stored list.
    connect(m_activeButton, &QCheckBox::clicked, this, [this] { toggleActive(); });
    connect(m_editButton, &QToolButton::clicked, this, [this] { editRule(); });
    prepareForReuse();
}

// Forgets the rule, so that setupWithRule takes even the same pointer again, and drops the edit
// handler, which has to be set anew afterwards.
void ZEBRuleTableCellView::prepareForReuse()
{
    m_representedRule.reset();
    m_editHandler = nullptr;
    setIcon(QIcon(), QString());
    m_deleteLinkField->setText(text("RuleCellDeleteLinkAddition"));
}

void ZEBRuleTableCellView::setIcon(const QIcon &icon, const QString &kind)
{
    m_iconKind = kind;
    m_secondAttributeIconView->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(kIconSize, kIconSize));
}

void ZEBRuleTableCellView::setupWithRule(const ZEBRulePtr &rule)
{
    // Pointers are compared, not contents: a rule object changed in place is not shown anew until
    // prepareForReuse has run.
    if (!rule || rule == m_representedRule)
        return;
    m_representedRule = rule;
    m_activeButton->setChecked(rule->active());

    // The order decides what is shown: a Shortcut name wins over an application URL, and a rule
    // with neither shows its stored application name under the caution sign.
    if (!rule->shortcutName().isEmpty()) {
        if (ZEBShortcutsAppInterface::isServiceAvailable()) {
            const QString name = rule->shortcutName();
            m_secondAttributeTextField->setText(ZEBShownText::name(name));
            // Set before the icon is asked for, so an answer that comes at once replaces the
            // placeholder and not the other way round.
            setIcon(ZEBRuleIcons::placeholderIcon(), QStringLiteral("placeholder"));
            QPointer<ZEBRuleTableCellView> self(this);
            ZEBShortcutsAppInterface::loadIconOfShortcutWithName(name, [self, name](const QImage &icon) {
                // The row may show another rule by now.
                if (!self || !self->m_representedRule || self->m_representedRule->shortcutName() != name)
                    return;
                // A null image is taken to mean that the Shortcut does not exist, so the name
                // gives way to a message.
                if (!icon.isNull()) {
                    self->setIcon(QIcon(QPixmap::fromImage(icon)), QStringLiteral("shortcut"));
                } else {
                    self->m_secondAttributeTextField->setText(text("RuleShortcutNotFound"));
                    self->setIcon(ZEBRuleIcons::cautionIcon(), QStringLiteral("caution"));
                }
            });
        } else {
            m_secondAttributeTextField->setText(text("RuleRequiresMacOS12ShortcutsApp"));
            setIcon(ZEBRuleIcons::cautionIcon(), QStringLiteral("caution"));
        }
    } else if (const QUrl target = rule->appURL(); !target.isEmpty()) {
        m_secondAttributeTextField->setText(ZEBCorvaneCommons::nameForAppAtURL(target));
        setIcon(ZEBRuleIcons::iconForTarget(target.toLocalFile()), QStringLiteral("app"));
    } else {
        m_secondAttributeTextField->setText(rule->appName());
        setIcon(ZEBRuleIcons::cautionIcon(), QStringLiteral("caution"));
    }

    m_firstAttributeTextField->setText(attributeText(*rule));
    m_leadingTextField->setText(leadingText(rule->type()));
    m_middleTextField->setText(middleText(rule->type()));
    if (rule->deletesLinkAfterRunning()) {
        m_deleteLinkField->setText(text("RuleCellDeleteLinkAddition"));
        m_deleteLinkField->show();
    } else {
        // The label is hidden as well as emptied, so that it takes no line in the layout and
        // sentence() leaves it out.
        m_deleteLinkField->clear();
        m_deleteLinkField->hide();
    }
}

void ZEBRuleTableCellView::editRule()
{
    // A missing handler stops the program, so a row must get one after prepareForReuse and before
    // it can be clicked.
    if (!m_editHandler)
        qFatal("editHandler must be set");
    m_editHandler(m_representedRule);
}

void ZEBRuleTableCellView::toggleActive()
{
    if (!m_representedRule)
        return;
    // The object is changed along with the store, so the shown rule and the stored one agree
    // without a reload. The store is told the list and the rule's ID, not a row number.
    m_representedRule->setActive(m_activeButton->isChecked());
    ZEBRuleLists::setRuleActive(ZEBRuleLists::baseTypeForRuleType(m_representedRule->type()),
                                m_representedRule->ruleID(), m_activeButton->isChecked());
}

QString ZEBRuleTableCellView::leadingText(ZEBRuleType type)
{
    switch (type) {
    case ZEBRuleTypeURLHost:
        return text("RulesEditorCellIfURLHost");
    case ZEBRuleTypeURLScheme:
        return text("RulesEditorCellIfURLScheme");
    case ZEBRuleTypeFileFromHost:
        return text("RulesEditorCellIfDLFromHost");
    case ZEBRuleTypeFileExtension:
        return text("RulesEditorCellIfFileExtension");
    case ZEBRuleTypeFileUTI:
        return text("RulesEditorCellIfUTI");
    }
    return {};
}

QString ZEBRuleTableCellView::middleText(ZEBRuleType type)
{
    // The choice rests on the numeric values of the types: up to 2 gets the link wording, anything
    // above it the file wording. A new type has to be numbered to match.
    return quint64(type) <= 2 ? text("RulesEditorCellSecondConstantTextURL") : text("RulesEditorCellSecondConstantTextFile");
}

QString ZEBRuleTableCellView::attributeText(const ZEBRule &rule)
{
    return rule.ruleAttribute() == QLatin1String("*") ? text("RuleEditorCellAnyAttribute") : rule.ruleAttribute();
}

QString ZEBRuleTableCellView::plainSentence(ZEBRule &rule, const std::function<QString(const QString &)> &part)
{
    // The target is chosen in the same order as in setupWithRule. Only the condition and the
    // target pass through part, so shortening them never cuts the connecting words.
    QString target = rule.shortcutName();
    if (target.isEmpty()) {
        const QUrl app = rule.appURL();
        target = app.isEmpty() ? rule.appName() : ZEBCorvaneCommons::nameForAppAtURL(app);
    }
    // Names the Shortcuts service, an imported rule or an application entry
    // gave read as any name from outside does.
    QStringList parts{leadingText(rule.type()), part(ZEBShownText::name(attributeText(rule))), middleText(rule.type()),
                      part(ZEBShownText::name(target))};
    if (rule.deletesLinkAfterRunning())
        parts << text("RuleCellDeleteLinkAddition");
    return parts.join(QLatin1Char(' '));
}

QString ZEBRuleTableCellView::sentence() const
{
    QStringList parts{m_leadingTextField->text(), m_firstAttributeTextField->text(), m_middleTextField->text(),
                      m_secondAttributeTextField->text()};
    // isHidden is asked rather than isVisible, which would also be false for a shown label whose
    // window is not on screen yet.
    if (!m_deleteLinkField->isHidden() && !m_deleteLinkField->text().isEmpty())
        parts << m_deleteLinkField->text();
    return parts.join(QLatin1Char(' '));
}
