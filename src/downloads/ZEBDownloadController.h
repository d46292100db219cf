#pragma once

#include "downloads/ZEBDownloadControllerEnvironment.h"
#include "downloads/ZEBDownloadQueue.h"
#include "downloads/ZEBFinishedFile.h"
#include "model/ZEBCloudDownloadEngine.h"
#include "model/ZEBCloudObserver.h"
#include "model/ZEBDownloadEngineHooks.h"
#include "platform/error/ZEBError.h"
#include "platform/power/ZEBPowerEvents.h"
#include "platform/transfer/ZEBTransferSession.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>

#include <memory>
#include <optional>
#include <vector>

class ZEBCloudController;
class ZEBLocalDownload;
class ZEBTransferTask;

// The download engine of the app: turns this Mac's download requests into
// work. It holds the list of this Mac's downloads as the cloud controller
// hands it over, starts waiting downloads up to the allowed number at a
// time, routes each link to a rule, a transfer, the browser or another
// application, and owns the running transfers. Main thread only.
class ZEBDownloadController : public QObject,
                              public ZEBDownloadEngineHooks,
                              public ZEBTransferSessionDelegate,
                              public ZEBCloudObserver,
                              public ZEBCloudDownloadEngine
{
    Q_OBJECT
public:
    using DownloadList = std::vector<std::shared_ptr<ZEBLocalDownload>>;

    // The engine of the app, made on first use; nullptr in the extensions.
    static ZEBDownloadController *sharedController();

    // An engine with its own environment and transfer session (tests; the
    // shared one uses the defaults). Installs itself as the records' engine.
    explicit ZEBDownloadController(std::shared_ptr<ZEBDownloadControllerEnvironment> environment = {},
                                   ZEBTransferSession::Configuration sessionConfiguration = {},
                                   QObject *parent = nullptr);
    ~ZEBDownloadController() override;

    DownloadList downloads() const { return m_queue.downloads(); }
    void setDownloads(const DownloadList &downloads) { m_queue.setList(downloads); }
    // Absent until first filled from the session.
    std::optional<QList<std::shared_ptr<ZEBTransferTask>>> downloadTasks() const { return m_downloadTasks; }
    void setDownloadTasks(const std::optional<QList<std::shared_ptr<ZEBTransferTask>>> &tasks);
    quint64 allowedSimultaneousDownloads() const { return m_allowedSimultaneousDownloads; }
    void setAllowedSimultaneousDownloads(quint64 allowed) { m_allowedSimultaneousDownloads = allowed; }

    ZEBTransferSession &URLSession();

    // nullopt keeps the current list; then the queue runs.
    void setupDownloads(const std::optional<DownloadList> &downloads);
    // The cloud controller's new lists; only this Mac's is used.
    void cloudControllerHasDownloads(ZEBCloudController *controller, const DownloadList &downloadsForThisMac,
                                     const ZEBDownloadsByMac &otherMacs,
                                     const std::vector<std::shared_ptr<ZEBDownload>> &unassigned, const ZEBError &error);
    // The engine observes the cloud controller (registered by the app at launch).
    void cloudControllerHasDownloadsForThisMac(ZEBCloudController *controller, const DownloadList &thisMac,
                                               const ZEBDownloadsByMac &otherMacs,
                                               const std::vector<std::shared_ptr<ZEBDownload>> &unassigned,
                                               const ZEBError &error) override
    {
        cloudControllerHasDownloads(controller, thisMac, otherMacs, unassigned, error);
    }
    void startDownloads();
    void _reallyStartDownloads();
    void startDownloadTaskForDownload(const std::shared_ptr<ZEBLocalDownload> &download);
    void cancelDownload(const std::shared_ptr<ZEBLocalDownload> &download) override;
    void runQueue() override { setupDownloads(std::nullopt); }
    void removeResumeData(const QString &recordID) override;

    // True while the download's file is being placed or one of its rules runs.
    bool isFinishing(const std::shared_ptr<ZEBLocalDownload> &download) const { return m_finishing.contains(download.get()); }

    std::shared_ptr<ZEBTransferTask> taskForDownload(const std::shared_ptr<ZEBLocalDownload> &download) const;
    std::shared_ptr<ZEBLocalDownload> downloadForTask(const std::shared_ptr<ZEBTransferTask> &task) const;

    // Sleep, wake and quit. A sleep delay given here is held until every
    // paused transfer has handed over its resume data.
    void cancelDownloadsDueToSystemSleep(const ZEBSleepDelayHold &delay = {}) override;
    void restartDownloadsCancelledDueToSystemSleep() override;
    // The answer to a quit request: 0 cancel, 2 later (then exactly one
    // replyToApplicationShouldTerminate(true) follows). With nothing running
    // or waiting, `answered` gets 2 before this returns; otherwise the user
    // is asked and `answered` runs with their answer in a later turn. No
    // nested loop runs here: the request may come from a menu's action.
    void appShouldTerminate(std::function<void(int answer)> answered);
    void _delayedTerminateResponse();
    // True while the quit warning waits for the user's answer.
    bool isAskingToTerminate() const { return m_askingToTerminate; }
    // Closes an open quit warning unanswered: the answer is "don't quit".
    void dismissTerminationQuestion();
    // The session or the system ends the app (SIGTERM): no question, and no
    // download is cancelled. Running transfers stop keeping their resume
    // data, so the next launch goes on from there; this Mac is marked
    // offline; then `done` runs, within a few seconds whatever answers.
    // An open quit warning is closed unanswered.
    void terminateForSystem(std::function<void()> done);

    // Session reports.
    void didWriteData(const std::shared_ptr<ZEBTransferTask> &task, qint64 bytesWritten, qint64 totalBytesWritten,
                      qint64 totalBytesExpectedToWrite) override;
    void didFinishDownloadingToFile(const std::shared_ptr<ZEBTransferTask> &task, const QString &path) override;
    void didComplete(const std::shared_ptr<ZEBTransferTask> &task, const ZEBError &error) override;

    // Keys of the standard defaults the engine reads.
    static inline const QString allowedSimultaneousDownloadsKey = QStringLiteral("allowedSimultaneousDownloads");
    static inline const QString openHTMLURLsInDefaultBrowserKey = QStringLiteral("openHTMLURLsInDefaultBrowser");
    static inline const QString lowerPriorityDownloadsKey = QStringLiteral("lowerPriorityDownloads");
    static inline const QString preventIdleSleepWhileDownloadingKey = QStringLiteral("preventIdleSleepWhileDownloading");

private:
    void cancelDownloadKeeping(const std::shared_ptr<ZEBLocalDownload> &download, const ZEBSleepDelayHold &delay);
    void startRulePath(const std::shared_ptr<ZEBLocalDownload> &download, const std::shared_ptr<ZEBRule> &rule);
    void startTransferPath(const std::shared_ptr<ZEBLocalDownload> &download);
    void startApplicationPath(const std::shared_ptr<ZEBLocalDownload> &download);
    void startTransfer(const std::shared_ptr<ZEBLocalDownload> &download, const std::shared_ptr<ZEBTransferTask> &task);
    void failAfterCheck(const std::shared_ptr<ZEBLocalDownload> &download);
    void updateProgress(const std::shared_ptr<ZEBTransferTask> &task, qint64 bytesWritten, qint64 totalBytesWritten,
                        qint64 totalBytesExpectedToWrite);
    void placeHeldFile(const std::shared_ptr<ZEBLocalDownload> &download, const QString &held, const QString &name,
                       qint64 size, const QUrl &folder, bool inStandardFolder);
    void copyHeldFile(const std::shared_ptr<ZEBLocalDownload> &download, const QString &held, const QString &name,
                      qint64 size, const QUrl &folder, const std::function<void()> &nextFolder);
    void filePlaced(const std::shared_ptr<ZEBLocalDownload> &download, const ZEBFinishedFile::Placement &placement, qint64 size);
    void failPlacing(const std::shared_ptr<ZEBLocalDownload> &download, const QString &held);
    bool stillFinishing(const std::shared_ptr<ZEBLocalDownload> &download) const;
    void finishWithRules(const std::shared_ptr<ZEBLocalDownload> &download, const QUrl &file, qint64 size,
                         const QString &mimeType);
    void plainFinish(const std::shared_ptr<ZEBLocalDownload> &download, const QString &finalName, qint64 size);
    void transferEnded(const std::shared_ptr<ZEBTransferTask> &task, const ZEBError &error);
    void defaultsChanged(const QString &key);
    bool hasTaskWithDescription(const QString &description) const;
    void addTask(const std::shared_ptr<ZEBTransferTask> &task);
    void removeTask(const std::shared_ptr<ZEBTransferTask> &task);
    void tidyForQueue(const std::shared_ptr<ZEBLocalDownload> &download);
    bool hasDownloadWithRecordID(const QString &recordID) const;
    void removeUnusedPartialFiles();
    void removeUnownedPlaceholders();
    void removeLeftOverCopies();
    void writeCheckpoint(const std::shared_ptr<ZEBLocalDownload> &download, const std::shared_ptr<ZEBTransferTask> &task);

    std::shared_ptr<ZEBDownloadControllerEnvironment> m_environment;
    ZEBTransferSession::Configuration m_sessionConfiguration;
    std::unique_ptr<ZEBTransferSession> m_session;
    ZEBDownloadQueue m_queue;
    std::optional<QList<std::shared_ptr<ZEBTransferTask>>> m_downloadTasks;
    // The transfers of m_downloadTasks by description, each list in that order.
    QHash<QString, QList<std::shared_ptr<ZEBTransferTask>>> m_tasksByDescription;
    bool m_fetchingTasks = false;
    quint64 m_allowedSimultaneousDownloads = 2;
    struct SpeedWindow {
        double timeInt = 0; // seconds since the reference date when the window began
        qint64 bytes = 0;
    };
    std::optional<QHash<QString, SpeedWindow>> m_speedTable;
    bool m_terminationPending = false;
    quint64 m_quitRequests = 0;
    bool m_askingToTerminate = false;
    bool m_terminatingForSystem = false;
    QHash<QString, quint64> m_startGenerations; // recordID → starts so far
    QHash<QString, QByteArray> m_checkpoints;    // recordID → the latest checkpoint of its transfer
    QSet<QString> m_checkpointsDue;              // recordIDs whose checkpoint waits to be written
    static constexpr double kCheckpointDelaySeconds = 1.0;
    // Downloads past their transfer and not yet finished: the file is being
    // copied into place or a rule (on the link or on the file) runs. They
    // have no transfer to pause, cancel or restart.
    QSet<const ZEBLocalDownload *> m_finishing;
    // Of those, the ones whose file a worker is putting in place.
    QSet<const ZEBLocalDownload *> m_placing;
};
