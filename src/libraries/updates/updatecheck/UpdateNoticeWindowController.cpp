/*
 * Presents newer versions in a single notice window that does not take the focus. The window class
 * handles lifetime, size and position; the content class fills in the texts, loads the notes and
 * answers the buttons. show() must hand over the list and the file size before the content
 * appears, since viewWillAppear() reads both. Asking later with Option alone held also stores the
 * first version as ignored, which is the value UpdateCheck compares with. Closing deletes the
 * window, and the next show() builds a new one.
 */
#include "libraries/updates/updatecheck/UpdateNoticeWindowController.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBBundle.h"
#include "libraries/base/ZEBNumberValues.h"
#include "libraries/updates/releasenotes/UpdateManager.h"
#include "libraries/updates/releasenotes/gui/WNResources.h"
#include "libraries/updates/updatecheck/UpdateCheck.h"
#include "libraries/updates/updatecheck/UpdateCheckResources.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/files/ZEBBundleSwap.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Holds the open notice, or null when there is none.
QPointer<UpdateNoticeWindowController> &sharedController()
{
    static QPointer<UpdateNoticeWindowController> controller;
    return controller;
}

bool isModifierKey(int key)
{
    return key == Qt::Key_Alt || key == Qt::Key_AltGr || key == Qt::Key_Shift || key == Qt::Key_Control
           || key == Qt::Key_Meta || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

} // namespace

// ---------------------------------------------------------------- content

UpdateNoticeContentViewController::UpdateNoticeContentViewController(QWidget *parent)
    : WhatsNewWindowBaseContentViewController(parent)
{
    m_headline = new QLabel(UpdateCheckResources.text(QStringLiteral("upnot_headline")), this);
    QFont font = m_headline->font();
    font.setPointSizeF(15);
    font.setBold(true);
    m_headline->setFont(font);
    m_subheadlineField = new QLabel(this);
    m_subheadlineField->setTextFormat(Qt::PlainText);
    m_subheadlineField->setWordWrap(true);
    // Positions 0 and 1 place the headline and then the subheadline above what the base class has
    // laid out.
    sceneLayout()->insertWidget(0, m_headline);
    sceneLayout()->insertWidget(1, m_subheadlineField);

    m_checkCheckbox = new QCheckBox(UpdateCheckResources.text(QStringLiteral("settings_checkforupdates")), this);
    // Set before connecting, so that opening the notice does not write the setting.
    m_checkCheckbox->setChecked(AppDefaults().boolValue(defaults_AutoCheckForUpdates));
    connect(m_checkCheckbox, &QCheckBox::toggled, this,
            [](bool on) { AppDefaults().setBool(defaults_AutoCheckForUpdates, on); });
    m_askLaterButton = new QPushButton(UpdateCheckResources.text(QStringLiteral("upnot_asklater")), this);
    m_downloadButton = new QPushButton(UpdateCheckResources.text(QStringLiteral("upnot_download")), this);
    m_downloadButton->setObjectName(QStringLiteral("downloadButton"));
    m_downloadButton->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_checkCheckbox);
    buttons->addStretch(1);
    buttons->addWidget(m_askLaterButton);
    buttons->addWidget(m_downloadButton);
    sceneLayout()->addLayout(buttons);
    connect(m_askLaterButton, &QPushButton::clicked, this, &UpdateNoticeContentViewController::askLater);
    connect(m_downloadButton, &QPushButton::clicked, this, &UpdateNoticeContentViewController::downloadUpdate);
}

void UpdateNoticeContentViewController::viewWillAppear()
{
    // first() and last() below need at least one version.
    if (m_availableVersions.isEmpty())
        return;
    // The list is taken as newest first. With 5.3, 5.2 and 5.1 the texts name 5.3, and 5.1 is the
    // lowest version offered for selection.
    const AvailableVersion newest = m_availableVersions.first();
    setLowestVersionToAllowForSelection(m_availableVersions.last().version);
    // Shown again with a longer list, the button comes back.
    const bool several = m_availableVersions.size() >= 2;
    versionButton()->setEnabled(several);
    versionButton()->setVisible(several);
    QString subheadline = UpdateCheckResources.textWith(
        QStringLiteral("upnot_subheadline"), {NSApplication::appName(), newest.version, NSApplication::appVersionMain()});
    // The Updater leaves a copy installed for every user alone, so the user
    // learns before downloading where the new version will go.
    if (!ZEBBundleSwap::canReplace(ZEBBundle::mainBundle().bundlePath()))
        subheadline += QStringLiteral("\n\n") + UpdateCheckResources.textWith(QStringLiteral("upnot_notreplaced"), {NSApplication::appName()});
    m_subheadlineField->setText(subheadline);
    // A size of 0 sets no tooltip. The limit keeps a value beyond the signed range from turning
    // negative in the cast.
    if (m_fileSize > 0) {
        m_downloadButton->setToolTip(UpdateCheckResources.textWith(
            QStringLiteral("upnot_filesize_tt"),
            {NumberValuesProtocol::localizedBytes(qint64(qMin<quint64>(m_fileSize, quint64(std::numeric_limits<qint64>::max()))),
                                                  ZEBByteCountFormatter::CountStyle::file)}));
    }
    // The spinner stands in for the table until the notes have arrived.
    loadingIndicator()->show();
    tableView()->hide();
    versionField()->setText(WNVersionTexts::versionLine(newest.version, newest.build));
    versionField()->setToolTip(WNVersionTexts::versionDateTooltip(newest.releaseDate));

    // The window is deleted when closed, so the notes may arrive after the pane is gone.
    QPointer<UpdateNoticeContentViewController> weak(this);
    UpdateManager::loadVersionInfo(newest.version, std::nullopt, false, [weak](std::optional<QList<UpdateInfo>> notes) {
        // Notes that cannot be loaded leave the spinner turning; both buttons work.
        if (!weak || !notes || notes->isEmpty())
            return;
        weak->loadingIndicator()->hide();
        // Filled while the table is still hidden, so it appears with its contents in place.
        weak->setup(notes->first());
        weak->tableView()->show();
    });
}

void UpdateNoticeContentViewController::flagsChanged()
{
    // Asks for the modifiers held now instead of taking them from the key event, so the label
    // follows the same test that askLater() makes on the click.
    m_askLaterButton->setText(UpdateCheckResources.text(UpdateCheckModifiers::isOptionOnly(UpdateCheckModifiers::current())
                                                             ? QStringLiteral("upnot_igthisv")
                                                             : QStringLiteral("upnot_asklater")));
}

bool UpdateNoticeContentViewController::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches the keys: the event still goes on to the base class, whose answer decides
    // whether it is consumed.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        if (isModifierKey(static_cast<QKeyEvent *>(event)->key()))
            flagsChanged();
    }
    return WhatsNewWindowBaseContentViewController::eventFilter(watched, event);
}

void UpdateNoticeContentViewController::askLater()
{
    // Stores just the first version: from a list of 5.3 and 5.2 it keeps "5.3", and a later 5.4 is
    // announced again. Without Option alone, the click simply closes the notice.
    if (UpdateCheckModifiers::isOptionOnly(UpdateCheckModifiers::current()) && !m_availableVersions.isEmpty()) {
        AppDefaults().setString(defaults_UpdaterLastIgnoredVersion, m_availableVersions.first().version);
        AppDefaults().synchronize();
    }
    if (QWidget *w = window())
        w->close();
}

void UpdateNoticeContentViewController::downloadUpdate()
{
    // Takes the first listed version, whichever notes are on display.
    if (!m_availableVersions.isEmpty())
        UpdateManager::performUpdate(m_availableVersions.first().version);
}

// ---------------------------------------------------------------- window

UpdateNoticeWindowController::UpdateNoticeWindowController()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    // The window has no parent to free it, so closing it does.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setProperty("collectionBehavior", collectionBehavior);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    m_content = new UpdateNoticeContentViewController(this);
    layout->addWidget(m_content);
    // Modifier changes reach the notice wherever the keyboard focus is in it.
    installEventFilter(m_content);
    resize(560, 410);
    windowDidLoad();
}

int UpdateNoticeWindowController::windowHeight(int visibleScreenHeight)
{
    // A visible height of 540 gives 360; 900 gives 600 and is capped at 410.
    return qMin(410, visibleScreenHeight * 2 / 3);
}

void UpdateNoticeWindowController::windowDidLoad()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Only the height is adapted; the width set in the constructor stays.
    resize(width(), windowHeight(screen->availableGeometry().height()));
}

UpdateNoticeWindowController *UpdateNoticeWindowController::shared()
{
    return sharedController();
}

void UpdateNoticeWindowController::show(const AvailableVersions &versions, quint64 fileSize)
{
    if (versions.isEmpty())
        return;
    // An open notice is used again, so there is never a second one beside it.
    if (!sharedController())
        sharedController() = new UpdateNoticeWindowController();
    UpdateNoticeWindowController *controller = sharedController();
    controller->m_content->setAvailableVersions(versions);
    controller->m_content->setFileSize(fileSize);
    if (QScreen *screen = controller->screen()) {
        const QRect area = screen->availableGeometry();
        // Centres the window: in an area of 1920 by 1080 starting at 0,0 the centre is 959,539, so
        // a window of 560 by 410 goes to 679,334.
        controller->move(area.center() - QPoint(controller->width() / 2, controller->height() / 2));
    }
    controller->setWindowTitle(NSApplication::appName());
    // Shown again while open: the texts follow the new list.
    if (controller->isVisible())
        controller->m_content->hide();
    // Qualified because the static show() of this class hides the inherited one. The content needs
    // its own call, since a widget hidden explicitly does not come back with its parent.
    controller->QWidget::show();
    controller->m_content->show();
    // To the front, without activating the app.
    controller->raise();
}

void UpdateNoticeWindowController::closeEvent(QCloseEvent *event)
{
    // Clears the shared pointer right away. Qt deletes a closed window only later, from the event
    // loop, and a show() in between would otherwise reuse one that is about to go.
    windowWillClose();
    QWidget::closeEvent(event);
}

void UpdateNoticeWindowController::windowWillClose()
{
    // Compared first, so that a window which is not the shared one leaves the pointer alone.
    if (sharedController() == this)
        sharedController() = nullptr;
}
