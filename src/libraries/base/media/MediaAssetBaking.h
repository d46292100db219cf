#pragma once

#include "libraries/base/media/ExportSession.h"
#include "libraries/base/media/MediaAsset.h"

#include <functional>
#include <memory>
#include <optional>

// Mixing every audio track of a movie into one: first the tracks into an M4A
// file (cut to the shortest track), then the movie's video with that audio
// into a new movie in the scratch root. A tracker in the app defaults lists
// the files being baked, so one file is not baked twice at once; entries of
// earlier processes are dropped at the first look in a process, since no bake
// outlives its process.
namespace MediaAssetBaking {

enum class BakeAudioError { creatingCompositionFailed, creatingExporterFailed, alreadyBaking };

using Progress = std::function<void(double progress, ExportSession::Status status)>;
using Completion = std::function<void(std::optional<QString> movie)>;

bool shouldBakeTogetherAudioTracks(const MediaAsset &asset);
bool isBakingAudio(const QUrl &url);

// Starts baking and returns the cancel function; none when the movie has no
// video or at most one audio track. Throws BakeAudioError::alreadyBaking when
// the file is being baked. Progress runs 0 to 1 over both steps; the
// completion comes once, on the main thread, with the new movie or none.
std::function<void()> bakeAudioTracks(const std::shared_ptr<const MediaAsset> &asset, Progress progress,
                                      Completion completion);

} // namespace MediaAssetBaking
