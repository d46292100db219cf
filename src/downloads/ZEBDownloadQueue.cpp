/*
 * Keeps an index over one list of downloads: places by pointer and by record name, plus sets of
 * waiting, running and changed entries. setList() builds it all from scratch, and from then on
 * stateChanged() keeps the sets in step on each state signal, while callers read them through
 * takeChanged() and nextWaitingAfter(). A place has meaning only for the list that is current.
 */
#include "downloads/ZEBDownloadQueue.h"

#include "model/ZEBLocalDownload.h"

ZEBDownloadQueue::ZEBDownloadQueue() : m_list(std::make_shared<const DownloadList>()) {}

ZEBDownloadQueue::~ZEBDownloadQueue() = default;

void ZEBDownloadQueue::setList(const DownloadList &downloads)
{
    // Replacing the watcher cuts the old list's connections first, so no earlier download can
    // write into the sets filled below.
    m_watcher = std::make_unique<QObject>();
    m_list = std::make_shared<const DownloadList>(downloads);
    m_positions.clear();
    m_firstWithRecordID.clear();
    m_waiting.clear();
    m_changed.clear();
    m_running.clear();
    m_positions.reserve(qsizetype(downloads.size()));
    m_firstWithRecordID.reserve(qsizetype(downloads.size()));
    for (qsizetype position = 0; position < qsizetype(downloads.size()); ++position) {
        ZEBLocalDownload *download = downloads[size_t(position)].get();
        // Null and repeated entries are skipped but still use up a place: in [A, null, A, B], A is
        // 0 and B is 3.
        if (!download || m_positions.contains(download))
            continue;
        m_positions.insert(download, position);
        if (!m_firstWithRecordID.contains(download->recordID()))
            m_firstWithRecordID.insert(download->recordID(), position);
        m_changed.insert(m_changed.end(), position);
        if (download->downloadStateIsWaitingForDownload())
            m_waiting.insert(m_waiting.end(), position);
        else if (download->downloadStateIsDownloading())
            m_running.insert(download);
        QObject::connect(download, &ZEBDownload::downloadStateChanged, m_watcher.get(),
                         [this, download] { stateChanged(download); });
    }
}

std::shared_ptr<ZEBLocalDownload> ZEBDownloadQueue::withRecordID(const QString &recordID) const
{
    const DownloadList &downloads = *m_list;
    const qsizetype position = m_firstWithRecordID.value(recordID, -1);
    // The name is compared again because it may have changed since it was indexed.
    if (position >= 0 && downloads[size_t(position)]->recordID() == recordID)
        return downloads[size_t(position)];
    // Not in the list, or its record name was given after the list came:
    // the list itself says.
    for (const auto &download : downloads) {
        if (download && download->recordID() == recordID)
            return download;
    }
    return nullptr;
}

std::vector<qsizetype> ZEBDownloadQueue::takeChanged()
{
    std::vector<qsizetype> changed(m_changed.begin(), m_changed.end());
    m_changed.clear();
    return changed;
}

void ZEBDownloadQueue::markAllChanged()
{
    for (qsizetype position = 0; position < qsizetype(m_list->size()); ++position)
        m_changed.insert(m_changed.end(), position);
}

qsizetype ZEBDownloadQueue::nextWaitingAfter(qsizetype position) const
{
    // Strictly after: with 2 and 5 waiting, -1 gives 2, 2 gives 5 and 5 gives -1.
    const auto next = m_waiting.upper_bound(position);
    return next == m_waiting.end() ? -1 : *next;
}

void ZEBDownloadQueue::stateChanged(ZEBLocalDownload *download)
{
    const qsizetype position = m_positions.value(download, -1);
    if (position < 0)
        return;
    m_changed.insert(position);
    if (download->downloadStateIsWaitingForDownload())
        m_waiting.insert(position);
    else
        m_waiting.erase(position);
    if (download->downloadStateIsDownloading())
        m_running.insert(download);
    else
        m_running.remove(download);
}
