#pragma once

#include "libraries/base/media/ExportSession.h"
#include "libraries/base/media/MediaAsset.h"
#include "libraries/base/media/ZEBImageDrawing.h"

#include <QRectF>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// Editing a movie into a new file in a private working folder
// ("vidExp-<seconds since 2001>.noindex/video.mov" in the scratch root).
// Completions run on the main thread and carry the file only when it exists;
// progress is polled every half second while the export runs. The returned
// session can be cancelled; none when no export started.
namespace MediaAssetExport {

using Status = ExportSession::Status;
using Progress = std::function<void(double progress, Status status)>;
using Completion = std::function<void(double progress, Status status, std::optional<QString> file)>;
using ScaleCompletion =
    std::function<void(double progress, Status status, std::optional<QString> file, std::optional<QSize> renderSize)>;
using FlattenCompletion = std::function<void(std::variant<QString, ZEBError> result)>;

// The asset's text metadata followed by `items`. Fails at once for no items.
std::shared_ptr<ExportSession> addMetadata(const MediaAsset &asset, const QList<ZEBQuickTimeMetadata::Item> &items,
                                           Progress progress, Completion completion);
// Scaled by `factor` (Lanczos), size rounded; the pixel-density item is not
// copied. With `mixAudioTracks` and two or more audio tracks, one mixed track.
std::shared_ptr<ExportSession> scale(const MediaAsset &asset, double factor,
                                     const std::optional<QList<ZEBQuickTimeMetadata::Item>> &metadata,
                                     bool mixAudioTracks, Progress progress, ScaleCompletion completion);
// The part in `rect`, origin at the lower left of the frames.
std::shared_ptr<ExportSession> crop(const MediaAsset &asset, const QRectF &rect, Progress progress,
                                    Completion completion);
// From `start` to `end` seconds, streams copied. Fails at once for an end of
// 0.01 s or less.
std::shared_ptr<ExportSession> trim(const MediaAsset &asset, double start, double end, Progress progress,
                                    Completion completion);
// Turned a quarter, the size swapped.
std::shared_ptr<ExportSession> rotate(const MediaAsset &asset, ZEBImageDrawing::ImageRotation rotation,
                                      Progress progress, Completion completion);
// A copy laid out for streaming, "<seconds since 2001>.mov" in the scratch
// root (a taken name gets a suffix; nothing is overwritten).
void flatten(const MediaAsset &asset, FlattenCompletion completion);
// What a flatten that ended in `status` reports: the file, or an error (-2
// when cancelled, the export's own or -1 when failed); nothing for a status
// that is no end.
std::optional<std::variant<QString, ZEBError>> flattenResult(Status status, const ZEBError &error, const QString &file);

} // namespace MediaAssetExport
