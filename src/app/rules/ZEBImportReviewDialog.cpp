/*
 * Builds a question from a file name and a list of rule texts, passing both through shownLine
 * before a widget gets them. It changes no rules itself: the answer is the dialog's result
 * together with m_addChosen, which is set only by the Add button.
 */
#include "app/rules/ZEBImportReviewDialog.h"

#include "model/ZEBLocalizedText.h"

#include <QDialogButtonBox>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

} // namespace

// Blanks are not copied but remembered, and one space is written when the next visible character
// comes. So "a", a line break, a tab and "b" give "a b", and blanks at either end vanish.
QString ZEBImportReviewDialog::shownLine(const QString &text, int max)
{
    QString line;
    line.reserve(std::min<qsizetype>(text.size(), max + 1));
    bool space = false;
    for (const QChar c : text) {
        // Format characters are invisible, and some reverse the direction of the text around them,
        // so they count as blanks too.
        const bool blank = c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
                           || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
        if (blank) {
            space = !line.isEmpty();
            continue;
        }
        if (space) {
            line.append(QLatin1Char(' '));
            space = false;
        }
        line.append(c);
        // Going past max proves that a cut is needed, so the rest of a very long text is not read.
        if (line.size() > max)
            break;
    }
    // The ellipsis counts towards max: with max 3, "abc" stays whole and "ab cd" becomes "ab…".
    if (line.size() > max)
        line = line.left(max - 1) + QChar(0x2026);
    return line;
}

ZEBImportReviewDialog::ZEBImportReviewDialog(const QString &fileName, const QStringList &ruleLines, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("importReview"));
    setWindowTitle(text("PreferencesRulesWindowTitle"));
    m_title = new QLabel(this);
    // Without this the label would guess the format and could render markup found in a file name.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setText(ZEBLocalizedText::format(QStringLiteral("PreferencesRulesImportConfirmTitle"), {shownLine(fileName, 80)}));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    auto *message = new QLabel(text("PreferencesRulesImportConfirmMsg"), this);
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);

    // Plain items of a list view: no markup is read, and a long list scrolls.
    m_rules = new QListWidget(this);
    m_rules->setObjectName(QStringLiteral("importReviewRules"));
    m_rules->setSelectionMode(QAbstractItemView::NoSelection);
    m_rules->setTextElideMode(Qt::ElideRight);
    m_rules->setUniformItemSizes(true);
    for (const QString &line : ruleLines)
        m_rules->addItem(shownLine(line));

    auto *buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton(text("Cancel"), QDialogButtonBox::RejectRole);
    m_add = buttons->addButton(text("PreferencesRulesImportConfirmButton"), QDialogButtonBox::AcceptRole);
    // Dialog buttons are auto-default unless told otherwise, and Add would then take Enter
    // whenever it has the focus. With this off, Enter goes to Cancel even then, and Add needs a
    // click or the space bar.
    m_add->setAutoDefault(false);
    m_add->setDefault(false);
    m_cancel->setDefault(true);
    connect(m_add, &QPushButton::clicked, this, [this] {
        // Set before accept, so slots that run on the dialog's signals already see the choice.
        m_addChosen = true;
        accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });

    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(48, 48));
    auto *head = new QHBoxLayout;
    head->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->addWidget(m_title);
    texts->addWidget(message);
    head->addLayout(texts, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(m_rules, 1);
    layout->addWidget(buttons);
    resize(560, 420);
}
