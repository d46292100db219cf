#pragma once

#include "libraries/base/media/ZEBQuickTimeMetadata.h"

#include "platform/error/ZEBError.h"

#include <QSize>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class MetadataItemFilter;

// Re-encodes or copies a movie into a new file with FFmpeg, on a thread of
// its own: an optional video filter graph (scaling, cropping, turning), an
// optional mix of the audio tracks, a time range and metadata. Presets name
// the encoders:
//   AVAssetExportPresetHEVCHighestQuality   libx265 (tagged hvc1), AAC
//   AVAssetExportPresetHighestQuality       libx264, AAC
//   AVAssetExportPresetAppleM4VAppleTV      H.264 at most 720 lines, AAC
//   AVAssetExportPresetAppleProRes422LPCM   ProRes 422, 16-bit PCM
//   AVAssetExportPresetAppleProRes4444LPCM  ProRes 4444, 16-bit PCM
//   AVAssetExportPresetPassthrough          every stream copied
//   AVAssetExportPresetAppleM4A             the audio as AAC in an M4A file
class ExportSession
{
public:
    enum class Status { unknown = 0, waiting = 1, exporting = 2, completed = 3, failed = 4, cancelled = 5 };

    // None for a preset this build cannot encode or an asset that cannot be
    // opened.
    static std::shared_ptr<ExportSession> create(const QUrl &asset, const QString &presetName);
    ~ExportSession();

    void setOutputPath(const QString &path) { m_outputPath = path; }
    // The output file was created empty by the caller (exclusively, in a
    // private folder) to hold its name; the export writes into it.
    void setOutputReserved(bool reserved) { m_outputReserved = reserved; }
    const QString &outputPath() const { return m_outputPath; }
    // libavfilter graph applied to every video frame, and the size it makes.
    void setVideoFilter(const QString &graph, QSize renderSize);
    QSize renderSize() const { return m_renderSize; }
    // Mixes every audio track into one at full volume each.
    void setMixesAudioTracks(bool mix) { m_mixAudio = mix; }
    void setTimeRange(double start, double end);
    // Items written to the file; text values only, FFmpeg writes no others.
    void setMetadata(const QList<ZEBQuickTimeMetadata::Item> &items) { m_metadata = items; }
    // The source's own text metadata passes only when the filter admits it.
    void setMetadataItemFilter(const MetadataItemFilter *filter) { m_filter = filter; }
    // Copies the source's own metadata (without a filter: all of it).
    void setCopiesSourceMetadata(bool copy) { m_copySourceMetadata = copy; }
    void setShouldOptimizeForNetworkUse(bool optimize) { m_fastStart = optimize; }
    // The audio comes from another file instead of the asset (pass-through:
    // the asset's video with that file's audio tracks).
    void setAudioSource(const QUrl &audio) { m_audioSource = audio; }

    // Starts the export; the status is exporting before this returns. The
    // completion runs on the export's thread once it ends. The output file is
    // created exclusively: an existing file fails the export.
    void exportAsynchronously(std::function<void()> completion);
    void cancelExport();
    // Waits for the export's thread.
    void waitUntilFinished();

    Status status() const { return m_status.load(); }
    double progress() const { return m_progress.load(); }
    ZEBError error() const;

private:
    // Its phases read the settings and report progress as the export goes.
    friend class ExportRun;

    ExportSession() = default;
    void run();
    void fail(const QString &message);

    QUrl m_asset;
    QString m_preset;
    QString m_outputPath;
    QString m_videoGraph;
    QSize m_renderSize;
    bool m_mixAudio = false;
    std::optional<std::pair<double, double>> m_timeRange;
    QList<ZEBQuickTimeMetadata::Item> m_metadata;
    const MetadataItemFilter *m_filter = nullptr;
    bool m_copySourceMetadata = true;
    bool m_fastStart = false;
    bool m_outputReserved = false;
    std::optional<QUrl> m_audioSource;

    std::atomic<Status> m_status{Status::unknown};
    std::atomic<double> m_progress{0};
    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_errorMutex;
    ZEBError m_error;
    std::function<void()> m_completion;
    std::thread m_thread;
};
