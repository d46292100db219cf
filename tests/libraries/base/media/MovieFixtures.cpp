/*
 * Encodes small test movies with FFmpeg, edits their box structure by hand and decodes them again
 * for comparison. write() sets up one encoder per stream, writes the header, pushes pictures and
 * tone samples through drain() and finishes with the trailer. metaBox() builds a metadata box as
 * bytes, and spliceIntoMovie() inserts it into a file that write() has already completed.
 * frameAt() and audioSamples() go the other way, turning a file back into a picture or a list of
 * samples. The functions share no state of their own beyond the files they are given.
 */
#include "MovieFixtures.h"

#include "libraries/base/media/ZEBSwscale.h"

#include <QFile>
#include <QPainter>
#include <QtEndian>

#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace MovieFixtures {

namespace {

// Owns the container, so each early return in write() cleans up. The file handle hangs off the
// context and must be closed before the context is freed; formats flagged AVFMT_NOFILE never had
// one opened here.
struct Output {
    AVFormatContext *format = nullptr;
    ~Output()
    {
        if (format) {
            if (format->pb && !(format->oformat->flags & AVFMT_NOFILE))
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

// Owns only the codec context. The stream belongs to the container and is freed with it.
struct Encoder {
    AVCodecContext *context = nullptr;
    AVStream *stream = nullptr;
    ~Encoder() { avcodec_free_context(&context); }
};

// Sends one frame to the encoder and writes out each packet that is ready. One frame may yield no
// packet or several, since encoders hold frames back. A null frame starts the final flush, after
// which the encoder takes no more input.
bool drain(AVFormatContext *format, Encoder &encoder, const AVFrame *frame)
{
    if (avcodec_send_frame(encoder.context, frame) < 0)
        return false;
    AVPacket *packet = av_packet_alloc();
    bool ok = true;
    while (true) {
        const int result = avcodec_receive_packet(encoder.context, packet);
        // Both codes are normal ends: the first means the encoder wants another frame, the second
        // that a flush is complete.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            break;
        if (result < 0) {
            ok = false;
            break;
        }
        // One tick is one picture here, because the video time base is 1/fps. It has to be set
        // before the rescale below, and it gives the last picture a length that no following
        // timestamp could supply.
        if (packet->duration <= 0 && encoder.context->codec_type == AVMEDIA_TYPE_VIDEO)
            packet->duration = 1;
        // Writing the header may change the stream's time base, so the encoder's ticks cannot be
        // used directly. With 10 fps and a stream base of 1/1000, for example, a timestamp of 3
        // becomes 300.
        av_packet_rescale_ts(packet, encoder.context->time_base, encoder.stream->time_base);
        packet->stream_index = encoder.stream->index;
        // This call takes over the packet's data and leaves the packet blank, so the loop can
        // reuse it without an unref.
        if (av_interleaved_write_frame(format, packet) < 0) {
            ok = false;
            break;
        }
    }
    av_packet_free(&packet);
    return ok;
}

} // namespace

// The frame number is ignored, so each frame looks the same. The right and bottom parts take the
// remainder of an odd size: a width of 5 splits into 2 and 3, leaving no unpainted column.
QImage quadrants(int, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, Qt::red);
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, Qt::green);
    painter.fillRect(0, height / 2, width / 2, height - height / 2, Qt::blue);
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, Qt::white);
    return image;
}

// The index counts from the start of the track and not of the frame, which keeps the wave
// continuous across frame borders. At 1000 Hz and 48000 samples a second, index 12 is a quarter
// turn and gives the full amplitude.
float toneSample(const Tone &tone, int sampleRate, qint64 index)
{
    return float(tone.amplitude * std::sin(2 * M_PI * tone.frequency * double(index) / sampleRate));
}

// The order matters: encoders are opened before their streams are described, all streams exist
// before the header, and the trailer comes last. False means a step failed, and a partial file may
// then remain at the path.
bool write(const QString &path, const Movie &movie)
{
    av_log_set_level(AV_LOG_ERROR);
    Output output;
    const QByteArray name = QFile::encodeName(path);
    // No format is named, so FFmpeg picks the container from the file extension; ".mov", ".m4a"
    // and ".ts" lead to different muxers.
    if (avformat_alloc_output_context2(&output.format, nullptr, nullptr, name.constData()) < 0)
        return false;
    // Some containers keep the codec's setup data once in their header instead of in the packets.
    // The encoder has to be told before it is opened.
    const bool globalHeader = output.format->oformat->flags & AVFMT_GLOBALHEADER;

    std::unique_ptr<Encoder> video;
    if (movie.duration > 0) {
        video = std::make_unique<Encoder>();
        const AVCodec *codec = avcodec_find_encoder_by_name(movie.videoEncoder.toLatin1().constData());
        if (!codec)
            return false;
        video->context = avcodec_alloc_context3(codec);
        video->context->width = movie.width;
        video->context->height = movie.height;
        video->context->time_base = AVRational{1, movie.fps};
        video->context->framerate = AVRational{movie.fps, 1};
        // A group length equal to the frame rate allows at most one second between key frames.
        video->context->gop_size = movie.fps;
        const bool proRes = movie.videoEncoder == QLatin1String("prores_ks");
        // YUV420P halves the colour planes in both directions, so a movie with an odd side uses
        // YUV444P instead: 64 by 48 gets the former, 65 by 48 the latter. ProRes takes 10-bit
        // formats, with full colour resolution from profile 4 up.
        video->context->pix_fmt = proRes ? (movie.proResProfile >= 4 ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV422P10LE)
                                         : (movie.width % 2 || movie.height % 2 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P);
        if (proRes)
            av_opt_set_int(video->context->priv_data, "profile", movie.proResProfile, 0);
        if (movie.videoEncoder == QLatin1String("libx264"))
            av_opt_set(video->context->priv_data, "preset", "ultrafast", 0);
        if (globalHeader)
            video->context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(video->context, codec, nullptr) < 0)
            return false;
        // The stream is described only after the encoder is open, because opening fills in the
        // setup data that the container needs.
        video->stream = avformat_new_stream(output.format, nullptr);
        avcodec_parameters_from_context(video->stream->codecpar, video->context);
        video->stream->time_base = video->context->time_base;
    }
    std::vector<std::unique_ptr<Encoder>> audio;
    // Streams are added in the order of the tones, so audio[t] and tones.at(t) belong together in
    // the encoding loop further down.
    for (int i = 0; i < movie.tones.size(); ++i) {
        auto encoder = std::make_unique<Encoder>();
        const AVCodec *codec = avcodec_find_encoder_by_name(movie.audioEncoder.toLatin1().constData());
        if (!codec)
            return false;
        encoder->context = avcodec_alloc_context3(codec);
        encoder->context->sample_rate = movie.sampleRate;
        // Takes the first sample format the codec lists. The sample loop below can fill only FLTP,
        // S16 and FLT, and write() fails for others.
        encoder->context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&encoder->context->ch_layout, movie.channels);
        encoder->context->time_base = AVRational{1, movie.sampleRate};
        encoder->context->bit_rate = 128000;
        if (globalHeader)
            encoder->context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(encoder->context, codec, nullptr) < 0)
            return false;
        encoder->stream = avformat_new_stream(output.format, nullptr);
        avcodec_parameters_from_context(encoder->stream->codecpar, encoder->context);
        encoder->stream->time_base = encoder->context->time_base;
        audio.push_back(std::move(encoder));
    }
    if (!(output.format->oformat->flags & AVFMT_NOFILE) && avio_open(&output.format->pb, name.constData(), AVIO_FLAG_WRITE) < 0)
        return false;
    // Has to come before the first packet, and settles the stream time bases that drain() converts
    // to.
    if (avformat_write_header(output.format, nullptr) < 0)
        return false;

    if (video) {
        AVFrame *frame = av_frame_alloc();
        frame->format = video->context->pix_fmt;
        frame->width = movie.width;
        frame->height = movie.height;
        av_frame_get_buffer(frame, 0);
        // Source and target have the same size, so this only converts colours. Format_ARGB32 lies
        // in memory as B, G, R, A on little-endian machines, which matches BGRA.
        SwsContext *scaler = sws_getContext(movie.width, movie.height, AV_PIX_FMT_BGRA, movie.width, movie.height,
                                            video->context->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
        // Rounding rather than cutting keeps a frame that floating point would lose: 0.29 s at 100
        // fps multiplies out just below 29.
        const int frames = int(std::lround(movie.duration * movie.fps));
        bool ok = true;
        for (int i = 0; i < frames && ok; ++i) {
            const QImage picture = (movie.picture ? movie.picture(i, movie.width, movie.height)
                                                  : quadrants(i, movie.width, movie.height))
                                       .convertToFormat(QImage::Format_ARGB32);
            // The pointer and the stride must both come from the padded image, and it has to live
            // until sws_scale returns.
            const QImage padded = ZEBSwscale::paddedSource(picture);
            // The encoder may still hold the buffer of an earlier picture. This gives the frame a
            // fresh one in that case, so that picture is not overwritten before it is encoded.
            av_frame_make_writable(frame);
            const uint8_t *source[1] = {padded.constBits()};
            const int stride[1] = {int(padded.bytesPerLine())};
            sws_scale(scaler, source, stride, 0, movie.height, frame->data, frame->linesize);
            frame->pts = i;
            ok = drain(output.format, *video, frame);
        }
        sws_freeContext(scaler);
        av_frame_free(&frame);
        // The null frame brings out the pictures the encoder still holds; without it the end of
        // the movie would be missing.
        if (!ok || !drain(output.format, *video, nullptr))
            return false;
    }
    // Each tone is encoded from start to end after the whole video. Sorting the packets by time is
    // left to av_interleaved_write_frame.
    for (size_t t = 0; t < audio.size(); ++t) {
        Encoder &encoder = *audio[t];
        const Tone &tone = movie.tones.at(qsizetype(t));
        const qint64 total = qint64(std::llround(tone.duration * movie.sampleRate));
        // Codecs that accept blocks of any length report a frame size of zero, and 1024 is used
        // for them.
        const int frameSize = encoder.context->frame_size > 0 ? encoder.context->frame_size : 1024;
        AVFrame *frame = av_frame_alloc();
        bool ok = true;
        for (qint64 start = 0; start < total && ok; start += frameSize) {
            // The last block may be short: 2500 samples in frames of 1024 go out as 1024, 1024 and
            // 452.
            const int count = int(std::min<qint64>(frameSize, total - start));
            // Drops the old buffer, which the encoder may still be using, and resets the fields,
            // so they are all set again before a new buffer is requested.
            av_frame_unref(frame);
            frame->format = encoder.context->sample_fmt;
            frame->nb_samples = count;
            frame->sample_rate = movie.sampleRate;
            av_channel_layout_copy(&frame->ch_layout, &encoder.context->ch_layout);
            av_frame_get_buffer(frame, 0);
            for (int c = 0; c < movie.channels; ++c) {
                for (int s = 0; s < count; ++s) {
                    const float value = toneSample(tone, movie.sampleRate, start + s);
                    // FLTP has one plane per channel. The other two interleave the channels in a
                    // single plane, so in stereo sample 3 of channel 1 sits at 3 * 2 + 1 = 7.
                    switch (encoder.context->sample_fmt) {
                    case AV_SAMPLE_FMT_FLTP:
                        reinterpret_cast<float *>(frame->data[c])[s] = value;
                        break;
                    case AV_SAMPLE_FMT_S16:
                        // Full scale 1.0 becomes 32767, so the amplitude must not exceed 1 or the
                        // value no longer fits 16 bits.
                        reinterpret_cast<int16_t *>(frame->data[0])[s * movie.channels + c] = int16_t(std::lround(value * 32767));
                        break;
                    case AV_SAMPLE_FMT_FLT:
                        reinterpret_cast<float *>(frame->data[0])[s * movie.channels + c] = value;
                        break;
                    default:
                        ok = false;
                    }
                }
            }
            // The time base is one sample, so the position of the block's first sample is its
            // timestamp.
            frame->pts = start;
            ok = ok && drain(output.format, encoder, frame);
        }
        av_frame_free(&frame);
        if (!ok || !drain(output.format, encoder, nullptr))
            return false;
    }
    // For QuickTime and MPEG-4 files this writes the index without which they cannot be read. The
    // file handle is closed afterwards by the destructor of Output, so the file is ready for
    // readers once write() has returned.
    return av_write_trailer(output.format) == 0;
}

// Builds a "meta" box from a handler, a list of key names and a list of values that refer to those
// names by position. Keys may repeat, as each entry gets its own position.
QByteArray metaBox(const QList<QPair<QString, QVariant>> &entries)
{
    // The size field is big-endian and counts its own 8-byte header, so 12 bytes of contents give
    // a box of size 20.
    const auto box = [](const char *type, const QByteArray &contents) {
        QByteArray header(8, '\0');
        qToBigEndian<quint32>(quint32(contents.size() + 8), header.data());
        std::memcpy(header.data() + 4, type, 4);
        return header + contents;
    };
    const auto u32 = [](quint32 value) {
        QByteArray bytes(4, '\0');
        qToBigEndian(value, bytes.data());
        return bytes;
    };
    // A std::function is needed because the lambda calls itself for nested maps. It is captured by
    // reference, as it is assigned only on the next line.
    std::function<QByteArray(const QList<QPair<QString, QVariant>> &)> keysAndList;
    keysAndList = [&](const QList<QPair<QString, QVariant>> &items) {
        QByteArray keys = u32(0) + u32(quint32(items.size()));
        QByteArray list;
        // Positions count from 1, and each level of nesting starts its own count.
        quint32 index = 1;
        for (const auto &[key, value] : items) {
            // The length includes itself and the four letters after it, so a key of 32 bytes is
            // stored with 40.
            keys += u32(quint32(key.toUtf8().size() + 8)) + QByteArray("mdta") + key.toUtf8();
            // The first word tells the reader how to take the bytes that follow: 28 for a nested
            // key and value list, 24 for a 64-bit double, 1 for UTF-8 text and 21 for a 32-bit
            // integer. The second word is zero throughout.
            QByteArray data;
            if (value.typeId() == QMetaType::QVariantMap) {
                QList<QPair<QString, QVariant>> nested;
                const QVariantMap map = value.toMap();
                for (auto it = map.begin(); it != map.end(); ++it)
                    nested.append({it.key(), it.value()});
                data = u32(28) + u32(0) + keysAndList(nested);
            } else if (value.typeId() == QMetaType::Double) {
                QByteArray bytes(8, '\0');
                qToBigEndian(value.toDouble(), bytes.data());
                data = u32(24) + u32(0) + bytes;
            } else if (value.typeId() == QMetaType::QString) {
                data = u32(1) + u32(0) + value.toString().toUtf8();
            } else {
                // Catches each remaining type. Values are cut to 32 bits, and one that does not
                // convert to a number is stored as 0.
                QByteArray bytes(4, '\0');
                qToBigEndian(qint32(value.toLongLong()), bytes.data());
                data = u32(21) + u32(0) + bytes;
            }
            QByteArray entry = box("data", data);
            // Looks like a box header, but carries the key's position where the type would be. An
            // integer makes 12 bytes of contents, a "data" box of 20 and an entry of 28.
            QByteArray header(8, '\0');
            qToBigEndian<quint32>(quint32(entry.size() + 8), header.data());
            qToBigEndian<quint32>(index++, header.data() + 4);
            list += header + entry;
        }
        return box("keys", keys) + box("ilst", list);
    };
    QByteArray handler = u32(0) + u32(0) + QByteArray("mdta") + QByteArray(12, '\0') + QByteArray(1, '\0');
    return box("meta", box("hdlr", handler) + keysAndList(entries));
}

// Appends a box at the end of the movie box, or of the track with the given index when that is not
// negative. The movie box must be the last in the file: media data then lies before it and keeps
// its place, so stored offsets to it remain valid.
bool spliceIntoMovie(const QString &path, const QByteArray &box, int trakIndex)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray data = file.readAll();
    file.close();
    qsizetype offset = 0;
    qsizetype moov = -1;
    while (offset + 8 <= data.size()) {
        const quint32 size = qFromBigEndian<quint32>(data.constData() + offset);
        // Sizes below 8 cannot cover the header. Refusing them also keeps a zero from stopping the
        // walk on the same spot forever; the special sizes 0 and 1 are therefore not supported.
        if (size < 8)
            return false;
        if (data.mid(offset + 4, 4) == "moov")
            moov = offset;
        offset += size;
    }
    // Fails when there is no movie box or when its end is not the end of the file.
    if (moov < 0 || qsizetype(moov + qFromBigEndian<quint32>(data.constData() + moov)) != data.size())
        return false;
    qsizetype insertAt = data.size();
    qsizetype parent = -1;
    if (trakIndex >= 0) {
        qsizetype child = moov + 8;
        int seen = 0;
        while (child + 8 <= data.size()) {
            const quint32 size = qFromBigEndian<quint32>(data.constData() + child);
            // The counter moves only on "trak" boxes, because the second test is skipped for
            // others. Index 0 therefore means the first track, whatever boxes come before it.
            if (data.mid(child + 4, 4) == "trak" && seen++ == trakIndex) {
                parent = child;
                insertAt = child + size;
                break;
            }
            child += size;
        }
        if (parent < 0)
            return false;
        // The track grows by the inserted bytes: 500 plus a box of 120 becomes 620. The movie box
        // around it grows by the same amount in the next step. Both size fields lie before the
        // insertion point.
        qToBigEndian<quint32>(quint32(qFromBigEndian<quint32>(data.constData() + parent) + box.size()), data.data() + parent);
    }
    qToBigEndian<quint32>(quint32(qFromBigEndian<quint32>(data.constData() + moov) + box.size()), data.data() + moov);
    data.insert(insertAt, box);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(data) == data.size();
}

// Returns the last frame shown at or before the given time, or the first frame if the time lies
// before it. It decodes from the beginning without seeking, and gives a null image if the file
// cannot be opened or decoded.
QImage frameAt(const QString &path, double seconds)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return {};
    QImage result;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const AVCodec *codec = nullptr;
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (index >= 0) {
            AVCodecContext *context = avcodec_alloc_context3(codec);
            avcodec_parameters_to_context(context, format->streams[index]->codecpar);
            if (avcodec_open2(context, codec, nullptr) >= 0) {
                const double base = av_q2d(format->streams[index]->time_base);
                AVPacket *packet = av_packet_alloc();
                AVFrame *frame = av_frame_alloc();
                AVFrame *best = av_frame_alloc();
                bool have = false;
                bool done = false;
                bool flushed = false;
                while (!done) {
                    int read = flushed ? AVERROR_EOF : av_read_frame(format, packet);
                    // Packets of other streams must be released here, since the continue skips the
                    // unref below.
                    if (read >= 0 && packet->stream_index != index) {
                        av_packet_unref(packet);
                        continue;
                    }
                    if (read >= 0) {
                        avcodec_send_packet(context, packet);
                        av_packet_unref(packet);
                    } else if (!flushed) {
                        // At the end of the file a null packet makes the decoder hand out the
                        // frames it has kept back. It is sent once; later rounds do not read
                        // again.
                        avcodec_send_packet(context, nullptr);
                        flushed = true;
                    }
                    while (avcodec_receive_frame(context, frame) >= 0) {
                        const double time = frame->best_effort_timestamp * base;
                        // The tolerance of a microsecond absorbs rounding in the timestamps. For
                        // 0.25 s at 10 fps, the frames at 0, 0.1 and 0.2 each replace the previous
                        // one; the frame at 0.3 is not kept but ends the search.
                        if (!have || time <= seconds + 1e-6) {
                            // av_frame_ref expects an empty target, so the older frame is released
                            // first.
                            av_frame_unref(best);
                            av_frame_ref(best, frame);
                            have = true;
                        }
                        if (time >= seconds - 1e-6)
                            done = true;
                        av_frame_unref(frame);
                    }
                    // The inner loop has just emptied the flushed decoder, so a time past the end
                    // gives the last frame.
                    if (flushed)
                        done = true;
                }
                if (have) {
                    result = ZEBSwscale::frameToImage(best, SWS_POINT);
                }
                av_frame_free(&best);
                av_frame_free(&frame);
                av_packet_free(&packet);
            }
            avcodec_free_context(&context);
        }
    }
    avformat_close_input(&format);
    return result;
}

// Decodes the audio stream FFmpeg rates best into mono floats at the stream's own rate. On failure
// the list is empty, and the caller's sampleRate stays untouched if the decoder could not be
// opened.
QList<float> audioSamples(const QString &path, int *sampleRate)
{
    QList<float> samples;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return samples;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const AVCodec *codec = nullptr;
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (index >= 0) {
            AVCodecContext *context = avcodec_alloc_context3(codec);
            avcodec_parameters_to_context(context, format->streams[index]->codecpar);
            if (avcodec_open2(context, codec, nullptr) >= 0) {
                if (sampleRate)
                    *sampleRate = context->sample_rate;
                SwrContext *resampler = nullptr;
                AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
                // Input and output rates are equal, so this only mixes the channels down and
                // converts the sample format; the sample count of the track is kept.
                swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_FLT, context->sample_rate, &context->ch_layout,
                                    context->sample_fmt, context->sample_rate, 0, nullptr);
                swr_init(resampler);
                AVPacket *packet = av_packet_alloc();
                AVFrame *frame = av_frame_alloc();
                bool flushed = false;
                while (true) {
                    if (!flushed) {
                        if (av_read_frame(format, packet) >= 0) {
                            if (packet->stream_index == index)
                                avcodec_send_packet(context, packet);
                            av_packet_unref(packet);
                        } else {
                            avcodec_send_packet(context, nullptr);
                            flushed = true;
                        }
                    }
                    int got = 0;
                    while (avcodec_receive_frame(context, frame) >= 0) {
                        ++got;
                        std::vector<float> out(size_t(frame->nb_samples) + 64);
                        uint8_t *target[1] = {reinterpret_cast<uint8_t *>(out.data())};
                        // Returns the number of samples really written, which may be less than the
                        // room offered. A negative error value simply skips the loop below.
                        const int n = swr_convert(resampler, target, int(out.size()),
                                                  const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
                        for (int i = 0; i < n; ++i)
                            samples.append(out[size_t(i)]);
                        av_frame_unref(frame);
                    }
                    // After the end of the file the loop runs until a round yields nothing. If the
                    // flush round brings two frames, one more empty round follows and ends it.
                    if (flushed && got == 0)
                        break;
                }
                swr_free(&resampler);
                av_frame_free(&frame);
                av_packet_free(&packet);
            }
            avcodec_free_context(&context);
        }
    }
    avformat_close_input(&format);
    return samples;
}

} // namespace MovieFixtures
