/*
 * Runs two export sessions in a row: the first mixes a movie's audio tracks into a temporary file,
 * the second joins that file with the original movie. A shared Run carries the state through the
 * asynchronous steps: bakeAudioTracks fills it, startMixing leads to mixed, startCombining leads
 * to combined, and release lets the sessions go. Paths being baked are listed in the app defaults
 * behind one process-wide lock. Each ending has to remove the path from that list, delete the
 * temporary audio if there is some, and tell the caller.
 */
#include "libraries/base/media/MediaAssetBaking.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/media/AVURLAsset.h"
#include "libraries/base/media/MetadataItemFilter.h"
#include "platform/program/ZEBProgram.h"

#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/files/ZEBScratchFolder.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cmath>

#include <limits>
#include <mutex>

namespace MediaAssetBaking {

namespace {

const QString kTrackerKey = QStringLiteral("zebglp2_bakingAudioTracker");

// Recursive because bakeAudioTracks holds it while trackerContains and trackerAdd take it again
// through withTracker; a plain mutex would deadlock there.
std::recursive_mutex &bakingLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Runs `block` on the tracker list under the lock; the first use in a
// process drops what earlier processes left.
template<class Block>
auto withTracker(Block block)
{
    std::lock_guard guard(bakingLock());
    static bool cleaned = false;
    if (!cleaned) {
        cleaned = true;
        if (AppDefaults().isStored(kTrackerKey) && !AppDefaults().stringArray(kTrackerKey).isEmpty()) {
            AppDefaults().setObject(kTrackerKey, QStringList());
            AppDefaults().synchronize();
        }
    }
    // The block runs with the lock still held, so reading the list, changing it and storing it is
    // one step for other threads.
    return block(AppDefaults());
}

// Keeps one entry per path, so that the single removal in trackerRemove is enough to clear it.
void trackerAdd(const QString &path)
{
    withTracker([&](ZEBDefaults &defaults) {
        QStringList list = defaults.stringArray(kTrackerKey);
        if (!list.contains(path))
            list.append(path);
        defaults.setObject(kTrackerKey, list);
        defaults.synchronize();
    });
}

// Removing a path that is not listed changes nothing, so cancelling and the later end of the same
// bake may both call this.
void trackerRemove(const QString &path)
{
    withTracker([&](ZEBDefaults &defaults) {
        QStringList list = defaults.stringArray(kTrackerKey);
        list.removeOne(path);
        defaults.setObject(kTrackerKey, list);
        defaults.synchronize();
    });
}

bool trackerContains(const QString &path)
{
    return withTracker([&](ZEBDefaults &defaults) { return defaults.stringArray(kTrackerKey).contains(path); });
}

// The key under which a movie is tracked. isBakingAudio and bakeAudioTracks must both build it
// here, or their lookups would not match.
QString pathOf(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

// Only composes a name from a fresh UUID; the file is not created. Without a scratch root there is
// no name, which the callers turn into creatingExporterFailed.
std::optional<QString> scratchFile(const QString &extension)
{
    const QString root = ZEBScratchFolder::root();
    if (root.isEmpty())
        return std::nullopt;
    return QDir(root).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + extension);
}

// State of one bake, shared by the export completions and the cancel function. The mutex guards
// progressCell and the two session pointers; path, progress and completion are set before the
// first export starts and just read after that.
struct Run {
    std::mutex mutex;
    double start = 0;
    double progressCell = 0;
    std::shared_ptr<ExportSession> mixing;
    std::shared_ptr<ExportSession> combining;
    std::weak_ptr<const MediaAsset> asset;
    QString path;
    Progress progress;
    Completion completion;

    // Each of the two steps counts for 1, so the sum is halved: 1.0 from mixing plus 1.0 from
    // combining is 2.0 and is reported as 1.0. The callback runs after the mutex is let go, so it
    // may call the cancel function, which takes the same mutex.
    void report(double value, ExportSession::Status status)
    {
        double half = 0;
        {
            std::lock_guard lock(mutex);
            progressCell += value;
            half = progressCell / 2;
        }
        if (progress)
            progress(half, status);
    }
    // Completions always reach the caller on the main thread.
    void finish(std::optional<QString> movie);
};

// The sessions hold the run through their completions; they are let go on
// the main thread, where no export thread is inside them any more.
void release(const std::shared_ptr<Run> &run)
{
    ZEBDispatch::main([run] {
        // Declared outside the locked block so that the sessions are destroyed after the mutex is
        // unlocked. Emptying the fields breaks the ring of run, session and completion; a second
        // release finds them null.
        std::shared_ptr<ExportSession> mixing;
        std::shared_ptr<ExportSession> combining;
        {
            std::lock_guard lock(run->mutex);
            mixing = std::exchange(run->mixing, nullptr);
            combining = std::exchange(run->combining, nullptr);
        }
    });
}

void Run::finish(std::optional<QString> movie)
{
    // The completion is copied into the posted block, which therefore does not need the run any
    // more.
    ZEBDispatch::main([completion = completion, movie] {
        if (completion)
            completion(movie);
    });
}

double now()
{
    return ZEBDispatch::monotonicSeconds();
}

// End of the second step, with or without a movie. It runs on the main thread already and so calls
// the completion directly. The path leaves the tracker first, so a completion asking isBakingAudio
// no longer finds this bake.
void combined(const std::shared_ptr<Run> &run, const QString &mixedAudio, std::optional<QString> movie)
{
    QFile::remove(mixedAudio);
    qCDebug(lcTrace, "combining vid+mixed audio took %g seconds", now() - run->start);
    trackerRemove(run->path);
    if (run->completion)
        run->completion(movie);
    release(run);
}

// Takes everything but the sound from the original and the sound from the mixed file. Errors are
// thrown before the export starts, so mixed can clean up without a completion arriving as well.
std::shared_ptr<ExportSession> startCombining(const std::shared_ptr<Run> &run, const MediaAsset &asset,
                                              const QString &mixedAudio)
{
    const auto video = asset.tracks(MediaAsset::MediaType::Video);
    if (video.isEmpty())
        return nullptr;
    // The mixed file must be readable and hold exactly one audio track before it is used as the
    // sound of the new movie.
    if (!AVURLAsset::canReadFile(mixedAudio, false))
        throw BakeAudioError::creatingExporterFailed;
    const MediaAsset audio(QUrl::fromLocalFile(mixedAudio));
    if (audio.tracks(MediaAsset::MediaType::Audio).size() != 1)
        throw BakeAudioError::creatingExporterFailed;
    const auto output = scratchFile(QStringLiteral(".mov"));
    auto session = output ? ExportSession::create(asset.url(), QStringLiteral("AVAssetExportPresetPassthrough")) : nullptr;
    if (!session)
        throw BakeAudioError::creatingExporterFailed;
    session->setOutputPath(*output);
    session->setAudioSource(QUrl::fromLocalFile(mixedAudio));
    session->setMetadata(video.first().metadata);
    session->setMetadataItemFilter(&MetadataItemFilter::forSharing());
    // A raw pointer, since a shared one inside the session's own completion would keep the session
    // alive through itself; run->combining holds it instead.
    const ExportSession *raw = session.get();
    session->exportAsynchronously([run, raw, mixedAudio] {
        const ExportSession::Status status = raw->status();
        const QString file = raw->outputPath();
        // Status and path are read first, so the posted block does not touch the session. Any
        // status but completed ends the bake with no movie.
        ZEBDispatch::main([run, status, file, mixedAudio] {
            if (status == ExportSession::Status::completed) {
                run->report(1.0, ExportSession::Status::completed);
                combined(run, mixedAudio, file);
            } else {
                combined(run, mixedAudio, std::nullopt);
            }
        });
    });
    return session;
}

// Takes over when mixing has ended, with the audio file or with none. Each way out that does not
// start the second export deletes the file, clears the tracker, finishes with none and releases
// the run.
void mixed(const std::shared_ptr<Run> &run, std::optional<QString> mixedAudio)
{
    qCDebug(lcTrace, "mixing took %g seconds", now() - run->start);
    // Restarted so that the next trace measures combining alone.
    run->start = now();
    // The run holds the asset weakly, so an asset dropped during mixing ends the bake here.
    const auto asset = run->asset.lock();
    if (!mixedAudio || !asset) {
        if (mixedAudio)
            QFile::remove(*mixedAudio);
        trackerRemove(run->path);
        run->finish(std::nullopt);
        release(run);
        return;
    }
    {
        std::lock_guard lock(run->mutex);
        // Books the first step as complete, whatever was counted before.
        run->progressCell = 1.0;
    }
    try {
        auto session = startCombining(run, *asset, *mixedAudio);
        if (!session) {
            QFile::remove(*mixedAudio);
            trackerRemove(run->path);
            run->finish(std::nullopt);
            release(run);
            return;
        }
        std::lock_guard lock(run->mutex);
        // Stored so that the cancel function can reach the second export.
        run->combining = session;
    } catch (BakeAudioError) {
        QFile::remove(*mixedAudio);
        trackerRemove(run->path);
        run->finish(std::nullopt);
        release(run);
    }
}

std::shared_ptr<ExportSession> startMixing(const std::shared_ptr<Run> &run, const MediaAsset &asset)
{
    const auto audio = asset.tracks(MediaAsset::MediaType::Audio);
    if (audio.size() <= 1)
        return nullptr;
    // Starts at infinity and shrinks to the shortest track: a video of 10 s with audio of 9.5 s
    // and 12 s gives 9.5. If no track has a finite duration it stays infinite and is refused
    // below, as are zero and negative lengths.
    double length = std::numeric_limits<double>::infinity();
    for (const auto &track : asset.tracks(MediaAsset::MediaType::Video))
        length = std::min(length, track.duration);
    for (const auto &track : audio)
        length = std::min(length, track.duration);
    if (!(length > 0) || !std::isfinite(length))
        throw BakeAudioError::creatingCompositionFailed;
    const auto output = scratchFile(QStringLiteral(".m4a"));
    auto session = output ? ExportSession::create(asset.url(), QStringLiteral("AVAssetExportPresetAppleM4A")) : nullptr;
    if (!session)
        throw BakeAudioError::creatingExporterFailed;
    session->setOutputPath(*output);
    session->setMixesAudioTracks(true);
    session->setTimeRange(0, length);
    session->setCopiesSourceMetadata(false);
    const ExportSession *raw = session.get();
    session->exportAsynchronously([run, raw] {
        switch (raw->status()) {
        case ExportSession::Status::completed:
            // The second step starts straight from this completion, on whatever thread the session
            // calls it.
            mixed(run, raw->outputPath());
            break;
        case ExportSession::Status::failed:
        case ExportSession::Status::cancelled:
            mixed(run, std::nullopt);
            break;
        default:
            break;
        }
    });
    return session;
}

} // namespace

bool shouldBakeTogetherAudioTracks(const MediaAsset &asset)
{
    return !asset.tracks(MediaAsset::MediaType::Video).isEmpty() && asset.tracks(MediaAsset::MediaType::Audio).size() > 1;
}

bool isBakingAudio(const QUrl &url)
{
    return trackerContains(pathOf(url));
}

std::function<void()> bakeAudioTracks(const std::shared_ptr<const MediaAsset> &asset, Progress progress,
                                      Completion completion)
{
    auto run = std::make_shared<Run>();
    run->start = now();
    run->asset = asset;
    run->path = pathOf(asset->url());
    run->progress = std::move(progress);
    run->completion = std::move(completion);
    // The returned function is empty here, so a caller has to test it before calling it.
    if (!shouldBakeTogetherAudioTracks(*asset)) {
        trackerRemove(run->path);
        return {};
    }
    {
        // One lock spans the check and the entry; otherwise two callers could both find the path
        // free and bake it twice.
        std::lock_guard guard(bakingLock());
        if (trackerContains(run->path))
            throw BakeAudioError::alreadyBaking;
        trackerAdd(run->path);
    }
    try {
        auto session = startMixing(run, *asset);
        if (!session) {
            trackerRemove(run->path);
            run->finish(std::nullopt);
        } else {
            std::lock_guard lock(run->mutex);
            run->mixing = session;
        }
    } catch (BakeAudioError) {
        // Errors of the set-up are not thrown on: the caller learns of them through a completion
        // with no movie.
        trackerRemove(run->path);
        run->finish(std::nullopt);
    }
    return [run] {
        trackerRemove(run->path);
        std::shared_ptr<ExportSession> mixing;
        std::shared_ptr<ExportSession> combining;
        {
            // The pointers are copied under the mutex and cancelled outside it, because the export
            // completions take it too. Once release has emptied the fields there is nothing left
            // to cancel.
            std::lock_guard lock(run->mutex);
            mixing = run->mixing;
            combining = run->combining;
        }
        if (mixing)
            mixing->cancelExport();
        if (combining)
            combining->cancelExport();
    };
}

} // namespace MediaAssetBaking
