#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>

class QListWidget;
class QPushButton;

// Picks the program a rule hands its link or file to: one of the desktop's
// applications (Corvane itself left out), or, through "Scripts…", a script
// chosen in a file dialog that opens in the Scripts folder. Window-modal;
// the completion gets the chosen .desktop file or script, or nothing.
class ZEBApplicationChooser : public QDialog
{
    Q_OBJECT
public:
    // preselectedApplication: a .desktop path to select, may be empty.
    ZEBApplicationChooser(QWidget *parent, const QString &preselectedApplication,
                          std::function<void(const QUrl &)> completion);

    // Opens it window-modal over parent.
    static ZEBApplicationChooser *choose(QWidget *parent, const QString &preselectedApplication,
                                         std::function<void(const QUrl &)> completion);

    QListWidget *applicationList() const { return m_list; }
    QPushButton *scriptsButton() const { return m_scriptsButton; }
    QPushButton *chooseButton() const { return m_chooseButton; }
    // The desktop file of the selected row; empty without one.
    QString selectedApplication() const;
    // Ends the chooser with this choice (the scripts dialog's answer).
    void finishWith(const QUrl &choice);

private:
    void showScriptsDialog();

    QListWidget *m_list = nullptr;
    QPushButton *m_scriptsButton = nullptr;
    QPushButton *m_chooseButton = nullptr;
    std::function<void(const QUrl &)> m_completion;
};
