#include "libraries/base/media/ExportSession.h"

#include "libraries/base/media/MediaAsset.h"
#include "libraries/base/media/MetadataItemFilter.h"

#include <QFile>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

struct Preset {
    QByteArray video; // encoder; empty: copy (or no video for audio-only presets)
    QByteArray audio; // encoder; empty: copy
    QByteArray container = "mov";
    bool audioOnly = false;
    bool copyAll = false;
    int proResProfile = -1;
    int maxHeight = 0;
};

std::optional<Preset> presetNamed(const QString &name)
{
    if (name == QLatin1String("AVAssetExportPresetPassthrough"))
        return Preset{{}, {}, "mov", false, true};
    if (name == QLatin1String("AVAssetExportPresetHEVCHighestQuality"))
        return Preset{"libx265", "aac"};
    if (name == QLatin1String("AVAssetExportPresetHighestQuality"))
        return Preset{"libx264", "aac"};
    if (name == QLatin1String("AVAssetExportPresetAppleM4VAppleTV"))
        return Preset{"libx264", "aac", "mov", false, false, -1, 720};
    if (name == QLatin1String("AVAssetExportPresetAppleProRes422LPCM"))
        return Preset{"prores_ks", "pcm_s16le", "mov", false, false, 2};
    if (name == QLatin1String("AVAssetExportPresetAppleProRes4444LPCM"))
        return Preset{"prores_ks", "pcm_s16le", "mov", false, false, 4};
    if (name == QLatin1String("AVAssetExportPresetAppleM4A"))
        return Preset{{}, "aac", "ipod", true};
    return std::nullopt;
}

int writeToFile(void *opaque, uint8_t *buffer, int size)
{
    const int fd = *static_cast<int *>(opaque);
    int written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, buffer + written, size_t(size - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
        written += int(n);
    }
    return written;
}

int64_t seekInFile(void *opaque, int64_t offset, int whence)
{
    const int fd = *static_cast<int *>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
    }
    const off_t position = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : int64_t(position);
}

struct Filter {
    AVFilterGraph *graph = nullptr;
    std::vector<AVFilterContext *> sources;
    AVFilterContext *sink = nullptr;
    ~Filter() { avfilter_graph_free(&graph); }
};

struct Decoder {
    AVCodecContext *context = nullptr;
    ~Decoder() { avcodec_free_context(&context); }
};

struct Encoder {
    AVCodecContext *context = nullptr;
    AVStream *stream = nullptr;
    ~Encoder() { avcodec_free_context(&context); }
};

QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

struct ExportJob {
    AVFormatContext *input = nullptr;
    AVFormatContext *audioInput = nullptr;
    AVFormatContext *output = nullptr;
    int fd = -1;
    ~ExportJob()
    {
        avformat_close_input(&input);
        avformat_close_input(&audioInput);
        if (output) {
            if (output->pb) {
                av_freep(&output->pb->buffer);
                avio_context_free(&output->pb);
            }
            avformat_free_context(output);
        }
        if (fd >= 0)
            ::close(fd);
    }
};

std::shared_ptr<ExportSession> ExportSession::create(const QUrl &asset, const QString &presetName)
{
    const auto preset = presetNamed(presetName);
    if (!preset)
        return nullptr;
    for (const QByteArray &encoder : {preset->video, preset->audio}) {
        if (!encoder.isEmpty() && !avcodec_find_encoder_by_name(encoder.constData()))
            return nullptr;
    }
    const MediaAsset probe(asset);
    if (!probe.isReadable() || probe.tracks().isEmpty())
        return nullptr;
    std::shared_ptr<ExportSession> session(new ExportSession());
    session->m_asset = asset;
    session->m_preset = presetName;
    return session;
}

ExportSession::~ExportSession()
{
    m_cancelled = true;
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void ExportSession::setVideoFilter(const QString &graph, QSize renderSize)
{
    m_videoGraph = graph;
    m_renderSize = renderSize;
}

void ExportSession::setTimeRange(double start, double end)
{
    m_timeRange = std::pair(start, end);
}

ZEBError ExportSession::error() const
{
    std::lock_guard lock(m_errorMutex);
    return m_error;
}

void ExportSession::fail(const QString &message)
{
    {
        std::lock_guard lock(m_errorMutex);
        m_error = ZEBError(QStringLiteral("ExportSession"), -1, message);
    }
    m_status = Status::failed;
}

void ExportSession::exportAsynchronously(std::function<void()> completion)
{
    if (m_status != Status::unknown)
        return;
    m_completion = std::move(completion);
    // Set before returning, so the first poll sees the export running.
    m_status = Status::exporting;
    m_thread = std::thread([this] {
        run();
        if (m_status == Status::exporting)
            m_status = Status::completed;
        if (m_completion)
            m_completion();
    });
}

void ExportSession::cancelExport()
{
    m_cancelled = true;
}

void ExportSession::waitUntilFinished()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void ExportSession::run()
{
    const Preset preset = *presetNamed(m_preset);
    ExportJob job;
    const QByteArray outputName = QFile::encodeName(m_outputPath);
    bool created = false;
    created = m_outputReserved;
    const auto finishFailed = [&](const QString &message) {
        if (created)
            QFile::remove(m_outputPath);
        if (m_cancelled) {
            m_status = Status::cancelled;
            return;
        }
        fail(message);
    };

    AVDictionary *options = MediaAsset::inputOptions(m_asset);
    int result = avformat_open_input(&job.input, MediaAsset::inputName(m_asset).constData(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0 || avformat_find_stream_info(job.input, nullptr) < 0)
        return finishFailed(QStringLiteral("The movie cannot be read"));

    const double start = m_timeRange ? std::max(0.0, m_timeRange->first) : 0.0;
    double duration = job.input->duration > 0 ? double(job.input->duration) / AV_TIME_BASE : 0;
    const double end = m_timeRange ? std::min(m_timeRange->second, duration > 0 ? duration : m_timeRange->second) : duration;
    const double span = std::max(1e-6, end - start);

    int videoIndex = -1;
    std::vector<int> audioIndices;
    for (unsigned i = 0; i < job.input->nb_streams; ++i) {
        const AVStream *stream = job.input->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
            && videoIndex < 0)
            videoIndex = int(i);
        else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            audioIndices.push_back(int(i));
    }
    if (preset.audioOnly)
        videoIndex = -1;
    std::vector<int> secondaryAudio;
    if (m_audioSource) {
        AVDictionary *audioOptions = MediaAsset::inputOptions(*m_audioSource);
        const int openedAudio = avformat_open_input(&job.audioInput, MediaAsset::inputName(*m_audioSource).constData(),
                                                    nullptr, &audioOptions);
        av_dict_free(&audioOptions);
        if (openedAudio < 0 || avformat_find_stream_info(job.audioInput, nullptr) < 0)
            return finishFailed(QStringLiteral("The audio cannot be read"));
        for (unsigned i = 0; i < job.audioInput->nb_streams; ++i) {
            if (job.audioInput->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                secondaryAudio.push_back(int(i));
        }
        audioIndices.clear();
        if (!preset.copyAll || secondaryAudio.empty())
            return finishFailed(QStringLiteral("The audio cannot be combined"));
    }
    if (videoIndex < 0 && audioIndices.empty())
        return finishFailed(QStringLiteral("The movie has nothing to export"));

    if (avformat_alloc_output_context2(&job.output, nullptr, preset.container.constData(), outputName.constData()) < 0)
        return finishFailed(QStringLiteral("The output cannot be made"));
    job.fd = m_outputReserved ? ::open(outputName.constData(), O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC)
                              : ::open(outputName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (job.fd < 0)
        return finishFailed(QStringLiteral("The output file cannot be created: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    created = true;
    auto *ioBuffer = static_cast<uint8_t *>(av_malloc(1 << 16));
    job.output->pb = avio_alloc_context(ioBuffer, 1 << 16, 1, &job.fd, nullptr, writeToFile, seekInFile);
    job.output->flags |= AVFMT_FLAG_CUSTOM_IO;

    // Copied streams: every stream of a pass-through export.
    std::vector<int> copyMap(job.input->nb_streams, -1);
    std::vector<int> audioCopyMap(job.audioInput ? job.audioInput->nb_streams : 0, -1);
    std::unique_ptr<Decoder> videoDecoder;
    std::unique_ptr<Encoder> videoEncoder;
    Filter videoFilter;
    struct AudioChain {
        std::vector<int> inputs;
        std::vector<std::unique_ptr<Decoder>> decoders;
        Filter filter;
        std::unique_ptr<Encoder> encoder;
    };
    std::vector<std::unique_ptr<AudioChain>> audioChains;

    const auto addCopyFrom = [&](AVFormatContext *from, std::vector<int> &map, int index) {
        AVStream *out = avformat_new_stream(job.output, nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, from->streams[index]->codecpar) < 0)
            return false;
        if (av_codec_get_id(job.output->oformat->codec_tag, out->codecpar->codec_tag) != out->codecpar->codec_id)
            out->codecpar->codec_tag = 0;
        out->time_base = from->streams[index]->time_base;
        if (const uint8_t *matrix = av_stream_get_side_data(from->streams[index], AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
            if (uint8_t *copy = av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9))
                std::memcpy(copy, matrix, sizeof(int32_t) * 9);
        }
        map[size_t(index)] = out->index;
        return true;
    };
    const auto addCopy = [&](int index) { return addCopyFrom(job.input, copyMap, index); };
    const auto openDecoder = [&](int index) -> std::unique_ptr<Decoder> {
        const AVStream *stream = job.input->streams[index];
        const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec)
            return nullptr;
        auto decoder = std::make_unique<Decoder>();
        decoder->context = avcodec_alloc_context3(codec);
        if (avcodec_parameters_to_context(decoder->context, stream->codecpar) < 0)
            return nullptr;
        decoder->context->pkt_timebase = stream->time_base;
        decoder->context->thread_count = 0;
        if (avcodec_open2(decoder->context, codec, nullptr) < 0)
            return nullptr;
        return decoder;
    };
    const bool globalHeader = job.output->oformat->flags & AVFMT_GLOBALHEADER;

    if (preset.copyAll) {
        if (videoIndex >= 0 && !addCopy(videoIndex))
            return finishFailed(QStringLiteral("The video cannot be copied"));
        for (const int index : audioIndices) {
            if (!addCopy(index))
                return finishFailed(QStringLiteral("The audio cannot be copied"));
        }
        for (const int index : secondaryAudio) {
            if (!addCopyFrom(job.audioInput, audioCopyMap, index))
                return finishFailed(QStringLiteral("The audio cannot be copied"));
        }
    } else {
        if (videoIndex >= 0) {
            const AVStream *stream = job.input->streams[videoIndex];
            videoDecoder = openDecoder(videoIndex);
            if (!videoDecoder)
                return finishFailed(QStringLiteral("The video cannot be decoded"));
            QSize size = m_renderSize.isValid() ? m_renderSize : QSize(stream->codecpar->width, stream->codecpar->height);
            QString graph = m_videoGraph.isEmpty() ? QStringLiteral("null") : m_videoGraph;
            if (preset.maxHeight > 0 && size.height() > preset.maxHeight) {
                const int width = int(std::lround(double(size.width()) * preset.maxHeight / size.height() / 2)) * 2;
                graph += QStringLiteral(",scale=%1:%2:flags=lanczos").arg(width).arg(preset.maxHeight);
                size = QSize(width, preset.maxHeight);
            }
            // Odd sizes cannot be subsampled: full-resolution chroma takes them.
            const bool odd = size.width() % 2 || size.height() % 2;
            const AVPixelFormat format = preset.proResProfile >= 4 ? AV_PIX_FMT_YUVA444P10LE
                : preset.proResProfile >= 0                       ? AV_PIX_FMT_YUV422P10LE
                : odd                                             ? AV_PIX_FMT_YUV444P
                                                                  : AV_PIX_FMT_YUV420P;
            graph += QStringLiteral(",format=pix_fmts=%1").arg(QString::fromLatin1(av_get_pix_fmt_name(format)));
            const AVRational timeBase = stream->time_base;
            const QString source = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
                                       .arg(videoDecoder->context->width)
                                       .arg(videoDecoder->context->height)
                                       .arg(int(videoDecoder->context->pix_fmt))
                                       .arg(timeBase.num)
                                       .arg(timeBase.den)
                                       .arg(std::max(1, videoDecoder->context->sample_aspect_ratio.num))
                                       .arg(std::max(1, videoDecoder->context->sample_aspect_ratio.den));
            videoFilter.graph = avfilter_graph_alloc();
            AVFilterContext *bufferSource = nullptr;
            AVFilterInOut *outputs = avfilter_inout_alloc();
            AVFilterInOut *inputs = avfilter_inout_alloc();
            bool ok = avfilter_graph_create_filter(&bufferSource, avfilter_get_by_name("buffer"), "in",
                                                   source.toLatin1().constData(), nullptr, videoFilter.graph)
                    >= 0
                && avfilter_graph_create_filter(&videoFilter.sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                                nullptr, videoFilter.graph)
                    >= 0;
            if (ok) {
                outputs->name = av_strdup("in");
                outputs->filter_ctx = bufferSource;
                inputs->name = av_strdup("out");
                inputs->filter_ctx = videoFilter.sink;
                ok = avfilter_graph_parse_ptr(videoFilter.graph, graph.toLatin1().constData(), &inputs, &outputs, nullptr) >= 0
                    && avfilter_graph_config(videoFilter.graph, nullptr) >= 0;
            }
            avfilter_inout_free(&inputs);
            avfilter_inout_free(&outputs);
            if (!ok)
                return finishFailed(QStringLiteral("The video filter cannot be made"));
            videoFilter.sources.push_back(bufferSource);

            const AVCodec *codec = avcodec_find_encoder_by_name(preset.video.constData());
            videoEncoder = std::make_unique<Encoder>();
            videoEncoder->context = avcodec_alloc_context3(codec);
            AVCodecContext *encoder = videoEncoder->context;
            encoder->width = av_buffersink_get_w(videoFilter.sink);
            encoder->height = av_buffersink_get_h(videoFilter.sink);
            encoder->pix_fmt = AVPixelFormat(av_buffersink_get_format(videoFilter.sink));
            encoder->sample_aspect_ratio = AVRational{1, 1};
            encoder->time_base = av_buffersink_get_time_base(videoFilter.sink);
            encoder->framerate = stream->avg_frame_rate;
            encoder->thread_count = 0;
            if (globalHeader)
                encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            if (preset.proResProfile >= 0)
                av_opt_set_int(encoder->priv_data, "profile", preset.proResProfile, 0);
            if (preset.video == "libx264" || preset.video == "libx265") {
                av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
                av_opt_set(encoder->priv_data, "crf", "18", 0);
            }
            if (preset.video == "libx265")
                av_opt_set(encoder->priv_data, "x265-params", "log-level=error", 0);
            if (avcodec_open2(encoder, codec, nullptr) < 0)
                return finishFailed(QStringLiteral("The video encoder cannot be opened"));
            videoEncoder->stream = avformat_new_stream(job.output, nullptr);
            avcodec_parameters_from_context(videoEncoder->stream->codecpar, encoder);
            if (preset.video == "libx265")
                videoEncoder->stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
            videoEncoder->stream->time_base = encoder->time_base;
        }
        std::vector<std::vector<int>> groups;
        if (m_mixAudio && audioIndices.size() >= 2)
            groups.push_back(audioIndices);
        else if (preset.audioOnly && !audioIndices.empty())
            groups.push_back({audioIndices.front()});
        else
            for (const int index : audioIndices)
                groups.push_back({index});
        for (const auto &group : groups) {
            auto chain = std::make_unique<AudioChain>();
            chain->inputs = group;
            for (const int index : group) {
                auto decoder = openDecoder(index);
                if (!decoder)
                    return finishFailed(QStringLiteral("The audio cannot be decoded"));
                chain->decoders.push_back(std::move(decoder));
            }
            const AVCodec *codec = avcodec_find_encoder_by_name(preset.audio.constData());
            chain->encoder = std::make_unique<Encoder>();
            AVCodecContext *encoder = chain->encoder->context = avcodec_alloc_context3(codec);
            const AVCodecContext *first = chain->decoders.front()->context;
            encoder->sample_rate = first->sample_rate;
            encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : first->sample_fmt;
            av_channel_layout_copy(&encoder->ch_layout, &first->ch_layout);
            if (encoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                av_channel_layout_default(&encoder->ch_layout, first->ch_layout.nb_channels);
            encoder->time_base = AVRational{1, encoder->sample_rate};
            if (preset.audio == "aac")
                encoder->bit_rate = 192000;
            if (globalHeader)
                encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            if (avcodec_open2(encoder, codec, nullptr) < 0)
                return finishFailed(QStringLiteral("The audio encoder cannot be opened"));

            char layout[128] = {};
            av_channel_layout_describe(&encoder->ch_layout, layout, sizeof layout);
            QString graph;
            for (size_t i = 0; i < group.size(); ++i)
                graph += QStringLiteral("[a%1]").arg(i);
            if (group.size() > 1)
                graph += QStringLiteral("amix=inputs=%1:normalize=0,").arg(group.size());
            else
                graph = QStringLiteral("[a0]anull,");
            // The mix ends with the range, to the sample.
            if (m_timeRange)
                graph += QStringLiteral("atrim=duration=%1,").arg(end - start, 0, 'f', 6);
            graph += QStringLiteral("aformat=sample_fmts=%1:sample_rates=%2:channel_layouts=%3")
                         .arg(QString::fromLatin1(av_get_sample_fmt_name(encoder->sample_fmt)))
                         .arg(encoder->sample_rate)
                         .arg(QString::fromLatin1(layout));
            chain->filter.graph = avfilter_graph_alloc();
            bool ok = avfilter_graph_create_filter(&chain->filter.sink, avfilter_get_by_name("abuffersink"), "out",
                                                   nullptr, nullptr, chain->filter.graph)
                >= 0;
            AVFilterInOut *outputs = nullptr;
            for (size_t i = 0; ok && i < group.size(); ++i) {
                const AVCodecContext *decoder = chain->decoders[i]->context;
                char inLayout[128] = {};
                av_channel_layout_describe(&decoder->ch_layout, inLayout, sizeof inLayout);
                const AVRational timeBase = job.input->streams[group[i]]->time_base;
                const QString args = QStringLiteral("time_base=%1/%2:sample_rate=%3:sample_fmt=%4:channel_layout=%5")
                                         .arg(timeBase.num)
                                         .arg(timeBase.den)
                                         .arg(decoder->sample_rate)
                                         .arg(QString::fromLatin1(av_get_sample_fmt_name(decoder->sample_fmt)))
                                         .arg(QString::fromLatin1(inLayout));
                AVFilterContext *source = nullptr;
                ok = avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"),
                                                  QStringLiteral("a%1").arg(i).toLatin1().constData(),
                                                  args.toLatin1().constData(), nullptr, chain->filter.graph)
                    >= 0;
                if (ok) {
                    AVFilterInOut *link = avfilter_inout_alloc();
                    link->name = av_strdup(QStringLiteral("a%1").arg(i).toLatin1().constData());
                    link->filter_ctx = source;
                    link->next = outputs;
                    outputs = link;
                    chain->filter.sources.push_back(source);
                }
            }
            if (ok) {
                AVFilterInOut *inputs = avfilter_inout_alloc();
                inputs->name = av_strdup("out");
                inputs->filter_ctx = chain->filter.sink;
                ok = avfilter_graph_parse_ptr(chain->filter.graph, graph.toLatin1().constData(), &inputs, &outputs, nullptr) >= 0
                    && avfilter_graph_config(chain->filter.graph, nullptr) >= 0;
                avfilter_inout_free(&inputs);
            }
            avfilter_inout_free(&outputs);
            if (!ok)
                return finishFailed(QStringLiteral("The audio filter cannot be made"));
            if (encoder->frame_size > 0 && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
                av_buffersink_set_frame_size(chain->filter.sink, unsigned(encoder->frame_size));
            chain->encoder->stream = avformat_new_stream(job.output, nullptr);
            avcodec_parameters_from_context(chain->encoder->stream->codecpar, encoder);
            chain->encoder->stream->time_base = encoder->time_base;
            audioChains.push_back(std::move(chain));
        }
    }

    AVDictionary *metadata = nullptr;
    bool reverseDNSKeys = false;
    if (m_copySourceMetadata) {
        const AVDictionaryEntry *entry = nullptr;
        while ((entry = av_dict_get(job.input->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
            const QString key = QString::fromUtf8(entry->key);
            if (m_filter && !m_filter->admits(QStringLiteral("mdta"), key) && !m_filter->admits(QStringLiteral("udta"), key))
                continue;
            av_dict_set(&metadata, entry->key, entry->value, 0);
            reverseDNSKeys = reverseDNSKeys || key.contains(QLatin1Char('.'));
        }
    }
    for (const auto &item : m_metadata) {
        if (item.value.typeId() != QMetaType::QString && item.value.typeId() != QMetaType::LongLong
            && item.value.typeId() != QMetaType::Int && item.value.typeId() != QMetaType::Double)
            continue;
        av_dict_set(&metadata, item.key.toUtf8().constData(), item.value.toString().toUtf8().constData(), 0);
        reverseDNSKeys = reverseDNSKeys || item.key.contains(QLatin1Char('.'));
    }
    job.output->metadata = metadata;
    AVDictionary *muxerOptions = nullptr;
    QByteArray flags;
    if (reverseDNSKeys)
        flags += "+use_metadata_tags";
    if (m_fastStart)
        flags += "+faststart";
    if (!flags.isEmpty())
        av_dict_set(&muxerOptions, "movflags", flags.constData(), 0);
    result = avformat_write_header(job.output, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (result < 0)
        return finishFailed(QStringLiteral("The output cannot be written: %1").arg(errorText(result)));

    if (start > 0)
        av_seek_frame(job.input, -1, qint64(start * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);

    bool ok = true;
    AVPacket *packet = av_packet_alloc();
    AVPacket *encoded = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    AVFrame *filtered = av_frame_alloc();
    const auto report = [&](double seconds) {
        const double value = std::clamp((seconds - start) / span, 0.0, 1.0);
        if (value > m_progress)
            m_progress = value;
    };
    const auto drainEncoder = [&](Encoder &target, const AVFrame *input) {
        if (avcodec_send_frame(target.context, input) < 0 && input)
            return false;
        while (true) {
            const int received = avcodec_receive_packet(target.context, encoded);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return true;
            if (received < 0)
                return false;
            av_packet_rescale_ts(encoded, target.context->time_base, target.stream->time_base);
            encoded->stream_index = target.stream->index;
            if (av_interleaved_write_frame(job.output, encoded) < 0)
                return false;
        }
    };
    const auto drainFilter = [&](Filter &filter, Encoder &target) {
        while (true) {
            const int got = av_buffersink_get_frame(filter.sink, filtered);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return true;
            if (got < 0)
                return false;
            filtered->pict_type = AV_PICTURE_TYPE_NONE;
            if (filtered->pts != AV_NOPTS_VALUE)
                filtered->pts = av_rescale_q(filtered->pts, av_buffersink_get_time_base(filter.sink), target.context->time_base);
            const bool sent = drainEncoder(target, filtered);
            av_frame_unref(filtered);
            if (!sent)
                return false;
        }
    };
    // Frames outside the range are dropped; the rest start at zero.
    const auto decodeInto = [&](Decoder &decoder, AVStream *stream, const AVPacket *input, AVFilterContext *source,
                                Filter &filter, Encoder &target) {
        if (avcodec_send_packet(decoder.context, input) < 0 && input)
            return true;
        const double base = av_q2d(stream->time_base);
        const qint64 offset = qint64(std::llround(start / base));
        while (avcodec_receive_frame(decoder.context, frame) >= 0) {
            const qint64 pts = frame->best_effort_timestamp;
            const double seconds = pts == AV_NOPTS_VALUE ? start : pts * base;
            if (seconds < start - 1e-6 || seconds >= end - 1e-6) {
                av_frame_unref(frame);
                continue;
            }
            report(seconds);
            frame->pts = pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : pts - offset;
            if (av_buffersrc_add_frame_flags(source, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
                av_frame_unref(frame);
                return false;
            }
            av_frame_unref(frame);
            if (!drainFilter(filter, target))
                return false;
        }
        return true;
    };

    // With a second input, packets are taken from whichever is behind.
    AVFormatContext *sources[2] = {job.input, job.audioInput};
    AVPacket *pending[2] = {av_packet_alloc(), av_packet_alloc()};
    bool waiting[2] = {false, false};
    bool exhausted[2] = {false, job.audioInput == nullptr};
    const auto nextPacket = [&](int &from) {
        for (int k = 0; k < 2; ++k) {
            if (!waiting[k] && !exhausted[k]) {
                if (av_read_frame(sources[k], pending[k]) >= 0)
                    waiting[k] = true;
                else
                    exhausted[k] = true;
            }
        }
        from = -1;
        double earliest = 0;
        for (int k = 0; k < 2; ++k) {
            if (!waiting[k])
                continue;
            const qint64 ts = pending[k]->dts != AV_NOPTS_VALUE ? pending[k]->dts : pending[k]->pts;
            const double seconds =
                ts == AV_NOPTS_VALUE ? 0 : ts * av_q2d(sources[k]->streams[pending[k]->stream_index]->time_base);
            if (from < 0 || seconds < earliest) {
                from = k;
                earliest = seconds;
            }
        }
        if (from < 0)
            return false;
        av_packet_move_ref(packet, pending[from]);
        waiting[from] = false;
        return true;
    };
    int from = 0;
    while (ok && !m_cancelled) {
        if (!nextPacket(from))
            break;
        const int index = packet->stream_index;
        AVStream *stream = sources[from]->streams[index];
        const double base = av_q2d(stream->time_base);
        const int copyTarget = from == 0 ? copyMap[size_t(index)] : audioCopyMap[size_t(index)];
        if (copyTarget >= 0) {
            const qint64 ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (ts != AV_NOPTS_VALUE && ts * base >= end - 1e-6) {
                av_packet_unref(packet);
                continue;
            }
            if (ts != AV_NOPTS_VALUE)
                report(ts * base);
            AVStream *out = job.output->streams[copyTarget];
            const qint64 offset = qint64(std::llround(start / base));
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts -= offset;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts -= offset;
            av_packet_rescale_ts(packet, stream->time_base, out->time_base);
            packet->stream_index = out->index;
            packet->pos = -1;
            ok = av_interleaved_write_frame(job.output, packet) >= 0;
        } else if (from != 0) {
            // Streams of the second input that are not copied.
        } else if (index == videoIndex && videoEncoder) {
            ok = decodeInto(*videoDecoder, stream, packet, videoFilter.sources.front(), videoFilter, *videoEncoder);
        } else {
            for (auto &chain : audioChains) {
                for (size_t i = 0; i < chain->inputs.size(); ++i) {
                    if (chain->inputs[i] == index)
                        ok = decodeInto(*chain->decoders[i], stream, packet, chain->filter.sources[i], chain->filter,
                                        *chain->encoder);
                }
            }
        }
        av_packet_unref(packet);
    }
    // Flush decoders, filters and encoders in turn.
    if (ok && !m_cancelled && videoEncoder) {
        ok = decodeInto(*videoDecoder, job.input->streams[videoIndex], nullptr, videoFilter.sources.front(), videoFilter,
                        *videoEncoder)
            && av_buffersrc_add_frame(videoFilter.sources.front(), nullptr) >= 0 && drainFilter(videoFilter, *videoEncoder)
            && drainEncoder(*videoEncoder, nullptr);
    }
    for (auto &chain : audioChains) {
        if (!ok || m_cancelled)
            break;
        for (size_t i = 0; ok && i < chain->inputs.size(); ++i) {
            ok = decodeInto(*chain->decoders[i], job.input->streams[chain->inputs[i]], nullptr, chain->filter.sources[i],
                            chain->filter, *chain->encoder)
                && av_buffersrc_add_frame(chain->filter.sources[i], nullptr) >= 0;
        }
        ok = ok && drainFilter(chain->filter, *chain->encoder) && drainEncoder(*chain->encoder, nullptr);
    }
    av_packet_free(&pending[0]);
    av_packet_free(&pending[1]);
    av_frame_free(&filtered);
    av_frame_free(&frame);
    av_packet_free(&encoded);
    av_packet_free(&packet);
    if (m_cancelled)
        return finishFailed({});
    if (!ok)
        return finishFailed(QStringLiteral("The movie could not be converted"));
    result = av_write_trailer(job.output);
    avio_flush(job.output->pb);
    if (result < 0 || job.output->pb->error < 0)
        return finishFailed(QStringLiteral("The output cannot be finished: %1").arg(errorText(result)));
    m_progress = 1.0;
}
