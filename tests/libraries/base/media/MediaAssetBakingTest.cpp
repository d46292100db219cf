/*
 * Checks that a movie's audio tracks are mixed into one track of a new movie, and that the other
 * cases end without a movie: nothing to mix, a cancel, or a source file that has disappeared. Each
 * case writes small movies from MovieFixtures::Movie specs and hands them to MediaAssetBaking as
 * shared MediaAsset objects. Progress and completion arrive through callbacks that write to the
 * test's locals, so a started bake has to complete before the test returns. isBakingAudio goes by
 * file URL and must be false again once a bake has ended.
 */
#include "MovieFixtures.h"

#include "libraries/base/ZEBLibraryAppInfo.h"
#include "libraries/base/media/MediaAssetBaking.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include "ZEBTestSupport.h"

using Status = ExportSession::Status;

namespace {

class BakingTest : public MovieTest
{
protected:
    void SetUp() override
    {
        ZEBLibraryAppInfo::setupSharedObjectWith(ZEBAppBuildType::web, QString("zebcrvnmac"), QString("CRVNMC"),
                                                 std::nullopt, QUrl("https://example.org/"), std::nullopt, std::nullopt,
                                                 std::nullopt, {}, {});
    }
};

// Counts direct children only; a finished bake must leave no intermediate audio file beside its
// movie.
int m4aFilesIn(const QString &folder)
{
    return int(QDir(folder).entryList({QStringLiteral("*.m4a")}, QDir::Files).size());
}

} // namespace

TEST_F(BakingTest, TwoTonesBecomeTheirSumInANewMovie)
{
    MovieFixtures::Movie spec;
    spec.tones = {{441, 0.2, 1.0}, {882, 0.15, 1.2}};
    const QString path = movie(QStringLiteral("tones.mov"), spec);
    auto asset = std::make_shared<const MediaAsset>(QUrl::fromLocalFile(path));
    ASSERT_TRUE(MediaAssetBaking::shouldBakeTogetherAudioTracks(*asset));

    QList<std::pair<double, Status>> reports;
    // The outer optional tells whether completion has been called, the inner one whether it
    // brought a movie.
    std::optional<std::optional<QString>> result;
    const auto cancel = MediaAssetBaking::bakeAudioTracks(
        asset, [&](double value, Status status) { reports.append({value, status}); },
        [&](std::optional<QString> movie) { result = movie; });
    ASSERT_TRUE(cancel);
    EXPECT_TRUE(MediaAssetBaking::isBakingAudio(QUrl::fromLocalFile(path)));
    // While a bake runs, a second call for the same file throws instead of queueing or returning
    // an empty cancel function.
    try {
        MediaAssetBaking::bakeAudioTracks(asset, nullptr, nullptr);
        ADD_FAILURE() << "a second bake started";
    } catch (MediaAssetBaking::BakeAudioError error) {
        EXPECT_EQ(error, MediaAssetBaking::BakeAudioError::alreadyBaking);
    }
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return result.has_value(); }, 60000));
    ASSERT_TRUE(*result);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), std::make_pair(1.0, Status::completed));
    EXPECT_FALSE(MediaAssetBaking::isBakingAudio(QUrl::fromLocalFile(path)));
    EXPECT_EQ(m4aFilesIn(QFileInfo(**result).path()), 0);

    const MediaAsset baked(QUrl::fromLocalFile(**result));
    EXPECT_EQ(baked.tracks(MediaAsset::MediaType::Audio).size(), 1);
    EXPECT_EQ(baked.tracks(MediaAsset::MediaType::Video).size(), 1);
    // The mix is cut to the shortest track (1.0 s) and is the sum of the
    // two tones, within the loss of AAC.
    int rate = 0;
    const QList<float> samples = MovieFixtures::audioSamples(**result, &rate);
    // 1.0 s at 44100 Hz is 44100 samples; the slack of 1100 is a little more than one AAC frame of
    // 1024 samples.
    EXPECT_NEAR(samples.size(), 44100, 1100);
    double worst = 0;
    // Leaves out 4410 samples, or 0.1 s, at either end (44100 - 4410 = 39690), so that edge
    // effects of the encoder do not count. The second bound keeps at() in range if the mix came
    // out short.
    for (qsizetype i = 4410; i < 39690 && i < samples.size(); ++i) {
        const double expected = MovieFixtures::toneSample(spec.tones.at(0), 44100, i)
            + MovieFixtures::toneSample(spec.tones.at(1), 44100, i);
        worst = std::max(worst, std::abs(samples.at(i) - expected));
    }
    EXPECT_LT(worst, 0.05);
    QFile::remove(**result);
}

TEST_F(BakingTest, NothingToBakeAndCancel)
{
    MovieFixtures::Movie single;
    single.duration = 0.2;
    single.tones = {{440}};
    auto one = std::make_shared<const MediaAsset>(QUrl::fromLocalFile(movie(QStringLiteral("one.mov"), single)));
    // Stays false through both calls below: with nothing to bake, the returned cancel function is
    // empty and completion is not called.
    bool called = false;
    EXPECT_FALSE(MediaAssetBaking::shouldBakeTogetherAudioTracks(*one));
    EXPECT_FALSE(MediaAssetBaking::bakeAudioTracks(one, nullptr, [&](std::optional<QString>) { called = true; }));

    MovieFixtures::Movie sounds;
    // Zero duration gives a file without a video track. Three audio tracks on their own are not
    // baked.
    sounds.duration = 0;
    sounds.tones = {{440}, {550}, {660}};
    auto audioOnly = std::make_shared<const MediaAsset>(QUrl::fromLocalFile(movie(QStringLiteral("three.mov"), sounds)));
    EXPECT_FALSE(MediaAssetBaking::shouldBakeTogetherAudioTracks(*audioOnly));
    EXPECT_FALSE(MediaAssetBaking::bakeAudioTracks(audioOnly, nullptr, [&](std::optional<QString>) { called = true; }));
    // Gives a completion posted to the event loop the chance to arrive before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);

    MovieFixtures::Movie longer;
    // Three seconds of material, so that the bake is still under way when cancel() is called.
    longer.duration = 3;
    longer.tones = {{440, 0.2, 3}, {660, 0.2, 3}};
    const QString path = movie(QStringLiteral("long.mov"), longer);
    auto asset = std::make_shared<const MediaAsset>(QUrl::fromLocalFile(path));
    std::optional<std::optional<QString>> result;
    const auto cancel = MediaAssetBaking::bakeAudioTracks(asset, nullptr, [&](std::optional<QString> movie) { result = movie; });
    ASSERT_TRUE(cancel);
    // Cancelling takes the file off the tracker at once. Completion is still called, with nullopt,
    // and that call is waited for.
    cancel();
    EXPECT_FALSE(MediaAssetBaking::isBakingAudio(QUrl::fromLocalFile(path)));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return result.has_value(); }, 60000));
    EXPECT_FALSE(*result);
}

TEST_F(BakingTest, AMovieGoneBeforeMixingCompletesWithoutAMovieAndLeavesTheTracker)
{
    MovieFixtures::Movie spec;
    spec.duration = 0.3;
    spec.tones = {{441}, {882}};
    const QString path = movie(QStringLiteral("gone.mov"), spec);
    const auto asset = std::make_shared<const MediaAsset>(QUrl::fromLocalFile(path));
    // The tracks are examined while the file still exists, so the removal hits the later mixing
    // step and not this check.
    ASSERT_TRUE(MediaAssetBaking::shouldBakeTogetherAudioTracks(*asset));
    // The exporter for the mixing step cannot be made once the file is gone.
    ASSERT_TRUE(QFile::remove(path));
    bool called = false;
    // Starts with a value, so the final check proves that completion replaced it with nullopt.
    std::optional<QString> result = QStringLiteral("unset");
    EXPECT_NO_THROW(MediaAssetBaking::bakeAudioTracks(asset, nullptr, [&](std::optional<QString> movie) {
        called = true;
        result = movie;
    }));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return called; }, 10000));
    EXPECT_FALSE(result);
    EXPECT_FALSE(MediaAssetBaking::isBakingAudio(asset->url()));
}
