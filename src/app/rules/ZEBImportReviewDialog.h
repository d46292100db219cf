#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QListWidget;
class QPushButton;

// What an opened rules file would add, shown before anything is stored.
// Everything in it comes from the file, so it is shown as plain text, one
// line per rule and cut to a readable length, in a list that scrolls while
// the buttons stay in view. Cancel is the default: Enter adds nothing.
class ZEBImportReviewDialog : public QDialog
{
    Q_OBJECT
public:
    // The longest text shown for a name or a rule.
    static constexpr int maxShownCharacters = 240;

    ZEBImportReviewDialog(const QString &fileName, const QStringList &ruleLines, QWidget *parent = nullptr);

    // A text from outside as one plain line: control characters and line
    // breaks become spaces, runs of them one, and it ends in "…" past max.
    static QString shownLine(const QString &text, int max = maxShownCharacters);

    bool addChosen() const { return m_addChosen; }
    QLabel *titleLabel() const { return m_title; }
    QListWidget *rulesList() const { return m_rules; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QLabel *m_title = nullptr;
    QListWidget *m_rules = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_addChosen = false;
};
