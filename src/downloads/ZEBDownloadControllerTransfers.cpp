// The engine's side of the transfer session: progress, the finished file and
// the end of a transfer.
#include "downloads/ZEBDownloadController.h"

#include "downloads/ZEBFinishedFile.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownloadProgress.h"
#include "model/ZEBDownloadStateRules.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBPlaceholderFiles.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/dispatch/ZEBDispatchQueue.h"
#include "platform/system/ZEBSleepPreventer.h"
#include "platform/transfer/ZEBTransferResumeData.h"
#include "platform/transfer/ZEBURLError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopeGuard>

#include <cerrno>
#include <cstdio>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace {

QString bytesText(qint64 bytes)
{
    return ZEBCorvaneCommons::localizedStringFromBytes(bytes);
}

// A full disk, a quota or a file-size limit refused the bytes: once there is
// room the transfer can go on from what it kept.
bool storageRefused(const ZEBError &error)
{
    if (error.code() != ZEBURLError::CannotWriteToFile)
        return false;
    const int posixError = error.userInfo().value(ZEBURLError::posixErrorKey).toInt();
    return posixError == EFBIG || posixError == ENOSPC || posixError == EDQUOT;
}

bool keepsResumeData(const ZEBError &error)
{
    if (storageRefused(error))
        return true;
    switch (error.code()) {
    case ZEBURLError::TimedOut:
    case ZEBURLError::CannotConnectToHost:
    case ZEBURLError::NetworkConnectionLost:
    case ZEBURLError::DNSLookupFailed:
    case ZEBURLError::ResourceUnavailable:
    case ZEBURLError::NotConnectedToInternet:
        return true;
    default:
        return false;
    }
}

ZEBDownload::CompletionHandler noCompletion()
{
    return [](bool, const ZEBError &) {};
}

} // namespace

void ZEBDownloadController::didWriteData(const std::shared_ptr<ZEBTransferTask> &task, qint64 bytesWritten,
                                         qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite)
{
    if (ZEBDefaults::standard().boolValue(preventIdleSleepWhileDownloadingKey)) {
        ZEBSleepPreventer::sharedPreventer().beginTemporaryIdleSleepPreventionWithReason(
            ZEBLocalizedText::text(QStringLiteral("PreventIdleSystemSleepWhileDownloadingReason")));
    }
    if (!m_speedTable)
        m_speedTable.emplace();
    if (!hasTaskWithDescription(task->taskDescription()))
        addTask(task);
    QPointer<ZEBDownloadController> self(this);
    ZEBDispatch::main(this, [self, task, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite] {
        if (self)
            self->updateProgress(task, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
    });
}

void ZEBDownloadController::updateProgress(const std::shared_ptr<ZEBTransferTask> &task, qint64 bytesWritten,
                                           qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite)
{
    const auto download = downloadForTask(task);
    // A report that comes after the file was handed over to be placed is
    // late: the placeholder it would make again would take the file's name.
    if (!download || (download->downloadProgress() && download->downloadProgress()->isCancelled())
        || !download->downloadStateIsDownloading() || isFinishing(download))
        return;
    download->setTotalBytes(quint64(totalBytesExpectedToWrite));
    download->setBytesLoaded(quint64(totalBytesWritten));
    writeCheckpoint(download, task);
    if (!download->downloadProgress())
        download->createProgressAndFakeFileForDownload();
    if (ZEBDownloadProgress *progress = download->downloadProgress()) {
        progress->setTotalUnitCount(totalBytesExpectedToWrite);
        progress->setLocalizedDescription(
            ZEBLocalizedText::format(QStringLiteral("DownloadStatusStringDownloadDownloading"), {download->filename()}));
        progress->setLocalizedAdditionalDescription(ZEBLocalizedText::format(
            QStringLiteral("DownloadStatusStringDownloadingNSProgress"),
            {bytesText(totalBytesWritten), bytesText(totalBytesExpectedToWrite)}));
        progress->setCompletedUnitCount(totalBytesWritten);
    }
    // An unknown length (-1) is no size to upload: -1 would read as "keep".
    if (download->filesize() != totalBytesExpectedToWrite && totalBytesExpectedToWrite >= 0)
        download->updateFilename(QString(), totalBytesExpectedToWrite, ZEBDownloadStateNone, QString(), noCompletion());

    const double now = ZEBReferenceDate::secondsSinceReferenceDate(ZEBDispatch::now());
    auto &table = *m_speedTable;
    const QString key = download->recordID();
    if (!table.contains(key)) {
        table.insert(key, SpeedWindow{now, bytesWritten});
        download->setStatusString(ZEBLocalizedText::format(QStringLiteral("DownloadStatusStringDownloadingCalculating"),
                                                           {bytesText(totalBytesWritten), bytesText(totalBytesExpectedToWrite)}));
        return;
    }
    SpeedWindow &window = table[key];
    const qint64 before = window.bytes;
    window.bytes += bytesWritten;
    const double elapsed = now - window.timeInt;
    if (elapsed < 1.0)
        return;
    // The bytes counted before this report, over the window they arrived in.
    const double speed = double(before) / elapsed;
    window = SpeedWindow{now, bytesWritten};
    download->setStatusString(ZEBLocalizedText::format(
        QStringLiteral("DownloadStatusStringDownloadingPerSec"),
        {bytesText(totalBytesWritten), bytesText(totalBytesExpectedToWrite), bytesText(qint64(speed))}));
    if (ZEBDownloadProgress *progress = download->downloadProgress())
        progress->setThroughput(qint64(speed));
}

void ZEBDownloadController::writeCheckpoint(const std::shared_ptr<ZEBLocalDownload> &download,
                                            const std::shared_ptr<ZEBTransferTask> &task)
{
    // Written once per answer, not per progress report: a process that ends
    // without cancelling (a crash, a kill) then goes on from the bytes on disk.
    const QByteArray checkpoint = task->checkpointResumeData();
    const QString recordID = download->recordID();
    QByteArray &latest = m_checkpoints[recordID];
    if (checkpoint == latest)
        return;
    latest = checkpoint;
    const QString path = ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(recordID).toLocalFile();
    if (checkpoint.isEmpty()) {
        // A new answer without a strong validator: the bytes now on disk
        // belong to it, and no earlier record may vouch for them.
        QFile::remove(path);
        return;
    }
    // A transfer over within its first second has nothing worth going on
    // from: the record is written only for one still running then.
    if (m_checkpointsDue.contains(recordID))
        return;
    m_checkpointsDue.insert(recordID);
    QPointer<ZEBDownloadController> self(this);
    ZEBDispatch::after(kCheckpointDelaySeconds, this, [self, recordID, path, task] {
        if (!self)
            return;
        self->m_checkpointsDue.remove(recordID);
        const QByteArray due = self->m_checkpoints.value(recordID);
        if (due.isEmpty() || !task->isRunning() || self->taskForDownload(self->downloadForTask(task)) != task)
            return;
        if (!ZEBTransferResumeData::writeAtomically(due, path))
            qCWarning(lcEngine) << "error writing resume data";
    });
}

void ZEBDownloadController::didFinishDownloadingToFile(const std::shared_ptr<ZEBTransferTask> &task, const QString &path)
{
    const auto download = downloadForTask(task);
    if (!download)
        return;
    // The file stays where the session wrote it, beside the partial files
    // (cleaned up with them after a crash), until a worker places it.
    task->takeFinishedFile();
    QString name = task->suggestedFilename();
    if (name.isEmpty())
        name = task->currentURL().fileName();
    if (name.isEmpty())
        name = download->filename();
    const qint64 size = task->countOfBytesReceived() < 1 ? -1 : task->countOfBytesReceived();
    m_finishing.insert(download.get());
    m_placing.insert(download.get());
    download->clearProgressAndFakeFileForDownloadWithAdditionalWork([this, download, held = path, name, size](const QUrl &chosenFolder) {
        const QUrl folder = chosenFolder.isValid() && !chosenFolder.isEmpty() ? chosenFolder
                                                                              : ZEBCorvaneCommons::downloadFolderURL();
        placeHeldFile(download, held, name, size, folder, false);
    });
}

void ZEBDownloadController::placeHeldFile(const std::shared_ptr<ZEBLocalDownload> &download, const QString &held,
                                          const QString &name, qint64 size, const QUrl &folder, bool inStandardFolder)
{
    QPointer<ZEBDownloadController> self(this);
    auto nextFolder = [self, download, held, name, size, folder, inStandardFolder] {
        if (!self)
            return;
        // A second try in the standard folder, made only when it is needed.
        const QUrl standard = inStandardFolder ? QUrl() : ZEBCorvaneCommons::standardDownloadFolderURL();
        if (inStandardFolder || QDir::cleanPath(folder.toLocalFile()) == QDir::cleanPath(standard.toLocalFile())) {
            self->failPlacing(download, held);
            return;
        }
        self->placeHeldFile(download, held, name, size, standard, true);
    };
    // The main thread decides; the file system work runs on a utility
    // queue, after the placeholder's removal asked for before it, so the
    // file can take the placeholder's name.
    const bool readType = !download->ignoresRules() && m_environment->finishedFileRulesNeedType();
    const QUrl link = download->url();
    const QDateTime when = ZEBDispatch::now();
    auto work = [self, download, held, name, size, folder, link, when, readType, nextFolder] {
        const ZEBFinishedFile::Placement placement = ZEBFinishedFile::place(held, folder, name, link, when, readType);
        ZEBDispatch::main([self, download, held, name, size, folder, placement, nextFolder] {
            if (!self)
                return;
            switch (placement.result) {
            case ZEBFinishedFile::MoveResult::Moved:
                self->filePlaced(download, placement, size);
                return;
            case ZEBFinishedFile::MoveResult::OtherFileSystem:
                self->copyHeldFile(download, held, name, size, folder, nextFolder);
                return;
            case ZEBFinishedFile::MoveResult::Taken:
            case ZEBFinishedFile::MoveResult::Failed:
                qCWarning(lcEngine).noquote() << QStringLiteral("an error occured moving '%1' to '%2': %3")
                                                     .arg(held, folder.toLocalFile(), placement.error);
                nextFolder();
                return;
            }
        });
    };
    // Files of different downloads are placed side by side; the rename never
    // replaces anything, so two that want one name each get a free one.
    ZEBPlaceholderFiles::afterPendingChanges(
        [work = std::move(work)]() mutable { ZEBDispatch::concurrentUtilityQueue().async(std::move(work)); });
}

void ZEBDownloadController::copyHeldFile(const std::shared_ptr<ZEBLocalDownload> &download, const QString &held,
                                         const QString &name, qint64 size, const QUrl &folder,
                                         const std::function<void()> &nextFolder)
{
    // Another file system (a USB disk, a network share): the copy can take
    // minutes, so it runs on a worker thread of its own into a hidden file of
    // the target folder, which then takes its free name there.
    QPointer<ZEBDownloadController> self(this);
    const QString folderPath = folder.toLocalFile();
    const bool readType = !download->ignoresRules() && m_environment->finishedFileRulesNeedType();
    const QUrl link = download->url();
    const QDateTime when = ZEBDispatch::now();
    ZEBDispatch::concurrentUtilityQueue().async([self, download, held, name, size, folder, folderPath, link, when, readType,
                                                 nextFolder] {
        QString copyError;
        const QString copy = ZEBFinishedFile::copyIntoFolder(held, folderPath, &copyError);
        ZEBFinishedFile::Placement placement;
        if (!copy.isEmpty()) {
            placement = ZEBFinishedFile::place(copy, folder, name, link, when, readType);
            if (placement.result == ZEBFinishedFile::MoveResult::Moved)
                QFile::remove(held);
            else
                QFile::remove(copy);
            ZEBFinishedFile::copyEnded(copy);
        }
        ZEBDispatch::main([self, download, held, size, folder, copy, copyError, placement, nextFolder] {
            if (!self)
                return;
            if (copy.isEmpty() || placement.result != ZEBFinishedFile::MoveResult::Moved) {
                qCWarning(lcEngine).noquote() << QStringLiteral("an error occured copying '%1' to '%2': %3")
                                                     .arg(held, folder.toLocalFile(), copy.isEmpty() ? copyError : placement.error);
                nextFolder();
                return;
            }
            self->filePlaced(download, placement, size);
        });
    });
}

bool ZEBDownloadController::stillFinishing(const std::shared_ptr<ZEBLocalDownload> &download) const
{
    return download->downloadStateIsDownloading() && m_queue.contains(download.get());
}

void ZEBDownloadController::failPlacing(const std::shared_ptr<ZEBLocalDownload> &download, const QString &held)
{
    // Nowhere to put it: the download ends failed instead of holding a place
    // in the queue for ever; its partial data is gone with the file.
    const QString resumePath = ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(download->recordID()).toLocalFile();
    ZEBDispatch::serialUtilityQueue().async([held, resumePath] {
        if (!held.isEmpty())
            QFile::remove(held);
        QFile::remove(resumePath);
    });
    m_finishing.remove(download.get());
    m_placing.remove(download.get());
    // The place it held in the queue is free again.
    const auto startNext = qScopeGuard([this] { startDownloads(); });
    if (!stillFinishing(download))
        return;
    auto environment = m_environment;
    download->updateFilename(QString(), -1, ZEBDownloadStateFailed, QString(), noCompletion());
    environment->post(ZEBDownloadControllerEnvironment::Notification::Failed, download, true);
    download->setTotalBytes(1);
    download->setBytesLoaded(0);
}

void ZEBDownloadController::filePlaced(const std::shared_ptr<ZEBLocalDownload> &download,
                                       const ZEBFinishedFile::Placement &placement, qint64 size)
{
    m_placing.remove(download.get());
    if (!stillFinishing(download)) {
        // Cancelled, deleted or moved to another Mac while the file was on its way.
        ZEBDispatch::serialUtilityQueue().async([placed = placement.placed] { QFile::remove(placed); });
        m_finishing.remove(download.get());
        startDownloads();
        return;
    }
    download->setLocalFileURLBookmarkData(placement.bookmark);
    finishWithRules(download, QUrl::fromLocalFile(placement.placed), size, placement.mimeType);
}

void ZEBDownloadController::plainFinish(const std::shared_ptr<ZEBLocalDownload> &download, const QString &finalName,
                                        qint64 size)
{
    download->updateFilename(finalName, size, ZEBDownloadStateFinished, QString(), noCompletion());
    m_environment->post(ZEBDownloadControllerEnvironment::Notification::Finished, download, true);
    // Placing the file outlasted its transfer's end: the place it held in the queue is free only now.
    startDownloads();
}

void ZEBDownloadController::finishWithRules(const std::shared_ptr<ZEBLocalDownload> &download, const QUrl &file,
                                            qint64 size, const QString &mimeType)
{
    const QString finalName = file.fileName();
    const auto rule = download->ignoresRules() ? nullptr : m_environment->ruleForDownloadedFileURL(file, download->url(), mimeType);
    if (!rule) {
        m_finishing.remove(download.get());
        plainFinish(download, finalName, size);
        return;
    }
    // Until the rule ends the download has no transfer yet is not done: sleep,
    // quit and the queue must leave it alone.
    QPointer<ZEBDownloadController> self(this);
    auto environment = m_environment;
    environment->applyRule(rule, file, [self, environment, download, rule, finalName, size](bool success) {
        ZEBDispatch::main([self, environment, download, rule, finalName, size, success] {
            if (self)
                self->m_finishing.remove(download.get());
            // A rule can run for hours. A download the user cancelled meanwhile
            // (its file went with the cancel) or that left this Mac's list is
            // no longer ours to finish.
            if (!self || download->downloadStateIsCancelled() || !self->hasDownloadWithRecordID(download->recordID())) {
                qCInfo(lcEngine) << "finished-download rule ended for a download that was cancelled or removed";
                return;
            }
            if (!success) {
                self->plainFinish(download, finalName, size);
                return;
            }
            QString name = environment->nameOfRuleApplication(rule);
            if (name.isEmpty())
                name = environment->ruleShortcutName(rule);
            if (name.isEmpty())
                name = ZEBLocalizedText::text(QStringLiteral("DownloadStatusUnknownAppName"));
            download->setExternalAppUsedToDownload(name);
            if (environment->ruleDeletesLinkAfterRunning(rule))
                download->deleteWithCompletionHandler(noCompletion());
            else
                download->updateFilename(finalName, size, ZEBDownloadStateFinishedAndOpenedInRuleApp, QString(), noCompletion());
            environment->post(ZEBDownloadControllerEnvironment::Notification::FinishedAndOpenedInApp, download, true);
            self->startDownloads();
        });
    });
}

void ZEBDownloadController::didComplete(const std::shared_ptr<ZEBTransferTask> &task, const ZEBError &error)
{
    QPointer<ZEBDownloadController> self(this);
    ZEBDispatch::main(this, [self, task, error] {
        if (self)
            self->transferEnded(task, error);
    });
}

void ZEBDownloadController::transferEnded(const std::shared_ptr<ZEBTransferTask> &task, const ZEBError &error)
{
    removeTask(task);
    const auto download = downloadForTask(task);
    if (download && taskForDownload(download) == nullptr)
        m_checkpoints.remove(download->recordID());
    const auto current = download ? taskForDownload(download) : nullptr;
    if (!download) {
        // Of a download that left this Mac's list: nothing will resume it.
        const QByteArray leftOver = error.userInfo().value(ZEBURLError::resumeDataKey).toByteArray();
        if (!leftOver.isEmpty())
            URLSession().discardResumeData(leftOver);
    } else if (current && current != task) {
        // A late report of an earlier transfer of a download started again
        // meanwhile: the new transfer's progress and state are not its to change.
        qCInfo(lcEngine) << "report of an earlier transfer ignored";
    } else {
        download->clearProgressAndFakeFileForDownloadWithAdditionalWork({});
        const QString resumePath = ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(download->recordID()).toLocalFile();
        const ZEBDownloadState state = download->downloadState();
        if (error.isNull()) {
            if (ZEBDownloadStateRules::isRunning(state) || ZEBDownloadStateRules::isFinishedWithFile(state))
                QFile::remove(resumePath);
        } else if (error.code() != ZEBURLError::Cancelled) {
            if (storageRefused(error))
                qCWarning(lcEngine).noquote() << QStringLiteral("download of '%1' stopped: %2")
                                                     .arg(download->filename(), error.message());
            if (keepsResumeData(error)) {
                const QByteArray resumeData = error.userInfo().value(ZEBURLError::resumeDataKey).toByteArray();
                if (!resumeData.isEmpty()
                    && !(storageRefused(error)
                             ? ZEBTransferResumeData::writeMakingRoom(resumeData, resumePath, URLSession().partialFolder())
                             : ZEBTransferResumeData::writeAtomically(resumeData, resumePath)))
                    qCWarning(lcEngine) << "error writing resume data";
            } else {
                QFile::remove(resumePath);
                // Without its record the partial data the transfer kept is of no use.
                const QByteArray leftOver = error.userInfo().value(ZEBURLError::resumeDataKey).toByteArray();
                if (!leftOver.isEmpty())
                    URLSession().discardResumeData(leftOver);
            }
            if (download->downloadStateIsDownloading()) {
                download->updateFilename(QString(), -1, ZEBDownloadStateFailed, QString(), noCompletion());
                // The notification tells how much had arrived; the row then shows no progress.
                download->setBytesLoaded(qMax(download->bytesLoaded(), quint64(qMax<qint64>(task->countOfBytesReceived(), 0))));
                m_environment->post(ZEBDownloadControllerEnvironment::Notification::Failed, download, true);
                download->setTotalBytes(1);
                download->setBytesLoaded(0);
            } else {
                qCInfo(lcEngine) << "*!!* dl already cancelled or stopped";
            }
        }
    }
    startDownloads();
    QPointer<ZEBDownloadController> self(this);
    ZEBDispatch::after(0.5, this, [self] {
        if (self && (!self->m_downloadTasks || self->m_downloadTasks->isEmpty()))
            ZEBSleepPreventer::sharedPreventer().endTemporaryIdleSleepPrevention();
    });
}
