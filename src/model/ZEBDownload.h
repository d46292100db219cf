#pragma once

#include "model/ZEBBaseSyncObject.h"
#include "model/ZEBDownloadState.h"
#include "platform/error/ZEBError.h"

#include <QUrl>

#include <functional>

// A download request: one link the user sent to one of their Macs, or to no
// Mac yet (unassigned). Every change that other devices must see goes through
// the update operations, which change the fields at once and have the cloud
// controller upload them.
class ZEBDownload : public ZEBBaseSyncObject
{
    Q_OBJECT
public:
    using CompletionHandler = std::function<void(bool success, const ZEBError &error)>;

    ZEBDownload();
    ~ZEBDownload() override;

    static QSet<QString> encodingClasses();
    static ZEBCodingPtr decode(ZEBKeyedUnarchiver &decoder);
    QString archiveClassName() const override { return QStringLiteral("ZEBDownload"); }
    void encodeWithCoder(ZEBKeyedArchiver &coder) const override;

    bool ignoresRules() const { return m_ignoresRules; }
    void setIgnoresRules(bool ignores) { m_ignoresRules = ignores; noteChange(); }
    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url);
    QString filename() const { return m_filename; }
    // Keeps the name as it reads (ZEBShownText::name).
    void setFilename(const QString &filename);
    // The name as lists, menus and notifications show it: never empty, a
    // name that reads as nothing shows the link's host, else the link.
    QString shownFilename() const;
    qint64 filesize() const { return m_filesize; }
    void setFilesize(qint64 filesize);
    ZEBDownloadState downloadState() const { return m_downloadState; }
    // Every set refreshes the status text, also when the value stays the same.
    void setDownloadState(ZEBDownloadState state);
    QString macRecordID() const { return m_macRecordID; }
    void setMacRecordID(const QString &macRecordID) { m_macRecordID = macRecordID; noteChange(); }
    QString statusString() const { return m_statusString; }
    void setStatusString(const QString &statusString);
    QString fromDeviceID() const { return m_fromDeviceID; }
    void setFromDeviceID(const QString &fromDeviceID) { m_fromDeviceID = fromDeviceID; noteChange(); }
    QString externalAppUsedToDownload() const { return m_externalAppUsedToDownload; }
    void setExternalAppUsedToDownload(const QString &name);
    QDateTime dateAssigned() const { return m_dateAssigned; }
    void setDateAssigned(const QDateTime &date) { m_dateAssigned = date; noteChange(); }
    // The folder chosen for this one download (not archived here).
    virtual QUrl desiredLocationForDownload() const { return m_desiredLocationForDownload; }
    virtual void setDesiredLocationForDownload(const QUrl &folder) { m_desiredLocationForDownload = folder; noteChange(); }

    bool downloadStateIsUnsynced() const { return _downloadStateIsEqualToState(ZEBDownloadStateUnsynced); }
    bool downloadStateIsSynced() const { return _downloadStateIsEqualToState(ZEBDownloadStateSynced); }
    bool downloadStateIsWaitingForDownload() const { return _downloadStateIsEqualToState(ZEBDownloadStateWaitingInQueue); }
    bool downloadStateIsDownloading() const { return _downloadStateIsEqualToState(ZEBDownloadStateDownloading); }
    bool downloadStateIsCancelled() const { return _downloadStateIsEqualToState(ZEBDownloadStateCancelled); }
    // 6, 8, 12 or 13.
    bool downloadStateIsFinished() const;
    // 5 or 11.
    bool downloadStateIsFailed() const;
    bool _downloadStateIsEqualToState(quint64 state) const { return m_downloadState == state; }

    bool isEqualToDownload(const ZEBDownload *other) const;

    // Keep values: an empty name (or one that reads as nothing), a size of -1, state 0 and an empty Mac
    // identifier leave that field as it is. An empty Mac never unassigns.
    void updateFilename(const QString &filename, qint64 fileSize, ZEBDownloadState state, const QString &macRecordID,
                        CompletionHandler completionHandler);
    void updateURL(const QUrl &url, CompletionHandler completionHandler);

    virtual void cancelWithCompletionHandler(CompletionHandler completionHandler);
    virtual void deleteWithCompletionHandler(CompletionHandler completionHandler);
    virtual void retryWithCompletionHandler(CompletionHandler completionHandler);
    // Only a request on this Mac has a file to show.
    virtual void showFinishedDownloadInFinder() {}

    virtual void _updateStatusStringBasedOnDownloadState();

    QString description() const;

signals:
    void downloadStateChanged();
    void statusStringChanged();
    void filenameChanged();
    void filesizeChanged();
    void urlChanged();

protected:
    void decodeWithCoder(ZEBKeyedUnarchiver &decoder) override;
    // Removes this request's local notifications and the cloud pushes about it.
    void clearNotifications();
    // The status text of the request's rule for a state, or a null string
    // when the state keeps the old text.
    QString statusStringForState(ZEBDownloadState state) const;

private:
    void uploadChanges(CompletionHandler completionHandler);
    std::shared_ptr<ZEBDownload> sharedSelf();

    bool m_ignoresRules = false;
    QUrl m_url;
    QString m_filename;
    qint64 m_filesize = 0;
    ZEBDownloadState m_downloadState = ZEBDownloadStateNone;
    QString m_macRecordID;
    QString m_statusString;
    QString m_fromDeviceID;
    QString m_externalAppUsedToDownload;
    QDateTime m_dateAssigned;
    QUrl m_desiredLocationForDownload;
};

using ZEBDownloadPtr = std::shared_ptr<ZEBDownload>;
