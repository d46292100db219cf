// The engine's side of the transfer session: progress, the finished file and
// the end of a transfer.
#include "downloads/ZEBDownloadController.h"

#include "downloads/ZEBFinishedFile.h"
#include "downloads/system/ZEBSleepPreventer.h"
#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownloadProgress.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBLocalizedText.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/transfer/ZEBTransferResumeData.h"
#include "platform/transfer/ZEBURLError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcEngine)

namespace {

QString bytesText(qint64 bytes)
{
    return ZEBCorvaneCommons::localizedStringFromBytes(bytes);
}

bool keepsResumeData(int code)
{
    switch (code) {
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
    if (!hasTaskWithDescription(task->taskDescription())) {
        if (!m_downloadTasks)
            m_downloadTasks.emplace();
        m_downloadTasks->append(task);
    }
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
    if (!download || (download->downloadProgress() && download->downloadProgress()->isCancelled())
        || !download->downloadStateIsDownloading())
        return;
    download->setTotalBytes(quint64(totalBytesExpectedToWrite));
    download->setBytesLoaded(quint64(totalBytesWritten));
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

void ZEBDownloadController::didFinishDownloadingToFile(const std::shared_ptr<ZEBTransferTask> &task, const QString &path)
{
    const auto download = downloadForTask(task);
    if (!download)
        return;
    // The file goes when this report returns, so it is placed inside it.
    download->clearProgressAndFakeFileForDownloadWithAdditionalWork(
        [this, download, task, path](const QUrl &chosenFolder) { placeFinishedFile(download, task, path, chosenFolder); });
}

void ZEBDownloadController::placeFinishedFile(const std::shared_ptr<ZEBLocalDownload> &download,
                                              const std::shared_ptr<ZEBTransferTask> &task, const QString &path,
                                              const QUrl &chosenFolder)
{
    const QUrl folder = chosenFolder.isValid() && !chosenFolder.isEmpty() ? chosenFolder
                                                                          : ZEBCorvaneCommons::downloadFolderURL();
    QString name = task->suggestedFilename();
    if (name.isEmpty())
        name = task->currentURL().fileName();
    if (name.isEmpty())
        name = download->filename();
    const qint64 size = task->countOfBytesReceived() < 1 ? -1 : task->countOfBytesReceived();

    auto tryFolder = [&](const QUrl &target, QString *placedPath) {
        const QUrl destination = ZEBCorvaneCommons::URLForNewFileWithFilename(name, target);
        if (!destination.isLocalFile()) {
            qCWarning(lcEngine).noquote() << QStringLiteral("an error occured moving '%1' to '%2': %3")
                                                 .arg(path, target.toString(), QStringLiteral("no free name"));
            return false;
        }
        QString error;
        if (!ZEBFinishedFile::moveWithoutOverwriting(path, destination.toLocalFile(), &error)) {
            qCWarning(lcEngine).noquote()
                << QStringLiteral("an error occured moving '%1' to '%2': %3").arg(path, destination.toLocalFile(), error);
            return false;
        }
        *placedPath = destination.toLocalFile();
        return true;
    };

    QString placed;
    bool moved = tryFolder(folder, &placed);
    const QUrl standard = ZEBCorvaneCommons::standardDownloadFolderURL();
    if (!moved && QDir::cleanPath(folder.toLocalFile()) != QDir::cleanPath(standard.toLocalFile())) {
        QDir().mkpath(standard.toLocalFile());
        moved = tryFolder(standard, &placed);
    }
    if (!moved) {
        // Nowhere to put it: the download ends failed instead of holding a
        // place in the queue for ever; its partial data is gone with the file.
        QFile::remove(ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(download->recordID()).toLocalFile());
        download->setTotalBytes(1);
        download->setBytesLoaded(0);
        auto environment = m_environment;
        download->updateFilename(QString(), -1, ZEBDownloadStateFailed, QString(), noCompletion());
        environment->post(ZEBDownloadControllerEnvironment::Notification::Failed, download, true);
        return;
    }
    ZEBFinishedFile::writeOriginMetadata(placed, download->url());
    download->setLocalFileURL(QUrl::fromLocalFile(placed));
    finishWithRules(download, QFileInfo(placed).fileName(), size);
}

void ZEBDownloadController::plainFinish(const std::shared_ptr<ZEBLocalDownload> &download, const QString &finalName,
                                        qint64 size)
{
    download->updateFilename(finalName, size, ZEBDownloadStateFinished, QString(), noCompletion());
    m_environment->post(ZEBDownloadControllerEnvironment::Notification::Finished, download, true);
}

void ZEBDownloadController::finishWithRules(const std::shared_ptr<ZEBLocalDownload> &download, const QString &finalName,
                                            qint64 size)
{
    const QUrl file = download->localFileURL();
    const auto rule = download->ignoresRules() ? nullptr : m_environment->ruleForDownloadedFileURL(file, download->url());
    if (!rule) {
        plainFinish(download, finalName, size);
        return;
    }
    QPointer<ZEBDownloadController> self(this);
    auto environment = m_environment;
    environment->applyRule(rule, file, [self, environment, download, rule, finalName, size](bool success) {
        ZEBDispatch::main([self, environment, download, rule, finalName, size, success] {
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
    if (m_downloadTasks)
        m_downloadTasks->removeAll(task);
    if (const auto download = downloadForTask(task)) {
        download->clearProgressAndFakeFileForDownloadWithAdditionalWork({});
        const QString resumePath = ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(download->recordID()).toLocalFile();
        const ZEBDownloadState state = download->downloadState();
        if (error.isNull()) {
            if (state == ZEBDownloadStateDownloading || state == ZEBDownloadStateFinished
                || state == ZEBDownloadStateFinishedAndOpenedInRuleApp)
                QFile::remove(resumePath);
        } else if (error.code() != ZEBURLError::Cancelled) {
            if (keepsResumeData(error.code())) {
                const QByteArray resumeData = error.userInfo().value(ZEBURLError::resumeDataKey).toByteArray();
                if (!resumeData.isEmpty() && !ZEBTransferResumeData::writeAtomically(resumeData, resumePath))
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
                download->setTotalBytes(1);
                download->setBytesLoaded(0);
                m_environment->post(ZEBDownloadControllerEnvironment::Notification::Failed, download, true);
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
