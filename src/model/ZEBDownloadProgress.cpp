/*
 * Holds a download's unit counts, speed and cancel flag; the setters here emit changed() only for
 * a new value, and cancel() sets its flag before calling the handler, so the handler runs at most
 * once even if it cancels again.
 */
#include "model/ZEBDownloadProgress.h"

ZEBDownloadProgress::ZEBDownloadProgress(const QUrl &fileURL, QObject *parent) : QObject(parent), m_fileURL(fileURL) {}

void ZEBDownloadProgress::setTotalUnitCount(qint64 total)
{
    if (total == m_total)
        return;
    m_total = total;
    emit changed();
}

void ZEBDownloadProgress::setCompletedUnitCount(qint64 completed)
{
    if (completed == m_completed)
        return;
    m_completed = completed;
    emit changed();
}

void ZEBDownloadProgress::setThroughput(qint64 bytesPerSecond)
{
    if (m_throughput == bytesPerSecond)
        return;
    m_throughput = bytesPerSecond;
    emit changed();
}

void ZEBDownloadProgress::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    if (m_cancellationHandler)
        m_cancellationHandler();
}
