/*
 * Builds small movies with MovieFixtures and checks what MediaAsset, the QuickTime metadata parser
 * and the metadata filter report about them. Most tests fill a Movie spec, encode it to a real
 * file through the fixture's movie(), open that path as a MediaAsset and compare tracks, sizes,
 * codecs and presets. The density tests additionally splice hand-built metadata boxes into the
 * finished file before opening it, so the splice must come first. Parser, four-character code and
 * filter tests work on values in memory, while the last test serves its files from a local HTTP
 * server.
 */
#include "MovieFixtures.h"

#include "libraries/base/media/AVURLAsset.h"
#include "libraries/base/media/MediaAsset.h"
#include "libraries/base/media/MetadataItemFilterRemovingPixelDensityInfo.h"
#include "libraries/base/media/ZEBContentType.h"
#include "libraries/base/media/ZEBQuickTimeMetadata.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include "ZEBTestHttpServer.h"

namespace {

// The parameters are QVariant because metaBox chooses the stored form by variant type: a whole
// number goes in as a 32-bit integer, while 1280.5 goes in as a double.
QVariantMap density(QVariant widthPixels, QVariant heightPixels, QVariant widthPoints, QVariant heightPoints)
{
    return {{QStringLiteral("widthPixels"), widthPixels},
            {QStringLiteral("heightPixels"), heightPixels},
            {QStringLiteral("widthPoints"), widthPoints},
            {QStringLiteral("heightPoints"), heightPoints}};
}

const QString kDensity = QStringLiteral("com.apple.quicktime.pixeldensity");

using MediaAssetTest = MovieTest;

} // namespace

TEST_F(MediaAssetTest, VideoWithTonesDescribesItsTracks)
{
    MovieFixtures::Movie spec;
    // One stream is written per tone after the video stream, so two tones make three tracks and
    // two "mp4a" entries.
    spec.tones = {{440}, {660}};
    const MediaAsset asset(QUrl::fromLocalFile(movie(QStringLiteral("two.mov"), spec)));
    ASSERT_TRUE(asset.isReadable());
    EXPECT_EQ(asset.tracks().size(), 3);
    EXPECT_EQ(asset.combinedSize(false), QSizeF(64, 48));
    EXPECT_EQ(asset.scaleOfVideoTrack(), 1);
    EXPECT_TRUE(asset.hasAudio());
    EXPECT_EQ(asset.videoCodecTypes(), QStringList{QStringLiteral("avc1")});
    EXPECT_EQ(asset.audioCodecTypes(), (QStringList{QStringLiteral("mp4a"), QStringLiteral("mp4a")}));
    EXPECT_TRUE(asset.canBeTrimmed());
    EXPECT_TRUE(asset.canCreateGIF());
    EXPECT_EQ(asset.suggestedExportPresetForVideo(), QStringLiteral("AVAssetExportPresetHighestQuality"));

    // Without tones the writer adds no audio stream at all, so the codec list is empty rather than
    // holding a blank entry.
    MovieFixtures::Movie silent;
    const MediaAsset quiet(QUrl::fromLocalFile(movie(QStringLiteral("silent.mp4"), silent)));
    EXPECT_FALSE(quiet.hasAudio());
    EXPECT_TRUE(quiet.audioCodecTypes().isEmpty());
}

TEST_F(MediaAssetTest, AudioOnlyHasNoSizeAndMakesNoGIF)
{
    MovieFixtures::Movie spec;
    // A duration of zero makes the writer skip the video encoder, which leaves the tone as the
    // only stream.
    spec.duration = 0;
    spec.tones = {{440}};
    const MediaAsset asset(QUrl::fromLocalFile(movie(QStringLiteral("tone.m4a"), spec)));
    ASSERT_TRUE(asset.isReadable());
    EXPECT_FALSE(asset.combinedSize(false));
    EXPECT_FALSE(asset.canCreateGIF());
    EXPECT_TRUE(asset.hasAudio());
    EXPECT_TRUE(asset.videoCodecTypes().isEmpty());
    // With no video codec to go by, the preset depends on the encoders of the machine running the
    // test, so the expectation asks the same question.
    const QString fallback = MediaAsset::hevcEncoderAvailable() ? QStringLiteral("AVAssetExportPresetHEVCHighestQuality")
                                                                : QStringLiteral("AVAssetExportPresetHighestQuality");
    EXPECT_EQ(asset.suggestedExportPresetForVideo(), fallback);

    // Nothing was written to this path. The asset must still answer each query, with 1 as the
    // neutral scale.
    const MediaAsset missing(QUrl::fromLocalFile(dir.filePath(QStringLiteral("none.mov"))));
    EXPECT_FALSE(missing.isReadable());
    EXPECT_FALSE(missing.combinedSize(false));
    EXPECT_FALSE(missing.canBeTrimmed());
    EXPECT_EQ(missing.scaleOfVideoTrack(), 1);
}

TEST_F(MediaAssetTest, PresetFollowsTheFirstVideoCodec)
{
    // The profile is read only for prores_ks, where 4 and above also switches the writer to 4:4:4
    // pixels; the other rows pass 0 and it is ignored.
    const struct {
        QString encoder;
        int profile;
        QString codec;
        QString preset;
    } cases[] = {
        {QStringLiteral("libx265"), 0, QStringLiteral("hev1"), QStringLiteral("AVAssetExportPresetHEVCHighestQuality")},
        {QStringLiteral("mpeg4"), 0, QStringLiteral("mp4v"), QStringLiteral("AVAssetExportPresetAppleM4VAppleTV")},
        {QStringLiteral("prores_ks"), 2, QStringLiteral("apcn"), QStringLiteral("AVAssetExportPresetAppleProRes422LPCM")},
        {QStringLiteral("prores_ks"), 4, QStringLiteral("ap4h"), QStringLiteral("AVAssetExportPresetAppleProRes4444LPCM")},
        {QStringLiteral("prores_ks"), 3, QStringLiteral("apch"), QStringLiteral("AVAssetExportPresetHEVCHighestQuality")},
    };
    int n = 0;
    for (const auto &c : cases) {
        MovieFixtures::Movie spec;
        spec.duration = 0.2;
        spec.videoEncoder = c.encoder;
        spec.proResProfile = c.profile;
        // Each case gets its own file, p0.mov, p1.mov and so on, so no case reads the output of
        // another.
        const MediaAsset asset(QUrl::fromLocalFile(movie(QStringLiteral("p%1.mov").arg(n++), spec)));
        EXPECT_EQ(asset.videoCodecTypes(), QStringList{c.codec}) << c.codec.toStdString();
        EXPECT_EQ(asset.suggestedExportPresetForVideo(), c.preset) << c.codec.toStdString();
    }
}

TEST_F(MediaAssetTest, GIFNeedsMoreThanHalfASecond)
{
    MovieFixtures::Movie spec;
    // At 10 frames a second, 0.5 s is exactly 5 frames and 0.6 s exactly 6, so rounding to whole
    // frames does not shift either length across the limit.
    spec.duration = 0.5;
    spec.fps = 10;
    const MediaAsset half(QUrl::fromLocalFile(movie(QStringLiteral("half.mov"), spec)));
    ASSERT_TRUE(half.isReadable());
    // Checking the length first shows that the refusal below comes from the limit itself and not
    // from a file that turned out shorter.
    EXPECT_NEAR(half.tracks(MediaAsset::MediaType::Video).first().duration, 0.5, 1e-9);
    EXPECT_FALSE(half.canCreateGIF());
    spec.duration = 0.6;
    const MediaAsset longer(QUrl::fromLocalFile(movie(QStringLiteral("longer.mov"), spec)));
    EXPECT_TRUE(longer.canCreateGIF());
}

TEST_F(MediaAssetTest, PixelDensityGivesTheRoundedMeanRatio)
{
    MovieFixtures::Movie spec;
    spec.duration = 0.2;
    // The scale is the mean of the width and height ratios, rounded with halves going up. Rows
    // that cannot give a ratio of whole numbers fall back to 1.
    const struct {
        QVariantMap entries;
        int trak; // -1: movie level
        double scale;
    } cases[] = {
        {density(2560, 1440, 1280, 720), -1, 2},
        {density(1920, 1440, 1280, 720), -1, 2},  // 1.5 and 2 average 1.75
        {density(2560, 3, 1280, 1), -1, 3},       // 2 and 3 average 2.5
        {density(1280.5, 720, 1280, 720), -1, 1}, // not whole numbers
        {density(2560, 1440, 0, 0), -1, 1},       // no points
        {density(2560, 1440, 1280, 720), 0, 2},   // on the video track
    };
    int n = 0;
    for (const auto &c : cases) {
        const QString path = movie(QStringLiteral("d%1.mov").arg(n++), spec);
        // An index of -1 appends the box to the movie itself, and 0 to the first track, which is
        // the video because the writer creates that stream first.
        ASSERT_TRUE(MovieFixtures::spliceIntoMovie(path, MovieFixtures::metaBox({{kDensity, c.entries}}), c.trak));
        const MediaAsset asset(QUrl::fromLocalFile(path));
        // The counter has already moved on here, so a failure prints the row counted from one.
        EXPECT_EQ(asset.scaleOfVideoTrack(), c.scale) << n;
        // The file is 64 by 48 pixels, so a scale of 2 gives 32 by 24 once the density is applied.
        if (c.scale == 2) {
            EXPECT_EQ(asset.combinedSize(true), QSizeF(32, 24));
        }
    }

    // An item whose value is no dictionary is passed over.
    const QString later = movie(QStringLiteral("later.mov"), spec);
    // Both entries share one key. The string comes first, so a search that stopped at the first
    // match would give 1 instead of 3.
    ASSERT_TRUE(MovieFixtures::spliceIntoMovie(
        later, MovieFixtures::metaBox({{kDensity, QStringLiteral("2x")}, {kDensity, density(3, 3, 1, 1)}})));
    EXPECT_EQ(MediaAsset(QUrl::fromLocalFile(later)).scaleOfVideoTrack(), 3);

    // Items on the video track hide the movie's own.
    const QString hidden = movie(QStringLiteral("hidden.mov"), spec);
    // The movie level offers a scale of 2, then the video track gets a title and no density.
    // Getting 1 shows that the track's list replaces the movie's even when it lacks the key.
    ASSERT_TRUE(MovieFixtures::spliceIntoMovie(hidden, MovieFixtures::metaBox({{kDensity, density(2, 2, 1, 1)}})));
    ASSERT_TRUE(MovieFixtures::spliceIntoMovie(
        hidden, MovieFixtures::metaBox({{QStringLiteral("com.apple.quicktime.title"), QStringLiteral("t")}}), 0));
    EXPECT_EQ(MediaAsset(QUrl::fromLocalFile(hidden)).scaleOfVideoTrack(), 1);
}

TEST(QuickTimeMetadataTest, MalformedBoxesEndTheWalkQuietly)
{
    // The box is handed straight to the parser as the contents of a movie box, so no file is
    // needed. Numbers written as 32 bits come back as qint64.
    const QByteArray meta = MovieFixtures::metaBox({{kDensity, density(2, 2, 1, 1)}});
    const auto movie = ZEBQuickTimeMetadata::parseMovieBox(meta);
    ASSERT_EQ(movie.items.size(), 1);
    EXPECT_EQ(movie.items.first().value.toMap().value(QStringLiteral("widthPixels")), QVariant(qint64(2)));
    // Each position is tried twice, once with the data ending there and once with that byte set to
    // 0xFF, which in a size field claims far more data than exists. The results are not compared:
    // the parser only has to return.
    for (qsizetype cut = 0; cut < meta.size(); ++cut) {
        QByteArray broken = meta.left(cut);
        ZEBQuickTimeMetadata::parseMovieBox(broken);
        broken = meta;
        broken[cut] = char(0xFF);
        ZEBQuickTimeMetadata::parseMovieBox(broken);
    }
}

TEST(FourCharCodeTest, MostSignificantByteFirst)
{
    // The bytes are read from the top: 0x61 is "a", 0x76 "v", 0x63 "c" and 0x31 "1". Below, a
    // trailing space is dropped and a zero byte ends the text, even with letters after it.
    EXPECT_EQ(UInt32::toString(0x61766331), QStringLiteral("avc1"));
    EXPECT_EQ(UInt32::toString(0x61766320), QStringLiteral("avc"));
    EXPECT_EQ(UInt32::toString(0x61006331), QStringLiteral("a"));
    EXPECT_EQ(UInt32::toString(0), QString());
}

TEST_F(MediaAssetTest, ReadableTypesAndFiles)
{
    const auto audio = ZEBContentType::fromIdentifier(QStringLiteral("public.mp3"));
    ASSERT_TRUE(audio);
    // An audio type is refused when the flag is true and accepted when it is false.
    EXPECT_FALSE(AVURLAsset::canReadUTI(*audio, true));
    EXPECT_TRUE(AVURLAsset::canReadUTI(*audio, false));
    MovieFixtures::Movie spec;
    spec.duration = 0.2;
    EXPECT_TRUE(AVURLAsset::canReadFile(movie(QStringLiteral("a.mov"), spec), true));
    EXPECT_FALSE(AVURLAsset::canReadFile(dir.filePath(QStringLiteral("none.mov")), true));
}

TEST(PixelDensityFilterTest, WhitelistDropsTheDensityKey)
{
    using Filter = MetadataItemFilterRemovingPixelDensityInfo;
    const QStringList ab{QStringLiteral("a"), QStringLiteral("b")};
    const QVariantMap base{{QStringLiteral("mdta"), QStringList{QStringLiteral("a"), kDensity, QStringLiteral("b")}},
                           {QStringLiteral("udta"), QStringList{QStringLiteral("x")}}};
    // Only the density key leaves the "mdta" list, whose order is kept. Other lists stay as they
    // are, and a missing "fiel" is not created.
    QVariantMap result = Filter::defaultWhitelist(base, {});
    EXPECT_EQ(result.value(QStringLiteral("mdta")).toStringList(), ab);
    EXPECT_EQ(result.value(QStringLiteral("udta")), base.value(QStringLiteral("udta")));
    EXPECT_FALSE(result.contains(QStringLiteral("fiel")));

    result = Filter::defaultWhitelist(QVariantMap{{QStringLiteral("udta"), 1}}, {});
    EXPECT_EQ(result.value(QStringLiteral("mdta")).toStringList(), QStringList());
    // Additional keys go into "mdta" even without a base list, and the density key is dropped from
    // them too.
    result = Filter::defaultWhitelist(QVariantMap{}, {QStringLiteral("k"), kDensity});
    EXPECT_EQ(result.value(QStringLiteral("mdta")).toStringList(), QStringList{QStringLiteral("k")});

    // "fiel" removes first and appends after.
    result = Filter::defaultWhitelist(QVariantMap{{QStringLiteral("fiel"), QStringList{kDensity, QStringLiteral("f")}}},
                                      {kDensity});
    EXPECT_EQ(result.value(QStringLiteral("fiel")).toStringList(), (QStringList{QStringLiteral("f"), kDensity}));
    EXPECT_EQ(result.value(QStringLiteral("mdta")).toStringList(), QStringList());
    // A "fiel" value that is not a list passes through unchanged.
    result = Filter::defaultWhitelist(QVariantMap{{QStringLiteral("fiel"), 7}}, {});
    EXPECT_EQ(result.value(QStringLiteral("fiel")), QVariant(7));

    // With no base map the result holds "mdta" only if there are additional keys.
    EXPECT_EQ(Filter::defaultWhitelist(std::nullopt, {}), QVariantMap());
    EXPECT_EQ(Filter::defaultWhitelist(std::nullopt, ab), (QVariantMap{{QStringLiteral("mdta"), ab}}));

    const Filter &shared = Filter::noPixelDensity();
    EXPECT_EQ(&shared, &Filter::noPixelDensity());
    EXPECT_FALSE(shared.admits(QStringLiteral("mdta"), kDensity));
    EXPECT_TRUE(shared.admits(QStringLiteral("mdta"), QStringLiteral("com.apple.quicktime.title")));
    EXPECT_TRUE(MetadataItemFilter::forSharing().admits(QStringLiteral("mdta"), kDensity));

    struct Extra : MetadataItemFilterRemovingPixelDensityAdditions {
        QStringList additionalWhitelistKeys() const override { return {QStringLiteral("org.example.tag")}; }
    };
    // Additions are registered for the whole process, so they are taken back right after withExtra
    // is built. It still admits the extra key afterwards, which shows that later registration does
    // not change an existing filter.
    Filter::registerAdditions(std::make_shared<Extra>());
    Filter withExtra;
    Filter::registerAdditions(nullptr);
    EXPECT_TRUE(withExtra.admits(QStringLiteral("mdta"), QStringLiteral("org.example.tag")));
    // Setting a whitelist replaces everything, including the key that came from the additions.
    withExtra.setWhitelist(QVariantMap{{QStringLiteral("mdta"), ab}});
    EXPECT_EQ(withExtra.whitelist(), (QVariantMap{{QStringLiteral("mdta"), ab}}));
}

TEST_F(MediaAssetTest, LinksAreReadOverHttpButCannotReachLocalFiles)
{
    MovieFixtures::Movie spec;
    spec.duration = 0.4;
    QFile clip(movie(QStringLiteral("clip.mov"), spec));
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    const QString segment = movie(QStringLiteral("segment.ts"), spec);

    ZEBTestHttpServer server;
    ASSERT_TRUE(server.start());
    ZEBTestHttpResponse video;
    video.body = clip.readAll();
    video.contentType = "video/quicktime";
    server.route("/clip.mov", video);
    ZEBTestHttpResponse playlist;
    // The playlist travels over HTTP, but its single segment is a file URL pointing at the clip on
    // disk.
    playlist.body = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.4,\n"
        + QUrl::fromLocalFile(segment).toEncoded() + "\n#EXT-X-ENDLIST\n";
    playlist.contentType = "application/vnd.apple.mpegurl";
    server.route("/list.m3u8", playlist);

    const MediaAsset remote(server.url(QStringLiteral("/clip.mov")));
    ASSERT_TRUE(remote.isReadable());
    EXPECT_EQ(remote.combinedSize(false), QSizeF(64, 48));
    EXPECT_EQ(remote.videoCodecTypes(), QStringList{QStringLiteral("avc1")});

    // Opening the same segment directly works, so the empty result below is due to the way it is
    // reached and not to an unreadable clip.
    const MediaAsset local(QUrl::fromLocalFile(segment));
    EXPECT_EQ(local.combinedSize(false), QSizeF(64, 48));
    const MediaAsset smuggled(server.url(QStringLiteral("/list.m3u8")));
    EXPECT_FALSE(smuggled.combinedSize(false));
    EXPECT_TRUE(smuggled.videoCodecTypes().isEmpty());
    server.stop();
}
