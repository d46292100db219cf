#include "downloads/ZEBDownloadController.h"

#include "downloads/ZEBFinishedFile.h"
#include "libraries/base/ZEBShownText.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBDownloadProgress.h"
#include "model/ZEBDownloadStateRules.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBPlaceholderFiles.h"
#include "model/rules/ZEBRule.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/dispatch/ZEBDispatchQueue.h"
#include "platform/links/ZEBLinkSchemes.h"
#include "platform/transfer/ZEBTransferResumeData.h"
#include "platform/transfer/ZEBTransferWorkingFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcEngine, "corvane.downloads")

namespace {

bool takesTransferPath(const QUrl &url)
{
    return ZEBLinkSchemes::routeOf(url) == ZEBLinkSchemes::Route::Transfer;
}

QString resumeFilePath(const std::shared_ptr<ZEBLocalDownload> &download)
{
    return ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(download->recordID()).toLocalFile();
}

ZEBDownload::CompletionHandler noCompletion()
{
    return [](bool, const ZEBError &) {};
}

} // namespace

ZEBDownloadController *ZEBDownloadController::sharedController()
{
    if (ZEBCorvaneCommons::runsInExtension())
        return nullptr;
    static ZEBDownloadController *engine = [] {
        ZEBTransferSession::Configuration configuration;
        configuration.cookieStorage = &ZEBCorvaneCommons::cookieStorage();
        return new ZEBDownloadController({}, configuration);
    }();
    return engine;
}

ZEBDownloadController::ZEBDownloadController(std::shared_ptr<ZEBDownloadControllerEnvironment> environment,
                                             ZEBTransferSession::Configuration sessionConfiguration, QObject *parent)
    : QObject(parent)
    , m_environment(environment ? std::move(environment) : std::make_shared<ZEBDownloadControllerEnvironment>())
    , m_sessionConfiguration(std::move(sessionConfiguration))
{
    ZEBDefaults &defaults = ZEBDefaults::standard();
    m_allowedSimultaneousDownloads = quint64(qMax<qint64>(0, defaults.integer(allowedSimultaneousDownloadsKey)));
    connect(&defaults, &ZEBDefaults::valueChanged, this, &ZEBDownloadController::defaultsChanged);
    ZEBDownloadEngineHooks::install(this);
}

ZEBDownloadController::~ZEBDownloadController()
{
    if (ZEBDownloadEngineHooks::installed() == this)
        ZEBDownloadEngineHooks::install(nullptr);
    if (m_session)
        m_session->setDelegate(nullptr);
}

void ZEBDownloadController::defaultsChanged(const QString &key)
{
    if (key != allowedSimultaneousDownloadsKey)
        return;
    m_allowedSimultaneousDownloads =
        quint64(qMax<qint64>(0, ZEBDefaults::standard().integer(allowedSimultaneousDownloadsKey)));
    startDownloads();
}

ZEBTransferSession &ZEBDownloadController::URLSession()
{
    if (!m_session) {
        m_session = std::make_unique<ZEBTransferSession>(m_sessionConfiguration);
        m_session->setDelegate(this);
    }
    return *m_session;
}

void ZEBDownloadController::setupDownloads(const std::optional<DownloadList> &downloads)
{
    if (downloads)
        m_queue.setList(*downloads);
    startDownloads();
}

void ZEBDownloadController::cloudControllerHasDownloads(ZEBCloudController *, const DownloadList &downloadsForThisMac,
                                                        const ZEBDownloadsByMac &,
                                                        const std::vector<std::shared_ptr<ZEBDownload>> &, const ZEBError &)
{
    const auto old = m_queue.list();
    m_queue.setList(downloadsForThisMac);
    // Identity, not record names: a request that came back as a new object
    // is a new download.
    for (const auto &download : *old) {
        if (!m_queue.contains(download.get())) {
            cancelDownload(download);
            // Deleted or moved to another Mac: its transfer's report will find
            // no download to clear, so its placeholder goes now.
            download->clearProgressAndFakeFileForDownloadWithAdditionalWork({});
        }
    }
    const auto list = m_queue.list(); // held: a new list may come meanwhile
    for (const auto &download : *list) {
        if (download->downloadStateIsCancelled()) {
            cancelDownload(download);
            download->removeFinishedFile();
        }
    }
    startDownloads();
}

void ZEBDownloadController::startDownloads()
{
    if (m_downloadTasks) {
        _reallyStartDownloads();
        return;
    }
    if (m_fetchingTasks)
        return;
    m_fetchingTasks = true;
    URLSession().getTasks([this](const QList<std::shared_ptr<ZEBTransferTask>> &tasks) {
        m_fetchingTasks = false;
        setDownloadTasks(tasks);
        if (tasks.isEmpty())
            removeUnusedPartialFiles();
        removeUnownedPlaceholders();
        removeLeftOverCopies();
        // A download still marked as downloading with no transfer in this
        // process was cut off by a crash or a kill; it would hold a place of
        // the limit for ever, so it waits again.
        const auto list = m_queue.list(); // held: a new list may come meanwhile
        for (const auto &download : *list) {
            if (download->downloadStateIsDownloading() && !taskForDownload(download))
                download->setDownloadState(ZEBDownloadStateWaitingInQueue);
        }
        _reallyStartDownloads();
    });
}

void ZEBDownloadController::removeUnusedPartialFiles()
{
    // Every resume file of this user names the partial file it goes on from.
    const QString resumeFolder = ZEBCorvaneCommons::resumeDataFolder();
    QList<QByteArray> resumeData;
    for (const QString &path : ZEBTransferWorkingFiles::list(ZEBTransferWorkingFiles::Kind::ResumeRecord, resumeFolder)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            resumeData.append(file.readAll());
    }
    URLSession().removeUnusedPartialFiles(resumeData);
}

void ZEBDownloadController::removeLeftOverCopies()
{
    // Copies in the folder downloads usually go to, and wherever a copy was
    // recorded (the standard folder is not looked into: that would make it).
    QStringList folders{ZEBCorvaneCommons::downloadFolderURL().toLocalFile()};
    for (const auto &download : m_queue.downloads())
        folders << download->desiredLocationForDownload().toLocalFile();
    const int removed = ZEBFinishedFile::removeLeftOverCopies(folders);
    if (removed > 0)
        qCInfo(lcEngine) << "removed" << removed << "partial copies left by an earlier run";
}

void ZEBDownloadController::removeUnownedPlaceholders()
{
    // Left by runs that ended without clearing them, for downloads that are
    // gone, ended or placed elsewhere since: only the untouched empty files
    // this app recorded go.
    const int removed = ZEBPlaceholderFiles::sweep([this](const QString &recordID, const QString &path) {
        for (const auto &download : m_queue.downloads()) {
            const ZEBDownloadProgress *progress = download->downloadProgress();
            // A placeholder still being made has no place yet; the record's is its own.
            if (download->recordID() == recordID && progress
                && (progress->fileURL().isEmpty() || progress->fileURL().toLocalFile() == path))
                return true;
        }
        return false;
    });
    if (removed > 0)
        qCInfo(lcEngine) << "removed" << removed << "placeholder files no download owns";
}

void ZEBDownloadController::_reallyStartDownloads()
{
    // The app is ending: nothing new starts while transfers hand over their resume data.
    if (m_terminatingForSystem)
        return;
    const auto snapshot = m_queue.list();
    // Count and tidy. Only the downloads whose state changed since the last
    // pass can need it (after a new list, all of them): the others were
    // tidied then, and a running download is counted as its state changes.
    for (const qsizetype position : m_queue.takeChanged())
        tidyForQueue((*snapshot)[size_t(position)]);
    quint64 running = m_queue.runningCount();
    // A download whose transfer is over while its file is put in place holds
    // no place, as when placing took no time.
    for (const ZEBLocalDownload *placing : std::as_const(m_placing)) {
        if (running > 0 && placing->downloadStateIsDownloading() && m_queue.contains(placing))
            --running;
    }

    // Start the waiting ones in list order up to the limit.
    const quint64 limit = m_allowedSimultaneousDownloads;
    qsizetype position = -1;
    while (limit == 0 || running < limit) {
        if (m_queue.list() != snapshot) {
            // A new list came while this pass started one: the pass goes on
            // through the list it began with.
            for (size_t i = size_t(position + 1); i < snapshot->size() && (limit == 0 || running < limit); ++i) {
                if ((*snapshot)[i]->downloadStateIsWaitingForDownload()) {
                    ++running;
                    startDownloadTaskForDownload((*snapshot)[i]);
                }
            }
            return;
        }
        position = m_queue.nextWaitingAfter(position);
        if (position < 0)
            return;
        ++running;
        startDownloadTaskForDownload((*snapshot)[size_t(position)]);
    }
}

void ZEBDownloadController::tidyForQueue(const std::shared_ptr<ZEBLocalDownload> &download)
{
    if (download->downloadStateIsDownloading())
        return;
    // A transfer already asked to stop (cancelled, or paused for sleep, and
    // its report not in yet) is neither adopted nor counted: adopting it
    // would leave the download "downloading" with no transfer once the
    // report arrives, holding a slot for ever.
    const ZEBDownloadState state = download->downloadState();
    const auto task = taskForDownload(download);
    if (task && task->isRunning() && state != ZEBDownloadStateCancelled && !ZEBDownloadStateRules::isFinished(state)) {
        download->setTotalBytes(1);
        download->setBytesLoaded(0);
        download->updateFilename(QString(), -1, ZEBDownloadStateDownloading, QString(), noCompletion());
    }
    const ZEBDownloadState now = download->downloadState();
    if (ZEBDownloadStateRules::isFailed(now) || now == ZEBDownloadStateCancelled) {
        download->setTotalBytes(1);
        download->setBytesLoaded(0);
    } else if (ZEBDownloadStateRules::isFinished(now)) {
        download->setTotalBytes(1);
        download->setBytesLoaded(1);
    } else if (!ZEBDownloadStateRules::isRunning(now) && now != ZEBDownloadStateWaitingInQueue
               && now != ZEBDownloadStatePausedForSystemSleep) {
        download->setTotalBytes(1);
        download->setBytesLoaded(0);
        download->updateFilename(QString(), -1, ZEBDownloadStateWaitingInQueue, QString(), noCompletion());
    }
}

void ZEBDownloadController::startDownloadTaskForDownload(const std::shared_ptr<ZEBLocalDownload> &download)
{
    if (!download || download->downloadState() == ZEBDownloadStatePausedForSystemSleep)
        return;
    download->removeFinishedFile();
    download->setDownloadState(ZEBDownloadStateDownloading);
    download->setModificationDate(ZEBBaseSyncObject::distantFuture());
    // A link check of an earlier start (cancelled and started again while it
    // ran) must not start a second transfer for this download.
    ++m_startGenerations[download->recordID()];

    // Requests come from other computers' records: a link the link policy
    // refuses (a scheme that runs code or reaches local content, the app's
    // own, one too long to be whole) reaches no rule; the application path
    // refuses it.
    if (!ZEBLinkSchemes::isAccepted(download->url())) {
        qCWarning(lcEngine).noquote() << "refused a request:" << ZEBLinkSchemes::refusalMessage(download->url());
        startApplicationPath(download);
        return;
    }
    if (!download->ignoresRules()) {
        if (const auto rule = m_environment->ruleForAssignedURL(download->url())) {
            startRulePath(download, rule);
            return;
        }
    }
    if (takesTransferPath(download->url()))
        startTransferPath(download);
    else
        startApplicationPath(download);
}

void ZEBDownloadController::startRulePath(const std::shared_ptr<ZEBLocalDownload> &download,
                                          const std::shared_ptr<ZEBRule> &rule)
{
    download->clearProgressAndFakeFileForDownloadWithAdditionalWork({});
    auto environment = m_environment;
    m_finishing.insert(download.get());
    QPointer<ZEBDownloadController> self(this);
    m_environment->applyRule(rule, download->url(), [self, download, rule, environment](bool success) {
        ZEBDispatch::main([self, download, rule, environment, success] {
            if (self)
                self->m_finishing.remove(download.get());
            // As with a rule on the finished file: a download the user
            // cancelled or that left this Mac's list meanwhile stays as it is.
            if (!self || download->downloadStateIsCancelled() || !self->hasDownloadWithRecordID(download->recordID())) {
                qCInfo(lcEngine) << "link rule ended for a download that was cancelled or removed";
                return;
            }
            QString name = environment->nameOfRuleApplication(rule);
            if (name.isEmpty())
                name = environment->ruleShortcutName(rule);
            if (!name.isEmpty())
                download->setExternalAppUsedToDownload(ZEBShownText::name(name));
            if (!success) {
                download->updateFilename(QString(), -1, ZEBDownloadStateFailedOpeningInExternalApp, QString(),
                                         [download, environment](bool, const ZEBError &) {
                                             environment->post(ZEBDownloadControllerEnvironment::Notification::FailedOpeningInExternalApp,
                                                               download, false);
                                         });
                return;
            }
            if (environment->ruleDeletesLinkAfterRunning(rule)) {
                ZEBDispatch::after(1.0, [download, environment] {
                    download->deleteWithCompletionHandler([download, environment](bool, const ZEBError &) {
                        environment->post(ZEBDownloadControllerEnvironment::Notification::FinishedInOwningApp,
                                          download, false);
                    });
                });
                return;
            }
            download->updateFilename(QString(), -1, ZEBDownloadStateFinishedInOwningApp, QString(),
                                     [download, environment](bool, const ZEBError &) {
                                         environment->post(ZEBDownloadControllerEnvironment::Notification::FinishedInOwningApp,
                                                           download, false);
                                     });
        });
    });
}

void ZEBDownloadController::startTransferPath(const std::shared_ptr<ZEBLocalDownload> &download)
{
    download->setTotalBytes(1);
    download->setBytesLoaded(0);
    download->setDownloadState(ZEBDownloadStateDownloading);

    QFile resumeFile(resumeFilePath(download));
    if (resumeFile.exists() && resumeFile.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        const QByteArray resumeData = resumeFile.readAll();
        resumeFile.close();
        // Resume data whose partial file is gone cannot go on; the link is checked afresh.
        if (auto task = URLSession().downloadTaskWithResumeData(resumeData)) {
            download->setDownloadState(ZEBDownloadStateWaitingInQueue);
            download->updateFilename(QString(), -1, ZEBDownloadStateDownloading, QString(), noCompletion());
            startTransfer(download, task);
            return;
        }
    }

    QPointer<ZEBDownloadController> self(this);
    const quint64 generation = m_startGenerations.value(download->recordID());
    m_environment->checkURLForDownloadability(download->url(), [self, download, generation](const QUrl &updatedURL,
                                                                                const QString &suggestedTitle,
                                                                                bool downloadable, const QString &) {
        if (!self)
            return;
        // The check can take long; a download the user cancelled, deleted or
        // that was paused for sleep meanwhile, or that left this Mac's list,
        // must not start a transfer.
        if (!download->downloadStateIsDownloading() || self->m_startGenerations.value(download->recordID()) != generation
            || !self->m_queue.contains(download.get())) {
            qCInfo(lcEngine) << "link check ended for a download that is no longer starting";
            return;
        }
        if (!updatedURL.isValid()) {
            self->failAfterCheck(download);
            return;
        }
        if (downloadable) {
            download->setDownloadState(ZEBDownloadStateWaitingInQueue);
            download->updateFilename(suggestedTitle, -1, ZEBDownloadStateDownloading, QString(), noCompletion());
            self->startTransfer(download, self->URLSession().downloadTaskWithURL(updatedURL));
            return;
        }
        if (!ZEBDefaults::standard().boolValue(openHTMLURLsInDefaultBrowserKey)) {
            self->failAfterCheck(download);
            return;
        }
        auto environment = self->m_environment;
        download->updateFilename(suggestedTitle, -1, ZEBDownloadStateFinishedOpenedInBrowser, QString(),
                                 [download, environment](bool, const ZEBError &) {
                                     environment->post(ZEBDownloadControllerEnvironment::Notification::FinishedInBrowser,
                                                       download, false);
                                     download->clearProgressAndFakeFileForDownloadWithAdditionalWork({});
                                 });
        environment->openURLInBrowser(download->url());
    });
}

void ZEBDownloadController::failAfterCheck(const std::shared_ptr<ZEBLocalDownload> &download)
{
    auto environment = m_environment;
    download->updateFilename(QString(), -1, ZEBDownloadStateFailed, QString(), [download, environment](bool, const ZEBError &) {
        environment->post(ZEBDownloadControllerEnvironment::Notification::Failed, download, false);
        download->clearProgressAndFakeFileForDownloadWithAdditionalWork({});
    });
}

void ZEBDownloadController::startTransfer(const std::shared_ptr<ZEBLocalDownload> &download,
                                          const std::shared_ptr<ZEBTransferTask> &task)
{
    task->setTaskDescription(download->recordID());
    task->setPriority(ZEBDefaults::standard().boolValue(lowerPriorityDownloadsKey) ? ZEBTransferTask::Priority::Low
                                                                                  : ZEBTransferTask::Priority::Default);
    addTask(task);
    task->resume();
}

void ZEBDownloadController::startApplicationPath(const std::shared_ptr<ZEBLocalDownload> &download)
{
    download->clearProgressAndFakeFileForDownloadWithAdditionalWork({});
    auto environment = m_environment;
    auto failed = [download, environment](ZEBDownloadControllerEnvironment::Notification notification) {
        download->updateFilename(QString(), -1, ZEBDownloadStateFailedOpeningInExternalApp, QString(),
                                 [download, environment, notification](bool, const ZEBError &) {
                                     environment->post(notification, download, false);
                                 });
    };
    // Only links the link policy hands to an application reach the desktop.
    if (ZEBLinkSchemes::routeOf(download->url()) != ZEBLinkSchemes::Route::Application) {
        failed(ZEBDownloadControllerEnvironment::Notification::Failed);
        return;
    }
    const QUrl application = environment->applicationToOpenURL(download->url());
    if (application.isEmpty()) {
        failed(ZEBDownloadControllerEnvironment::Notification::Failed);
        return;
    }
    environment->openURLWithApplication(download->url(), application, [download, environment, application, failed](bool ok) {
        ZEBDispatch::main([download, environment, application, failed, ok] {
            if (!ok) {
                download->setExternalAppUsedToDownload(ZEBLocalizedText::text(QStringLiteral("DownloadStatusUnknownAppName")));
                failed(ZEBDownloadControllerEnvironment::Notification::FailedOpeningInExternalApp);
                return;
            }
            download->setExternalAppUsedToDownload(environment->nameForAppAtURL(application));
            download->updateFilename(QString(), -1, ZEBDownloadStateFinishedInOwningApp, QString(),
                                     [download, environment](bool, const ZEBError &) {
                                         environment->post(ZEBDownloadControllerEnvironment::Notification::FinishedInOwningApp,
                                                           download, false);
                                     });
        });
    });
}

void ZEBDownloadController::cancelDownload(const std::shared_ptr<ZEBLocalDownload> &download)
{
    cancelDownloadKeeping(download, {});
}

void ZEBDownloadController::cancelDownloadKeeping(const std::shared_ptr<ZEBLocalDownload> &download,
                                                  const ZEBSleepDelayHold &delay)
{
    if (!download || isFinishing(download))
        return;
    const auto task = taskForDownload(download);
    if (task) {
        const QString path = resumeFilePath(download);
        QPointer<ZEBDownloadController> self(this);
        // The sleep delay rides along so the system waits for the resume data.
        task->cancelByProducingResumeData([self, recordID = download->recordID(), path, delay](const QByteArray &resumeData) {
            if (resumeData.isEmpty()) {
                qCInfo(lcEngine) << "no resume data produced";
                return;
            }
            // A download that left this Mac's list (deleted, or moved to another
            // Mac) never resumes here, and nothing would remove its files later.
            if (self && !self->hasDownloadWithRecordID(recordID)) {
                self->URLSession().discardResumeData(resumeData);
                qCInfo(lcEngine) << "resume data of a download that left this Mac discarded";
                return;
            }
            if (ZEBTransferResumeData::writeAtomically(resumeData, path))
                qCInfo(lcEngine) << "writing resume data succeeded";
            else
                qCWarning(lcEngine) << "error writing resume data";
        });
    }
    if (!task || !task->isRunning() || download->downloadStateIsFinished() || download->downloadStateIsFailed()
        || download->downloadStateIsCancelled()) {
        download->clearProgressAndFakeFileForDownloadWithAdditionalWork({});
        download->setBytesLoaded(0);
        download->setTotalBytes(1);
    }
}

std::shared_ptr<ZEBTransferTask> ZEBDownloadController::taskForDownload(const std::shared_ptr<ZEBLocalDownload> &download) const
{
    if (!download || !m_downloadTasks)
        return nullptr;
    const auto found = m_tasksByDescription.constFind(download->recordID());
    return found == m_tasksByDescription.constEnd() || found->isEmpty() ? nullptr : found->first();
}

std::shared_ptr<ZEBLocalDownload> ZEBDownloadController::downloadForTask(const std::shared_ptr<ZEBTransferTask> &task) const
{
    if (!task || task->taskDescription().isEmpty())
        return nullptr;
    return m_queue.withRecordID(task->taskDescription());
}

void ZEBDownloadController::setDownloadTasks(const std::optional<QList<std::shared_ptr<ZEBTransferTask>>> &tasks)
{
    m_downloadTasks = tasks;
    m_tasksByDescription.clear();
    if (tasks) {
        for (const auto &task : *tasks)
            m_tasksByDescription[task->taskDescription()].append(task);
    }
    // Transfers the queue has not seen: every download may have one to adopt.
    m_queue.markAllChanged();
}

void ZEBDownloadController::addTask(const std::shared_ptr<ZEBTransferTask> &task)
{
    if (!m_downloadTasks)
        m_downloadTasks.emplace();
    m_downloadTasks->append(task);
    m_tasksByDescription[task->taskDescription()].append(task);
}

void ZEBDownloadController::removeTask(const std::shared_ptr<ZEBTransferTask> &task)
{
    if (!m_downloadTasks)
        return;
    m_downloadTasks->removeAll(task);
    const auto found = m_tasksByDescription.find(task->taskDescription());
    if (found == m_tasksByDescription.end())
        return;
    found->removeAll(task);
    if (found->isEmpty())
        m_tasksByDescription.erase(found);
}

void ZEBDownloadController::removeResumeData(const QString &recordID)
{
    const QString path = ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(recordID).toLocalFile();
    QFile file(path);
    // The partial file it names goes with it: nothing would resume from it.
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray resumeData = file.read(1 << 20);
        file.close();
        URLSession().discardResumeData(resumeData);
    }
    QFile::remove(path);
}

bool ZEBDownloadController::hasDownloadWithRecordID(const QString &recordID) const
{
    return m_queue.withRecordID(recordID) != nullptr;
}

bool ZEBDownloadController::hasTaskWithDescription(const QString &description) const
{
    return m_downloadTasks && m_tasksByDescription.contains(description);
}
