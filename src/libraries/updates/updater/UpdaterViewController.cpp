/*
 * Takes an update from the download to the replaced app and shows its progress in one window.
 * viewDidLoad prepares the working folder and starts the download; the session's callbacks lead to
 * finishDownload, which checks the signature, and installDownloadedUpdate hands the archive to a
 * thread. That thread unpacks it, asks the running app to quit and swaps the bundles, while
 * displays are posted to the main thread. m_phase decides what the pause button and closing the
 * window do, and the shared m_abandoned flag tells the thread to stop. Failures go through
 * failUpdate, which may lead to a manual installation.
 */
#include "libraries/updates/updater/UpdaterViewController.h"

#include "libraries/base/ZEBByteCountFormatter.h"
#include "libraries/base/ZEBNumberValues.h"
#include "libraries/base/interface/ZEBSymbols.h"
#include "libraries/updates/updater/UpdaterFiles.h"
#include "libraries/updates/updater/UpdaterResources.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/files/ZEBBundleSwap.h"
#include "platform/transfer/ZEBTransferResumeData.h"
#include "platform/transfer/ZEBTransferTask.h"
#include "platform/transfer/ZEBURLError.h"
#include "platform/updatesecurity/ZEBSafeZipExtractor.h"
#include "platform/updatesecurity/ZEBUpdateSignatureVerifier.h"
#include "platform/workspace/ZEBFileManager.h"
#include "platform/workspace/ZEBWorkspace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSet>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The bar counts in thousandths, so one step is a tenth of a percent.
constexpr int kProgressScale = 1000;

// Blocks the calling thread, so it belongs in the steps of the installation thread and not in code
// that runs on the main thread.
void pause(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Time limits are measured with the steady clock, so a change of the system time can neither
// shorten nor stretch them.
double steadyNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Codes without a text of their own share the general one. noDataFolder does not get here, since
// showGeneralFailure gives it a text that names the folder.
QString subheadlineKeyFor(int code)
{
    switch (code) {
    case UpdaterViewController::translocated:
        return QStringLiteral("update_failed_sub_translocated");
    case UpdaterViewController::notThisApp:
        return QStringLiteral("update_failed_sub_bundleissue");
    case UpdaterViewController::sameVersion:
        return QStringLiteral("update_failed_sub_bundlemismatch");
    case UpdaterViewController::appDidNotQuit:
        return QStringLiteral("update_failed_sub_mainappnotquit");
    default:
        return QStringLiteral("update_failed_sub");
    }
}

// Dotted versions compared part by part as integers; missing parts are 0.
int compareVersions(const QString &a, const QString &b)
{
    // Comparing numbers puts 1.10 above 1.9, where comparing text would do the opposite. 2 and 2.0
    // are equal, because the missing part counts as 0.
    const QStringList left = a.split(u'.');
    const QStringList right = b.split(u'.');
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // value() gives an empty string past the end, which converts to 0. A part that is not a
        // number converts to 0 as well.
        const qlonglong l = left.value(i).toLongLong();
        const qlonglong r = right.value(i).toLongLong();
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

QList<ZEBRunningApplication> runningInstances(const QString &bundleID)
{
    // Identifiers are matched without regard to case, the same way unpackNewApp compares them. A
    // process without an identifier never matches.
    const QString wanted = bundleID.toLower();
    QList<ZEBRunningApplication> instances;
    for (const ZEBRunningApplication &app : ZEBWorkspace::runningApplications()) {
        if (!app.bundleIdentifier.isEmpty() && app.bundleIdentifier.toLower() == wanted)
            instances.append(app);
    }
    return instances;
}

} // namespace

// Builds the widgets and connects the buttons but starts no work. The caller sets the version next
// and then calls viewDidLoad, which fills in the texts and begins the download.
UpdaterViewController::UpdaterViewController(UpdaterEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_env(std::move(environment))
{
    setObjectName(QStringLiteral("UpdaterViewController"));
    m_iconView = new QLabel(this);
    m_iconView->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    m_iconView->setFixedSize(64, 64);
    m_headlineField = new QLabel(this);
    // Plain text keeps Qt from reading markup in the names, versions and paths put into the
    // labels.
    m_headlineField->setTextFormat(Qt::PlainText);
    QFont headlineFont = m_headlineField->font();
    headlineFont.setBold(true);
    m_headlineField->setFont(headlineFont);
    m_headlineField->setWordWrap(true);
    m_subheadlineField = new QLabel(this);
    m_subheadlineField->setTextFormat(Qt::PlainText);
    m_subheadlineField->setWordWrap(true);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setTextVisible(false);
    m_progressBar->setRange(0, kProgressScale);
    m_manualInstallExplanationView = new QWidget(this);
    m_manualInstallExplanationTextField = new QLabel(m_manualInstallExplanationView);
    m_manualInstallExplanationTextField->setTextFormat(Qt::PlainText);
    m_manualInstallExplanationTextField->setWordWrap(true);
    auto *explanationLayout = new QVBoxLayout(m_manualInstallExplanationView);
    explanationLayout->setContentsMargins(0, 0, 0, 0);
    explanationLayout->addWidget(m_manualInstallExplanationTextField);
    m_manualInstallExplanationView->hide();
    m_pauseButton = new QPushButton(this);
    m_pauseButton->setFlat(true);
    m_cancelButton = new QPushButton(this);
    m_doneButton = new QPushButton(this);
    m_doneButton->setDefault(true);
    m_doneButton->hide();
    // Stays hidden and disabled until showComplete or manualInstallation has something for it to
    // do.
    m_doneButton->setEnabled(false);
    ZEBSymbols::apply(m_pauseButton, QStringLiteral("pause"));
    m_headlineField->setObjectName(QStringLiteral("headlineField"));
    m_subheadlineField->setObjectName(QStringLiteral("subheadlineField"));
    m_pauseButton->setObjectName(QStringLiteral("pauseButton"));
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_doneButton->setObjectName(QStringLiteral("doneButton"));

    auto *texts = new QVBoxLayout;
    texts->addWidget(m_headlineField);
    texts->addWidget(m_subheadlineField);
    texts->addWidget(m_progressBar);
    texts->addWidget(m_manualInstallExplanationView);
    auto *top = new QHBoxLayout;
    top->addWidget(m_iconView, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_pauseButton);
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_doneButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    setMinimumWidth(460);

    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(m_pauseButton, &QPushButton::clicked, this, [this] { pauseResume(m_pauseButton); });
    connect(m_doneButton, &QPushButton::clicked, this, [this] { done(m_doneButton); });
}

UpdaterViewController::~UpdaterViewController()
{
    // Set before the join, so that a thread waiting for the app to quit stops at its next check
    // instead of using up the whole time limit.
    m_abandoned->store(true);
    // Destroying a thread that is still joinable would end the program. Without an installation
    // there is nothing to join.
    if (m_installer.joinable())
        m_installer.join();
    // The session is a child and is deleted later, in the base class destructor. By then this
    // object can no longer take its callbacks.
    if (m_session)
        m_session->setDelegate(nullptr);
}

QString UpdaterViewController::workingFolder() const
{
    // Stays empty without a documents folder. viewDidLoad then reports noDataFolder and starts no
    // download, and removeItem on the empty path finds nothing to remove.
    if (m_env.documentsFolder.isEmpty())
        return {};
    return m_env.documentsFolder + QStringLiteral("/zeb_update");
}

QString UpdaterViewController::resumeFileURL() const
{
    // A plain path rather than a URL. The file lies in the working folder, so it goes whenever
    // that folder is removed.
    return workingFolder() + QStringLiteral("/tempfile");
}

QString UpdaterViewController::manualInstallFolder() const
{
    // Lies beside the working folder, not inside it, so the copy meant for the user survives when
    // the working folder is cleaned up. For an app named Zeb it is "Zeb Update".
    if (m_env.documentsFolder.isEmpty())
        return {};
    return m_env.documentsFolder + u'/' + m_env.appName + QStringLiteral(" Update");
}

void UpdaterViewController::setVersion(const QString &version)
{
    m_version = version;
}

void UpdaterViewController::setPhase(Phase phase)
{
    // Stored before the signal, so a receiver that asks for the phase gets the new one. The signal
    // is sent even if the phase is the same as before.
    m_phase = phase;
    emit phaseChanged(phase);
}

void UpdaterViewController::setSymbol(const QString &name)
{
    ZEBSymbols::apply(m_pauseButton, name);
}

void UpdaterViewController::exitProcess(int status)
{
    // A given function may return, so callers do nothing more after this call.
    if (m_env.terminateProcess) {
        m_env.terminateProcess(status);
        return;
    }
    std::exit(status);
}

void UpdaterViewController::viewDidLoad()
{
    // A second call would start another download in the same folder.
    if (m_loaded)
        return;
    m_loaded = true;
    m_cancelButton->setText(UpdaterResources.text(QStringLiteral("cancelButtonTitle")));
    const QString folder = workingFolder();
    // A data folder blocked by a file, or not the user's own, leaves nowhere
    // to put the archive: the failure display says so.
    const bool folderReady = !folder.isEmpty() && QDir().mkpath(folder)
        && ::chmod(QFile::encodeName(m_env.documentsFolder).constData(), 0700) == 0
        && ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
    m_headlineField->setText(UpdaterResources.textWith(QStringLiteral("headline"), {m_env.appName, m_version}));
    QFont small = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    small.setPointSize(10);
    small.setStyleHint(QFont::Monospace); // digits of even width, so progress does not jitter
    m_subheadlineField->setFont(small);
    if (!folderReady) {
        failUpdate(noDataFolder);
        return;
    }
    // macOS can run a freshly downloaded app from a temporary read-only place with this name in
    // its path. The path three levels up is then not the app the user installed, so there is
    // nothing to replace.
    if (m_env.ownBundlePath.contains(QLatin1String("AppTranslocation"))) {
        ZEBDispatch::after(1.0, this, [this] { failUpdate(translocated); });
        return;
    }
    startDownload();
}

void UpdaterViewController::viewDidAppear()
{
    // A failure found before the window showed keeps its headline.
    if (m_phase != Phase::Failed)
        m_headlineField->setText(UpdaterResources.textWith(QStringLiteral("headline"), {m_env.appName, m_version}));
    if (QWidget *w = window())
        w->setWindowTitle(UpdaterResources.textWith(QStringLiteral("updatewindowtitle"), {m_env.appName}));
}

void UpdaterViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the window is shown again; the headline and title are set
    // just for the first one.
    if (!m_appeared) {
        m_appeared = true;
        viewDidAppear();
    }
}

void UpdaterViewController::makeSession()
{
    // The old session loses its delegate first, so late callbacks cannot disturb the new download.
    // deleteLater keeps the object alive until control is back in the event loop.
    if (m_session) {
        m_session->setDelegate(nullptr);
        m_session->deleteLater();
    }
    ZEBTransferSession::Configuration configuration;
    configuration.cookieStorage = nullptr;
    // Partial files are kept here, and pauseResume reads the stored resume data against the same
    // folder.
    configuration.partialFolder = workingFolder();
    configuration.connectTimeoutSeconds = 15;
    configuration.stallTimeoutSeconds = 15;
    m_session = new ZEBTransferSession(configuration, this);
    m_session->setDelegate(this);
}

void UpdaterViewController::startDownload()
{
    // Starts from nothing. pauseResume comes here too when there is no resume data or no task can
    // be made from it.
    m_progressBar->setRange(0, kProgressScale);
    m_progressBar->setValue(0);
    const QUrl url = m_env.downloadURL;
    if (!url.isValid() || url.isEmpty()) {
        failUpdate(badDownload);
        return;
    }
    makeSession();
    m_dlTask = m_session->downloadTaskWithURL(url);
    // Start time and byte offset belong together: didWriteData works out the speed from both, so
    // each new or resumed task sets the pair.
    m_beginTS = ZEBDispatch::monotonicSeconds();
    m_loadedBeforePause = 0;
    m_dlTask->resume();
    setPhase(Phase::Downloading);
}

void UpdaterViewController::didWriteData(const std::shared_ptr<ZEBTransferTask> &task, qint64, qint64 written,
                                         qint64 expected)
{
    // A callback from a task that is no longer the current one must not change the display.
    if (task != m_dlTask)
        return;
    // The speed covers this run alone: with 6,000,000 bytes written, 2,000,000 of them before the
    // pause, and 4 s elapsed it is 1,000,000 bytes per second.
    const double elapsed = ZEBDispatch::monotonicSeconds() - m_beginTS;
    // No time passed yet: no speed rather than a division by zero.
    const qint64 speed = elapsed > 0 ? qint64(double(written - m_loadedBeforePause) / elapsed) : 0;
    m_subheadlineField->setText(UpdaterResources.textWith(
        QStringLiteral("dlProgSt"),
        {NumberValuesProtocol::localizedBytes(written, ZEBByteCountFormatter::CountStyle::file),
         NumberValuesProtocol::localizedBytes(std::max<qint64>(expected, 0), ZEBByteCountFormatter::CountStyle::file),
         NumberValuesProtocol::localizedBytes(std::max<qint64>(speed, 0), ZEBByteCountFormatter::CountStyle::binary)}));
    if (expected > 0) {
        m_progressBar->setRange(0, kProgressScale);
        // Multiplied before dividing, as whole numbers would otherwise give 0 until the end:
        // 3,000,000 of 12,000,000 bytes gives 250 of 1000. The minimum keeps the bar in range if
        // more arrives than was announced.
        m_progressBar->setValue(int(std::min<qint64>(written, expected) * kProgressScale / expected));
    } else {
        // An empty range makes Qt show a busy bar, used here because the total size is unknown.
        m_progressBar->setRange(0, 0);
    }
    // The first bytes after a resume turn Resuming into Downloading; the test spares a signal for
    // every further block.
    if (m_phase != Phase::Downloading)
        setPhase(Phase::Downloading);
}

void UpdaterViewController::didFinishDownloadingToFile(const std::shared_ptr<ZEBTransferTask> &task, const QString &path)
{
    if (task != m_dlTask)
        return;
    // Copied out now because finishDownload runs later, when didComplete may already have cleared
    // m_dlTask.
    Received received;
    received.status = task->statusCode();
    received.signatureHeader = task->responseHeaders().value("x-update-signature");
    const QString kept = workingFolder() + QStringLiteral("/download");
    // QFile::rename does not overwrite, so a file left from an earlier attempt would make it fail.
    QFile::remove(kept);
    received.fileMoved = QFile::rename(path, kept);
    // A moment on the full bar before the checks, where the size was known.
    if (task->countOfBytesExpectedToReceive() > 0)
        ZEBDispatch::after(0.75, this, [this, received] { finishDownload(received); });
    else
        ZEBDispatch::main(this, [this, received] { finishDownload(received); });
}

void UpdaterViewController::didComplete(const std::shared_ptr<ZEBTransferTask> &task, const ZEBError &error)
{
    if (task != m_dlTask)
        return;
    // An empty m_dlTask is also what makes the next click on the pause button resume instead of
    // pause.
    m_dlTask = nullptr;
    // A finished download goes on in finishDownload, and a cancelled one has its display set by
    // pauseResume.
    if (!error || error.code() == ZEBURLError::Cancelled)
        return;
    if (error.code() == ZEBURLError::BadServerResponse) {
        // An answer outside 2xx, or no file at all.
        failUpdate(badDownload);
        return;
    }
    // The network went away or the server stalled: keep what arrived, so
    // Resume goes on from there.
    storeResumeData(error.userInfo().value(ZEBURLError::resumeDataKey).toByteArray(), false);
    // The symbol now stands for Resume, which matches what pauseResume does without a task.
    setSymbol(QStringLiteral("arrow.clockwise"));
    m_subheadlineField->setText(UpdaterResources.text(QStringLiteral("download_paused_sub")));
    setPhase(Phase::Paused);
}

void UpdaterViewController::finishDownload(const Received &received)
{
    const QString downloaded = workingFolder() + QStringLiteral("/download");
    // Decoding is strict: a single invalid character gives an empty signature, which is then
    // refused just like a missing header. Spaces around the value do no harm.
    const QByteArray signature = [&] {
        auto decoded = QByteArray::fromBase64Encoding(received.signatureHeader.trimmed(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? *decoded : QByteArray();
    }();
    QFile probe(downloaded);
    // Each of these means that no usable signed file arrived, so they share one code. The file is
    // opened last, once the other conditions hold.
    if (received.status < 200 || received.status > 299 || received.signatureHeader.trimmed().isEmpty()
        || signature.isEmpty() || !received.fileMoved || !probe.open(QIODevice::ReadOnly)) {
        failUpdate(badDownload);
        return;
    }
    probe.close();

    m_progressBar->setRange(0, kProgressScale);
    m_progressBar->setValue(kProgressScale);
    m_progressBar->setRange(0, 0);
    m_subheadlineField->setText(UpdaterResources.text(QStringLiteral("verify_download_sub")));
    // There is no task any more, so a click would make pauseResume start the download over in the
    // middle of the checks.
    m_pauseButton->setEnabled(false);
    setSymbol(QStringLiteral("lock.fill"));
    setPhase(Phase::Verifying);

    // The check comes before anything in the archive is read: an archive whose signature does not
    // match the public key is never unpacked.
    const ZEBUpdateSignatureVerifier verifier(m_env.publicKeyPem);
    const auto verified = verifier.verifyFile(downloaded, signature);
    if (!verified.ok()) {
        // A key that cannot be used is a fault on this side and says nothing about the download,
        // so it has its own code.
        failUpdate(verified.code() == ZEBUpdateSignatureVerifier::Failure::KeyUnusable ? keyUnusable
                                                                                      : signatureMismatch);
        return;
    }

    m_progressBar->setRange(0, 0);
    m_subheadlineField->setText(UpdaterResources.text(QStringLiteral("unpack_download_sub")));
    setSymbol(QStringLiteral("doc.zipper"));
    setPhase(Phase::Unpacking);

    const QString zip = workingFolder() + QStringLiteral("/dl.zip");
    QFile::remove(zip);
    // Only a download that passed the signature check gets this name, and this is the path the
    // installation thread is given.
    if (!QFile::rename(downloaded, zip)) {
        failUpdate(cannotMoveArchive);
        return;
    }
    installDownloadedUpdate(zip);
}

void UpdaterViewController::pauseResume(QAbstractButton *sender)
{
    // Failed and manual installation are final; the button only shows why.
    if (m_phase == Phase::Failed || m_phase == Phase::ManualInstallation)
        return;
    // One button serves both directions: with a task it pauses, without one it resumes or starts
    // again.
    if (m_dlTask) {
        const std::shared_ptr<ZEBTransferTask> task = m_dlTask;
        // The callback may come after the window is gone, so it holds a guarded pointer instead of
        // relying on this object.
        QPointer<UpdaterViewController> self(this);
        task->cancelByProducingResumeData([self, task](const QByteArray &data) {
            if (!self)
                return;
            self->storeResumeData(data, false);
            // Compared first, because a newer task may have taken the place of the paused one
            // before the callback came.
            if (self->m_dlTask == task)
                self->m_dlTask = nullptr;
        });
        if (sender)
            ZEBSymbols::apply(sender, QStringLiteral("arrow.clockwise"));
        m_subheadlineField->setText(UpdaterResources.text(QStringLiteral("download_paused_sub")));
        setPhase(Phase::Paused);
        return;
    }
    m_subheadlineField->setText(UpdaterResources.text(QStringLiteral("download_resuming_sub")));
    QFile file(resumeFileURL());
    // A missing or unreadable file gives empty data, and the download then starts from the
    // beginning.
    const QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    std::shared_ptr<ZEBTransferTask> task;
    if (!data.isEmpty()) {
        makeSession();
        task = m_session->downloadTaskWithResumeData(data);
    }
    if (task) {
        // The byte count stored with the resume data is what didWriteData subtracts for the speed;
        // without a readable record it is 0.
        const auto record = ZEBTransferResumeData::decode(data, m_session->partialFolder());
        m_dlTask = task;
        m_loadedBeforePause = record ? record->bytes : 0;
        m_beginTS = ZEBDispatch::monotonicSeconds();
        // Set before the task runs, so that its first callback can move the phase on to
        // Downloading and is not overwritten here.
        setPhase(Phase::Resuming);
        m_dlTask->resume();
    } else {
        startDownload();
    }
    if (sender)
        ZEBSymbols::apply(sender, QStringLiteral("pause"));
}

void UpdaterViewController::storeResumeData(const QByteArray &data, bool exitAfterwards)
{
    // Empty data leaves an earlier resume file untouched, so that a later Resume can still use it.
    if (!data.isEmpty()) {
        QFile::remove(resumeFileURL());
        ZEBTransferResumeData::writeAtomically(data, resumeFileURL());
    }
    if (exitAfterwards)
        exitProcess(0);
}

void UpdaterViewController::cancel()
{
    removeUpdateFoldersAndExit();
}

void UpdaterViewController::removeUpdateFoldersAndExit()
{
    // An unpacking under way stops before it asks the running app to quit.
    m_abandoned->store(true);
    // The callbacks are cut off before the folders go, so that no late one writes into the working
    // folder or changes the display.
    if (m_session)
        m_session->setDelegate(nullptr);
    m_dlTask = nullptr;
    // The copy for a manual installation goes as well. When the user finishes that installation
    // with Done, the process ends without passing through here, so the revealed copy stays.
    UpdaterFiles::removeItem(manualInstallFolder());
    UpdaterFiles::removeItem(workingFolder());
    exitProcess(0);
}

void UpdaterViewController::failUpdate(int code)
{
    // The installation thread calls this too, so no widget is touched here: the display is posted
    // to the main thread, where the guarded pointer shows whether the window still exists.
    QPointer<UpdaterViewController> self(this);
    ZEBDispatch::main([self, code] {
        if (QApplication *app = qobject_cast<QApplication *>(QCoreApplication::instance()); app && self)
            self->activateWindow();
        if (!self)
            return;
        self->showFailure(code);
    });
}

void UpdaterViewController::showFailure(int code)
{
    m_failureCode = code;
    // Must come before the working folder is removed, because the backup copy lies inside it. With
    // no backup, cannotReplace is shown like the other failures.
    if (code == cannotReplace && m_unzippedFileBackupURL && manualInstallation())
        return;
    UpdaterFiles::removeItem(workingFolder());
    showGeneralFailure(code);
}

void UpdaterViewController::showGeneralFailure(int code)
{
    // Late callbacks from the session must not replace the failure text or change the phase again.
    if (m_session)
        m_session->setDelegate(nullptr);
    m_dlTask = nullptr;
    m_progressBar->setRange(0, 0);
    m_headlineField->setText(UpdaterResources.textWith(QStringLiteral("update_failed_head"), {code}));
    if (code == noDataFolder) {
        // Names the data folder the user has to look at; the documents folder stands in when the
        // data folder is unknown.
        const QString folder = m_env.dataFolder.isEmpty() ? m_env.documentsFolder : m_env.dataFolder;
        m_subheadlineField->setText(UpdaterResources.textWith(QStringLiteral("update_failed_sub_datafolder"), {folder}));
    } else {
        m_subheadlineField->setText(UpdaterResources.text(subheadlineKeyFor(code)));
    }
    setSymbol(QStringLiteral("exclamationmark.triangle.fill"));
    // showQuitting and showInstalling disable Cancel. Without turning it on again the window could
    // not be closed after a failure, since closeEvent relies on this button.
    m_cancelButton->setEnabled(true);
    std::printf("Updater: the update failed with code %d\n", code);
    // Output to a pipe is buffered, so the line is pushed out at once rather than when the process
    // ends.
    std::fflush(stdout);
    setPhase(Phase::Failed);
}

// Prepares a folder with the new app and a link to the place where the old one lives, so that the
// user can replace it by hand. Returns true even when the copy fails, because it has then shown
// the failure itself and showFailure must not show another.
bool UpdaterViewController::manualInstallation()
{
    const QString folder = manualInstallFolder();
    // A copy left from an earlier attempt would make copyTree refuse the destination.
    UpdaterFiles::removeItem(folder);
    bool ok = QDir().mkpath(folder);
    if (ok) {
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        const QFileInfo installed(m_env.mainAppPath);
        // The copy takes the name of the installed app, not the one in the archive, so that it
        // replaces the old app when it is put in the same folder.
        m_updateAppURL = folder + u'/' + installed.fileName();
        const QString holder = installed.absolutePath();
        const QString holderName = QFileInfo(holder).fileName();
        bool linked = false;
        if (!holderName.isEmpty()) {
            // A slash in the app or folder name would be read as a path separator, so "Zeb/Pro"
            // becomes "Zeb-Pro".
            const QString linkName = UpdaterResources.textWith(QStringLiteral("manualinstall_instr_foldername"),
                                                                {m_env.appName, holderName})
                                         .replace(u'/', u'-');
            linked = QFile::link(holder, folder + u'/' + linkName);
        }
        // Without a link a plain folder takes its place. Neither is required: success depends on
        // the app copy below.
        if (!linked) {
            const QString name = UpdaterResources.textWith(QStringLiteral("manualinstall_instr_sec_foldername"),
                                                            {m_env.appName})
                                     .replace(u'/', u'-');
            QDir().mkpath(folder + u'/' + name);
        }
        // Both values are set here: showFailure tested the backup before calling, and the target
        // was assigned above.
        ok = UpdaterFiles::copyTree(*m_unzippedFileBackupURL, *m_updateAppURL);
    }
    if (!ok) {
        UpdaterFiles::removeItem(workingFolder());
        UpdaterFiles::removeItem(folder);
        m_updateAppURL.reset();
        showGeneralFailure(cannotReplace);
        return true;
    }
    // The user's copy is complete, so the archive and the backup are no longer needed.
    UpdaterFiles::removeItem(workingFolder());
    m_progressBar->hide();
    m_subheadlineField->hide();
    m_manualInstallExplanationView->show();
    m_headlineField->setText(UpdaterResources.text(QStringLiteral("manualinstall_head")));
    m_manualInstallExplanationTextField->setText(
        UpdaterResources.textWith(QStringLiteral("manualinstall_sub"), {m_env.appName}));
    m_doneButton->setText(UpdaterResources.text(QStringLiteral("manualinstall_btn")));
    m_cancelButton->setEnabled(true);
    m_pauseButton->setEnabled(false);
    m_pauseButton->hide();
    // The tag tells done() to reveal the copy; without it done() would open the installed app,
    // which is still the old one.
    m_doneButton->setProperty("tag", int(cannotReplace));
    m_doneButton->show();
    m_doneButton->setEnabled(true);
    setPhase(Phase::ManualInstallation);
    return true;
}

void UpdaterViewController::showComplete()
{
    activateWindow();
    // The path points into the working folder, which is removed a few lines below.
    m_unzippedFileBackupURL.reset();
    m_headlineField->setText(UpdaterResources.textWith(QStringLiteral("update_complete_head"), {m_env.appName}));
    m_progressBar->setRange(0, kProgressScale);
    m_progressBar->setValue(kProgressScale);
    m_pauseButton->hide();
    m_cancelButton->setEnabled(false);
    m_cancelButton->hide();
    m_subheadlineField->setText(UpdaterResources.textWith(QStringLiteral("update_complete_sub"), {m_env.appName}));
    m_doneButton->setText(UpdaterResources.textWith(QStringLiteral("done_btn"), {m_env.appName}));
    m_doneButton->setEnabled(true);
    m_doneButton->show();
    UpdaterFiles::removeItem(workingFolder());
    setPhase(Phase::Complete);
}

void UpdaterViewController::done(QAbstractButton *sender)
{
    // Both the button and closeEvent lead here, and closing the window below calls closeEvent once
    // more. The flag makes the steps run a single time and lets that close through.
    if (m_finishing)
        return;
    m_finishing = true;
    // The window goes at once; the process stays until every step below ran
    // (nothing ends it when its last window closes).
    if (sender && sender->property("tag").toInt() == cannotReplace) {
        // Without a prepared copy there is nothing to reveal, so the process ends straight away.
        if (!m_updateAppURL) {
            exitProcess(0);
            return;
        }
        // Ends a second after the click, and not before the copy was handed
        // to the file manager or, without one, to the desktop's opener.
        auto waiting = std::make_shared<int>(2);
        QPointer<UpdaterViewController> self(this);
        // The reveal and the timer each count down once. If the reveal answers after 0.2 s, the
        // count goes from 2 to 1 and the timer ends the process at 1 s; if it answers after 3 s,
        // the reveal does.
        const auto stepDone = [self, waiting] {
            if (--*waiting == 0 && self)
                self->exitProcess(0);
        };
        ZEBFileManager::revealItem(*m_updateAppURL, stepDone);
        if (QWidget *w = window())
            w->close();
        ZEBDispatch::after(1.0, this, stepDone);
        return;
    }
    // Always the bundle at the installed place, never one found by identifier.
    const bool opened = ZEBWorkspace::openApplication(m_env.mainAppPath);
    if (QWidget *w = window())
        w->close();
    // The result is carried along, so that the folders are removed, or the warning shown, a second
    // after the request to open the app.
    ZEBDispatch::after(1.0, this, [this, opened] { finishAfterDone(opened); });
}

void UpdaterViewController::finishAfterDone(bool opened)
{
    if (opened) {
        removeUpdateFoldersAndExit();
        return;
    }
    // Shown without a nested loop; the folders go and the process ends once
    // the user has read it.
    auto *alert = new QMessageBox(QMessageBox::Warning, m_env.appName,
                                  QStringLiteral("%1 could not be opened.").arg(m_env.mainAppPath), QMessageBox::Ok);
    alert->setObjectName(QStringLiteral("openFailedAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<UpdaterViewController> self(this);
    // finished is sent however the box is closed, so the process cannot be left running without a
    // window.
    connect(alert, &QMessageBox::finished, this, [self] {
        if (self)
            self->removeUpdateFoldersAndExit();
    });
    alert->show();
}

void UpdaterViewController::closeEvent(QCloseEvent *event)
{
    // done() is closing the window itself, so the event passes without another decision.
    if (m_finishing) {
        QWidget::closeEvent(event);
        return;
    }
    switch (m_phase) {
    case Phase::Complete:
    case Phase::ManualInstallation:
        // Done closes the window itself; this close is then the one under way.
        done(m_doneButton);
        QWidget::closeEvent(event);
        return;
    // The window cannot be closed while the app is being asked to quit or replaced: stopping in
    // between could leave the installation half done.
    case Phase::Quitting:
    case Phase::Installing:
        event->ignore();
        return;
    default:
        // Closing means Cancel in the other phases. The event is ignored because cancel() removes
        // the folders and ends the process by itself.
        event->ignore();
        if (m_cancelButton->isEnabled())
            cancel();
        return;
    }
}

void UpdaterViewController::installDownloadedUpdate(const QString &zipPath)
{
    // Assigning to a thread that is still joinable would end the program, so an earlier one is
    // waited for.
    if (m_installer.joinable())
        m_installer.join();
    // The thread gets its own copies of the environment and paths. It shares only the abandoned
    // flag, which the shared pointer keeps alive for both sides.
    m_installer = std::thread(&UpdaterViewController::runInstallation, m_env, zipPath, workingFolder(),
                              QPointer<UpdaterViewController>(this), m_abandoned);
}

int UpdaterViewController::replaceApp(const UpdaterEnvironment &env, const QString &installed,
                                      const QString &replacement, bool needsAuthorization)
{
    // Never more rights than the user has: where the user may not write, the
    // new version goes to the manual installation instead.
    if (needsAuthorization)
        return cannotReplace;
    const auto replaced = ZEBBundleSwap::replace(installed, replacement, env.appName + QStringLiteral("_oldv_backup.app"));
    // swapInNewApp takes a value below zero as a failure and converts it to a Code, so 1 stands
    // for success and failure codes have to be negative.
    return replaced.ok() ? 1 : cannotReplace;
}

// Runs on its own thread. The controller outlives it (its destructor waits),
// so calling into it is safe; every display goes to the main thread.
void UpdaterViewController::runInstallation(UpdaterEnvironment env, QString zipPath, QString workingFolder,
                                            QPointer<UpdaterViewController> controller,
                                            std::shared_ptr<std::atomic<bool>> abandoned)
{
    UpdaterViewController *self = controller.data();
    const ZEBResult<QString, Code> newApp = unpackNewApp(env, zipPath, workingFolder);
    if (!newApp.ok())
        return self->failUpdate(newApp.code());
    const bool replaceable = ZEBBundleSwap::canReplace(env.mainAppPath);
    // Made before the first step that can report cannotReplace and before the swap moves the
    // unpacked app away; the manual installation needs a copy that is still there.
    keepUnpackedBackup(self, newApp.value());
    // The path comes from going three levels up, so it may not be the app at all. For an app named
    // Zeb, "Zeb.app" passes while "Zeb 2.app" fails and leads to the manual installation.
    if (!QFileInfo(env.mainAppPath).fileName().contains(env.appName + QStringLiteral(".app")))
        return self->failUpdate(cannotReplace);

    // Cancelled while unpacking: the running app is never asked.
    if (abandoned->load())
        return;
    ZEBDispatch::main(self, [self] { self->showQuitting(); });
    // The reason has already been reported, or the update was abandoned, so nothing is displayed
    // here.
    if (!quitRunningApps(self, env, *abandoned))
        return;

    ZEBDispatch::main(self, [self] { self->showInstalling(); });
    // A copy installed for every user is never touched: the new version goes
    // to the manual installation at once.
    if (!replaceable)
        return self->failUpdate(cannotReplace);
    const ZEBResult<void, Code> swapped = swapInNewApp(env, newApp.value());
    if (!swapped.ok())
        return self->failUpdate(swapped.code());
    ZEBDispatch::main(self, [self] { self->showComplete(); });
}

// The new app from the archive, once it is known to be this app in a newer
// version.
ZEBResult<QString, UpdaterViewController::Code> UpdaterViewController::unpackNewApp(const UpdaterEnvironment &env,
                                                                                    const QString &zipPath,
                                                                                    const QString &workingFolder)
{
    using Unpacked = ZEBResult<QString, Code>;
    const QString unzip = workingFolder + QStringLiteral("/unzip");
    // Files from an earlier attempt must not mix with the new ones, or an old app could be picked
    // below.
    UpdaterFiles::removeItem(unzip);
    const auto extracted = ZEBSafeZipExtractor::extract(zipPath, unzip, env.unpackLimits);
    // An archive that cannot be opened is told apart from one that fails while being unpacked; the
    // other extraction failures share the second code.
    if (!extracted.ok())
        return Unpacked::failure(extracted.code() == ZEBSafeZipExtractor::Failure::CannotOpen ? cannotUnpack : unpackFailed,
                                 extracted.reason());

    QString newApp;
    // Sorted by name, so the choice is always the same: of A.app and B.app, A.app is taken.
    const QStringList entries = QDir(unzip).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &entry : entries) {
        if (QFileInfo(entry).suffix() == QLatin1String("app")) {
            newApp = unzip + u'/' + entry;
            break;
        }
    }
    // isDir() follows links, so a link to a folder would pass for an app; it is refused
    // separately.
    if (newApp.isEmpty() || !QFileInfo(newApp).isDir() || QFileInfo(newApp).isSymLink())
        return Unpacked::failure(unpackFailed, QStringLiteral("The update holds no app."));

    const QVariantMap info = ZEBWorkspace::bundleInfo(newApp);
    const QVariant identifier = info.value(QStringLiteral("CFBundleIdentifier"));
    const QVariant shortVersion = info.value(QStringLiteral("CFBundleShortVersionString"));
    // The types are tested first, because toString() would turn a number into text and a missing
    // value into an empty string. The signature shows who made the archive, not which app it
    // holds, hence the comparison with the identifier.
    if (identifier.typeId() != QMetaType::QString || shortVersion.typeId() != QMetaType::QString
        || identifier.toString().isEmpty() || identifier.toString().toLower() != env.bundleID.toLower())
        return Unpacked::failure(notThisApp, QStringLiteral("The update is for another app."));
    // The same version, or an older one: a replayed old archive carries a
    // valid signature too, and must not take the installed app back.
    if (compareVersions(shortVersion.toString(), env.ownVersion) <= 0)
        return Unpacked::failure(sameVersion, QStringLiteral("The update is not newer than the installed app."));
    return newApp;
}

// A copy of the unpacked app, for the manual installation should the
// replacement fail.
void UpdaterViewController::keepUnpackedBackup(UpdaterViewController *self, const QString &newApp)
{
    // Lies beside the unpacked app, as in Zeb.app._bkp, and so disappears together with the
    // working folder.
    const QString backup = newApp + QStringLiteral("._bkp");
    UpdaterFiles::removeItem(backup);
    // A failed copy is not reported, since the replacement may still succeed. The path then stays
    // unset, and cannotReplace ends in the general failure. It is set on the main thread, where
    // showFailure reads it.
    if (UpdaterFiles::copyTree(newApp, backup))
        ZEBDispatch::main(self, [self, backup] { self->m_unzippedFileBackupURL = backup; });
}

void UpdaterViewController::showQuitting()
{
    m_progressBar->setRange(0, 0);
    m_headlineField->setText(UpdaterResources.text(QStringLiteral("installing_update_head")));
    m_subheadlineField->setText(UpdaterResources.textWith(QStringLiteral("quitting_glp_sub"), {m_env.appName}));
    setSymbol(QStringLiteral("power"));
    // From here on the update can no longer be cancelled; closeEvent ignores a close in this phase
    // as well.
    m_cancelButton->setEnabled(false);
    setPhase(Phase::Quitting);
}

void UpdaterViewController::showInstalling()
{
    m_progressBar->setRange(0, 0);
    m_subheadlineField->setText(UpdaterResources.text(QStringLiteral("installing_update_sub")));
    setSymbol(QStringLiteral("arrow.uturn.down.square"));
    m_cancelButton->setEnabled(false);
    setPhase(Phase::Installing);
}

// The running app is asked the way its own Quit asks: the user may keep
// it (and its downloads) running, and that answer ends the installation.
// Each process is asked once; one that has not answered yet (still
// starting, or its channel not up) is asked again on the next pass. False
// when the installation ends here: refused or not quit in time (both
// reported), or abandoned.
bool UpdaterViewController::quitRunningApps(UpdaterViewController *self, const UpdaterEnvironment &env,
                                            const std::atomic<bool> &abandoned)
{
    // One limit covers all instances together, counted from here and not anew for each process.
    const double start = steadyNow();
    // Kept by process identifier: an instance that agreed to quit is left alone, while one started
    // in the meantime is asked too.
    QSet<qint64> quitting;
    QList<ZEBRunningApplication> running = runningInstances(env.bundleID);
    // If the app is not running, the installation goes on without any pause.
    while (!running.isEmpty()) {
        pause(0.25);
        if (abandoned.load())
            return false;
        for (const ZEBRunningApplication &instance : std::as_const(running)) {
            // Each request may wait only for the time that is left: with a limit of 30 s and 12 s
            // gone, that is 18 s. At zero the loop is left and the check at the end of the pass
            // decides.
            const double left = env.quitTimeLimit - (steadyNow() - start);
            if (left <= 0)
                break;
            if (quitting.contains(instance.processIdentifier))
                continue;
            switch (ZEBWorkspace::requestQuit(instance, left)) {
            // A refusal ends the wait at once, even if other instances have already agreed to
            // quit.
            case ZEBWorkspace::QuitAnswer::Refused:
                self->failUpdate(appDidNotQuit);
                return false;
            case ZEBWorkspace::QuitAnswer::Quitting:
                quitting.insert(instance.processIdentifier);
                break;
            case ZEBWorkspace::QuitAnswer::Unreachable:
            case ZEBWorkspace::QuitAnswer::NoAnswer:
                break;
            }
        }
        // requestQuit may have waited a long time for its answer, so the flag is read again before
        // going on.
        if (abandoned.load())
            return false;
        pause(0.25);
        running = runningInstances(env.bundleID);
        // The list is read again before the time is judged, so an app that quits at the last
        // moment still counts as gone.
        if (!running.isEmpty() && steadyNow() - start >= env.quitTimeLimit) {
            self->failUpdate(appDidNotQuit);
            return false;
        }
    }
    return true;
}

// Puts the new app in the place of the installed one, staged beside it so
// that the swap stays on one file system.
ZEBResult<void, UpdaterViewController::Code> UpdaterViewController::swapInNewApp(const UpdaterEnvironment &env,
                                                                                 const QString &newApp)
{
    using Swapped = ZEBResult<void, Code>;
    const QString notReplaced = QStringLiteral("The installed app cannot be replaced.");
    const QString installed = env.mainAppPath;
    const QString holder = QFileInfo(installed).absolutePath();
    // mkdtemp writes the generated name over the six X characters, so it needs a buffer of its
    // own. The folder is new and private to the user, and creating it also shows whether the
    // holder can be written to.
    QByteArray stagingTemplate = QFile::encodeName(holder + QStringLiteral("/.") + env.appName + QStringLiteral("-update-XXXXXX"));
    if (!::mkdtemp(stagingTemplate.data()))
        return Swapped::failure(cannotReplace, notReplaced);
    const QString staging = QFile::decodeName(stagingTemplate);
    const QString moved = staging + u'/' + QFileInfo(newApp).fileName();
    // The working folder may lie on another file system, in which case moveTree copies. This slow
    // part is over before the installed app is touched.
    if (!UpdaterFiles::moveTree(newApp, moved)) {
        UpdaterFiles::removeItem(staging);
        return Swapped::failure(cannotReplace, notReplaced);
    }

    const int code = replaceApp(env, installed, moved, false);
    // The new app goes with the staging folder; the backup in the working folder remains for the
    // manual installation.
    if (code < 0) {
        UpdaterFiles::removeItem(staging);
        return Swapped::failure(Code(code), notReplaced);
    }
    // The swap counts as done once the new app has left the staging folder. If it is gone already,
    // the loop ends without a pause; otherwise it is watched up to the limit.
    const double watchStart = steadyNow();
    while (UpdaterFiles::exists(moved) && steadyNow() - watchStart < env.replacementWatchLimit)
        pause(0.25);
    // Read before the staging folder is removed, since afterwards the path would be gone in either
    // case and a failure would look like success.
    const bool stillThere = UpdaterFiles::exists(moved);
    UpdaterFiles::removeItem(staging);
    if (stillThere)
        return Swapped::failure(cannotReplace, notReplaced);
    return {};
}
