/*
 * Tests reading still frames and audio samples from media, and drawing samples as a waveform. The
 * frame tests use pictures that encode their own frame number, a scale factor with a size to fit,
 * and the same clip read locally and over a test HTTP server. The audio tests compare decoded
 * samples with the generated tone, then follow them through the asynchronous loading and rendering
 * calls. The waveform tests feed made-up samples to the drawing code and count or probe the
 * pixels.
 */
#include "MovieFixtures.h"

#include "libraries/base/media/MediaAsset.h"
#include "libraries/base/media/MediaAssetAudio.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ZEBTestHttpServer.h"
#include "ZEBTestSupport.h"

namespace {

// Frame i shows i × 10 in its red channel, so a picture tells its time.
QImage numbered(int frame, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Red stops at 255, so numbers can be told apart up to frame 25 (250); from frame 26 on every
    // frame looks the same.
    image.fill(QColor(std::min(255, frame * 10), 0, 0));
    // The temporary painter is destroyed at the end of the statement, which ends painting before
    // the image is returned.
    QPainter(&image).fillRect(0, 0, width / 4, height / 4, Qt::white);
    return image;
}

// Reads near the bottom right corner, away from the white block, whose red value would give a
// wrong number. Rounding absorbs small coding errors: a red value of 47 still gives 5.
int frameNumberOf(const QImage &image)
{
    return int(std::lround(image.pixelColor(image.width() - 2, image.height() - 2).red() / 10.0));
}

using MediaAssetFramesTest = MovieTest;

} // namespace

TEST_F(MediaAssetFramesTest, TimeIsClampedAndExactWithoutTolerance)
{
    MovieFixtures::Movie spec;
    spec.fps = 10;
    spec.picture = numbered;
    spec.videoEncoder = QStringLiteral("mpeg4");
    const MediaAsset asset(QUrl::fromLocalFile(movie(QStringLiteral("n.mov"), spec)));
    ASSERT_TRUE(asset.isReadable());
    // At 10 frames per second frame n begins at n / 10 s, so 0.73 s lies in frame 7. Times before
    // the start give the first frame, and times past the end the last one, frame 9.
    const struct {
        double time;
        int frame;
    } cases[] = {{-3, 0}, {0, 0}, {0.5, 5}, {0.73, 7}, {99, 9}};
    for (const auto &c : cases) {
        const auto image = asset.image(c.time, 1, false);
        ASSERT_TRUE(image) << c.time;
        EXPECT_EQ(image->size(), QSizeF(64, 48));
        // A tolerance of 0 asks for exactly this frame, not a neighbour.
        EXPECT_NEAR(frameNumberOf(image->representations().first()), c.frame, 0) << c.time;
    }
    const auto poster = asset.posterImage(1);
    ASSERT_TRUE(poster);
    EXPECT_LE(frameNumberOf(poster->representations().first()), 5);
}

TEST_F(MediaAssetFramesTest, ScaleTwoHalvesThePointsAndDesiredSizeFits)
{
    MovieFixtures::Movie spec;
    spec.duration = 0.2;
    spec.width = 128;
    spec.height = 80;
    const MediaAsset asset(QUrl::fromLocalFile(movie(QStringLiteral("s.mov"), spec)));
    // Scale 2 keeps all 128 x 80 pixels and halves the size in points to 64 x 40.
    const auto twice = asset.image(0, 2, false);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->size(), QSizeF(64, 40));
    EXPECT_EQ(twice->representations().first().size(), QSize(128, 80));
    // A scale of 1.5 does not divide the size in points; it stays 128 x 80.
    const auto oneAndAHalf = asset.image(0, 1.5, false);
    ASSERT_TRUE(oneAndAHalf);
    EXPECT_EQ(oneAndAHalf->size(), QSizeF(128, 80));
    // The frame is fitted inside 32 x 32 with its proportions kept: 32 / 128 is a quarter, and a
    // quarter of 80 is 20.
    const auto fitted = asset.image(0, 1, false, QSizeF(32, 32));
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->representations().first().size(), QSize(32, 20));

    MovieFixtures::Movie tone;
    tone.duration = 0;
    tone.tones = {{440}};
    // A file without a video track has no frame to give.
    EXPECT_FALSE(MediaAsset(QUrl::fromLocalFile(movie(QStringLiteral("t.m4a"), tone))).image(0, 1, false));
}

TEST_F(MediaAssetFramesTest, RemoteFramesGoThroughPNGAndNoneBeyondTheImageAllocationLimit)
{
    MovieFixtures::Movie spec;
    spec.duration = 0.2;
    spec.width = 640;
    spec.height = 480; // 1.2 MiB as a bitmap
    const QString path = movie(QStringLiteral("r.mov"), spec);
    QFile clip(path);
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    ZEBTestHttpServer server;
    ASSERT_TRUE(server.start());
    ZEBTestHttpResponse video;
    video.body = clip.readAll();
    video.contentType = "video/quicktime";
    server.route("/r.mov", video);
    const MediaAsset remote(server.url(QStringLiteral("/r.mov")));
    const MediaAsset local(QUrl::fromLocalFile(path));

    // Read back from PNG data, a remote frame carries the 72 DPI it was written with.
    const int dotsPerMeterAt72 = int(std::lround(72 / 0.0254));
    const auto viaPNG = remote.image(0, 1, false);
    ASSERT_TRUE(viaPNG);
    EXPECT_EQ(viaPNG->representations().first().dotsPerMeterX(), dotsPerMeterAt72);
    EXPECT_EQ(viaPNG->representations().first().size(), QSize(640, 480));
    const auto direct = local.image(0, 1, false);
    ASSERT_TRUE(direct);
    // The local frame has another resolution value, so that value shows which way a frame came.
    EXPECT_NE(direct->representations().first().dotsPerMeterX(), dotsPerMeterAt72);
    // PNG is lossless, so the detour must not change a pixel.
    EXPECT_EQ(viaPNG->representations().first().pixelColor(10, 10), direct->representations().first().pixelColor(10, 10));
    const auto atScaleTwo = remote.image(0, 2, false);
    ASSERT_TRUE(atScaleTwo);
    EXPECT_NE(atScaleTwo->representations().first().dotsPerMeterX(), dotsPerMeterAt72);

    // Beyond the limit a remote frame gives no image; the user's own file still does.
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1);
    const auto refused = remote.image(0, 1, false);
    const auto refusedAtScaleTwo = remote.image(0, 2, false);
    const auto own = local.image(0, 1, false);
    QImageReader::setAllocationLimit(limit);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(refusedAtScaleTwo);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->representations().first().size(), QSize(640, 480));
    server.stop();
}

TEST_F(MediaAssetFramesTest, AmplitudesAreTheDecodedSamples)
{
    MovieFixtures::Movie spec;
    spec.duration = 0.2;
    spec.tones = {{441, 0.25, 0.5}};
    // Uncompressed 16-bit samples have steps of about 0.00003, which makes the narrow tolerance of
    // 1e-4 below possible.
    spec.audioEncoder = QStringLiteral("pcm_s16le");
    auto asset = std::make_shared<const MediaAsset>(QUrl::fromLocalFile(movie(QStringLiteral("a.mov"), spec)));
    const auto audio = asset->tracks(MediaAsset::MediaType::Audio);
    ASSERT_EQ(audio.size(), 1);
    const auto samples = MediaAssetAudio::readAudioAmplitudes(*asset, audio.first());
    ASSERT_TRUE(samples);
    // Half a second at 44100 Hz is 22050 samples, so 22049 is the last index probed below.
    ASSERT_EQ(samples->size(), 22050);
    for (const int i : {0, 25, 100, 22049})
        EXPECT_NEAR(samples->at(i), MovieFixtures::toneSample(spec.tones.first(), 44100, i), 1e-4) << i;
    EXPECT_FALSE(MediaAssetAudio::readAudioAmplitudes(*asset, asset->tracks(MediaAsset::MediaType::Video).first()));

    // The callbacks may run on another thread, so they and the waiting check take this lock before
    // touching the results.
    std::mutex mutex;
    // The outer optional says the callback has run, the inner one whether there were samples.
    std::optional<std::optional<MediaAssetAudio::Samples>> loaded;
    std::optional<std::pair<std::optional<ZEBImage>, std::optional<MediaAssetAudio::Samples>>> rendered;
    MediaAssetAudio::loadAudioAmplitudes(asset, audio.first(), [&](std::optional<MediaAssetAudio::Samples> values) {
        std::lock_guard lock(mutex);
        loaded = std::move(values);
    });
    MediaAssetAudio::renderWaveFormImageOfAudioTrack(
        asset, audio.first(), std::nullopt, QSizeF(100, 40), {Qt::yellow, Qt::red}, std::nullopt, std::nullopt,
        [&](std::optional<ZEBImage> image, std::optional<MediaAssetAudio::Samples> values) {
            std::lock_guard lock(mutex);
            rendered.emplace(std::move(image), std::move(values));
        });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
        std::lock_guard lock(mutex);
        return loaded && rendered;
    }));
    ASSERT_TRUE(*loaded);
    EXPECT_EQ((*loaded)->size(), 22050);
    ASSERT_TRUE(rendered->first);
    EXPECT_EQ(rendered->first->size(), QSizeF(100, 40));
    // Rendering from a track also hands back the samples it drew, so a caller need not load them
    // again.
    EXPECT_EQ(rendered->second->size(), 22050);
}

TEST(WaveformTest, DecimationAndBars)
{
    // One bar takes 0.75 points, so 400 points hold 533.3 bars, and 441000 / 533.3 is about 827.
    // The next check shows that the step does not fall below 1 when samples are few.
    EXPECT_EQ(MediaAssetAudio::decimationStep(441000, 400), 827);
    EXPECT_EQ(MediaAssetAudio::decimationStep(10, 400), 1);

    // Every kept value alternates between 0.5 (full height) and 0.
    MediaAssetAudio::Samples samples(441000, 0.0f);
    // Writes to exactly the positions a step of 827 keeps: 0, 827, 1654 and so on up to 440791,
    // which makes 534 values. With another step the drawn bars would no longer alternate cleanly.
    for (qsizetype i = 0, bar = 0; i < samples.size(); i += 827, ++bar)
        samples[i] = bar % 2 == 0 ? 0.5f : 0.0f;
    QImage large(1600, 200, QImage::Format_ARGB32);
    large.fill(Qt::transparent);
    {
        QPainter painter(&large);
        // Four pixels to a point: 400 x 50 points fill the 1600 x 200 image and a bar is 3 pixels
        // wide. The enclosing block ends the painter before the pixels are read.
        painter.scale(4, 4);
        MediaAssetAudio::drawWaveform(painter, QRectF(0, 0, 400, 50), samples, {Qt::white, Qt::white}, Qt::black,
                                      Qt::darkGray);
    }
    // Bars of 0.75 points reach both edges at every other bar: 267 lit runs
    // along the top row make 534 bars in all.
    int runs = 0;
    bool lit = false;
    for (int x = 0; x < large.width(); ++x) {
        const bool now = qGray(large.pixel(x, 1)) > 128;
        // Adds one only where a lit pixel follows an unlit one, so a bar several pixels wide
        // counts once.
        runs += now && !lit;
        lit = now;
    }
    EXPECT_EQ(runs, 267);

    std::optional<std::optional<ZEBImage>> result;
    MediaAssetAudio::renderWaveFormImageForAudioAmplitudes(MediaAssetAudio::Samples{}, QSizeF(10, 10),
                                                           {Qt::white, Qt::white}, std::nullopt, std::nullopt,
                                                           [&](std::optional<ZEBImage> image) { result = image; });
    // Checked right after the call, so this overload reports before it returns. An empty sample
    // list sets the outer optional and leaves the image inside it empty.
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    MediaAssetAudio::renderWaveFormImageForAudioAmplitudes(MediaAssetAudio::Samples{0.5f, 0.5f}, QSizeF(10, 10),
                                                           {Qt::white, Qt::white}, std::nullopt, std::nullopt,
                                                           [&](std::optional<ZEBImage> image) { result = image; });
    ASSERT_TRUE(result && *result);
    const QImage picture = (*result)->representations().first();
    // Samples of 0.5 fill the full height, so both the top and the bottom row are white.
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(picture.pixelColor(0, 9), QColor(Qt::white));

    MediaAssetAudio::renderWaveFormImageForAudioAmplitudes(MediaAssetAudio::Samples{0.0f}, QSizeF(10, 10),
                                                           {Qt::white, Qt::white}, std::nullopt, std::nullopt,
                                                           [&](std::optional<ZEBImage> image) { result = image; });
    // Silence leaves the top corner uncovered, showing the black background used when the optional
    // arguments are left out.
    EXPECT_EQ((*result)->representations().first().pixelColor(9, 0), QColor(Qt::black));
}
