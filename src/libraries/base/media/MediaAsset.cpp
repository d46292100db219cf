/*
 * Opens a local file or an http(s) link once through FFmpeg and keeps a plain description of it,
 * which later questions about size, pixel scale, codecs, trimming and export presets are answered
 * from. The constructor does all the reading: it opens the input, probes the streams, adds the
 * metadata parsed from a local movie's box, then closes the input. If opening or probing fails,
 * the object keeps its defaults, so it is unreadable, has no tracks and lasts zero seconds.
 * Queries filter the stored tracks by media type and often rely on the first video track, so
 * stream order matters.
 */
#include "libraries/base/media/MediaAsset.h"

#include <QFileInfo>
#include <QVariantMap>

#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace {

const QString kPixelDensityKey = QStringLiteral("com.apple.quicktime.pixeldensity");

// Gives the four-character name for a codec when the container supplied no usable tag. An unlisted
// codec yields an empty string, which leaves the track without a codec type.
QString codecTypeFromId(const AVCodecParameters *codec)
{
    switch (codec->codec_id) {
    case AV_CODEC_ID_H264:
        return QStringLiteral("avc1");
    case AV_CODEC_ID_HEVC:
        return QStringLiteral("hvc1");
    case AV_CODEC_ID_MPEG4:
        return QStringLiteral("mp4v");
    case AV_CODEC_ID_PRORES:
        switch (codec->profile) {
        case 0:
            return QStringLiteral("apco");
        case 1:
            return QStringLiteral("apcs");
        case 3:
            return QStringLiteral("apch");
        case 4:
            return QStringLiteral("ap4h");
        case 5:
            return QStringLiteral("ap4x");
        default:
            // Profile 2 and an unknown profile both land here, so ProRes without profile details
            // is named apcn.
            return QStringLiteral("apcn");
        }
    case AV_CODEC_ID_AV1:
        return QStringLiteral("av01");
    case AV_CODEC_ID_VP9:
        return QStringLiteral("vp09");
    case AV_CODEC_ID_MJPEG:
        return QStringLiteral("jpeg");
    case AV_CODEC_ID_AAC:
        return QStringLiteral("mp4a");
    case AV_CODEC_ID_ALAC:
        return QStringLiteral("alac");
    case AV_CODEC_ID_AC3:
        return QStringLiteral("ac-3");
    case AV_CODEC_ID_EAC3:
        return QStringLiteral("ec-3");
    case AV_CODEC_ID_MP3:
        return QStringLiteral(".mp3");
    case AV_CODEC_ID_OPUS:
        return QStringLiteral("opus");
    case AV_CODEC_ID_FLAC:
        return QStringLiteral("flac");
    case AV_CODEC_ID_PCM_S16LE:
        return QStringLiteral("sowt");
    case AV_CODEC_ID_PCM_S16BE:
        return QStringLiteral("twos");
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
        return QStringLiteral("fl32");
    default:
        return {};
    }
}

// The container's tag is stored little-endian (first character in the
// lowest byte); containers without tags are named from the codec.
QString codecType(const AVCodecParameters *codec)
{
    if (codec->codec_tag != 0) {
        char text[AV_FOURCC_MAX_STRING_SIZE] = {};
        av_fourcc_make_string(text, codec->codec_tag);
        const QString tag = QString::fromLatin1(text).trimmed();
        // FFmpeg prints unprintable tag bytes as numbers in brackets. A numeric tag of 27 becomes
        // "[27][0][0][0]", which is no name, so the codec id decides instead.
        if (!tag.isEmpty() && !tag.contains(QLatin1Char('[')))
            return tag;
    }
    return codecTypeFromId(codec);
}

struct InputCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};

// Accepts only values stored as int or long long. A missing key, a double or numeric text gives
// none rather than a converted number.
std::optional<qint64> integerEntry(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        return value.toLongLong();
    return std::nullopt;
}

} // namespace

// The explicit file: prefix fixes the protocol, so no part of a path can be taken for another one;
// it also agrees with the whitelist set in inputOptions.
QByteArray MediaAsset::inputName(const QUrl &url)
{
    if (url.isLocalFile())
        return QByteArray("file:") + QFileInfo(url.toLocalFile()).absoluteFilePath().toUtf8();
    return url.toEncoded();
}

// The caller owns the returned dictionary and must free it with av_dict_free.
AVDictionary *MediaAsset::inputOptions(const QUrl &url)
{
    AVDictionary *options = nullptr;
    if (url.isLocalFile()) {
        // A local playlist must not pull anything from elsewhere.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        return options;
    }
    // https runs over tls, which runs over tcp, so the lower layers have to be listed too or the
    // link would not open.
    av_dict_set(&options, "protocol_whitelist", "https,http,tls,tcp", 0);
    av_dict_set(&options, "tls_verify", "1", 0);
    av_dict_set(&options, "ca_file", "/etc/ssl/certs/ca-certificates.crt", 0);
    // The timeout is in microseconds: 20000000 is 20 seconds for a stalled read or write.
    av_dict_set(&options, "rw_timeout", "20000000", 0);
    return options;
}

MediaAsset::MediaAsset(const QUrl &url) : m_url(url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isLocalFile() && scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return;
    AVFormatContext *raw = nullptr;
    AVDictionary *options = inputOptions(url);
    const int opened = avformat_open_input(&raw, inputName(url).constData(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed
    // whether or not opening succeeded. On failure FFmpeg has already released the context, hence
    // the plain return below.
    av_dict_free(&options);
    if (opened < 0)
        return;
    std::unique_ptr<AVFormatContext, InputCloser> context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0)
        return;
    m_readable = true;
    // FFmpeg counts container duration in microseconds, so 2500000 becomes 2.5 seconds. An unknown
    // duration stays 0.
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        m_duration = double(context->duration) / AV_TIME_BASE;

    // Stays empty for a link, which therefore has no movie or track metadata and a scale of 1.
    ZEBQuickTimeMetadata::Movie movie;
    if (url.isLocalFile())
        movie = ZEBQuickTimeMetadata::parseMovieBox(ZEBQuickTimeMetadata::movieBoxOfFile(url.toLocalFile()));
    m_metadata = movie.items;
    qsizetype trakIndex = 0;

    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        const AVCodecParameters *codec = stream->codecpar;
        Track track;
        track.streamIndex = int(i);
        // Cover art is stored as a video stream. It stays Other, so it neither counts as a video
        // track nor makes an audio file playable.
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            track.mediaType = MediaType::Video;
            track.naturalSize = QSizeF(codec->width, codec->height);
        } else if (codec->codec_type == AVMEDIA_TYPE_AUDIO) {
            track.mediaType = MediaType::Audio;
        }
        const QString type = codecType(codec);
        if (!type.isEmpty())
            track.codecTypes << type;
        // Stream duration is in ticks of the stream's own time base: 1500 ticks of 1/600 second
        // are 2.5 seconds. Without one, the container's duration stands in.
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            track.duration = double(stream->duration) * av_q2d(stream->time_base);
        else
            track.duration = m_duration;
        // The movie's tracks are the demuxer's streams, in order.
        if (trakIndex < movie.tracks.size())
            track.metadata = movie.tracks.at(trakIndex++).items;
        // One audio or video track with a decoder is enough to make the whole asset playable.
        if (track.mediaType != MediaType::Other && avcodec_find_decoder(codec->codec_id))
            m_playable = true;
        m_tracks.append(track);
    }
}

QList<MediaAsset::Track> MediaAsset::tracks(MediaType type) const
{
    QList<Track> result;
    for (const Track &track : m_tracks) {
        if (track.mediaType == type)
            result.append(track);
    }
    return result;
}

bool MediaAsset::canBeTrimmed() const
{
    return isPlayable() && isExportable() && isReadable() && isComposable();
}

// Needs exactly one video track, with a known size and lasting longer than half a second; exactly
// 0.5 is refused.
bool MediaAsset::canCreateGIF() const
{
    const QList<Track> video = tracks(MediaType::Video);
    if (video.size() != 1)
        return false;
    const auto size = combinedSize(false);
    return size && size->width() > 0 && size->height() > 0 && video.first().duration > 0.5;
}

// Takes the largest width and the largest height separately, so tracks of 1920x1080 and 1080x1920
// give 1920x1920. Tracks without a picture carry an invalid negative size, which never beats the
// starting 0, so audio alone gives none.
std::optional<QSizeF> MediaAsset::combinedSize(bool respectingScale) const
{
    if (m_tracks.isEmpty())
        return std::nullopt;
    double width = 0;
    double height = 0;
    for (const Track &track : m_tracks) {
        width = std::max(width, track.naturalSize.width());
        height = std::max(height, track.naturalSize.height());
    }
    if (width < 0.0001 || height < 0.0001)
        return std::nullopt;
    // Turns pixels into points: 2880x1800 at scale 2 becomes 1440x900.
    if (respectingScale) {
        const double scale = scaleOfVideoTrack();
        width /= scale;
        height /= scale;
    }
    return QSizeF(width, height);
}

double MediaAsset::scaleOfVideoTrack() const
{
    const QList<Track> video = tracks(MediaType::Video);
    // The track's metadata, when it has any, replaces the movie's entirely, even if it lacks the
    // density key. The reference may point into the local list, so that list must outlive the
    // loop.
    const QList<ZEBQuickTimeMetadata::Item> &items =
        (!video.isEmpty() && !video.first().metadata.isEmpty()) ? video.first().metadata : m_metadata;
    for (const auto &item : items) {
        if (item.key != kPixelDensityKey || item.value.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entries = item.value.toMap();
        const auto heightPixels = integerEntry(entries, QStringLiteral("heightPixels"));
        const auto widthPixels = integerEntry(entries, QStringLiteral("widthPixels"));
        const auto heightPoints = integerEntry(entries, QStringLiteral("heightPoints"));
        const auto widthPoints = integerEntry(entries, QStringLiteral("widthPoints"));
        if (!heightPixels || !widthPixels || !heightPoints || !widthPoints)
            return 1;
        // Averages the two axes: 2880 pixels over 1440 points and 1800 over 900 give 2. Dividing
        // as doubles turns zero points into infinity or NaN, which the check below catches, where
        // integers would crash.
        const double scale = (double(*widthPixels) / double(*widthPoints) + double(*heightPixels) / double(*heightPoints)) / 2;
        // Zero points would make the ratio meaningless; such a file is shown
        // at its pixel size.
        if (!std::isfinite(scale) || scale <= 0)
            return 1;
        // The first usable density entry decides, rounded to a whole number, so 1.5 becomes 2.
        return std::round(scale);
    }
    return 1;
}

bool MediaAsset::hasAudio() const
{
    return !tracks(MediaType::Audio).isEmpty();
}

// Lists codecs in track order with duplicates kept; the preset choice reads the first.
QStringList MediaAsset::videoCodecTypes() const
{
    QStringList result;
    for (const Track &track : tracks(MediaType::Video))
        result += track.codecTypes;
    return result;
}

QStringList MediaAsset::audioCodecTypes() const
{
    QStringList result;
    for (const Track &track : tracks(MediaType::Audio))
        result += track.codecTypes;
    return result;
}

bool MediaAsset::hevcEncoderAvailable()
{
    return avcodec_find_encoder_by_name("libx265") != nullptr;
}

// Looks for this encoder by name, so another ProRes encoder in the FFmpeg build does not count.
bool MediaAsset::proResEncoderAvailable()
{
    return avcodec_find_encoder_by_name("prores_ks") != nullptr;
}

// Picks the preset closest to the first video track's codec, ignoring further tracks. No video, or
// a codec without a branch such as av01, gets the fallback, which depends on whether libx265 is
// present.
QString MediaAsset::suggestedExportPresetForVideo() const
{
    const QString fallback = hevcEncoderAvailable() ? QStringLiteral("AVAssetExportPresetHEVCHighestQuality")
                                                    : QStringLiteral("AVAssetExportPresetHighestQuality");
    const QStringList codecs = videoCodecTypes();
    if (codecs.isEmpty())
        return fallback;
    const QString &codec = codecs.first();
    // hev1 can only come from the container's tag, since the lookup by codec id names HEVC hvc1.
    if (codec == QLatin1String("hvc1") || codec == QLatin1String("hev1"))
        return QStringLiteral("AVAssetExportPresetHEVCHighestQuality");
    if (codec == QLatin1String("avc1"))
        return QStringLiteral("AVAssetExportPresetHighestQuality");
    if (codec == QLatin1String("mp4v"))
        return QStringLiteral("AVAssetExportPresetAppleM4VAppleTV");
    if (codec == QLatin1String("apcn"))
        return QStringLiteral("AVAssetExportPresetAppleProRes422LPCM");
    if ((codec == QLatin1String("ap4h") || codec == QLatin1String("ap4x")) && proResEncoderAvailable())
        return QStringLiteral("AVAssetExportPresetAppleProRes4444LPCM");
    return fallback;
}

namespace UInt32 {

QString toString(quint32 value)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // Masking to 7 bits keeps the bytes valid as UTF-8. 0x61766331 gives "avc1", and a value
        // of 0 gives an empty string.
        const char byte = char((value >> shift) & 0x7F);
        if (byte == 0)
            break;
        bytes.append(byte);
    }
    return QString::fromUtf8(bytes).trimmed();
}

} // namespace UInt32
