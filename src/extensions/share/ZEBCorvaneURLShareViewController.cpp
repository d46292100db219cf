/*
 * Shows a shared link with the computers it can go to, and stores it as requests through the cloud
 * controller. The constructor shows the form, or only a launch button when the controller has no
 * local device. A save goes from saveDownload through the link check to startAdd, and from there
 * to completeRequest or back to the form with an error. Saving and cancelling both finish in
 * endProcessLater. Three flags hold this together: m_observing pairs adding and removing the cloud
 * observer, m_completed lets a request complete once, and m_ended stops further input while the
 * process waits to exit.
 */
#include "extensions/share/ZEBCorvaneURLShareViewController.h"

#include "extensions/share/ZEBShareInput.h"
#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBRegisteredDevice.h"
#include "model/ZEBURLDownloadabilityChecking.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/distributed/ZEBDistributedNotificationCenter.h"
#include "platform/links/ZEBLinkSchemes.h"
#include "sync/ZEBCloudController.h"
#include "windows/addsheet/ZEBAddDownloadWindowController.h"
#include "windows/addsheet/ZEBMacPicker.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>
#include <set>
#include <vector>

namespace {

Q_LOGGING_CATEGORY(lcShare, "corvane.share")

QString text(const char *key)
{
    return ZEBLocalizedText::text(QString::fromLatin1(key));
}

// One key for both directions: storeSelection writes the chosen identifiers under it and
// _updateMacs reads them back for the next window.
const QString &selectionKey()
{
    return ZEBAddDownloadWindowController::overrideSelectedMacIDsKey;
}

// Codes after which the request stays in the shared lists for the app to upload.
bool storedDespite(const ZEBError &error)
{
    return error.isNull() || error.code() == 3 || error.code() == 4;
}

} // namespace

ZEBCorvaneURLShareViewController::Environment ZEBCorvaneURLShareViewController::defaultEnvironment()
{
    Environment environment;
    environment.exitProcess = [](int status) { QCoreApplication::exit(status); };
    environment.openApplication = [](const QString &bundle) {
        // Started detached, so the app keeps running when this process exits. The result tells
        // only whether the program could be started.
        return QProcess::startDetached(bundle + QStringLiteral("/Contents/MacOS/Corvane"), {});
    };
    // Symbolic links are resolved, so launchCorvane finds the enclosing bundle even when the tool
    // was started through a link from elsewhere.
    environment.ownPath = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return environment;
}

// The widgets are made without a parent; the layouts they are added to hand them to the window,
// which then owns them. The signals are connected before any link is filled in, so setting the
// field's text later updates the button and the message by itself.
ZEBCorvaneURLShareViewController::ZEBCorvaneURLShareViewController(ZEBCloudController *controller,
                                                                   const QStringList &inputItems,
                                                                   Environment environment, QWidget *parent)
    : QWidget(parent),
      m_controller(controller),
      m_environment(std::move(environment)),
      m_urlField(new QLineEdit),
      m_picker(new ZEBMacPicker),
      m_saveButton(new QPushButton),
      m_cancelButton(new QPushButton),
      m_refreshMacsButton(new QToolButton),
      m_refreshProgInd(new QProgressBar),
      m_refreshMacsLabel(new QLabel(text("ShareExtensionRefreshingMacs"))),
      m_emptyView(new QWidget),
      m_launchButton(new QPushButton(text("ShareExtensionOpenCorvane"))),
      m_errorLabel(new QLabel)
{
    setObjectName(QStringLiteral("ZEBCorvaneURLShareViewController"));
    setWindowTitle(text("ShareExtensionWindowTitle"));
    m_urlField->setObjectName(QStringLiteral("urlField"));
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_refreshMacsButton->setObjectName(QStringLiteral("refreshMacsButton"));
    m_refreshMacsButton->setText(text("ShareExtensionRefresh"));
    m_refreshMacsButton->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh")));
    // An empty range turns the bar into a busy indicator, as the length of a fetch is not known.
    m_refreshProgInd->setRange(0, 0);
    m_refreshProgInd->setTextVisible(false);
    m_refreshProgInd->setMaximumWidth(80);
    m_urlField->setPlaceholderText(QStringLiteral("https://"));
    // A longer link is refused as a whole rather than cut to fit: one
    // character more than a link may have keeps a longer text too long.
    m_urlField->setMaxLength(int(ZEBShareInput::maxLinkLength + 1));
    m_messageLabel = new QLabel;
    m_messageLabel->setObjectName(QStringLiteral("messageLabel"));
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setVisible(false);
    m_saveButton->setDefault(true);
    m_cancelButton->setText(text("Cancel"));
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    // The store's own words may be in it: shown as written, never as markup.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorLabel->setVisible(false);

    auto *content = new QWidget;
    auto *refreshRow = new QHBoxLayout;
    refreshRow->addWidget(m_refreshMacsButton);
    refreshRow->addWidget(m_refreshProgInd);
    refreshRow->addWidget(m_refreshMacsLabel);
    refreshRow->addStretch(1);
    refreshRow->addWidget(m_cancelButton);
    refreshRow->addWidget(m_saveButton);
    auto *layout = new QVBoxLayout(content);
    layout->addWidget(m_urlField);
    layout->addWidget(m_messageLabel);
    layout->addWidget(m_picker, 1);
    layout->addWidget(m_errorLabel);
    layout->addLayout(refreshRow);

    auto *emptyLabel = new QLabel(text("ShareExtensionNotSetUp"));
    emptyLabel->setWordWrap(true);
    emptyLabel->setAlignment(Qt::AlignCenter);
    auto *emptyLayout = new QVBoxLayout(m_emptyView);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(emptyLabel);
    emptyLayout->addWidget(m_launchButton, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);

    m_stack = new QStackedLayout(this);
    m_stack->addWidget(content);
    m_stack->addWidget(m_emptyView);
    resize(440, 340);

    connect(m_urlField, &QLineEdit::textChanged, this, [this] { _updateSaveButton(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { saveDownload(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(m_refreshMacsButton, &QToolButton::clicked, this, [this] { reloadMacs(); });
    connect(m_launchButton, &QPushButton::clicked, this, [this] { launchCorvane(); });
    connect(m_picker, &ZEBMacPicker::selectionChanged, this, [this] { _updateSaveButton(); });
    // The picker's beforeToggle stays unset: a toggle here does not re-read the shared defaults.

    ZEBCorvaneCommons::userDefaults().synchronize();
    // Locked until readInputItems has taken the shared link, so that its setText cannot overwrite
    // something typed in the meantime.
    m_urlField->setEnabled(false);
    // Returns before anything uses the controller, which may be null here. No observer is added,
    // so m_observing stays false and neither the destructor nor cancel tries to remove one.
    if (!_corvaneIsSetup()) {
        m_cancelButton->setEnabled(false);
        m_saveButton->setEnabled(false);
        m_stack->setCurrentWidget(m_emptyView);
        return;
    }
    m_stack->setCurrentWidget(content);
    m_saveButton->setEnabled(false);
    m_refreshMacsButton->setEnabled(false);
    m_refreshMacsButton->setVisible(false);
    showSpinner(true);
    // Added before the fetch is started, so that its answer cannot be missed; that answer is what
    // ends the spinner.
    m_controller->addCloudObserver(this);
    m_observing = true;
    forceUpdateMacs();
    // Fills the picker at once with the Macs already known, ticked by the stored selection. The
    // fetch's answer later refills it with keepShownTicks set, so that choices made while waiting
    // are not replaced by the stored ones.
    _updateMacs(false);
    _updateSaveButton();
    // The call above is wanted for the caption and the message; Save itself is locked again until
    // the items have been read or the fetch has answered.
    m_saveButton->setEnabled(false);
    readInputItems(inputItems);
}

ZEBCorvaneURLShareViewController::~ZEBCorvaneURLShareViewController()
{
    qCInfo(lcShare) << "*!!*" << this << "dealloc'ed";
    if (m_observing && m_controller)
        m_controller->removeCloudObserver(this);
}

// Also the null check for the controller: most other methods use m_controller directly and rely on
// this having been true.
bool ZEBCorvaneURLShareViewController::_corvaneIsSetup() const
{
    return m_controller && m_controller->localDevice() != nullptr;
}

void ZEBCorvaneURLShareViewController::forceUpdateMacs()
{
    // The Mac fetch tells every observer, with or without an error.
    m_controller->syncMacsWithCompletionHandler([](bool, const ZEBError &) {});
}

void ZEBCorvaneURLShareViewController::readInputItems(const QStringList &items)
{
    if (items.isEmpty())
        return;
    QPointer<ZEBCorvaneURLShareViewController> self(this);
    ZEBDispatch::main(this, [self, items] {
        if (!self)
            return;
        const ZEBShareInput::Choice choice = ZEBShareInput::chooseLink(items);
        // Shown so that it reads as the link it is; saved, it is the same link.
        self->m_inputLink = ZEBShownText::link(choice.link);
        // Both values are set before the field, because setText runs _updateSaveButton, which
        // shows the message only while the field's text equals m_inputLink.
        self->m_inputMessage = choice.message;
        if (!choice.link.isEmpty())
            self->m_urlField->setText(self->m_inputLink);
        // The window may have been cancelled before this block ran; its controls must then stay
        // locked.
        if (!self->m_ended)
            self->m_urlField->setEnabled(true);
        self->_updateSaveButton();
    });
}

void ZEBCorvaneURLShareViewController::_updateMacs(bool keepShownTicks)
{
    ZEBDefaults &group = ZEBCorvaneCommons::userDefaults();
    m_picker->setMacs(ZEBMacPicker::macsToOffer(m_controller->localDevice(), m_controller->registeredDevices()),
                      group.stringArray(selectionKey()), keepShownTicks);
}

// Derives the button and the message from the field and the picker. A refusal of the current text
// comes first; failing that, the message about the shared items shows while the link is unedited;
// otherwise the label is hidden. Does nothing after the end, so late signals cannot unlock Save.
void ZEBCorvaneURLShareViewController::_updateSaveButton()
{
    if (m_ended)
        return;
    const QString link = m_urlField->text();
    // Only the link decides whether Save is enabled. Having no Mac ticked is valid and merely
    // changes the caption to saving for later.
    m_saveButton->setEnabled(!ZEBCorvaneCommons::linkLineOfText(link).link.isEmpty());
    // A typed link the app does not take says why; otherwise what
    // there is to know about the shared items, until the link is edited.
    QString message = ZEBLinkSchemes::refusalMessageForText(link);
    if (message.isEmpty() && link == m_inputLink)
        message = m_inputMessage;
    m_messageLabel->setText(message);
    m_messageLabel->setVisible(!message.isEmpty());
    m_saveButton->setText(m_picker->anySelected() ? text("AddURLView-AddWithAssigning")
                                                  : text("UnassignedView-SaveForLater"));
}

void ZEBCorvaneURLShareViewController::showSpinner(bool shown)
{
    m_refreshProgInd->setVisible(shown);
}

void ZEBCorvaneURLShareViewController::setControlsEnabled(bool enabled)
{
    m_cancelButton->setEnabled(enabled);
    m_saveButton->setEnabled(enabled);
    m_refreshMacsButton->setEnabled(enabled);
    m_picker->setEnabled(enabled);
    m_urlField->setEnabled(enabled);
}

// Reached by a successful and a failed fetch alike, so the controls are released in both cases.
// Only a success refills the picker; after an error the earlier list stays usable. Save is enabled
// here without looking at the field, which is why saveDownload checks the link again.
void ZEBCorvaneURLShareViewController::cloudControllerUpdatedMacs(ZEBCloudController *,
                                                                  const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &,
                                                                  const ZEBError &error)
{
    if (m_ended)
        return;
    m_saveButton->setEnabled(true);
    const QDateTime stamp = ZEBDispatch::now();
    m_lastMacUpdate = stamp;
    // Each answer restarts the hold on the refresh button. With answers at 0 s and 6 s, the timer
    // firing at 10 s finds a newer stamp and does nothing, and the one at 16 s enables the button.
    ZEBDispatch::after(refreshHoldSeconds, this, [this, stamp] {
        if (m_lastMacUpdate == stamp && !m_ended)
            m_refreshMacsButton->setEnabled(true);
    });
    m_refreshMacsButton->setVisible(true);
    m_refreshMacsButton->setEnabled(false);
    showSpinner(false);
    m_refreshMacsLabel->setVisible(false);
    if (error.isNull()) {
        _updateMacs(true);
        _updateSaveButton();
    }
}

// Sets the same waiting state as the constructor; cloudControllerUpdatedMacs undoes it when the
// answer comes, so the observer must still be registered.
void ZEBCorvaneURLShareViewController::reloadMacs()
{
    m_refreshMacsButton->setEnabled(false);
    m_refreshMacsButton->setVisible(false);
    showSpinner(true);
    m_refreshMacsLabel->setVisible(true);
    forceUpdateMacs();
}

void ZEBCorvaneURLShareViewController::storeSelection()
{
    ZEBDefaults &group = ZEBCorvaneCommons::userDefaults();
    group.setObject(selectionKey(), m_picker->selectedRecordIDs());
    // Synchronized at once, because both callers are on their way to ending the process.
    group.synchronize();
}

// Joins the unassigned, local and other Macs' lists without removing duplicates, and entries may
// be null, so callers check them. The result is a separate vector, which lets startAdd remove
// downloads from the controller while looping over it.
std::vector<std::shared_ptr<ZEBDownload>> ZEBCorvaneURLShareViewController::knownRequests() const
{
    std::vector<std::shared_ptr<ZEBDownload>> known;
    for (const auto &download : m_controller->unassignedDownloads())
        known.push_back(download);
    for (const auto &download : m_controller->downloadsOnThisMac())
        known.push_back(download);
    for (const auto &[mac, list] : m_controller->downloadsOnOtherMacs())
        known.insert(known.end(), list.begin(), list.end());
    return known;
}

std::set<QString> ZEBCorvaneURLShareViewController::knownRecordIDs() const
{
    std::set<QString> ids;
    for (const auto &download : knownRequests())
        if (download)
            ids.insert(download->recordID());
    return ids;
}

// Checks the link, freezes the window and remembers the selection, then leaves the storing to
// startAdd. The link and the Macs are captured here, so the add uses what was chosen at the moment
// of the click.
void ZEBCorvaneURLShareViewController::saveDownload()
{
    if (!_corvaneIsSetup() || m_ended)
        return;
    // The field's text, typed or shared, is read as every entry reads a link.
    const QUrl url = ZEBCorvaneCommons::linkLineOfText(m_urlField->text().trimmed()).link;
    // Save can be enabled while the field holds no link. Nothing has been changed yet at this
    // point, so the user can simply correct the text and try again.
    if (url.isEmpty()) {
        QApplication::beep();
        m_urlField->setFocus();
        return;
    }
    // A Mac fetch answering during the save would enable Save again and refill the picker, so the
    // window stops observing until the add has failed.
    if (m_observing) {
        m_controller->removeCloudObserver(this);
        m_observing = false;
    }
    setControlsEnabled(false);
    m_refreshMacsButton->setVisible(false);
    m_errorLabel->setVisible(false);
    showSpinner(true);

    const auto macs = m_picker->selectedMacs();
    storeSelection();

    // The link check and a 3-s timer race; the first to arrive starts the add.
    auto started = std::make_shared<bool>(false);
    QPointer<ZEBCorvaneURLShareViewController> self(this);
    // Every copy of this lambda shares the one flag. If the check answers after 1 s, the add
    // starts then, and the timer at 3 s finds the flag set and returns. The QPointer covers a
    // window destroyed in between.
    auto start = [self, started, url, macs] {
        if (!self || *started)
            return;
        *started = true;
        self->startAdd(url, macs);
    };
    // The check's verdict is ignored: its answer only starts the add sooner, and a link found not
    // downloadable is stored all the same. Without a checker the timer alone starts it.
    if (ZEBURLDownloadabilityChecking *checker = ZEBURLDownloadabilityChecking::shared()) {
        checker->checkURLForDownloadability(url, [start](const QUrl &, const QString &, bool, const QString &) {
            ZEBDispatch::main(start);
        });
    }
    ZEBDispatch::after(linkCheckRaceSeconds, this, start);
}

// Finds the requests this save creates by comparing the record identifiers before and after the
// add call. With {A, B} before and {A, B, C} after, only C is its own and is removed if the add
// fails; a D synced in later is left alone.
void ZEBCorvaneURLShareViewController::startAdd(const QUrl &url,
                                                const std::vector<std::shared_ptr<ZEBRegisteredDevice>> &macs)
{
    // The requests this save makes are the ones the controller puts into its
    // lists during the call; whatever turns up later (a sync step while the
    // save waits brings other computers' requests) is not this save's.
    struct Made
    {
        std::set<QString> before;
        // Unset until the comparison has been made. An empty set is a result too and means the
        // call added nothing, so it must not lead to a second comparison.
        std::optional<std::set<QString>> ids;
    };
    auto made = std::make_shared<Made>();
    // Has to be read before addDownloadAtURL, or the new requests would count as known and stay
    // behind after a failure.
    made->before = knownRecordIDs();
    QPointer<ZEBCorvaneURLShareViewController> self(this);
    // The first call fixes the set and later ones return at once. It is called from the completion
    // as well as right after the add call, because the completion may run before that call
    // returns.
    const auto takeMade = [made](const ZEBCorvaneURLShareViewController *window) {
        if (made->ids)
            return;
        made->ids.emplace();
        for (const QString &id : window->knownRecordIDs())
            if (!id.isEmpty() && !made->before.count(id))
                made->ids->insert(id);
    };
    m_controller->addDownloadAtURL(url, macs, QUrl(), QString(), [self, made, takeMade](bool, const ZEBError &error) {
        if (!self)
            return;
        takeMade(self.data());
        // The guard timer below may have completed the request already; a late error must not
        // reopen a window that is about to exit.
        if (self->m_completed)
            return;
        if (storedDespite(error)) {
            self->completeRequest();
            return;
        }
        qCWarning(lcShare) << "the link could not be stored:" << error.description();
        QApplication::beep();
        // The user can act on it (another link, fewer computers, Cancel), so
        // the window says what went wrong, not only the log.
        self->m_errorLabel->setText(ZEBLocalizedText::format(QStringLiteral("ShareExtensionSaveFailed"),
                                                               {ZEBShownText::text(error.message().isEmpty() ? error.description() : error.message())}));
        self->m_errorLabel->setVisible(true);
        // What this save put into the lists goes again, so that another Save or
        // Cancel leaves no second copy behind.
        for (const auto &download : self->knownRequests())
            if (download && made->ids->count(download->recordID()))
                self->m_controller->removeDownload(download, [](bool, const ZEBError &) {});
        // From here the state from before the save is restored: observing again, controls
        // unlocked, spinner off. _updateSaveButton comes last because setControlsEnabled enables
        // Save whatever the field holds.
        self->m_controller->addCloudObserver(self.data());
        self->m_observing = true;
        self->setControlsEnabled(true);
        self->m_refreshMacsButton->setVisible(true);
        self->showSpinner(false);
        self->_updateSaveButton();
    });
    takeMade(this);
    // When the add has not completed after 15 s and the controller has recorded an error, the
    // request is completed without waiting longer. With no error recorded, the window goes on
    // waiting for the completion.
    ZEBDispatch::after(saveGuardSeconds, this, [this] {
        if (!m_completed && !m_controller->lastEncounteredError().isNull())
            completeRequest();
    });
}

// Reached from the add's completion and from the guard timer; the flag makes the second arrival
// return, so the notification is posted once.
void ZEBCorvaneURLShareViewController::completeRequest()
{
    if (m_completed)
        return;
    m_completed = true;
    ZEBDistributedNotificationCenter::defaultCenter().postNotificationName(
        ZEBCloudController::shareExtensionDidAddURLNotification);
    endProcessLater();
}

// The flag is set at once and the exit follows 1 s later. In between, Save, Cancel, closing and
// Mac updates all see m_ended and do nothing more.
void ZEBCorvaneURLShareViewController::endProcessLater()
{
    m_ended = true;
    ZEBDispatch::after(exitDelaySeconds, this, [this] {
        if (m_environment.exitProcess)
            m_environment.exitProcess(0);
    });
}

// Shared by the Cancel button, Escape, closing the window and launchCorvane; any call after the
// first returns at m_ended.
void ZEBCorvaneURLShareViewController::cancel()
{
    if (m_ended)
        return;
    if (m_observing) {
        m_controller->removeCloudObserver(this);
        m_observing = false;
    }
    setControlsEnabled(false);
    // Without a local device the picker was never filled, and storing its empty selection would
    // wipe the remembered one.
    if (_corvaneIsSetup())
        storeSelection();
    endProcessLater();
}

void ZEBCorvaneURLShareViewController::keyPressEvent(QKeyEvent *event)
{
    // The keypad's Enter arrives with KeypadModifier set, so that one is let through. With any
    // other modifier, such as Ctrl+Return, the key goes to the default handling.
    if (event->modifiers() & ~(Qt::KeypadModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    QPushButton *button = nullptr;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        button = m_saveButton;
        break;
    case Qt::Key_Escape:
        button = m_cancelButton;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // On the page with only the launch button, the form is hidden and both its buttons are
    // disabled, so Return and Escape do nothing there.
    if (button->isVisibleTo(this) && button->isEnabled())
        button->click();
}

void ZEBCorvaneURLShareViewController::closeEvent(QCloseEvent *event)
{
    // Closing the window is Cancel; the process ends a second later.
    if (!m_ended)
        cancel();
    event->accept();
}

// Takes the app's bundle from the tool's own path, up to and including the first ".app":
// /Applications/Corvane.app/Contents/MacOS/tool gives /Applications/Corvane.app. With no bundle in
// the path it beeps and the window stays open.
void ZEBCorvaneURLShareViewController::launchCorvane()
{
    const QString own = m_environment.ownPath;
    const qsizetype at = own.indexOf(QStringLiteral(".app"), 0, Qt::CaseInsensitive);
    if (at < 0) {
        QApplication::beep();
        return;
    }
    const QString bundle = own.left(at + 4);
    if (!m_environment.openApplication || !m_environment.openApplication(bundle))
        QApplication::beep();
    // The window ends whether or not the app could be started; a failure is only signalled by the
    // beep.
    ZEBDispatch::main(this, [this] { cancel(); });
}
