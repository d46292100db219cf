#pragma once

#include "model/ZEBDownload.h"

#include <QByteArray>

#include <functional>

class ZEBDownloadProgress;

// A download request assigned to this Mac: adds the transfer's byte counters,
// bookmarks of the finished file and of a folder chosen for this download, and
// the placeholder file that stands in the target folder while the download is
// pending or running.
class ZEBLocalDownload : public ZEBDownload
{
    Q_OBJECT
public:
    ZEBLocalDownload();
    ~ZEBLocalDownload() override;

    static ZEBCodingPtr decode(ZEBKeyedUnarchiver &decoder);
    QString archiveClassName() const override { return QStringLiteral("ZEBLocalDownload"); }
    void encodeWithCoder(ZEBKeyedArchiver &coder) const override;

    quint64 bytesLoaded() const { return m_bytesLoaded; }
    void setBytesLoaded(quint64 bytes);
    // All bits set when the server sent no length (the transfer reports -1):
    // anything that shows or divides by it must treat that as unknown.
    quint64 totalBytes() const { return m_totalBytes; }
    void setTotalBytes(quint64 bytes);
    ZEBDownloadProgress *downloadProgress() const { return m_downloadProgress.get(); }
    // Replaces or drops the progress without touching the placeholder file or
    // the chosen folder (a drag of the pending file starts them again elsewhere).
    void setDownloadProgress(std::unique_ptr<ZEBDownloadProgress> progress);

    QByteArray localFileURLBookmarkData() const { return m_localFileBookmark; }
    void setLocalFileURLBookmarkData(const QByteArray &data) { m_localFileBookmark = data; noteChange(); }
    QByteArray desiredLocationBookmarkData() const { return m_desiredLocationBookmark; }
    void setDesiredLocationBookmarkData(const QByteArray &data) { m_desiredLocationBookmark = data; noteChange(); }

    // The finished file's place; empty when nothing is there or when the file
    // at that path is no longer the one placed there (stale bookmark): every
    // caller treats empty as "no file".
    QUrl localFileURL();
    // Removes the finished file only when the file at the bookmarked path is
    // still the one placed there (same device, inode, size and times), then
    // forgets it. Another file at that path (another download's, or one the
    // user put there after moving ours away) stays, and the bookmark is
    // dropped. True when a file was removed.
    bool removeFinishedFile();
    // The folder bookmark renews when stale; one that no longer resolves
    // gives no location and stays stored.
    void setLocalFileURL(const QUrl &fileURL);
    QUrl desiredLocationForDownload() const override;
    void setDesiredLocationForDownload(const QUrl &folder) override;

    // Puts an empty file under the download's own (free) name into the target
    // folder and starts its progress; only for http(s) links, once.
    void createProgressAndFakeFileForDownload();
    // Removes the placeholder when it is still empty, runs `work` with the
    // chosen folder (or an empty location) while that folder is accessible,
    // and forgets the chosen folder.
    void clearProgressAndFakeFileForDownloadWithAdditionalWork(const std::function<void(const QUrl &folder)> &work);

    void cancelWithCompletionHandler(CompletionHandler completionHandler) override;
    void deleteWithCompletionHandler(CompletionHandler completionHandler) override;
    void retryWithCompletionHandler(CompletionHandler completionHandler) override;
    void showFinishedDownloadInFinder() override;

    void _updateStatusStringBasedOnDownloadState() override;

signals:
    void bytesChanged();
    void downloadProgressChanged();

protected:
    void decodeWithCoder(ZEBKeyedUnarchiver &decoder) override;

private:
    std::shared_ptr<ZEBLocalDownload> sharedLocalSelf();
    void removeResumeDataFile() const;

    quint64 m_bytesLoaded = 0;
    quint64 m_totalBytes = 0;
    std::unique_ptr<ZEBDownloadProgress> m_downloadProgress;
    QByteArray m_localFileBookmark;
    mutable QByteArray m_desiredLocationBookmark; // renewed when read stale
};

using ZEBLocalDownloadPtr = std::shared_ptr<ZEBLocalDownload>;
