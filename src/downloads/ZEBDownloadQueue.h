#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <set>
#include <vector>

class ZEBLocalDownload;

// The engine's view of its list of downloads, kept so that what happens to
// one download costs the same however many are queued: their places in the
// list, the first of each record name, those waiting (in list order), those
// running, and those whose state changed since the queue last looked at them.
// The sets follow each download's state as it changes. Main thread only.
class ZEBDownloadQueue
{
public:
    using DownloadList = std::vector<std::shared_ptr<ZEBLocalDownload>>;

    ZEBDownloadQueue();
    ~ZEBDownloadQueue();

    // A new list: every download is looked at again by the next pass.
    void setList(const DownloadList &downloads);
    // Shared, never changed in place: a pass holds the list it started with.
    std::shared_ptr<const DownloadList> list() const { return m_list; }
    const DownloadList &downloads() const { return *m_list; }

    bool contains(const ZEBLocalDownload *download) const { return m_positions.contains(download); }
    // The first download of the list with this record name.
    std::shared_ptr<ZEBLocalDownload> withRecordID(const QString &recordID) const;

    // Places in the list (ascending) of downloads changed since the last call,
    // handed over and forgotten.
    std::vector<qsizetype> takeChanged();
    // Every download is to be looked at again (its transfers changed from outside).
    void markAllChanged();
    // The first waiting download after `position` (-1: from the start), or -1.
    qsizetype nextWaitingAfter(qsizetype position) const;
    quint64 runningCount() const { return quint64(m_running.size()); }

private:
    void stateChanged(ZEBLocalDownload *download);

    std::shared_ptr<const DownloadList> m_list;
    QHash<const ZEBLocalDownload *, qsizetype> m_positions;
    QHash<QString, qsizetype> m_firstWithRecordID;
    std::set<qsizetype> m_waiting;
    std::set<qsizetype> m_changed;
    QSet<const ZEBLocalDownload *> m_running;
    // The state connections of the current list, dropped at once with it.
    std::unique_ptr<QObject> m_watcher;
};
