#pragma once

#include "libraries/base/media/MediaAsset.h"
#include "libraries/base/media/ZEBImage.h"

#include <QColor>
#include <QList>
#include <QPair>

#include <functional>
#include <memory>
#include <optional>

// Raw sample values of an audio track and waveform pictures of them.
namespace MediaAssetAudio {

using Samples = QList<float>;
using AmplitudesCompletion = std::function<void(std::optional<Samples>)>;
using WaveformCompletion = std::function<void(std::optional<ZEBImage>, std::optional<Samples>)>;
using WaveformImageCompletion = std::function<void(std::optional<ZEBImage>)>;

// The track's samples, decoded and converted to interleaved floats; of each
// decoded block the first as many values as it has samples per channel (so a
// stereo block gives its first half). None when nothing could be read or the
// track is no audio.
std::optional<Samples> readAudioAmplitudes(const MediaAsset &asset, const MediaAsset::Track &track);

// The same on the concurrent utility queue; the completion runs there. The
// asset is held weakly: a dropped asset gives none.
void loadAudioAmplitudes(const std::shared_ptr<const MediaAsset> &asset, const MediaAsset::Track &track,
                         AmplitudesCompletion completion);

// A waveform of the samples (read from the track when none are given),
// drawn on the concurrent utility queue, where the completion runs.
void renderWaveFormImageOfAudioTrack(const std::shared_ptr<const MediaAsset> &asset, const MediaAsset::Track &track,
                                     const std::optional<Samples> &samples, QSizeF imageSize,
                                     QPair<QColor, QColor> waveFormGradientColors,
                                     std::optional<QColor> backgroundColor, std::optional<QColor> centerLineColor,
                                     WaveformCompletion completion);

// A waveform of the samples, drawn at once on the calling thread.
void renderWaveFormImageForAudioAmplitudes(const std::optional<Samples> &samples, QSizeF imageSize,
                                           QPair<QColor, QColor> waveFormGradientColors,
                                           std::optional<QColor> backgroundColor,
                                           std::optional<QColor> centerLineColor, WaveformImageCompletion completion);

// The decimation step: about 1.333 values per point of width, at least 1.
qsizetype decimationStep(qsizetype sampleCount, double width);

// Bars around the centre line, a value of 0.5 reaching the edges, coloured
// by a gradient from the centre line outwards, over the background.
void drawWaveform(QPainter &painter, const QRectF &rect, const Samples &samples,
                  QPair<QColor, QColor> colors, const QColor &background, const QColor &centerLine);

} // namespace MediaAssetAudio
