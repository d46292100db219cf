#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

// The Updates page of the preferences window: explains the daily check and
// offers Check Now, which opens the update notice or says on the button
// itself, with a shake, that there is no update.
class SettingsContentUpdatesViewController : public QWidget
{
    Q_OBJECT
public:
    // A new pane each call; the preferences window keeps the one it got.
    static SettingsContentUpdatesViewController *newUpdateSettingsViewController();

    QCheckBox *checkForUpdatesCheckbox() const { return m_checkForUpdatesCheckbox; }
    QPushButton *checkNowButton() const { return m_checkNowButton; }
    QLabel *explainField() const { return m_explainField; }
    // The pane's width; the host's desired width once the pane is shown.
    int widthConstraint() const { return m_width; }

    void checkNow();

    // How long "no update" stays on the button.
    static constexpr double restoreDelaySeconds = 1.5;

protected:
    explicit SettingsContentUpdatesViewController(QWidget *parent = nullptr);
    void showEvent(QShowEvent *event) override;

private:
    void viewDidLoad();

    QCheckBox *m_checkForUpdatesCheckbox;
    QPushButton *m_checkNowButton;
    QLabel *m_explainField;
    int m_width = 520;
    bool m_loaded = false;
};

// The same factory under the library's second name.
namespace ZEBLibraryUpdateCheck {
SettingsContentUpdatesViewController *updateSettingsViewController();
}
