/*
 * Builds the update settings pane and runs the manual check behind its button. The layout is made
 * in the constructor, but the final width is settled at the first show. checkNow() takes the
 * button through a busy text to either the notice window or a short "no update" message, and both
 * ways end with the original title and an enabled button. The check box edits the same default
 * that the daily check reads.
 */
#include "libraries/updates/updatecheck/SettingsContentUpdatesViewController.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBLibrary.h"
#include "libraries/base/ZEBLibraryHostProtocols.h"
#include "libraries/base/interface/ZEBLayoutConstraint.h"
#include "libraries/updates/releasenotes/UpdateManager.h"
#include "libraries/updates/updatecheck/UpdateCheck.h"
#include "libraries/updates/updatecheck/UpdateCheckResources.h"
#include "libraries/updates/updatecheck/UpdateNoticeWindowController.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

SettingsContentUpdatesViewController *SettingsContentUpdatesViewController::newUpdateSettingsViewController()
{
    // The pane has no parent yet, so the caller must place it in a window or delete it.
    return new SettingsContentUpdatesViewController();
}

SettingsContentUpdatesViewController *ZEBLibraryUpdateCheck::updateSettingsViewController()
{
    return SettingsContentUpdatesViewController::newUpdateSettingsViewController();
}

SettingsContentUpdatesViewController::SettingsContentUpdatesViewController(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    m_checkForUpdatesCheckbox = new QCheckBox(UpdateCheckResources.text(QStringLiteral("settings_checkforupdates")), this);
    // Set before the signal is connected, so that building the pane does not write the setting
    // back.
    m_checkForUpdatesCheckbox->setChecked(AppDefaults().boolValue(defaults_AutoCheckForUpdates));
    connect(m_checkForUpdatesCheckbox, &QCheckBox::toggled, this,
            [](bool on) { AppDefaults().setBool(defaults_AutoCheckForUpdates, on); });
    m_explainField = new QLabel(this);
    m_explainField->setTextFormat(Qt::PlainText);
    m_explainField->setWordWrap(true);
    m_checkNowButton = new QPushButton(UpdateCheckResources.text(QStringLiteral("settings_checknow")), this);
    connect(m_checkNowButton, &QPushButton::clicked, this, &SettingsContentUpdatesViewController::checkNow);
    layout->addWidget(m_checkForUpdatesCheckbox);
    auto *explain = new QHBoxLayout;
    explain->addSpacing(22);
    explain->addWidget(m_explainField, 1);
    layout->addLayout(explain);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_checkNowButton);
    layout->addLayout(buttons);
    layout->addStretch(1);
    m_explainField->setText(UpdateCheckResources.textWith(QStringLiteral("UpdateSettings_24hoursnotice"),
                                                           {NSApplication::appName()}));
    setFixedWidth(m_width);
}

void SettingsContentUpdatesViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events repeat, but the width is looked up only once. It cannot move to the constructor:
    // the dynamic_cast in viewDidLoad() would not see a subclass that is still under construction.
    if (!m_loaded) {
        m_loaded = true;
        viewDidLoad();
    }
}

void SettingsContentUpdatesViewController::viewDidLoad()
{
    // The width comes from a host subclass that adopts the protocol, or from
    // the host application; otherwise the pane keeps its own.
    auto *width = dynamic_cast<UIHelper_ViewControllerWidth *>(this);
    if (!width)
        width = ZEBLibrary::hostAdopting<UIHelper_ViewControllerWidth>();
    if (width) {
        // Kept in the member too, so that widthConstraint() agrees with the real width; 600.4
        // becomes 600.
        m_width = qRound(width->desiredWidth());
        setFixedWidth(m_width);
    }
}

void SettingsContentUpdatesViewController::checkNow()
{
    // Disabled during the check, so a second click cannot start another one and save the busy text
    // as the title to restore.
    m_checkNowButton->setEnabled(false);
    const QString title = m_checkNowButton->text();
    m_checkNowButton->setText(UpdateCheckResources.text(QStringLiteral("settings_updatechecking")));
    // The pane can be gone before the answer arrives; the pointer is then null and the callback
    // touches nothing.
    QPointer<SettingsContentUpdatesViewController> weak(this);
    UpdateManager::checkForUpdates(NSApplication::appVersionMain(),
                                   [weak, title](std::optional<AvailableVersions> versions, std::optional<quint64> size) {
        if (!weak)
            return;
        QPushButton *button = weak->m_checkNowButton;
        // A list without a file size takes the branch below, because the notice needs both.
        if (versions && !versions->isEmpty() && size) {
            button->setEnabled(true);
            button->setText(title);
            // A manual check shows what it found, ignored version or not.
            UpdateNoticeWindowController::show(*versions, *size);
            return;
        }
        button->setText(UpdateCheckResources.text(QStringLiteral("settings_noupdateavailable")));
        if (QWidget *parent = button->parentWidget()) {
            // The new text changes the room the button needs, so the layout is settled before the
            // shake starts to move it.
            if (parent->layout())
                parent->layout()->activate();
        }
        NSView::animateShake(button, 0.125, 3);
        ZEBDispatch::after(restoreDelaySeconds, weak, [weak, title] {
            // Tested again because the pane may also be closed during the delay.
            if (!weak)
                return;
            weak->m_checkNowButton->setEnabled(true);
            weak->m_checkNowButton->setText(title);
        });
    });
}
