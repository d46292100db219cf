/*
 * Adds to a download request what a transfer on this Mac needs: byte counters, bookmarks of the
 * finished file and the chosen folder, and a progress with its placeholder file. Placeholders are
 * made and cleared through the queue of ZEBPlaceholderFiles, so the two happen in the order they
 * were asked for. Cancel and delete clean up locally before calling the base class, while retry
 * starts the engine's queue after it. The engine is reached through ZEBDownloadEngineHooks and may
 * be absent. Counters and bookmarks are archived and reported by noteChange(); the progress is
 * neither and has only its signal.
 */
#include "model/ZEBLocalDownload.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/ZEBDownloadEngineHooks.h"
#include "model/ZEBDownloadProgress.h"
#include "model/ZEBLocalizedText.h"
#include "model/ZEBPlaceholderFiles.h"
#include "platform/archive/ZEBArchiveClassRegistry.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"
#include "platform/bookmark/ZEBBookmark.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/program/ZEBProgram.h"
#include "platform/workspace/ZEBFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtDebug>

ZEB_REGISTER_ARCHIVE_CLASS(ZEBLocalDownload, "ZEBDownload", &ZEBLocalDownload::decode)

namespace {

// Resolves a bookmark, renewing it when stale; an empty location when it no
// longer resolves (the stored bytes stay).
QUrl resolveRenewing(QByteArray &bookmark)
{
    if (bookmark.isEmpty())
        return QUrl();
    const ZEBBookmark::Resolved resolved = ZEBBookmark::resolve(bookmark);
    if (!resolved.isValid())
        return QUrl();
    if (resolved.stale) {
        const QByteArray renewed = ZEBBookmark::create(resolved.path);
        // A failed renewal keeps the old bytes, and the resolved path is still returned.
        if (!renewed.isEmpty())
            bookmark = renewed;
    }
    return QUrl::fromLocalFile(resolved.path);
}

QByteArray bookmarkOf(const QUrl &location)
{
    if (!location.isLocalFile())
        return QByteArray();
    return ZEBBookmark::create(location.toLocalFile());
}

} // namespace

ZEBLocalDownload::ZEBLocalDownload() = default;

ZEBLocalDownload::~ZEBLocalDownload() = default;

ZEBCodingPtr ZEBLocalDownload::decode(ZEBKeyedUnarchiver &decoder)
{
    return decodeAs<ZEBLocalDownload>(decoder);
}

void ZEBLocalDownload::decodeWithCoder(ZEBKeyedUnarchiver &decoder)
{
    ZEBDownload::decodeWithCoder(decoder);
    // The counters travel as signed 64-bit values and the casts undo each other: an unknown total
    // with all bits set is stored as -1 and read back with all bits set.
    m_bytesLoaded = quint64(decoder.decodeInt64(QStringLiteral("bytesLoaded")));
    m_totalBytes = quint64(decoder.decodeInt64(QStringLiteral("totalBytes")));
    m_localFileBookmark = decoder.decodeData(QStringLiteral("localFileURLData"));
    m_desiredLocationBookmark = decoder.decodeData(QStringLiteral("desiredLocationURLData"));
}

void ZEBLocalDownload::encodeWithCoder(ZEBKeyedArchiver &coder) const
{
    ZEBDownload::encodeWithCoder(coder);
    coder.encodeInt64(QStringLiteral("bytesLoaded"), qint64(m_bytesLoaded));
    coder.encodeInt64(QStringLiteral("totalBytes"), qint64(m_totalBytes));
    // An empty bookmark writes no key at all.
    if (!m_localFileBookmark.isEmpty())
        coder.encodeData(QStringLiteral("localFileURLData"), m_localFileBookmark);
    if (!m_desiredLocationBookmark.isEmpty())
        coder.encodeData(QStringLiteral("desiredLocationURLData"), m_desiredLocationBookmark);
}

void ZEBLocalDownload::setBytesLoaded(quint64 bytes)
{
    // Setting the same value again neither marks a change nor emits the signal.
    if (bytes == m_bytesLoaded)
        return;
    m_bytesLoaded = bytes;
    noteChange();
    emit bytesChanged();
}

void ZEBLocalDownload::setTotalBytes(quint64 bytes)
{
    if (bytes == m_totalBytes)
        return;
    m_totalBytes = bytes;
    noteChange();
    emit bytesChanged();
}

void ZEBLocalDownload::setDownloadProgress(std::unique_ptr<ZEBDownloadProgress> progress)
{
    // Dropping a progress that is not there stays silent. Replacing one always emits the signal,
    // as the object is a new one.
    if (!progress && !m_downloadProgress)
        return;
    m_downloadProgress = std::move(progress);
    emit downloadProgressChanged();
}

QUrl ZEBLocalDownload::localFileURL()
{
    // Never renewed, and no file at all when stale: a bookmark of ours records
    // by path, so anything that differs from the file we placed (moved away,
    // replaced, changed) is whatever now lies at that path, not ours to open,
    // hand out or delete.
    const ZEBBookmark::Resolved resolved = ZEBBookmark::resolve(m_localFileBookmark);
    return resolved.isValid() && !resolved.stale ? QUrl::fromLocalFile(resolved.path) : QUrl();
}

bool ZEBLocalDownload::removeFinishedFile()
{
    const ZEBBookmark::Resolved resolved = ZEBBookmark::resolve(m_localFileBookmark);
    // When the removal fails, the bookmark is kept, so the file remains known and a later call can
    // try again.
    if (resolved.isValid() && !resolved.stale && !QFile::remove(resolved.path))
        return false;
    // Gone, or another file now: either way the bookmark points at nothing of ours.
    m_localFileBookmark.clear();
    noteChange();
    // Uses the result resolved before the removal, so it still tells whether the file was there
    // and ours. With no bookmark, or a stale one, this is false.
    return resolved.isValid() && !resolved.stale;
}

void ZEBLocalDownload::setLocalFileURL(const QUrl &fileURL)
{
    // An empty URL forgets the file, and so does one that is not local, since bookmarkOf() then
    // returns no bytes.
    m_localFileBookmark = fileURL.isEmpty() ? QByteArray() : bookmarkOf(fileURL);
    noteChange();
}

QUrl ZEBLocalDownload::desiredLocationForDownload() const
{
    return resolveRenewing(m_desiredLocationBookmark);
}

void ZEBLocalDownload::setDesiredLocationForDownload(const QUrl &folder)
{
    m_desiredLocationBookmark = folder.isEmpty() ? QByteArray() : bookmarkOf(folder);
    noteChange();
}

void ZEBLocalDownload::_updateStatusStringBasedOnDownloadState()
{
    if (downloadState() == ZEBDownloadStateDownloading) {
        // With bytes received the engine writes the progress line itself.
        if (m_bytesLoaded == 0)
            setStatusString(ZEBLocalizedText::text(QStringLiteral("DownloadStatusStringInitiatingDownload")));
        // The base class is not asked while downloading, because its text would replace the
        // progress line.
        return;
    }
    ZEBDownload::_updateStatusStringBasedOnDownloadState();
}

std::shared_ptr<ZEBLocalDownload> ZEBLocalDownload::sharedLocalSelf()
{
    // Gives null when no shared pointer owns this object, for example during destruction.
    return std::static_pointer_cast<ZEBLocalDownload>(weak_from_this().lock());
}

void ZEBLocalDownload::createProgressAndFakeFileForDownload()
{
    // The download folder is the app's: a file made by another process would
    // take the name the app's transfer is meant to have.
    if (ZEBCorvaneCommons::runsInExtension())
        return;
    // An existing progress makes a second call do nothing, so one download does not queue two
    // placeholders. Matching "http" within the scheme covers both http and https.
    if (url().isEmpty() || m_downloadProgress || !url().scheme().contains(QLatin1String("http"), Qt::CaseInsensitive))
        return;
    // A download that ended has nothing in progress to stand for.
    if (downloadStateIsFinished() || downloadStateIsFailed() || downloadStateIsCancelled())
        return;
    QUrl folder = desiredLocationForDownload();
    if (folder.isEmpty())
        folder = ZEBCorvaneCommons::downloadFolderURL();
    const QString name = filename().isEmpty() ? ZEBLocalizedText::text(QStringLiteral("NSProgressCorvaneDownloadTempFilename"))
                                              : filename();
    // The file is made on the utility queue; the progress shows at once and
    // learns its file's place when that is made.
    auto progress = std::make_unique<ZEBDownloadProgress>(QUrl());
    if (folder.isLocalFile()) {
        // The callback comes later on the main thread, when this progress may already have been
        // cleared or replaced; the guarded pointer is then null. An empty path means that no file
        // could be made, and the progress goes on without one.
        QPointer<ZEBDownloadProgress> made(progress.get());
        ZEBPlaceholderFiles::make(recordID(), QDir::cleanPath(folder.toLocalFile()), name, [made](const QString &path) {
            if (made && !path.isEmpty())
                made->setFileURL(QUrl::fromLocalFile(path));
        });
    }
    progress->setLocalizedDescription(
        ZEBLocalizedText::format(QStringLiteral("DownloadStatusStringDownloadDownloading"), {filename()}));
    progress->setLocalizedAdditionalDescription(ZEBLocalizedText::text(QStringLiteral("DownloadStatusStringInitiatingDownload")));
    // The progress keeps this handler, so it holds a guarded pointer rather than an owning one.
    // The pointer is tested only after the hop to the main thread, because the download may be
    // destroyed in between.
    QPointer<ZEBLocalDownload> self(this);
    progress->setCancellationHandler([self] {
        ZEBDispatch::main([self] {
            if (self)
                self->cancelWithCompletionHandler(
                    [](bool, const ZEBError &) { qCDebug(lcTrace, "---cancelled dl due to finder cancellation"); });
        });
    });
    m_downloadProgress = std::move(progress);
    emit downloadProgressChanged();
}

void ZEBLocalDownload::clearProgressAndFakeFileForDownloadWithAdditionalWork(const std::function<void(const QUrl &)> &work)
{
    // Read before the chosen folder is forgotten below, so that the work still receives it.
    const QUrl folder = desiredLocationForDownload();
    if (!folder.isEmpty())
        ZEBBookmark::startAccessing(folder.toLocalFile());
    if (m_downloadProgress && !url().isEmpty()) {
        // Only an untouched placeholder goes, on the utility queue before any
        // work the caller then queues there, so that the finished file can
        // take its name.
        ZEBPlaceholderFiles::clear(recordID(), m_downloadProgress->fileURL().toLocalFile());
        if (work)
            work(folder);
        if (!folder.isEmpty())
            ZEBBookmark::stopAccessing(folder.toLocalFile());
        // Reset before the signal, so that listeners already find no progress.
        m_downloadProgress.reset();
        emit downloadProgressChanged();
        setDesiredLocationForDownload(QUrl());
        return;
    }
    if (work)
        work(folder);
    if (!folder.isEmpty())
        ZEBBookmark::stopAccessing(folder.toLocalFile());
}

void ZEBLocalDownload::removeResumeDataFile() const
{
    // An installed engine handles its own resume data; the file is removed directly only when
    // there is none.
    if (ZEBDownloadEngineHooks *engine = ZEBDownloadEngineHooks::installed()) {
        engine->removeResumeData(recordID());
        return;
    }
    const QUrl resumeFile = ZEBCorvaneCommons::resumeDataFileURLForDownloadWithID(recordID());
    if (resumeFile.isLocalFile())
        QFile::remove(resumeFile.toLocalFile());
}

void ZEBLocalDownload::cancelWithCompletionHandler(CompletionHandler completionHandler)
{
    if (downloadState() == ZEBDownloadStateCancelled)
        return;
    if (ZEBDownloadEngineHooks *engine = ZEBDownloadEngineHooks::installed())
        engine->cancelDownload(sharedLocalSelf());
    // Leaves the counters at 0 of 1, so that a ratio made from them is 0 rather than a division by
    // zero.
    setTotalBytes(1);
    setBytesLoaded(0);
    // The empty function means no additional work; only the placeholder, the progress and the
    // chosen folder are dropped.
    clearProgressAndFakeFileForDownloadWithAdditionalWork({});
    // Covers a download that had already finished: its file goes too, provided it is still the one
    // placed there.
    removeFinishedFile();
    ZEBDownload::cancelWithCompletionHandler(std::move(completionHandler));
}

void ZEBLocalDownload::deleteWithCompletionHandler(CompletionHandler completionHandler)
{
    const QUrl folder = desiredLocationForDownload();
    if (!folder.isEmpty())
        ZEBBookmark::stopAccessing(folder.toLocalFile());
    setDesiredLocationForDownload(QUrl());
    // Removes the resume data while the record ID is at hand. This override leaves a finished file
    // in place, unlike cancelling.
    removeResumeDataFile();
    ZEBDownload::deleteWithCompletionHandler(std::move(completionHandler));
}

void ZEBLocalDownload::retryWithCompletionHandler(CompletionHandler completionHandler)
{
    // Shift alone asks for a fresh start instead of a resume.
    if (ZEBCorvaneCommons::onlyShiftPressed())
        removeResumeDataFile();
    ZEBDownload::retryWithCompletionHandler(std::move(completionHandler));
    // Runs after the base class call, so the queue sees the state that the retry has set.
    if (ZEBDownloadEngineHooks *engine = ZEBDownloadEngineHooks::installed())
        engine->runQueue();
}

void ZEBLocalDownload::showFinishedDownloadInFinder()
{
    const QUrl file = localFileURL();
    // A missing or replaced file gives an empty URL, which is not a local file, so it ends in the
    // alert sound as well.
    if (!file.isLocalFile() || !downloadStateIsFinished()) {
        ZEBCorvaneCommons::playAlertSound();
        return;
    }
    ZEBBookmark::startAccessing(file.toLocalFile());
    ZEBFileManager::revealItem(file.toLocalFile());
    ZEBBookmark::stopAccessing(file.toLocalFile());
}
