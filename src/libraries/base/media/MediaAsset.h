#pragma once

#include "libraries/base/media/ZEBImage.h"
#include "libraries/base/media/ZEBQuickTimeMetadata.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

struct AVDictionary;

// A video or audio file or link, opened with FFmpeg and described once: its
// tracks (streams), their sizes, codecs and durations, and the key-value
// metadata a QuickTime movie carries. Nothing here changes the file.
class MediaAsset
{
public:
    enum class MediaType { Video, Audio, Other };

    struct Track {
        int streamIndex = -1;
        MediaType mediaType = MediaType::Other;
        QSizeF naturalSize;
        QStringList codecTypes;
        double duration = 0; // seconds
        QList<ZEBQuickTimeMetadata::Item> metadata;
    };

    // Opens and reads the asset at once. A link is read over http(s) only,
    // with the peer's certificate checked, and cannot reach local files.
    explicit MediaAsset(const QUrl &url);

    const QUrl &url() const { return m_url; }
    bool isReadable() const { return m_readable; }
    bool isPlayable() const { return m_playable; }
    bool isExportable() const { return m_readable; }
    bool isComposable() const { return m_readable && !m_tracks.isEmpty(); }
    const QList<Track> &tracks() const { return m_tracks; }
    QList<Track> tracks(MediaType type) const;
    const QList<ZEBQuickTimeMetadata::Item> &metadata() const { return m_metadata; }
    double duration() const { return m_duration; }

    bool canBeTrimmed() const;
    bool canCreateGIF() const;
    std::optional<QSizeF> combinedSize(bool respectingScale) const;
    double scaleOfVideoTrack() const;
    bool hasAudio() const;
    QStringList videoCodecTypes() const;
    QStringList audioCodecTypes() const;
    QString suggestedExportPresetForVideo() const;

    // A still of the first video track at `seconds` (clamped to the
    // duration), turned as the track is shown and fitted into `desiredSize`.
    // Without tolerance the exact frame at that time, else the nearest key
    // frame before it. A proposed scale of 2 or 3 gives a picture of that
    // many pixels per point. None when no frame can be made.
    std::optional<ZEBImage> image(double seconds, double proposedScale, bool allowTolerance,
                                  const std::optional<QSizeF> &desiredSize = std::nullopt) const;
    std::optional<ZEBImage> posterImage(double proposedScale, const std::optional<QSizeF> &desiredSize = std::nullopt) const;

    // The FFmpeg input text and options that open this asset safely.
    static QByteArray inputName(const QUrl &url);
    static AVDictionary *inputOptions(const QUrl &url);

    // Encoder checks that stand for system versions in the preset choice.
    static bool hevcEncoderAvailable();
    static bool proResEncoderAvailable();

private:
    QUrl m_url;
    bool m_readable = false;
    bool m_playable = false;
    double m_duration = 0;
    QList<Track> m_tracks;
    QList<ZEBQuickTimeMetadata::Item> m_metadata;
};

// Four-character codes as text.
namespace UInt32 {
// The bytes from the most significant down, up to the first zero byte, as
// 7-bit characters, trimmed.
QString toString(quint32 value);
} // namespace UInt32
