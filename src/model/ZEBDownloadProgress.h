#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The progress of a pending or running http(s) download, tied to its
// placeholder file. The windows show it; the engine moves its unit counts.
class ZEBDownloadProgress : public QObject
{
    Q_OBJECT
public:
    explicit ZEBDownloadProgress(const QUrl &fileURL, QObject *parent = nullptr);

    QUrl fileURL() const { return m_fileURL; }
    // The placeholder's place, once it is made (the progress exists before).
    void setFileURL(const QUrl &fileURL) { m_fileURL = fileURL; emit changed(); }
    bool isCancellable() const { return true; }
    bool isPausable() const { return false; }

    qint64 totalUnitCount() const { return m_total; }
    qint64 completedUnitCount() const { return m_completed; }
    void setTotalUnitCount(qint64 total);
    void setCompletedUnitCount(qint64 completed);
    // Bytes per second of the running transfer, as last measured; absent
    // until the first measuring window has closed.
    std::optional<qint64> throughput() const { return m_throughput; }
    void setThroughput(qint64 bytesPerSecond);

    QString localizedDescription() const { return m_description; }
    void setLocalizedDescription(const QString &text) { m_description = text; emit changed(); }
    QString localizedAdditionalDescription() const { return m_additionalDescription; }
    void setLocalizedAdditionalDescription(const QString &text) { m_additionalDescription = text; emit changed(); }

    void setCancellationHandler(std::function<void()> handler) { m_cancellationHandler = std::move(handler); }
    // Asks the download to stop (the user cancelled from the progress display).
    void cancel();
    bool isCancelled() const { return m_cancelled; }

signals:
    void changed();

private:
    QUrl m_fileURL;
    qint64 m_total = 1;
    qint64 m_completed = 0;
    std::optional<qint64> m_throughput;
    QString m_description;
    QString m_additionalDescription;
    std::function<void()> m_cancellationHandler;
    bool m_cancelled = false;
};
