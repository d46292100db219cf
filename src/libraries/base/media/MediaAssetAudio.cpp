/*
 * Decodes an audio track with FFmpeg into a flat list of floats and paints such a list as mirrored
 * bars. The reading path opens the input, converts each decoded block to float and hands the list
 * to a completion. The drawing path thins the list, paints the bars into an image of their own,
 * colours them and lays the result over the background. One entry point chains both paths on a
 * utility queue, another draws given values on the caller's thread. Calls share no state: queued
 * work carries copies and a weak pointer to the asset.
 */
#include "libraries/base/media/MediaAssetAudio.h"

#include "platform/dispatch/ZEBDispatch.h"
#include "platform/dispatch/ZEBDispatchQueue.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace MediaAssetAudio {

namespace {

// Owns the FFmpeg objects of one read, so each early return in readAudioAmplitudes frees whatever
// has been set up by then. The free functions accept pointers that are still null, which covers a
// read that stops halfway.
struct Reader {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *resampler = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    ~Reader()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

QImage renderAtOnePixelPerPoint(const ZEBImage &image)
{
    return image.bitmap();
}

// Wraps drawWaveform in a drawing closure, then renders that once and returns an image holding the
// finished bitmap. If no bitmap comes out, the image with the closure is returned instead.
std::optional<ZEBImage> waveformImage(const Samples &samples, QSizeF size, QPair<QColor, QColor> colors,
                                      const std::optional<QColor> &background, const std::optional<QColor> &centerLine)
{
    const QColor backgroundColor = background.value_or(QColor(Qt::black));
    const QColor lineColor = centerLine.value_or(QColor(Qt::darkGray));
    // The closure captures by value because the image built on it may be returned and drawn after
    // this function's arguments are gone.
    ZEBImage drawn(size, [samples, colors, backgroundColor, lineColor](QPainter &painter, const QRectF &rect) {
        drawWaveform(painter, rect, samples, colors, backgroundColor, lineColor);
        return true;
    });
    // The picture is made here, so the completion's caller never pays for it.
    const QImage bitmap = renderAtOnePixelPerPoint(drawn);
    if (bitmap.isNull())
        return drawn;
    return ZEBImage(size, QList<QImage>{bitmap});
}

} // namespace

std::optional<Samples> readAudioAmplitudes(const MediaAsset &asset, const MediaAsset::Track &track)
{
    if (track.mediaType != MediaAsset::MediaType::Audio)
        return std::nullopt;
    Reader reader;
    AVDictionary *options = MediaAsset::inputOptions(asset.url());
    // FFmpeg replaces the dictionary with the entries it did not use, so it has to be freed
    // whether or not the open succeeded.
    const int opened = avformat_open_input(&reader.format, MediaAsset::inputName(asset.url()).constData(), nullptr, &options);
    av_dict_free(&options);
    // The order matters: the stream count is known once the input is open and probed, and the
    // index must be checked against it before streams is subscripted.
    if (opened < 0 || avformat_find_stream_info(reader.format, nullptr) < 0
        || track.streamIndex < 0 || unsigned(track.streamIndex) >= reader.format->nb_streams)
        return std::nullopt;
    const AVStream *stream = reader.format->streams[track.streamIndex];
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder || stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
        return std::nullopt;
    reader.codec = avcodec_alloc_context3(decoder);
    if (avcodec_parameters_to_context(reader.codec, stream->codecpar) < 0 || avcodec_open2(reader.codec, decoder, nullptr) < 0)
        return std::nullopt;
    // Layout and rate are the same on both sides; the sample format alone changes, to packed
    // float. Planar input therefore comes out interleaved, with one output sample per channel for
    // each input sample.
    if (swr_alloc_set_opts2(&reader.resampler, &reader.codec->ch_layout, AV_SAMPLE_FMT_FLT, reader.codec->sample_rate,
                            &reader.codec->ch_layout, reader.codec->sample_fmt, reader.codec->sample_rate, 0, nullptr)
            < 0
        || swr_init(reader.resampler) < 0)
        return std::nullopt;

    Samples samples;
    // Tells a track that yielded no values from one that did, so the caller gets none instead of
    // an empty list.
    bool any = false;
    std::vector<float> converted;
    // Drains the decoder until it has no more frames for now. Doing so after each packet keeps
    // room in the decoder for the next one.
    const auto takeFrames = [&] {
        while (avcodec_receive_frame(reader.codec, reader.frame) >= 0) {
            const int count = reader.frame->nb_samples;
            const int channels = std::max(1, reader.codec->ch_layout.nb_channels);
            // Sized in floats with 256 spare samples per channel. A stereo block of 1024 gets
            // (1024 + 256) * 2 = 2560 floats, and swr_convert is told 2560 / 2 = 1280, since it
            // counts per channel.
            converted.resize(size_t(count) * size_t(channels) + 256 * size_t(channels));
            uint8_t *target[1] = {reinterpret_cast<uint8_t *>(converted.data())};
            const int produced = swr_convert(reader.resampler, target, int(converted.size() / size_t(channels)),
                                             const_cast<const uint8_t **>(reader.frame->extended_data), count);
            // The frame's data is the converter's input, so it is let go after the conversion;
            // count was copied before.
            av_frame_unref(reader.frame);
            if (produced < 0)
                continue;
            // For 1024 stereo samples produced * channels is 2048 and take is 1024, that is 512
            // left/right pairs. A mono block is taken whole.
            const int take = std::min(count, produced * channels);
            for (int i = 0; i < take; ++i)
                samples.append(converted[size_t(i)]);
            any = any || take > 0;
        }
    };
    while (av_read_frame(reader.format, reader.packet) >= 0) {
        if (reader.packet->stream_index == track.streamIndex && avcodec_send_packet(reader.codec, reader.packet) >= 0)
            takeFrames();
        av_packet_unref(reader.packet);
    }
    // A null packet switches the decoder to draining; without it the frames it still holds back
    // would be lost from the end of the track.
    avcodec_send_packet(reader.codec, nullptr);
    takeFrames();
    if (!any)
        return std::nullopt;
    return samples;
}

void loadAudioAmplitudes(const std::shared_ptr<const MediaAsset> &asset, const MediaAsset::Track &track,
                         AmplitudesCompletion completion)
{
    std::weak_ptr<const MediaAsset> weak = asset;
    ZEBDispatch::concurrentUtilityQueue().async([weak, track, completion = std::move(completion)] {
        // The strong pointer keeps the asset alive for the whole decode, while a job still waiting
        // in the queue does not.
        const auto strong = weak.lock();
        std::optional<Samples> samples = strong ? readAudioAmplitudes(*strong, track) : std::nullopt;
        if (completion)
            completion(std::move(samples));
    });
}

void renderWaveFormImageOfAudioTrack(const std::shared_ptr<const MediaAsset> &asset, const MediaAsset::Track &track,
                                     const std::optional<Samples> &samples, QSizeF imageSize,
                                     QPair<QColor, QColor> colors, std::optional<QColor> backgroundColor,
                                     std::optional<QColor> centerLineColor, WaveformCompletion completion)
{
    std::weak_ptr<const MediaAsset> weak = asset;
    // Shared ending of both ways below. Without a completion nothing is drawn; a dropped asset
    // gives neither picture nor samples; missing or empty samples are passed on without a picture.
    const auto finish = [weak, imageSize, colors, backgroundColor, centerLineColor,
                         completion](const std::optional<Samples> &values) {
        if (!completion)
            return;
        if (!weak.lock()) {
            completion(std::nullopt, std::nullopt);
            return;
        }
        if (!values || values->isEmpty()) {
            completion(std::nullopt, values);
            return;
        }
        completion(waveformImage(*values, imageSize, colors, backgroundColor, centerLineColor), values);
    };
    if (samples) {
        // Samples already at hand still go through the queue, so drawing does not block the
        // caller.
        ZEBDispatch::concurrentUtilityQueue().async([finish, samples] { finish(samples); });
        return;
    }
    loadAudioAmplitudes(asset, track, [finish](std::optional<Samples> values) { finish(values); });
}

void renderWaveFormImageForAudioAmplitudes(const std::optional<Samples> &samples, QSizeF imageSize,
                                           QPair<QColor, QColor> colors, std::optional<QColor> backgroundColor,
                                           std::optional<QColor> centerLineColor, WaveformImageCompletion completion)
{
    if (!completion)
        return;
    // Missing and empty samples both give no picture, so drawWaveform is not reached with an empty
    // list from here.
    if (!samples || samples->isEmpty()) {
        completion(std::nullopt);
        return;
    }
    completion(waveformImage(*samples, imageSize, colors, backgroundColor, centerLineColor));
}

// For 44100 samples on a width of 100 the step is 44100 / 133.3 = 330.8, cut to 330, which keeps
// 134 values. A width of 0 makes the quotient infinite or NaN, and the answer is 1.
qsizetype decimationStep(qsizetype sampleCount, double width)
{
    const double step = double(sampleCount) / (width * 1.333);
    // Fewer values than bars keeps every value.
    if (!std::isfinite(step) || step < 1)
        return 1;
    return qsizetype(step);
}

// Background and centre line go straight to the painter; the bars take a detour through a
// transparent image, so that the gradient can be limited to them before they are laid on top.
void drawWaveform(QPainter &painter, const QRectF &rect, const Samples &samples, QPair<QColor, QColor> colors,
                  const QColor &background, const QColor &centerLine)
{
    const double middle = rect.center().y();
    const qsizetype step = decimationStep(samples.size(), rect.width());
    std::vector<double> kept;
    kept.reserve(size_t(samples.size() / step + 1));
    for (qsizetype i = 0; i < samples.size(); i += step)
        kept.push_back(double(samples.at(i)));

    painter.fillRect(rect, background);
    painter.setPen(QPen(centerLine, 1.0));
    painter.drawLine(QPointF(rect.left(), middle), QPointF(rect.right(), middle));
    if (kept.empty())
        return;

    // The bars are drawn at the resolution they will be shown at, so thin
    // bars stay apart.
    const double ratio = painter.device()->devicePixelRatioF();
    // The absolute value keeps a mirrored painter from giving a negative size, and the floor keeps
    // the scale above zero.
    const double scaleX = std::max(1e-3, std::abs(painter.worldTransform().m11()) * ratio);
    const double scaleY = std::max(1e-3, std::abs(painter.worldTransform().m22()) * ratio);
    // At least one pixel each way, as an image with an empty side would be null.
    const QSize pixels = QSizeF(rect.width() * scaleX, rect.height() * scaleY).toSize().expandedTo(QSize(1, 1));
    QImage composite(pixels, QImage::Format_ARGB32_Premultiplied);
    if (composite.isNull())
        return;
    composite.fill(Qt::transparent);
    {
        // The inner block ends this painter before the image is drawn below.
        QPainter bars(&composite);
        bars.scale(scaleX, scaleY);
        const double width = rect.width() / double(kept.size());
        // With many bars the width may get tiny, so the pen is kept at 0.1 or more. Flat caps end
        // each bar exactly at its value.
        bars.setPen(QPen(Qt::black, std::max(width, 0.1), Qt::SolidLine, Qt::FlatCap));
        const double localMiddle = rect.height() / 2;
        double x = 0;
        for (const double value : kept) {
            // In a rectangle 60 high a value of 0.25 reaches 15 above and 15 below the middle. A
            // negative value swaps the two ends and gives the same bar.
            bars.drawLine(QPointF(x, localMiddle - value * rect.height()), QPointF(x, localMiddle + value * rect.height()));
            x += width;
        }
        // The gradient colours only the bars: begin colour at the centre
        // line, end colour a third of the way to each edge.
        bars.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        const double half = rect.height() / 2;
        // Two gradients, mirrored at the middle. With a height of 60 the upper one runs from y =
        // 30 to y = 0 and has reached the end colour at about y = 20.
        QLinearGradient upper(QPointF(0, localMiddle), QPointF(0, localMiddle - half));
        upper.setColorAt(0.0, colors.first);
        upper.setColorAt(0.333, colors.second);
        upper.setColorAt(1.0, colors.second);
        bars.fillRect(QRectF(0, 0, rect.width(), half), upper);
        QLinearGradient lower(QPointF(0, localMiddle), QPointF(0, localMiddle + half));
        lower.setColorAt(0.0, colors.first);
        lower.setColorAt(0.333, colors.second);
        lower.setColorAt(1.0, colors.second);
        bars.fillRect(QRectF(0, half, rect.width(), half), lower);
    }
    painter.drawImage(rect, composite);
}

} // namespace MediaAssetAudio
