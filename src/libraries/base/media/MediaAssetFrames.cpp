/*
 * Decodes one video frame of a movie at a given time and hands it back as an image for display.
 * The movie is opened anew on each call; the code seeks to a key frame, decodes forward to the
 * wanted frame, converts it, turns it upright and shrinks it if asked. For a scale of 2 or 3 the
 * same pixels are then labelled with a smaller point size. Failures to open, decode or convert
 * give no image.
 */
#include "libraries/base/media/MediaAsset.h"
#include "libraries/base/media/ZEBSwscale.h"

#include <QColorSpace>
#include <QImageReader>
#include <QPainter>
#include <QTransform>

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

namespace {

// Owns the FFmpeg objects of one decoding run, so every early return in the caller releases them.
// The free functions accept null pointers, which matters when opening fails before the codec
// context exists.
struct Decoder {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    AVFrame *chosen = av_frame_alloc();
    ~Decoder()
    {
        av_frame_free(&chosen);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// Only the label is set here; no pixel changes. BT.709 has the same primaries as sRGB, and
// unspecified primaries are treated alike. Frames with other primaries stay as the conversion
// returned them.
QImage toImage(const AVFrame *frame)
{
    QImage image = ZEBSwscale::frameToImage(frame, SWS_BICUBIC);
    if (!image.isNull() && (frame->color_primaries == AVCOL_PRI_BT709 || frame->color_primaries == AVCOL_PRI_UNSPECIFIED))
        image.setColorSpace(QColorSpace::SRgb);
    return image;
}

// A remote movie is outside input, and its frame goes through the image
// reader (the PNG copy below). A frame whose bitmap would pass the limit that
// reader puts on decoded pictures gives no image, before any copy is made, so
// a server cannot make us allocate more for a frame than for a picture.
bool exceedsImageAllocationLimit(int width, int height)
{
    // A limit of 0 means the reader has none, so nothing is refused then.
    const qint64 limitMiB = QImageReader::allocationLimit();
    // Widened before multiplying, because 30000 x 30000 x 4 already overflows a 32-bit int. With a
    // limit of 256 MiB, 8192 x 8192 needs exactly 256 MiB and passes, while one more row is
    // refused.
    const qint64 bytes = qint64(std::max(0, width)) * qint64(std::max(0, height)) * 4;
    if (limitMiB <= 0 || bytes <= limitMiB * 1024 * 1024)
        return false;
    qWarning("A remote movie's %dx%d frame needs %lld MiB, beyond the image allocation limit of %lld MiB: no image",
             width, height, bytes / (1024 * 1024), limitMiB);
    return true;
}

} // namespace

std::optional<ZEBImage> MediaAsset::image(double seconds, double proposedScale, bool allowTolerance,
                                          const std::optional<QSizeF> &desiredSize) const
{
    const QList<Track> video = tracks(MediaType::Video);
    if (video.isEmpty())
        return std::nullopt;
    const int index = video.first().streamIndex;
    // A NaN would pass through the clamp unchanged, so times that are not finite become 0 first.
    const double time = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, m_duration);

    Decoder decoder;
    AVDictionary *options = inputOptions(m_url);
    const int opened = avformat_open_input(&decoder.format, inputName(m_url).constData(), nullptr, &options);
    // Opening replaces the dictionary with the entries it did not use, so it is freed here whether
    // or not opening worked.
    av_dict_free(&options);
    // The index comes from the track list, not from this opening, so it is checked against the
    // streams found now. A negative index becomes a huge unsigned number and is refused as well.
    if (opened < 0 || avformat_find_stream_info(decoder.format, nullptr) < 0 || unsigned(index) >= decoder.format->nb_streams)
        return std::nullopt;
    AVStream *stream = decoder.format->streams[index];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return std::nullopt;
    decoder.codec = avcodec_alloc_context3(codec);
    if (avcodec_parameters_to_context(decoder.codec, stream->codecpar) < 0 || avcodec_open2(decoder.codec, codec, nullptr) < 0)
        return std::nullopt;

    // Seconds become stream ticks, counted from the stream's own start. With a time base of 1/600,
    // a start of 1200 and a time of 2.5 s, the target is 1200 + 1500 = 2700.
    const double base = av_q2d(stream->time_base);
    const qint64 startTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const qint64 target = startTime + qint64(std::llround(time / base));
    // Back to the key frame at or before the time, then forward to the
    // frame shown at it.
    av_seek_frame(decoder.format, index, target, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(decoder.codec);

    bool have = false;
    bool done = false;
    bool flushed = false;
    // Each pass feeds at most one packet and then takes out every frame the decoder has ready,
    // because one packet may yield no frame or several.
    while (!done) {
        if (!flushed) {
            const int read = av_read_frame(decoder.format, decoder.packet);
            if (read < 0) {
                // A null packet at the end of the input makes the decoder give up the frames it
                // still holds back for reordering. Without it the last frames of a movie could not
                // be reached.
                avcodec_send_packet(decoder.codec, nullptr);
                flushed = true;
            } else {
                if (decoder.packet->stream_index == index)
                    avcodec_send_packet(decoder.codec, decoder.packet);
                av_packet_unref(decoder.packet);
            }
        }
        int received = 0;
        while (!done && avcodec_receive_frame(decoder.codec, decoder.frame) >= 0) {
            ++received;
            const qint64 pts = decoder.frame->best_effort_timestamp;
            // Keeps the latest frame that does not lie past the target. For target 100 and frames
            // at 60, 90 and 120, 90 replaces 60, and 120 ends the loop without being kept. The
            // first frame is kept even when it lies past the target, so a late start still gives a
            // picture.
            if (!have || pts == AV_NOPTS_VALUE || pts <= target) {
                av_frame_unref(decoder.chosen);
                av_frame_ref(decoder.chosen, decoder.frame);
                have = true;
            }
            // With tolerance the first decoded frame after the seek is enough, which saves
            // decoding the rest of the way to the target.
            if (allowTolerance || (pts != AV_NOPTS_VALUE && pts >= target))
                done = true;
            av_frame_unref(decoder.frame);
        }
        if (flushed && received == 0)
            done = true;
    }
    if (!have)
        return std::nullopt;
    if (!m_url.isLocalFile() && exceedsImageAllocationLimit(decoder.chosen->width, decoder.chosen->height))
        return std::nullopt;

    QImage frame = toImage(decoder.chosen);
    if (frame.isNull())
        return std::nullopt;
    // Each step below makes a new bitmap; one that cannot be allocated gives no
    // image rather than an empty one.
    if (const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        // FFmpeg gives the angle counterclockwise, while a positive Qt rotation turns clockwise on
        // screen, hence the minus sign: -90 becomes a clockwise quarter turn. A matrix without a
        // usable angle gives NaN and is skipped.
        const double rotation = av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
        if (std::isfinite(rotation) && std::lround(rotation) % 360 != 0)
            frame = frame.transformed(QTransform().rotate(-rotation));
    }
    // Comes after the rotation, so the limit applies to the upright picture. Frames are only made
    // smaller: 1920 x 1080 within 640 x 640 becomes 640 x 360.
    if (desiredSize && desiredSize->width() > 0 && desiredSize->height() > 0
        && (frame.width() > desiredSize->width() || frame.height() > desiredSize->height()))
        frame = frame.scaled(desiredSize->toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (frame.isNull())
        return std::nullopt;

    ZEBImage result(QSizeF(frame.size()), QList<QImage>{frame});
    if (proposedScale < 1.1 && !m_url.isLocalFile()) {
        // If writing or reading the PNG fails, the directly decoded frame stays the result.
        if (const auto png = result.altRepresentation(QStringLiteral("public.png"), 1.0)) {
            if (auto decoded = ZEBImage::fromData(*png))
                result = ZEBImage(QSizeF(frame.size()), decoded->representations());
        }
    }
    if (proposedScale != 2 && proposedScale != 3)
        return result;
    const QImage &pixels = result.representations().first();
    QImage bitmap(int(result.size().width()), int(result.size().height()),
                  pixels.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (bitmap.isNull())
        return result;
    bitmap.setColorSpace(pixels.colorSpace());
    bitmap.fill(Qt::transparent);
    {
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(bitmap.size())), pixels);
    }
    // Set only after painting, since a painter on a bitmap with a ratio would count in points and
    // draw the frame too large. A 1920 x 1080 frame at scale 2 keeps its pixels and reports 960 x
    // 540 points.
    bitmap.setDevicePixelRatio(proposedScale);
    return ZEBImage(QSizeF(bitmap.width() / proposedScale, bitmap.height() / proposedScale), QList<QImage>{bitmap});
}

std::optional<ZEBImage> MediaAsset::posterImage(double proposedScale, const std::optional<QSizeF> &desiredSize) const
{
    // Tolerance makes this cheap: in a 10 s movie with key frames at 4 s and 8 s, the seek for 5 s
    // lands on 4 s and that frame is taken.
    return image(m_duration / 2, proposedScale, true, desiredSize);
}
