#pragma once

#include "platform/error/ZEBResult.h"
#include "platform/transfer/ZEBTransferSession.h"
#include "platform/updatesecurity/ZEBSafeZipExtractor.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QPushButton;

// What the Updater works with. The shipped Updater fills it from its own
// bundle and the compiled-in key (Updater::runUpdater); tests give their own.
struct UpdaterEnvironment
{
    QString appName;             // "Corvane": texts, the name check, folder names
    QString bundleID;            // the main app's identifier, compared ignoring case
    QByteArray publicKeyPem;     // the key update archives must be signed with
    QString mainAppPath;         // the installed app: the Updater's bundle minus three components
    QString ownBundlePath;       // the Updater's own bundle
    QString ownVersion;          // the Updater's own short version (the installed one)
    QString documentsFolder;     // <app group>/Documents; empty when the app group folder cannot be used
    QString dataFolder;          // the app group folder, named when it cannot be used
    QUrl downloadURL;            // the archive
    double quitTimeLimit = 60;   // seconds the running app gets to quit
    double replacementWatchLimit = 6;
    ZEBSafeZipExtractor::Limits unpackLimits; // beyond them the archive is refused (-44)
    // Ends the process; tests record the status instead.
    std::function<void(int status)> terminateProcess;
};

// The Updater window's content: downloads the archive with pause and resume,
// accepts it only under a valid signature, unpacks it safely, checks that it
// is another version of the same app, asks the running app to quit and swaps
// the new bundle in. Failures show their code; a bundle it may not replace
// goes to a folder for manual installation.
class UpdaterViewController : public QWidget, private ZEBTransferSessionDelegate
{
    Q_OBJECT
public:
    enum class Phase {
        Starting, Downloading, Paused, Resuming, Verifying, Unpacking,
        Quitting, Installing, Complete, ManualInstallation, Failed
    };
    Q_ENUM(Phase)

    // Failure codes shown in the headline.
    enum Code {
        translocated = -100,
        badDownload = -40,
        keyUnusable = -41,
        signatureMismatch = -42,
        cannotMoveArchive = -43,
        noDataFolder = -45, // the data folder cannot be made or is not the user's own
        unpackFailed = -44,
        cannotUnpack = -47,
        notThisApp = -1919,
        sameVersion = -19,
        cannotReplace = -313,
        appDidNotQuit = -555,
    };

    explicit UpdaterViewController(UpdaterEnvironment environment, QWidget *parent = nullptr);
    ~UpdaterViewController() override;

    const UpdaterEnvironment &environment() const { return m_env; }
    QString resumeFileURL() const;
    QString mainAppURL() const { return m_env.mainAppPath; }
    // Both empty when the environment has no data folder.
    QString workingFolder() const;
    QString manualInstallFolder() const;

    QString version() const { return m_version; }
    void setVersion(const QString &version);

    QLabel *iconView() const { return m_iconView; }
    QLabel *headlineField() const { return m_headlineField; }
    QLabel *subheadlineField() const { return m_subheadlineField; }
    QProgressBar *progressBar() const { return m_progressBar; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *pauseButton() const { return m_pauseButton; }
    QPushButton *doneButton() const { return m_doneButton; }
    QWidget *manualInstallExplanationView() const { return m_manualInstallExplanationView; }
    QLabel *manualInstallExplanationTextField() const { return m_manualInstallExplanationTextField; }

    Phase phase() const { return m_phase; }
    int failureCode() const { return m_failureCode; }
    std::optional<QString> unzippedFileBackupURL() const { return m_unzippedFileBackupURL; }
    std::optional<QString> updateAppURL() const { return m_updateAppURL; }
    bool isDownloading() const { return m_dlTask != nullptr; }

    // Creates the working folder and starts the download (or fails with
    // -100 a second later when the Updater runs from a translocated place).
    void viewDidLoad();
    void viewDidAppear();

    void startDownload();
    void pauseResume(QAbstractButton *sender);
    void cancel();
    void done(QAbstractButton *sender);
    // From any thread.
    void failUpdate(int code);
    void removeUpdateFoldersAndExit();
    void storeResumeData(const QByteArray &data, bool exitAfterwards);

    // Unpacks and installs the verified archive on a worker thread.
    void installDownloadedUpdate(const QString &zipPath);

signals:
    void phaseChanged(UpdaterViewController::Phase phase);

protected:
    void showEvent(QShowEvent *event) override;
    // The window's close button follows the phase: it cancels where Cancel
    // may, finishes as Done does where the update ended, and is refused while
    // the running app is quitting or being replaced, so the app the user was
    // told about is always either updated and reopened or left running.
    void closeEvent(QCloseEvent *event) override;

private:
    void didWriteData(const std::shared_ptr<ZEBTransferTask> &task, qint64 bytesWritten, qint64 totalBytesWritten,
                      qint64 totalBytesExpectedToWrite) override;
    void didFinishDownloadingToFile(const std::shared_ptr<ZEBTransferTask> &task, const QString &path) override;
    void didComplete(const std::shared_ptr<ZEBTransferTask> &task, const ZEBError &error) override;

    struct Received {
        int status = 0;
        QByteArray signatureHeader;
        bool fileMoved = false;
    };
    void finishDownload(const Received &received);
    void makeSession();
    void setPhase(Phase phase);
    void setSymbol(const QString &name);
    void showFailure(int code);
    bool manualInstallation();
    void showGeneralFailure(int code);
    void showComplete();
    void exitProcess(int status);
    void finishAfterDone(bool opened);

    static int replaceApp(const UpdaterEnvironment &env, const QString &installed, const QString &replacement,
                          bool needsAuthorization);
    static void runInstallation(UpdaterEnvironment env, QString zipPath, QString workingFolder,
                                QPointer<UpdaterViewController> controller, std::shared_ptr<std::atomic<bool>> abandoned);
    // The phases of an installation, in the order it runs them.
    static ZEBResult<QString, Code> unpackNewApp(const UpdaterEnvironment &env, const QString &zipPath,
                                                 const QString &workingFolder);
    static void keepUnpackedBackup(UpdaterViewController *self, const QString &newApp);
    static bool quitRunningApps(UpdaterViewController *self, const UpdaterEnvironment &env,
                                const std::atomic<bool> &abandoned);
    static ZEBResult<void, Code> swapInNewApp(const UpdaterEnvironment &env, const QString &newApp);
    void showQuitting();
    void showInstalling();

    UpdaterEnvironment m_env;
    QString m_version;
    QLabel *m_iconView = nullptr;
    QLabel *m_headlineField = nullptr;
    QLabel *m_subheadlineField = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_pauseButton = nullptr;
    QPushButton *m_doneButton = nullptr;
    QWidget *m_manualInstallExplanationView = nullptr;
    QLabel *m_manualInstallExplanationTextField = nullptr;

    ZEBTransferSession *m_session = nullptr;
    std::shared_ptr<ZEBTransferTask> m_dlTask;
    double m_beginTS = 0;
    qint64 m_loadedBeforePause = 0;
    std::optional<QString> m_unzippedFileBackupURL;
    std::optional<QString> m_updateAppURL;

    Phase m_phase = Phase::Starting;
    int m_failureCode = 0;
    bool m_loaded = false;
    bool m_appeared = false;
    bool m_finishing = false; // Done ran: its last steps end the process
    std::thread m_installer;
    std::shared_ptr<std::atomic<bool>> m_abandoned = std::make_shared<std::atomic<bool>>(false);
};
