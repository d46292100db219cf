/*
 * Starts export sessions that write a changed copy of a movie into the scratch root: with added
 * metadata, scaled, cropped, trimmed, rotated or flattened. The first five check their input,
 * describe the job in a Setup and pass it to a common start, which makes a folder, configures the
 * session, launches it and polls its progress. Flattening goes its own way, with a reserved file
 * instead of a folder and no progress. In both cases the session is kept alive by its own
 * completion until that has been handled on the main thread.
 */
#include "libraries/base/media/MediaAssetExport.h"

#include "libraries/base/media/MetadataItemFilterRemovingPixelDensityInfo.h"

#include "platform/dispatch/ZEBDispatch.h"
#include "platform/files/ZEBScratchFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MediaAssetExport {

namespace {

// Counts from the start of 2001 in UTC, with milliseconds as the fraction. The values serve as
// name stamps, and a clash is settled by the counters of the callers.
double secondsSinceReferenceDate()
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return reference.msecsTo(ZEBDispatch::now()) / 1000.0;
}

// A fresh private folder; a taken name gets a counter, nothing is reused.
std::optional<QString> createWorkingFolder()
{
    const QString root = ZEBScratchFolder::root();
    if (root.isEmpty())
        return std::nullopt;
    // Seventeen digits keep the fraction in the name. A stamp of 700000000.5 gives
    // vidExp-700000000.5.noindex, and if that is taken vidExp-700000000.5-1.noindex.
    const QString stamp = QString::number(secondsSinceReferenceDate(), 'g', 17);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = attempt == 0 ? QStringLiteral("vidExp-%1.noindex").arg(stamp)
                                          : QStringLiteral("vidExp-%1-%2.noindex").arg(stamp).arg(attempt);
        const QString path = QDir(root).filePath(name);
        // mkdir tests and creates in one step, so two exports cannot get the same folder. Mode
        // 0700 leaves access to the owner alone.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0)
            return path;
        // Another name helps only against a name clash; a missing root or denied access would fail
        // again on each attempt.
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> existingFile(const QString &path)
{
    return QFileInfo(path).isFile() ? std::optional(path) : std::nullopt;
}

// Reports progress every half second while the export runs; the first
// report comes on the calling thread.
void poll(const std::weak_ptr<ExportSession> &weak, const Progress &progress, bool postProgress)
{
    const auto session = weak.lock();
    if (!session || session->status() != Status::exporting)
        return;
    if (progress) {
        // The value is read now and carried along, so a report delivered later on the main thread
        // shows the progress at this moment.
        const double value = session->progress();
        if (postProgress)
            ZEBDispatch::main([progress, value] { progress(value, Status::exporting); });
        else
            progress(value, Status::exporting);
    }
    // A weak pointer, so a waiting timer does not prolong the session's life.
    ZEBDispatch::after(0.5, [weak, progress, postProgress] { poll(weak, progress, postProgress); });
}

// What sets one kind of export apart for start. The configure step is called once, before the
// export begins; postProgress sends the progress reports through the main thread.
struct Setup {
    QString preset;
    std::function<void(ExportSession &)> configure;
    std::function<void(double, Status, std::optional<QString>)> finished;
    bool postProgress = false;
};

// Common path of the five exports that report progress. The session must be fully configured
// before exportAsynchronously, and polling must begin after it, because poll gives up at once on a
// session that is not exporting.
std::shared_ptr<ExportSession> start(const MediaAsset &asset, Setup setup, Progress progress,
                                     const std::function<void()> &earlyFailure)
{
    const auto folder = createWorkingFolder();
    if (!folder) {
        earlyFailure();
        return nullptr;
    }
    auto session = ExportSession::create(asset.url(), setup.preset);
    if (!session)
        return nullptr;
    // The fixed name cannot clash, as the folder has just been created for this export.
    session->setOutputPath(QDir(*folder).filePath(QStringLiteral("video.mov")));
    if (setup.configure)
        setup.configure(*session);
    std::weak_ptr<ExportSession> weak = session;
    // The session lives until its completion has been delivered.
    auto keep = std::make_shared<std::shared_ptr<ExportSession>>(session);
    // The completion holds the session that holds the completion. This ring is intended: it lets
    // the export run on even if the caller drops the returned pointer.
    session->exportAsynchronously([keep, finished = setup.finished] {
        const auto session = *keep;
        // Progress, status and path are read here and handed over as copies, so the caller is told
        // the state at the end of the export.
        const double value = session->progress();
        const Status status = session->status();
        const QString path = session->outputPath();
        // The file is looked for when the caller is told: it may be gone by then.
        ZEBDispatch::main([keep, finished, value, status, path] {
            if (finished)
                finished(value, status, existingFile(path));
            // Breaks the ring after the caller has been told; without it the session would never
            // be freed.
            keep->reset();
        });
    });
    poll(weak, progress, setup.postProgress);
    return session;
}

} // namespace

// Copies the streams with the passthrough preset. With no items to add there is nothing to do, and
// the completion gets a failure at once, on the calling thread.
std::shared_ptr<ExportSession> addMetadata(const MediaAsset &asset, const QList<ZEBQuickTimeMetadata::Item> &items,
                                           Progress progress, Completion completion)
{
    const auto early = [completion] {
        if (completion)
            completion(0, Status::failed, std::nullopt);
    };
    if (items.isEmpty()) {
        early();
        return nullptr;
    }
    Setup setup;
    setup.preset = QStringLiteral("AVAssetExportPresetPassthrough");
    // The movie's own items are copied now and put in front of the new ones, so the session gets
    // both and does not need the asset later.
    setup.configure = [items, own = asset.metadata()](ExportSession &session) { session.setMetadata(own + items); };
    setup.finished = completion;
    return start(asset, setup, std::move(progress), early);
}

// The new size is worked out here and serves the filter, the session and the completion alike, so
// the three agree.
std::shared_ptr<ExportSession> scale(const MediaAsset &asset, double factor,
                                     const std::optional<QList<ZEBQuickTimeMetadata::Item>> &metadata,
                                     bool mixAudioTracks, Progress progress, ScaleCompletion completion)
{
    // Posted to the main thread, unlike the early failures of the other exports, which call the
    // completion directly.
    const auto early = [completion] {
        ZEBDispatch::main([completion] {
            if (completion)
                completion(0, Status::failed, std::nullopt, std::nullopt);
        });
    };
    const auto size = asset.combinedSize(false);
    // Each side is rounded on its own: 1920 x 1080 by 0.333 is 639.36 x 359.64 and becomes 639 x
    // 360.
    const QSize renderSize = size ? QSize(int(std::lround(size->width() * factor)), int(std::lround(size->height() * factor)))
                                  : QSize();
    // Each side must lie between 1 and 16384 after rounding; a factor of 0.0001 would turn 1920
    // into 0 and is refused.
    if (asset.tracks(MediaAsset::MediaType::Video).isEmpty() || !size || !std::isfinite(factor)
        || renderSize.width() < 1 || renderSize.height() < 1 || renderSize.width() > 16384
        || renderSize.height() > 16384) {
        early();
        return nullptr;
    }
    Setup setup;
    setup.preset = asset.suggestedExportPresetForVideo();
    setup.postProgress = true;
    // A single audio track has nothing to be mixed with, so the wish counts from two tracks on.
    const bool mix = mixAudioTracks && asset.tracks(MediaAsset::MediaType::Audio).size() >= 2;
    setup.configure = [factor, renderSize, mix, metadata](ExportSession &session) {
        session.setMetadataItemFilter(&MetadataItemFilterRemovingPixelDensityInfo::noPixelDensity());
        // At a factor of 1 the filter text is empty, while the size is passed all the same. The
        // example above gives scale=639:360:flags=lanczos.
        session.setVideoFilter(factor == 1 ? QString()
                                           : QStringLiteral("scale=%1:%2:flags=lanczos").arg(renderSize.width()).arg(renderSize.height()),
                               renderSize);
        session.setMixesAudioTracks(mix);
        if (metadata)
            session.setMetadata(*metadata);
    };
    setup.finished = [completion, renderSize](double value, Status status, std::optional<QString> file) {
        // The size goes along with a file that was found; without one there is no size either.
        if (completion)
            completion(value, status, file, file ? std::optional(renderSize) : std::nullopt);
    };
    return start(asset, setup, std::move(progress), early);
}

std::shared_ptr<ExportSession> crop(const MediaAsset &asset, const QRectF &rect, Progress progress,
                                    Completion completion)
{
    const auto early = [completion] {
        if (completion)
            completion(0, Status::failed, std::nullopt);
    };
    // Rounded first, so that a rectangle less than half a pixel wide or high counts as empty and
    // is refused.
    const QSize size(int(std::lround(rect.width())), int(std::lround(rect.height())));
    if (asset.tracks(MediaAsset::MediaType::Video).isEmpty() || rect == QRectF() || size.width() < 1 || size.height() < 1
        || !std::isfinite(rect.x()) || !std::isfinite(rect.y())) {
        early();
        return nullptr;
    }
    Setup setup;
    setup.preset = QStringLiteral("AVAssetExportPresetHighestQuality");
    // The rectangle's origin is at the lower left of the frame.
    const QString graph = QStringLiteral("crop=%1:%2:%3:ih-%4-%2")
                              .arg(size.width())
                              .arg(size.height())
                              .arg(std::lround(rect.x()))
                              .arg(std::lround(rect.y()));
    setup.configure = [graph, size](ExportSession &session) { session.setVideoFilter(graph, size); };
    setup.finished = completion;
    return start(asset, setup, std::move(progress), early);
}

std::shared_ptr<ExportSession> trim(const MediaAsset &asset, double startTime, double endTime, Progress progress,
                                    Completion completion)
{
    const auto early = [completion] {
        if (completion)
            completion(0, Status::failed, std::nullopt);
    };
    // Written as a negated comparison so that a NaN end time is refused too.
    if (asset.tracks().isEmpty() || !(endTime > 0.01)) {
        early();
        return nullptr;
    }
    Setup setup;
    setup.preset = QStringLiteral("AVAssetExportPresetPassthrough");
    setup.configure = [startTime, endTime](ExportSession &session) { session.setTimeRange(startTime, endTime); };
    setup.finished = completion;
    return start(asset, setup, std::move(progress), early);
}

// A quarter turn by a filter on the picture, not by a rotation flag in this code.
std::shared_ptr<ExportSession> rotate(const MediaAsset &asset, ZEBImageDrawing::ImageRotation rotation,
                                      Progress progress, Completion completion)
{
    const auto early = [completion] {
        if (completion)
            completion(0, Status::failed, std::nullopt);
    };
    const auto size = asset.combinedSize(false);
    if (asset.tracks(MediaAsset::MediaType::Video).isEmpty() || !size) {
        early();
        return nullptr;
    }
    Setup setup;
    setup.preset = asset.suggestedExportPresetForVideo();
    // Width and height change places: 1920 x 1080 turns into 1080 x 1920, in either direction.
    const QSize turned(int(std::lround(size->height())), int(std::lround(size->width())));
    // Any rotation other than clockwise is done counter-clockwise.
    const QString graph = rotation == ZEBImageDrawing::ImageRotation::clockwise ? QStringLiteral("transpose=clock")
                                                                                : QStringLiteral("transpose=cclock");
    setup.configure = [graph, turned](ExportSession &session) {
        session.setVideoFilter(graph, turned);
        session.setMetadataItemFilter(&MetadataItemFilterRemovingPixelDensityInfo::noPixelDensity());
    };
    setup.finished = completion;
    return start(asset, setup, std::move(progress), early);
}

// Turns the end of an export into either the file or an error. A status that is no ending gives
// nothing, and flatten then stays silent.
std::optional<std::variant<QString, ZEBError>> flattenResult(Status status, const ZEBError &error, const QString &file)
{
    switch (status) {
    case Status::cancelled:
        return ZEBError(QStringLiteral("ExportSessionError"), -2, QStringLiteral("Export cancelled"));
    case Status::failed:
        // The session's own error is passed on if it has a code or a domain; a blank one is
        // replaced by a general error with code -1.
        return error.code() != 0 || !error.domain().isEmpty() ? error : ZEBError(QStringLiteral("ExportSessionError"), -1);
    case Status::completed:
        return file;
    default:
        return std::nullopt;
    }
}

// Copies the streams into a single new file under the scratch root. The session is not returned,
// so the caller has no handle for cancelling.
void flatten(const MediaAsset &asset, FlattenCompletion completion)
{
    auto session = ExportSession::create(asset.url(), QStringLiteral("AVAssetExportPresetPassthrough"));
    const QString root = ZEBScratchFolder::root();
    if (!session || root.isEmpty()) {
        if (completion)
            completion(ZEBError(QStringLiteral("ExportSessionError"), -1, QStringLiteral("Could not create export session")));
        return;
    }
    // The name is taken by creating the file: a second flatten in the same
    // second, or an older file, gets the next suffix.
    const QString stamp = QString::number(qint64(secondsSinceReferenceDate()));
    QString path;
    for (int suffix = 0; suffix < 1000 && path.isEmpty(); ++suffix) {
        const QString candidate = QDir(root).filePath(suffix == 0 ? stamp + QStringLiteral(".mov")
                                                                  : QStringLiteral("%1-%2.mov").arg(stamp).arg(suffix));
        // O_CREAT with O_EXCL fails if the name exists, so finding and taking a free name is one
        // step. The descriptor is closed again because the empty file alone holds the name.
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            path = candidate;
        } else if (errno != EEXIST) {
            // Errors other than a taken name would come back with the next suffix, so the search
            // ends and the failure is reported below.
            break;
        }
    }
    if (path.isEmpty()) {
        if (completion)
            completion(ZEBError(QStringLiteral("ExportSessionError"), -1, QStringLiteral("Could not create export session")));
        return;
    }
    session->setOutputPath(path);
    // The empty file from above already lies at this path when the export starts, and the session
    // has to be told so.
    session->setOutputReserved(true);
    session->setShouldOptimizeForNetworkUse(true);
    session->setMetadataItemFilter(&MetadataItemFilter::forSharing());
    auto keep = std::make_shared<std::shared_ptr<ExportSession>>(session);
    session->exportAsynchronously([keep, completion] {
        ZEBDispatch::main([keep, completion] {
            const auto session = *keep;
            // Dropped before the completion is tested, so the ring of session and completion is
            // broken even if nobody is to be told. The local pointer keeps the session alive until
            // its result has been read.
            keep->reset();
            if (!completion)
                return;
            if (auto result = flattenResult(session->status(), session->error(), session->outputPath()))
                completion(*result);
        });
    });
}

} // namespace MediaAssetExport
