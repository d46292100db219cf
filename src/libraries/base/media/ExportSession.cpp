/*
 * Exports a movie into a new file with FFmpeg, by copying its packets or by decoding, filtering
 * and encoding them, on a thread that the session starts. ExportSession holds the settings, status
 * and error; its run() builds one ExportRun, whose perform() goes through the phases in a fixed
 * order and stops at the first that fails. In the loop, nextPacket() picks a packet and
 * passPacket() sends it to copyPacket() or down decodeInto(), drainFilter() and drainEncoder() to
 * the muxer. The settings are read on the export thread without a lock, so they have to be made
 * before exportAsynchronously().
 */
#include "libraries/base/media/ExportSession.h"

#include "libraries/base/media/MediaAsset.h"
#include "libraries/base/media/MetadataItemFilter.h"
#include "platform/error/ZEBResult.h"

#include <QFile>

#include <cerrno>
#include <cmath>
#include <cstring>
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

// presetNamed() fills these by position, so a field moved or inserted here silently changes the
// presets. A proResProfile of -1 means the encoder is not ProRes, and a maxHeight of 0 sets no
// limit.
struct Preset {
    QByteArray video; // encoder; empty: copy (or no video for audio-only presets)
    QByteArray audio; // encoder; empty: copy
    QByteArray container = "mov";
    bool audioOnly = false;
    bool copyAll = false;
    int proResProfile = -1;
    int maxHeight = 0;
};

// Names are matched exactly. An unknown one gives none, which create() turns into a null session,
// so no export starts with a preset that is missing here.
std::optional<Preset> presetNamed(const QString &name)
{
    // Both encoders stay empty and copyAll is set, so addStreams() takes the copying path and no
    // decoder is opened.
    if (name == QLatin1String("AVAssetExportPresetPassthrough"))
        return Preset{{}, {}, "mov", false, true};
    if (name == QLatin1String("AVAssetExportPresetHEVCHighestQuality"))
        return Preset{"libx265", "aac"};
    if (name == QLatin1String("AVAssetExportPresetHighestQuality"))
        return Preset{"libx264", "aac"};
    // The 720 at the end is maxHeight: a 1920×1080 picture comes out as 1280×720, while a lower
    // one keeps its size.
    if (name == QLatin1String("AVAssetExportPresetAppleM4VAppleTV"))
        return Preset{"libx264", "aac", "mov", false, false, -1, 720};
    if (name == QLatin1String("AVAssetExportPresetAppleProRes422LPCM"))
        return Preset{"prores_ks", "pcm_s16le", "mov", false, false, 2};
    if (name == QLatin1String("AVAssetExportPresetAppleProRes4444LPCM"))
        return Preset{"prores_ks", "pcm_s16le", "mov", false, false, 4};
    // audioOnly makes chooseStreams() drop the video, so the empty video encoder is never looked
    // up.
    if (name == QLatin1String("AVAssetExportPresetAppleM4A"))
        return Preset{{}, "aac", "ipod", true};
    return std::nullopt;
}

// The muxer's write callback. write() may take fewer bytes than offered, so the loop goes on from
// where it stopped; a signal before any byte was written (EINTR) just repeats the call. Other
// errors go back as negative AVERROR codes, which FFmpeg keeps in the output's error field.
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

// The muxer's seek callback, needed because a mov file has sizes and tables filled in after the
// data is written.
int64_t seekInFile(void *opaque, int64_t offset, int whence)
{
    const int fd = *static_cast<int *>(opaque);
    // AVSEEK_SIZE asks for the file's length and must not move the position, so it is answered
    // from fstat().
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is a flag of FFmpeg's own; it is masked out because lseek() would reject the
    // combined value.
    const off_t position = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : int64_t(position);
}

// The graph owns its filter contexts, so `sources` and `sink` are borrowed pointers that die with
// it. A copy of this struct would free the same graph twice.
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

// Only the codec context is owned here; the stream belongs to the output context and is freed with
// that.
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

// Owns the open files of one run. The address of `fd` is handed to the output's I/O context, so an
// ExportJob must stay where it is while the output exists.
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
                // With custom I/O, FFmpeg leaves `pb` to its maker, so it is released before the
                // output context. The buffer is taken from `pb` and not from the first allocation,
                // because FFmpeg may have replaced it in the meantime.
                av_freep(&output->pb->buffer);
                avio_context_free(&output->pb);
            }
            avformat_free_context(output);
        }
        if (fd >= 0)
            ::close(fd);
    }
};

// Gives null for an unknown preset, for an encoder this FFmpeg build lacks, and for a source that
// is unreadable or has no tracks. These are found before any thread or output file exists.
std::shared_ptr<ExportSession> ExportSession::create(const QUrl &asset, const QString &presetName)
{
    const auto preset = presetNamed(presetName);
    if (!preset)
        return nullptr;
    for (const QByteArray &encoder : {preset->video, preset->audio}) {
        // An empty encoder name stands for copying or for no such track, so there is nothing to
        // look up.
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

// Asks a running export to stop and waits for it, since the thread uses this object. If the last
// reference is dropped on the export thread itself, for instance within the completion, join()
// would wait for its own thread and throw, so the thread is detached there. Leaving it joinable
// would end the program.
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

// `renderSize` should be the size the graph produces: videoGraphFor() decides on scaling and pixel
// format from it and does not measure the graph. An invalid size means the source's own.
void ExportSession::setVideoFilter(const QString &graph, QSize renderSize)
{
    m_videoGraph = graph;
    m_renderSize = renderSize;
}

// Both ends are in seconds on the source's clock. openSource() fits them to the movie, so a start
// below zero or an end past the duration is accepted here.
void ExportSession::setTimeRange(double start, double end)
{
    m_timeRange = std::pair(start, end);
}

ZEBError ExportSession::error() const
{
    std::lock_guard lock(m_errorMutex);
    return m_error;
}

// The error is stored before the status changes, so whoever sees `failed` also finds the reason.
// The lock covers just the error and is released first.
void ExportSession::fail(const QString &message)
{
    {
        std::lock_guard lock(m_errorMutex);
        m_error = ZEBError(QStringLiteral("ExportSession"), -1, message);
    }
    m_status = Status::failed;
}

// A session exports once: a status other than `unknown` makes this return without calling the new
// completion. The completion runs on the export thread, after the final status is set.
void ExportSession::exportAsynchronously(std::function<void()> completion)
{
    if (m_status != Status::unknown)
        return;
    m_completion = std::move(completion);
    // Set before returning, so the first poll sees the export running.
    m_status = Status::exporting;
    m_thread = std::thread([this] {
        run();
        // run() sets `failed` or `cancelled` itself, so a status still at `exporting` means that
        // it succeeded.
        if (m_status == Status::exporting)
            m_status = Status::completed;
        if (m_completion)
            m_completion();
    });
}

// Just raises a flag, which transcode() looks at between packets. The status turns to `cancelled`
// when the thread has wound up, and a request arriving after transcode()'s last look no longer
// stops a successful export.
void ExportSession::cancelExport()
{
    m_cancelled = true;
}

// Returns at once when nothing was started or when called from the export thread, where joining
// would mean waiting for itself.
void ExportSession::waitUntilFinished()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

// One export from start to end, on the session's thread. Each phase gives
// the reason it stopped the export, or goes on to the next.
class ExportRun
{
public:
    ExportRun(ExportSession &session, Preset preset);
    ZEBResult<void> perform();
    // Whether the output file is ours to remove when the export fails.
    bool createdOutput() const { return m_created; }

private:
    // One output audio track. `inputs`, `decoders` and the filter's `sources` run in parallel:
    // entry i of each belongs to the same source stream, and passPacket() and flush() index them
    // together.
    struct AudioChain {
        std::vector<int> inputs;
        std::vector<std::unique_ptr<Decoder>> decoders;
        Filter filter;
        std::unique_ptr<Encoder> encoder;
    };
    // The packets and frames of the transcoding loop. With a second input,
    // packets are taken from whichever is behind.
    struct Scratch {
        AVPacket *packet = av_packet_alloc();
        AVPacket *encoded = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        AVFrame *filtered = av_frame_alloc();
        AVFormatContext *sources[2] = {nullptr, nullptr};
        // One packet read ahead for each input. `waiting` tells that the slot is filled and
        // `exhausted` that the input gives no more; the second input counts as exhausted until
        // transcode() finds that there is one.
        AVPacket *pending[2] = {av_packet_alloc(), av_packet_alloc()};
        bool waiting[2] = {false, false};
        bool exhausted[2] = {false, true};
        ~Scratch()
        {
            av_packet_free(&pending[0]);
            av_packet_free(&pending[1]);
            av_frame_free(&filtered);
            av_frame_free(&frame);
            av_packet_free(&encoded);
            av_packet_free(&packet);
        }
    };

    ZEBResult<void> openSource();
    ZEBResult<void> chooseStreams();
    ZEBResult<void> openAudioSource();
    ZEBResult<void> createOutput();
    ZEBResult<void> addStreams();
    ZEBResult<void> addCopiedStreams();
    ZEBResult<void> addEncodedStreams();
    ZEBResult<void> addVideoChain();
    QString videoGraphFor(const AVStream *stream) const;
    bool makeVideoFilter(const AVStream *stream);
    ZEBResult<void> openVideoEncoder(const AVStream *stream);
    ZEBResult<void> addAudioChain(const std::vector<int> &group);
    QString audioGraphFor(const AudioChain &chain) const;
    bool makeAudioFilter(AudioChain &chain);
    ZEBResult<void> writeHeader();
    AVDictionary *collectMetadata(bool &reverseDNSKeys) const;
    ZEBResult<void> transcode();
    ZEBResult<void> finishOutput();

    bool addCopyFrom(AVFormatContext *from, std::vector<int> &map, int index);
    std::unique_ptr<Decoder> openDecoder(int index) const;
    void report(double seconds);
    bool drainEncoder(Encoder &target, const AVFrame *input);
    bool drainFilter(Filter &filter, Encoder &target);
    bool decodeInto(Decoder &decoder, AVStream *stream, const AVPacket *input, AVFilterContext *source, Filter &filter,
                    Encoder &target);
    bool nextPacket(int &from);
    bool passPacket(int from);
    bool copyPacket(AVStream *stream, int copyTarget);
    bool flush();

    ExportSession &m_session;
    const Preset m_preset;
    // First, so that it closes the files after every chain below is gone.
    ExportJob m_job;
    bool m_created = false;
    // The exported range in seconds, start included and end excluded. `m_span` is its length, kept
    // above zero because report() divides by it.
    double m_start = 0;
    double m_end = 0;
    double m_span = 1e-6;
    int m_videoIndex = -1;
    std::vector<int> m_audioIndices;
    // Audio streams of the second input, with indices that count in that file and not in the main
    // one.
    std::vector<int> m_secondaryAudio;
    // Copied streams: every stream of a pass-through export.
    std::vector<int> m_copyMap;
    // Like the map above, but for the second input: the source stream's index leads to the output
    // stream's index, or to -1 for a stream that is not copied.
    std::vector<int> m_audioCopyMap;
    bool m_globalHeader = false;
    std::unique_ptr<Decoder> m_videoDecoder;
    std::unique_ptr<Encoder> m_videoEncoder;
    Filter m_videoFilter;
    std::vector<std::unique_ptr<AudioChain>> m_audioChains;
    // Lives only while transcode() runs; the packet and drain methods use it unchecked, so they
    // must not be called outside that.
    std::unique_ptr<Scratch> m_scratch;
};

namespace {

ZEBResult<void> failed(const QString &reason)
{
    return ZEBResult<void>::failure(reason);
}

} // namespace

// An output file reserved beforehand counts as ours from the start, so it is removed even when the
// run fails before createOutput() opens it.
ExportRun::ExportRun(ExportSession &session, Preset preset)
    : m_session(session), m_preset(std::move(preset)), m_created(session.m_outputReserved)
{
}

ZEBResult<void> ExportRun::perform()
{
    using Phase = ZEBResult<void> (ExportRun::*)();
    // The order matters: createOutput() sizes its maps by the inputs opened before it,
    // addStreams() needs the output context, the header can be written only when the streams are
    // known, and packets only after the header.
    for (const Phase phase : {&ExportRun::openSource, &ExportRun::chooseStreams, &ExportRun::createOutput,
                              &ExportRun::addStreams, &ExportRun::writeHeader, &ExportRun::transcode,
                              &ExportRun::finishOutput}) {
        ZEBResult<void> done = (this->*phase)();
        if (!done.ok())
            return done;
    }
    return {};
}

// Opens the source and settles the range. A range of -2 to 30 on a 20 second movie becomes start
// 0, end 20 and span 20.
ZEBResult<void> ExportRun::openSource()
{
    AVDictionary *options = MediaAsset::inputOptions(m_session.m_asset);
    const int opened = avformat_open_input(&m_job.input, MediaAsset::inputName(m_session.m_asset).constData(), nullptr,
                                           &options);
    // FFmpeg leaves the options it did not use in the dictionary, so it is freed whether or not
    // the file opened.
    av_dict_free(&options);
    if (opened < 0 || avformat_find_stream_info(m_job.input, nullptr) < 0)
        return failed(QStringLiteral("The movie cannot be read"));

    const auto &range = m_session.m_timeRange;
    m_start = range ? std::max(0.0, range->first) : 0.0;
    const double duration = m_job.input->duration > 0 ? double(m_job.input->duration) / AV_TIME_BASE : 0;
    // When the duration is unknown there is nothing to limit the range by, and its end is taken as
    // given.
    m_end = range ? std::min(range->second, duration > 0 ? duration : range->second) : duration;
    m_span = std::max(1e-6, m_end - m_start);
    return {};
}

// Takes the first real video stream and the audio streams. Streams of other kinds, such as
// subtitles, stay out of the output.
ZEBResult<void> ExportRun::chooseStreams()
{
    for (unsigned i = 0; i < m_job.input->nb_streams; ++i) {
        const AVStream *stream = m_job.input->streams[i];
        // Cover art is also stored as a video stream; without the disposition test, a song's
        // picture could be taken for the movie's video.
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
            && m_videoIndex < 0)
            m_videoIndex = int(i);
        else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            m_audioIndices.push_back(int(i));
    }
    if (m_preset.audioOnly)
        m_videoIndex = -1;
    if (m_session.m_audioSource) {
        ZEBResult<void> opened = openAudioSource();
        if (!opened.ok())
            return opened;
    }
    if (m_videoIndex < 0 && m_audioIndices.empty())
        return failed(QStringLiteral("The movie has nothing to export"));
    return {};
}

// The audio of a pass-through export taken from another file instead.
ZEBResult<void> ExportRun::openAudioSource()
{
    const QUrl &audio = *m_session.m_audioSource;
    AVDictionary *options = MediaAsset::inputOptions(audio);
    const int opened = avformat_open_input(&m_job.audioInput, MediaAsset::inputName(audio).constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0 || avformat_find_stream_info(m_job.audioInput, nullptr) < 0)
        return failed(QStringLiteral("The audio cannot be read"));
    for (unsigned i = 0; i < m_job.audioInput->nb_streams; ++i) {
        if (m_job.audioInput->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            m_secondaryAudio.push_back(int(i));
    }
    // The second file's sound replaces the movie's own, so the latter's streams are forgotten.
    // Just the copying path can read two inputs, hence the failure for an encoding preset.
    m_audioIndices.clear();
    if (!m_preset.copyAll || m_secondaryAudio.empty())
        return failed(QStringLiteral("The audio cannot be combined"));
    return {};
}

ZEBResult<void> ExportRun::createOutput()
{
    const QByteArray outputName = QFile::encodeName(m_session.m_outputPath);
    // The name is needed besides the container: for fast start, the mov muxer opens the output a
    // second time by that name to shift the data.
    if (avformat_alloc_output_context2(&m_job.output, nullptr, m_preset.container.constData(), outputName.constData()) < 0)
        return failed(QStringLiteral("The output cannot be made"));
    // A reserved file must already exist and is emptied. Otherwise O_EXCL makes an existing file
    // an error, so nothing is overwritten, and the new file is open to its owner alone. O_NOFOLLOW
    // refuses a symbolic link as the last part of the path in both cases.
    m_job.fd = m_session.m_outputReserved
                   ? ::open(outputName.constData(), O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC)
                   : ::open(outputName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_job.fd < 0)
        return failed(QStringLiteral("The output file cannot be created: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    // Set only once the file is open: after an O_EXCL failure the file at that path is someone
    // else's, and run() must not remove it.
    m_created = true;
    // The buffer has to come from av_malloc(), as FFmpeg may free or replace it. The null in the
    // next call is the read callback, since the muxer only writes through this context.
    auto *ioBuffer = static_cast<uint8_t *>(av_malloc(1 << 16));
    m_job.output->pb = avio_alloc_context(ioBuffer, 1 << 16, 1, &m_job.fd, nullptr, writeToFile, seekInFile);
    m_job.output->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_copyMap.assign(m_job.input->nb_streams, -1);
    m_audioCopyMap.assign(m_job.audioInput ? m_job.audioInput->nb_streams : 0, -1);
    // Read before any stream is added, because an encoder must be told to put its headers in the
    // global data before it is opened.
    m_globalHeader = m_job.output->oformat->flags & AVFMT_GLOBALHEADER;
    return {};
}

ZEBResult<void> ExportRun::addStreams()
{
    return m_preset.copyAll ? addCopiedStreams() : addEncodedStreams();
}

ZEBResult<void> ExportRun::addCopiedStreams()
{
    if (m_videoIndex >= 0 && !addCopyFrom(m_job.input, m_copyMap, m_videoIndex))
        return failed(QStringLiteral("The video cannot be copied"));
    for (const int index : m_audioIndices) {
        if (!addCopyFrom(m_job.input, m_copyMap, index))
            return failed(QStringLiteral("The audio cannot be copied"));
    }
    for (const int index : m_secondaryAudio) {
        if (!addCopyFrom(m_job.audioInput, m_audioCopyMap, index))
            return failed(QStringLiteral("The audio cannot be copied"));
    }
    return {};
}

ZEBResult<void> ExportRun::addEncodedStreams()
{
    if (m_videoIndex >= 0) {
        ZEBResult<void> added = addVideoChain();
        if (!added.ok())
            return added;
    }
    // Each group becomes one output track. With audio streams 1 and 2, mixing gives {1, 2}, an
    // audio-only preset gives {1}, and otherwise there are two tracks, {1} and {2}. Mixing is
    // tested first, so it holds for audio-only presets too.
    std::vector<std::vector<int>> groups;
    if (m_session.m_mixAudio && m_audioIndices.size() >= 2)
        groups.push_back(m_audioIndices);
    else if (m_preset.audioOnly && !m_audioIndices.empty())
        groups.push_back({m_audioIndices.front()});
    else
        for (const int index : m_audioIndices)
            groups.push_back({index});
    for (const auto &group : groups) {
        ZEBResult<void> added = addAudioChain(group);
        if (!added.ok())
            return added;
    }
    return {};
}

// Makes an output stream with the source's codec parameters and records it in `map`, which is what
// later makes passPacket() copy this stream's packets.
bool ExportRun::addCopyFrom(AVFormatContext *from, std::vector<int> &map, int index)
{
    AVStream *out = avformat_new_stream(m_job.output, nullptr);
    if (!out || avcodec_parameters_copy(out->codecpar, from->streams[index]->codecpar) < 0)
        return false;
    // A codec tag from the source's container may be unknown or mean another codec in the
    // output's. Zero lets the muxer choose a fitting one.
    if (av_codec_get_id(m_job.output->oformat->codec_tag, out->codecpar->codec_tag) != out->codecpar->codec_id)
        out->codecpar->codec_tag = 0;
    // This is a wish: writing the header may change the time base, which is why copyPacket()
    // converts to the stream's value at that time.
    out->time_base = from->streams[index]->time_base;
    // The display matrix, nine 32-bit numbers, holds the rotation. It is not among the parameters
    // copied above, and without it a movie filmed upright would play on its side.
    if (const uint8_t *matrix = av_stream_get_side_data(from->streams[index], AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        if (uint8_t *copy = av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9))
            std::memcpy(copy, matrix, sizeof(int32_t) * 9);
    }
    map[size_t(index)] = out->index;
    return true;
}

// Opens a decoder for a stream of the main input, or gives null. On an early return the unique
// pointer frees the half-made context.
std::unique_ptr<Decoder> ExportRun::openDecoder(int index) const
{
    const AVStream *stream = m_job.input->streams[index];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    auto decoder = std::make_unique<Decoder>();
    decoder->context = avcodec_alloc_context3(codec);
    if (avcodec_parameters_to_context(decoder->context, stream->codecpar) < 0)
        return nullptr;
    decoder->context->pkt_timebase = stream->time_base;
    // Zero lets FFmpeg choose the number of threads.
    decoder->context->thread_count = 0;
    if (avcodec_open2(decoder->context, codec, nullptr) < 0)
        return nullptr;
    return decoder;
}

// The decoder comes first, as the filter's source is described from it, and the filter before the
// encoder, which takes its size and format from the filter's sink.
ZEBResult<void> ExportRun::addVideoChain()
{
    const AVStream *stream = m_job.input->streams[m_videoIndex];
    m_videoDecoder = openDecoder(m_videoIndex);
    if (!m_videoDecoder)
        return failed(QStringLiteral("The video cannot be decoded"));
    if (!makeVideoFilter(stream))
        return failed(QStringLiteral("The video filter cannot be made"));
    return openVideoEncoder(stream);
}

// The session's graph, scaled down to the preset's height and ending in the
// pixel format its encoder takes.
QString ExportRun::videoGraphFor(const AVStream *stream) const
{
    QSize size = m_session.m_renderSize.isValid() ? m_session.m_renderSize
                                                  : QSize(stream->codecpar->width, stream->codecpar->height);
    // The "null" filter passes frames through unchanged, so the parts below can be appended after
    // a comma in either case.
    QString graph = m_session.m_videoGraph.isEmpty() ? QStringLiteral("null") : m_session.m_videoGraph;
    if (m_preset.maxHeight > 0 && size.height() > m_preset.maxHeight) {
        // Halving, rounding and doubling keeps the width even, as subsampled chroma needs. For
        // 1080×1920 and a limit of 720 the exact width is 405; half of it, 202.5, rounds to 203
        // and gives 406.
        const int width = int(std::lround(double(size.width()) * m_preset.maxHeight / size.height() / 2)) * 2;
        graph += QStringLiteral(",scale=%1:%2:flags=lanczos").arg(width).arg(m_preset.maxHeight);
        size = QSize(width, m_preset.maxHeight);
    }
    // Odd sizes cannot be subsampled: full-resolution chroma takes them.
    const bool odd = size.width() % 2 || size.height() % 2;
    // The ProRes profile decides before the size does: 4 keeps alpha and full chroma, 2 takes
    // 4:2:2. For the other encoders, 853×480 gets 4:4:4 and 854×480 gets 4:2:0.
    const AVPixelFormat format = m_preset.proResProfile >= 4 ? AV_PIX_FMT_YUVA444P10LE
        : m_preset.proResProfile >= 0                       ? AV_PIX_FMT_YUV422P10LE
        : odd                                               ? AV_PIX_FMT_YUV444P
                                                            : AV_PIX_FMT_YUV420P;
    graph += QStringLiteral(",format=pix_fmts=%1").arg(QString::fromLatin1(av_get_pix_fmt_name(format)));
    return graph;
}

// Builds source, session graph and sink. The source must be described just as the decoder delivers
// its frames, with timestamps in the stream's time base.
bool ExportRun::makeVideoFilter(const AVStream *stream)
{
    const AVCodecContext *decoder = m_videoDecoder->context;
    const AVRational timeBase = stream->time_base;
    const QString source = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=%4/%5:pixel_aspect=%6/%7")
                               .arg(decoder->width)
                               .arg(decoder->height)
                               .arg(int(decoder->pix_fmt))
                               .arg(timeBase.num)
                               .arg(timeBase.den)
                               .arg(std::max(1, decoder->sample_aspect_ratio.num))
                               .arg(std::max(1, decoder->sample_aspect_ratio.den));
    m_videoFilter.graph = avfilter_graph_alloc();
    AVFilterContext *bufferSource = nullptr;
    AVFilterInOut *outputs = avfilter_inout_alloc();
    AVFilterInOut *inputs = avfilter_inout_alloc();
    bool ok = avfilter_graph_create_filter(&bufferSource, avfilter_get_by_name("buffer"), "in",
                                           source.toLatin1().constData(), nullptr, m_videoFilter.graph)
            >= 0
        && avfilter_graph_create_filter(&m_videoFilter.sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                        m_videoFilter.graph)
            >= 0;
    if (ok) {
        // The names are seen from the parsed text: its open input is fed by our source's output,
        // and its open output ends in our sink. They are duplicated because avfilter_inout_free()
        // frees them.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = bufferSource;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = m_videoFilter.sink;
        ok = avfilter_graph_parse_ptr(m_videoFilter.graph, videoGraphFor(stream).toLatin1().constData(), &inputs, &outputs,
                                      nullptr)
                >= 0
            && avfilter_graph_config(m_videoFilter.graph, nullptr) >= 0;
    }
    // Parsing takes the ends it has linked out of these lists, so what remains is freed on success
    // and on failure.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (ok)
        m_videoFilter.sources.push_back(bufferSource);
    return ok;
}

ZEBResult<void> ExportRun::openVideoEncoder(const AVStream *stream)
{
    const AVCodec *codec = avcodec_find_encoder_by_name(m_preset.video.constData());
    m_videoEncoder = std::make_unique<Encoder>();
    m_videoEncoder->context = avcodec_alloc_context3(codec);
    AVCodecContext *encoder = m_videoEncoder->context;
    AVFilterContext *sink = m_videoFilter.sink;
    // Size, format and time base are read from the sink, since the graph may have cropped, scaled
    // or retimed the picture.
    encoder->width = av_buffersink_get_w(sink);
    encoder->height = av_buffersink_get_h(sink);
    encoder->pix_fmt = AVPixelFormat(av_buffersink_get_format(sink));
    encoder->sample_aspect_ratio = AVRational{1, 1};
    encoder->time_base = av_buffersink_get_time_base(sink);
    encoder->framerate = stream->avg_frame_rate;
    encoder->thread_count = 0;
    if (m_globalHeader)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (m_preset.proResProfile >= 0)
        av_opt_set_int(encoder->priv_data, "profile", m_preset.proResProfile, 0);
    if (m_preset.video == "libx264" || m_preset.video == "libx265") {
        // A constant quality of 18, where lower is better, with no bit rate set; "veryfast" trades
        // a larger file for speed.
        av_opt_set(encoder->priv_data, "preset", "veryfast", 0);
        av_opt_set(encoder->priv_data, "crf", "18", 0);
    }
    if (m_preset.video == "libx265")
        av_opt_set(encoder->priv_data, "x265-params", "log-level=error", 0);
    if (avcodec_open2(encoder, codec, nullptr) < 0)
        return failed(QStringLiteral("The video encoder cannot be opened"));
    m_videoEncoder->stream = avformat_new_stream(m_job.output, nullptr);
    // Copied after the encoder is opened, because opening is what fills in the global headers the
    // muxer needs.
    avcodec_parameters_from_context(m_videoEncoder->stream->codecpar, encoder);
    // Apple's players expect HEVC in mov files under the tag hvc1, while FFmpeg's muxer would
    // write hev1 by default.
    if (m_preset.video == "libx265")
        m_videoEncoder->stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    m_videoEncoder->stream->time_base = encoder->time_base;
    return {};
}

// One encoded audio track from one stream of the source, or a mix of several.
ZEBResult<void> ExportRun::addAudioChain(const std::vector<int> &group)
{
    auto chain = std::make_unique<AudioChain>();
    chain->inputs = group;
    // A single stream that cannot be decoded fails the whole export, so a mix is not made with a
    // voice missing.
    for (const int index : group) {
        auto decoder = openDecoder(index);
        if (!decoder)
            return failed(QStringLiteral("The audio cannot be decoded"));
        chain->decoders.push_back(std::move(decoder));
    }
    const AVCodec *codec = avcodec_find_encoder_by_name(m_preset.audio.constData());
    chain->encoder = std::make_unique<Encoder>();
    AVCodecContext *encoder = chain->encoder->context = avcodec_alloc_context3(codec);
    // The first stream sets the rate and channels of the track; the others of a mix are converted
    // to it by the filter graph.
    const AVCodecContext *first = chain->decoders.front()->context;
    encoder->sample_rate = first->sample_rate;
    encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : first->sample_fmt;
    av_channel_layout_copy(&encoder->ch_layout, &first->ch_layout);
    // Some sources give just a number of channels without their places. The default layout for
    // that number is used then, such as stereo for 2.
    if (encoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&encoder->ch_layout, first->ch_layout.nb_channels);
    // One tick is one sample, so at 48000 Hz a timestamp of 48000 is one second.
    encoder->time_base = AVRational{1, encoder->sample_rate};
    if (m_preset.audio == "aac")
        encoder->bit_rate = 192000;
    if (m_globalHeader)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(encoder, codec, nullptr) < 0)
        return failed(QStringLiteral("The audio encoder cannot be opened"));
    // Comes after the encoder is opened, because audioGraphFor() reads the sample format, rate and
    // layout the encoder ended up with.
    if (!makeAudioFilter(*chain))
        return failed(QStringLiteral("The audio filter cannot be made"));
    // An encoder such as AAC takes frames of a fixed number of samples, whatever the decoder
    // gives. The sink cuts the sound to that size; only the last frame may be shorter.
    if (encoder->frame_size > 0 && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        av_buffersink_set_frame_size(chain->filter.sink, unsigned(encoder->frame_size));
    chain->encoder->stream = avformat_new_stream(m_job.output, nullptr);
    avcodec_parameters_from_context(chain->encoder->stream->codecpar, encoder);
    chain->encoder->stream->time_base = encoder->time_base;
    m_audioChains.push_back(std::move(chain));
    return {};
}

// Two inputs and a range from 2 to 5 seconds give
// "[a0][a1]amix=inputs=2:normalize=0,atrim=duration=3.000000,aformat=…". The labels have to match
// the source names in makeAudioFilter().
QString ExportRun::audioGraphFor(const AudioChain &chain) const
{
    const AVCodecContext *encoder = chain.encoder->context;
    char layout[128] = {};
    av_channel_layout_describe(&encoder->ch_layout, layout, sizeof layout);
    QString graph;
    for (size_t i = 0; i < chain.inputs.size(); ++i)
        graph += QStringLiteral("[a%1]").arg(i);
    // With normalize=0 the voices are added at their own level instead of being turned down by the
    // number of inputs.
    if (chain.inputs.size() > 1)
        graph += QStringLiteral("amix=inputs=%1:normalize=0,").arg(chain.inputs.size());
    else
        graph = QStringLiteral("[a0]anull,");
    // The mix ends with the range, to the sample.
    if (m_session.m_timeRange)
        graph += QStringLiteral("atrim=duration=%1,").arg(m_end - m_start, 0, 'f', 6);
    graph += QStringLiteral("aformat=sample_fmts=%1:sample_rates=%2:channel_layouts=%3")
                 .arg(QString::fromLatin1(av_get_sample_fmt_name(encoder->sample_fmt)))
                 .arg(encoder->sample_rate)
                 .arg(QString::fromLatin1(layout));
    return graph;
}

// Makes one source for each input of the chain and joins them to the parsed graph by name. Once a
// step fails, `ok` skips the rest but still reaches the freeing at the end.
bool ExportRun::makeAudioFilter(AudioChain &chain)
{
    Filter &filter = chain.filter;
    filter.graph = avfilter_graph_alloc();
    bool ok = avfilter_graph_create_filter(&filter.sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                           filter.graph)
        >= 0;
    AVFilterInOut *outputs = nullptr;
    for (size_t i = 0; ok && i < chain.inputs.size(); ++i) {
        const AVCodecContext *decoder = chain.decoders[i]->context;
        char inLayout[128] = {};
        av_channel_layout_describe(&decoder->ch_layout, inLayout, sizeof inLayout);
        const AVRational timeBase = m_job.input->streams[chain.inputs[i]]->time_base;
        const QString args = QStringLiteral("time_base=%1/%2:sample_rate=%3:sample_fmt=%4:channel_layout=%5")
                                 .arg(timeBase.num)
                                 .arg(timeBase.den)
                                 .arg(decoder->sample_rate)
                                 .arg(QString::fromLatin1(av_get_sample_fmt_name(decoder->sample_fmt)))
                                 .arg(QString::fromLatin1(inLayout));
        const QByteArray name = QStringLiteral("a%1").arg(i).toLatin1();
        AVFilterContext *source = nullptr;
        ok = avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), name.constData(),
                                          args.toLatin1().constData(), nullptr, filter.graph)
            >= 0;
        if (ok) {
            AVFilterInOut *link = avfilter_inout_alloc();
            link->name = av_strdup(name.constData());
            link->filter_ctx = source;
            // Each link goes to the front of the list, so it runs backwards. That does no harm, as
            // the parser matches the ends by label; `sources` keeps the order of the inputs.
            link->next = outputs;
            outputs = link;
            filter.sources.push_back(source);
        }
    }
    if (ok) {
        AVFilterInOut *inputs = avfilter_inout_alloc();
        inputs->name = av_strdup("out");
        inputs->filter_ctx = filter.sink;
        ok = avfilter_graph_parse_ptr(filter.graph, audioGraphFor(chain).toLatin1().constData(), &inputs, &outputs, nullptr)
                >= 0
            && avfilter_graph_config(filter.graph, nullptr) >= 0;
        avfilter_inout_free(&inputs);
    }
    avfilter_inout_free(&outputs);
    return ok;
}

// The source's own metadata the filter admits, then the session's items.
AVDictionary *ExportRun::collectMetadata(bool &reverseDNSKeys) const
{
    AVDictionary *metadata = nullptr;
    if (m_session.m_copySourceMetadata) {
        const MetadataItemFilter *filter = m_session.m_filter;
        const AVDictionaryEntry *entry = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches each entry, so passing the last one back
        // in walks the whole dictionary.
        while ((entry = av_dict_get(m_job.input->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
            const QString key = QString::fromUtf8(entry->key);
            // An entry is dropped only when the filter admits its key in neither of the two key
            // spaces. Without a filter the entries are all kept.
            if (filter && !filter->admits(QStringLiteral("mdta"), key) && !filter->admits(QStringLiteral("udta"), key))
                continue;
            av_dict_set(&metadata, entry->key, entry->value, 0);
            reverseDNSKeys = reverseDNSKeys || key.contains(QLatin1Char('.'));
        }
    }
    // These come second so that they replace a source entry of the same key; the filter is not
    // applied to them. Values that are neither text nor one of the number types listed are left
    // out.
    for (const auto &item : m_session.m_metadata) {
        if (item.value.typeId() != QMetaType::QString && item.value.typeId() != QMetaType::LongLong
            && item.value.typeId() != QMetaType::Int && item.value.typeId() != QMetaType::Double)
            continue;
        av_dict_set(&metadata, item.key.toUtf8().constData(), item.value.toString().toUtf8().constData(), 0);
        reverseDNSKeys = reverseDNSKeys || item.key.contains(QLatin1Char('.'));
    }
    return metadata;
}

ZEBResult<void> ExportRun::writeHeader()
{
    bool reverseDNSKeys = false;
    m_job.output->metadata = collectMetadata(reverseDNSKeys);
    AVDictionary *muxerOptions = nullptr;
    QByteArray flags;
    // The mov muxer writes just the keys it knows unless use_metadata_tags is set, so dotted keys,
    // such as those beginning with "com.", would be lost.
    if (reverseDNSKeys)
        flags += "+use_metadata_tags";
    // Puts the index in front of the media data, so playback can begin before the whole file has
    // arrived. Each flag carries its own plus sign, so they can be joined in one string.
    if (m_session.m_fastStart)
        flags += "+faststart";
    if (!flags.isEmpty())
        av_dict_set(&muxerOptions, "movflags", flags.constData(), 0);
    const int written = avformat_write_header(m_job.output, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (written < 0)
        return failed(QStringLiteral("The output cannot be written: %1").arg(errorText(written)));
    return {};
}

// Feeds packets until the inputs end, a step fails or the export is cancelled, then flushes what
// the codecs still hold.
ZEBResult<void> ExportRun::transcode()
{
    // The seek lands on a key frame at or before the start, as later frames cannot be decoded
    // without it. A start of 2.5 seconds is 2500000 in AV_TIME_BASE units; decodeInto() drops the
    // frames in between.
    if (m_start > 0)
        av_seek_frame(m_job.input, -1, qint64(m_start * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
    m_scratch = std::make_unique<Scratch>();
    m_scratch->sources[0] = m_job.input;
    m_scratch->sources[1] = m_job.audioInput;
    m_scratch->exhausted[1] = m_job.audioInput == nullptr;
    bool ok = true;
    int from = 0;
    while (ok && !m_session.m_cancelled) {
        if (!nextPacket(from))
            break;
        ok = passPacket(from);
        av_packet_unref(m_scratch->packet);
    }
    if (ok && !m_session.m_cancelled)
        ok = flush();
    m_scratch.reset();
    // Tested before `ok`, so a cancelled export gives no message; run() turns it into the
    // `cancelled` status.
    if (m_session.m_cancelled)
        return failed({});
    if (!ok)
        return failed(QStringLiteral("The movie could not be converted"));
    return {};
}

// The trailer holds the index without which the file cannot be played. The flush then pushes the
// last buffered bytes out, so that a full disk shows up in `error` and is not missed.
ZEBResult<void> ExportRun::finishOutput()
{
    const int result = av_write_trailer(m_job.output);
    avio_flush(m_job.output->pb);
    if (result < 0 || m_job.output->pb->error < 0)
        return failed(QStringLiteral("The output cannot be finished: %1").arg(errorText(result)));
    return {};
}

// Progress only rises: streams are interleaved, and one that lags must not pull the value back.
// With a start of 10 and a span of 20, second 15 gives 0.25.
void ExportRun::report(double seconds)
{
    const double value = std::clamp((seconds - m_start) / m_span, 0.0, 1.0);
    if (value > m_session.m_progress)
        m_session.m_progress = value;
}

// Sends one frame, or null to end the stream, and writes the packets that are ready. As it empties
// the encoder each time, the next frame can be accepted.
bool ExportRun::drainEncoder(Encoder &target, const AVFrame *input)
{
    AVPacket *encoded = m_scratch->encoded;
    if (avcodec_send_frame(target.context, input) < 0 && input)
        return false;
    while (true) {
        const int received = avcodec_receive_packet(target.context, encoded);
        // EAGAIN means that the encoder wants more input, and EOF that it is fully flushed.
        // Neither is an error.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return true;
        if (received < 0)
            return false;
        av_packet_rescale_ts(encoded, target.context->time_base, target.stream->time_base);
        encoded->stream_index = target.stream->index;
        // The muxer takes over the packet's data and leaves it blank, so the same packet can be
        // filled again.
        if (av_interleaved_write_frame(m_job.output, encoded) < 0)
            return false;
    }
}

// Moves the frames the graph has ready on to the encoder. A filter may hold frames back or give
// several for one, so this loops until the sink has none.
bool ExportRun::drainFilter(Filter &filter, Encoder &target)
{
    AVFrame *filtered = m_scratch->filtered;
    while (true) {
        const int got = av_buffersink_get_frame(filter.sink, filtered);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return true;
        if (got < 0)
            return false;
        // The decoded frame still carries its old type, which x264 would take as an order to
        // encode it as the same type.
        filtered->pict_type = AV_PICTURE_TYPE_NONE;
        if (filtered->pts != AV_NOPTS_VALUE)
            filtered->pts = av_rescale_q(filtered->pts, av_buffersink_get_time_base(filter.sink), target.context->time_base);
        const bool sent = drainEncoder(target, filtered);
        av_frame_unref(filtered);
        if (!sent)
            return false;
    }
}

// Frames outside the range are dropped; the rest start at zero.
bool ExportRun::decodeInto(Decoder &decoder, AVStream *stream, const AVPacket *input, AVFilterContext *source,
                           Filter &filter, Encoder &target)
{
    AVFrame *frame = m_scratch->frame;
    // A packet the decoder rejects, such as a damaged one, is skipped and the export goes on. A
    // null packet starts the flush, and the loop below then fetches the delayed frames.
    if (avcodec_send_packet(decoder.context, input) < 0 && input)
        return true;
    const double base = av_q2d(stream->time_base);
    // The start in the stream's own ticks: 2 seconds at a time base of 1/600 are 1200, and a frame
    // at 1500 comes out at 300.
    const qint64 offset = qint64(std::llround(m_start / base));
    while (avcodec_receive_frame(decoder.context, frame) >= 0) {
        const qint64 pts = frame->best_effort_timestamp;
        const double seconds = pts == AV_NOPTS_VALUE ? m_start : pts * base;
        // The small tolerance keeps a frame exactly at the start, and drops one exactly at the
        // end, despite rounding. A frame without a timestamp counts as being at the start, so it
        // is kept.
        if (seconds < m_start - 1e-6 || seconds >= m_end - 1e-6) {
            av_frame_unref(frame);
            continue;
        }
        report(seconds);
        frame->pts = pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : pts - offset;
        // KEEP_REF makes the filter take a reference of its own, so our frame remains ours to
        // release on both paths.
        if (av_buffersrc_add_frame_flags(source, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
            av_frame_unref(frame);
            return false;
        }
        av_frame_unref(frame);
        if (!drainFilter(filter, target))
            return false;
    }
    return true;
}

bool ExportRun::nextPacket(int &from)
{
    // Fills the empty slots first and then picks the packet with the earlier time: with the main
    // input at 1.2 seconds and the second at 1.1, `from` becomes 1. On a tie the main input goes
    // first.
    Scratch &s = *m_scratch;
    for (int k = 0; k < 2; ++k) {
        if (!s.waiting[k] && !s.exhausted[k]) {
            if (av_read_frame(s.sources[k], s.pending[k]) >= 0)
                s.waiting[k] = true;
            else
                s.exhausted[k] = true;
        }
    }
    from = -1;
    double earliest = 0;
    for (int k = 0; k < 2; ++k) {
        if (!s.waiting[k])
            continue;
        // Decoding time is preferred, as it rises steadily through a file, while presentation
        // times jump about where there are B-frames.
        const qint64 ts = s.pending[k]->dts != AV_NOPTS_VALUE ? s.pending[k]->dts : s.pending[k]->pts;
        const double seconds =
            ts == AV_NOPTS_VALUE ? 0 : ts * av_q2d(s.sources[k]->streams[s.pending[k]->stream_index]->time_base);
        if (from < 0 || seconds < earliest) {
            from = k;
            earliest = seconds;
        }
    }
    if (from < 0)
        return false;
    // Moving leaves the slot blank for the next read, and the caller releases the packet once it
    // is passed on.
    av_packet_move_ref(s.packet, s.pending[from]);
    s.waiting[from] = false;
    return true;
}

// The packet read last, to its copied stream or through its decoder.
bool ExportRun::passPacket(int from)
{
    AVPacket *packet = m_scratch->packet;
    const int index = packet->stream_index;
    AVStream *stream = m_scratch->sources[from]->streams[index];
    const int copyTarget = from == 0 ? m_copyMap[size_t(index)] : m_audioCopyMap[size_t(index)];
    if (copyTarget >= 0)
        return copyPacket(stream, copyTarget);
    if (from != 0)
        return true; // streams of the second input that are not copied
    if (index == m_videoIndex && m_videoEncoder)
        return decodeInto(*m_videoDecoder, stream, packet, m_videoFilter.sources.front(), m_videoFilter, *m_videoEncoder);
    bool ok = true;
    // A stream belongs to one chain at most, so `ok` is set no more than once here. Packets of
    // unused streams match nothing and are dropped without an error.
    for (auto &chain : m_audioChains) {
        for (size_t i = 0; i < chain->inputs.size(); ++i) {
            if (chain->inputs[i] == index)
                ok = decodeInto(*chain->decoders[i], stream, packet, chain->filter.sources[i], chain->filter,
                                *chain->encoder);
        }
    }
    return ok;
}

// Copies a packet with its times moved so that the range starts at zero. Packets before the start
// are kept, as later ones may need their key frame, and get negative times.
bool ExportRun::copyPacket(AVStream *stream, int copyTarget)
{
    AVPacket *packet = m_scratch->packet;
    const double base = av_q2d(stream->time_base);
    const qint64 ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts != AV_NOPTS_VALUE && ts * base >= m_end - 1e-6)
        return true;
    if (ts != AV_NOPTS_VALUE)
        report(ts * base);
    AVStream *out = m_job.output->streams[copyTarget];
    // Both times move by the same number of source ticks, which keeps their distance, before they
    // are converted to the output's time base.
    const qint64 offset = qint64(std::llround(m_start / base));
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts -= offset;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts -= offset;
    av_packet_rescale_ts(packet, stream->time_base, out->time_base);
    packet->stream_index = out->index;
    // The position in the source file means nothing in the new one; -1 marks it as unknown.
    packet->pos = -1;
    return av_interleaved_write_frame(m_job.output, packet) >= 0;
}

// Flushes decoders, filters and encoders in turn.
bool ExportRun::flush()
{
    bool ok = true;
    // A copying export has neither a video encoder nor audio chains, so for it this method does
    // nothing.
    if (m_videoEncoder) {
        AVFilterContext *source = m_videoFilter.sources.front();
        // Each stage is closed before the next is emptied: the decoder's late frames enter the
        // graph, a null frame ends the graph's input, its remaining frames go to the encoder, and
        // a null frame ends that. Another order would lose the last frames.
        ok = decodeInto(*m_videoDecoder, m_job.input->streams[m_videoIndex], nullptr, source, m_videoFilter,
                        *m_videoEncoder)
            && av_buffersrc_add_frame(source, nullptr) >= 0 && drainFilter(m_videoFilter, *m_videoEncoder)
            && drainEncoder(*m_videoEncoder, nullptr);
    }
    for (auto &chain : m_audioChains) {
        if (!ok || m_session.m_cancelled)
            break;
        // The sources of a mix are all closed before the graph is drained for the last time,
        // because amix can hold sound back while it waits for an open input.
        for (size_t i = 0; ok && i < chain->inputs.size(); ++i) {
            ok = decodeInto(*chain->decoders[i], m_job.input->streams[chain->inputs[i]], nullptr, chain->filter.sources[i],
                            chain->filter, *chain->encoder)
                && av_buffersrc_add_frame(chain->filter.sources[i], nullptr) >= 0;
        }
        ok = ok && drainFilter(chain->filter, *chain->encoder) && drainEncoder(*chain->encoder, nullptr);
    }
    return ok;
}

// Runs on the export thread. It sets a status only for failure or cancellation; the thread's
// function turns success into `completed`.
void ExportSession::run()
{
    // The preset is taken without a test because create() has refused unknown names and stored
    // this one.
    ExportRun job(*this, *presetNamed(m_preset));
    const ZEBResult<void> done = job.perform();
    if (done.ok()) {
        m_progress = 1.0;
        return;
    }
    // A partial file is removed before the status changes, so whoever sees `failed` or `cancelled`
    // does not find it half written.
    if (job.createdOutput())
        QFile::remove(m_outputPath);
    // Comes before fail(), so any failure after a cancel request counts as cancelled and leaves no
    // error.
    if (m_cancelled) {
        m_status = Status::cancelled;
        return;
    }
    fail(done.reason());
}
