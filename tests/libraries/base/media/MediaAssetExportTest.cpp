/*
 * Runs MediaAssetExport's scale, crop, rotate, trim, metadata and flatten operations on small
 * generated movies and looks at the files that come out. Callbacks write into an Outcome, finish()
 * waits for it and notes the result's folder, and TearDown() deletes the noted folders. Input that
 * cannot be exported is reported before the call returns, so those checks do not wait. The later
 * cases cover cancelling, simultaneous flattening, the mapping of end states to results, and a
 * finished file that vanishes before it is reported.
 */
#include "MovieFixtures.h"

#include "libraries/base/media/MediaAssetExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include "ZEBTestSupport.h"

using Status = ExportSession::Status;

namespace {

// What the callbacks of one export left behind. The defaults of progress and status differ from
// what the tests expect at an end, so an Outcome that was not written to is easy to tell.
struct Outcome {
    bool done = false;
    double progress = -1;
    Status status = Status::unknown;
    std::optional<QString> file;
    std::optional<QSize> size;
    QList<double> reports;
};

// Holds a reference, so the Outcome must outlive the export.
MediaAssetExport::Progress progressInto(Outcome &outcome)
{
    return [&outcome](double value, Status) { outcome.reports.append(value); };
}

MediaAssetExport::Completion completionInto(Outcome &outcome)
{
    return [&outcome](double value, Status status, std::optional<QString> file) {
        // Replaces everything except the progress reports. The new value is built in full before
        // the assignment, so outcome.reports is copied while it is still intact. This kind of
        // completion carries no size, hence the nullopt.
        outcome = Outcome{true, value, status, file, std::nullopt, outcome.reports};
    };
}

// Working folders are removed after each test.
QStringList g_made;

// Returns false if completion has not come within 60 seconds. A result file's folder is noted even
// when the test's later checks fail, so TearDown() can still remove it.
bool finish(Outcome &outcome)
{
    const bool done = ZEBTestSupport::waitUntil([&] { return outcome.done; }, 60000);
    if (outcome.file)
        g_made << QFileInfo(*outcome.file).path();
    return done;
}

class ExportTest : public MovieTest
{
protected:
    void TearDown() override
    {
        // The exchange empties the global list while its old content is walked, so the next test
        // starts with no folders.
        for (const QString &folder : std::exchange(g_made, {}))
            QDir(folder).removeRecursively();
    }
};

} // namespace

TEST_F(ExportTest, ScaleHalvesAnOddSizedMovie)
{
    MovieFixtures::Movie spec;
    // Odd on purpose: half of 1281 x 721 is 640.5 x 360.5, which must come out as 641 x 361.
    spec.width = 1281;
    spec.height = 721;
    spec.duration = 0.2;
    // Two audio tracks go in; the scaled movie must have one.
    spec.tones = {{440}, {660}};
    const MediaAsset asset(QUrl::fromLocalFile(movie(QStringLiteral("big.mov"), spec)));
    Outcome outcome;
    // Scale's completion also carries a size, so completionInto() does not fit and the fields are
    // filled by hand.
    const auto session = MediaAssetExport::scale(asset, 0.5, std::nullopt, true, progressInto(outcome),
                                                 [&](double value, Status status, std::optional<QString> file,
                                                     std::optional<QSize> size) {
                                                     outcome.done = true;
                                                     outcome.progress = value;
                                                     outcome.status = status;
                                                     outcome.file = file;
                                                     outcome.size = size;
                                                 });
    ASSERT_TRUE(session);
    EXPECT_EQ(session->status(), Status::exporting);
    ASSERT_TRUE(finish(outcome));
    EXPECT_EQ(outcome.status, Status::completed);
    ASSERT_TRUE(outcome.file);
    // The file name is fixed, so results are kept apart by their folders.
    EXPECT_TRUE(outcome.file->endsWith(QStringLiteral(".noindex/video.mov")));
    EXPECT_EQ(outcome.size, QSize(641, 361));
    const MediaAsset result(QUrl::fromLocalFile(*outcome.file));
    EXPECT_EQ(result.combinedSize(false), QSizeF(641, 361));
    EXPECT_EQ(result.tracks(MediaAsset::MediaType::Audio).size(), 1);
    const QImage frame = MovieFixtures::frameAt(*outcome.file, 0);
    ASSERT_FALSE(frame.isNull());
    // The fixture's picture is red at the top left and white at the bottom right. Both points lie
    // near the corners of the 641 x 361 frame, so a shifted or flipped picture would fail.
    EXPECT_GT(frame.pixelColor(10, 10).red(), 200);
    EXPECT_GT(frame.pixelColor(630, 350).blue(), 200);
}

TEST_F(ExportTest, CropTakesTheRectangleFromTheLowerLeft)
{
    MovieFixtures::Movie spec;
    spec.width = 200;
    spec.height = 100;
    spec.duration = 0.2;
    const MediaAsset asset(QUrl::fromLocalFile(movie(QStringLiteral("c.mov"), spec)));
    Outcome early;
    // An empty rectangle yields no session, yet completion is still called, before crop() returns,
    // with progress 0.
    EXPECT_FALSE(MediaAssetExport::crop(asset, QRectF(), nullptr, completionInto(early)));
    EXPECT_TRUE(early.done);
    EXPECT_EQ(early.status, Status::failed);
    EXPECT_EQ(early.progress, 0);

    Outcome outcome;
    // The rectangle's y counts from the bottom edge: with a height of 100, the first row from the
    // top is 100 - 20 - 50 = 30.
    ASSERT_TRUE(MediaAssetExport::crop(asset, QRectF(10, 20, 100, 50), nullptr, completionInto(outcome)));
    ASSERT_TRUE(finish(outcome));
    ASSERT_EQ(outcome.status, Status::completed);
    const QImage frame = MovieFixtures::frameAt(*outcome.file, 0);
    ASSERT_EQ(frame.size(), QSize(100, 50));
    // Rows 30 to 79 from the top, columns 10 to 109: the top left is red,
    // the bottom right white.
    EXPECT_GT(frame.pixelColor(2, 2).red(), 200);
    // White also has a high red value; the low green value is what proves this pixel is red. It
    // comes from (12, 32) in the source.
    EXPECT_LT(frame.pixelColor(2, 2).green(), 60);
    // Comes from (107, 77) in the source. High blue together with high red tells white from plain
    // blue or red.
    EXPECT_GT(frame.pixelColor(97, 47).blue(), 200);
    EXPECT_GT(frame.pixelColor(97, 47).red(), 200);
}

TEST_F(ExportTest, RotateSwapsTheSizeAndMovesTheCorner)
{
    MovieFixtures::Movie spec;
    spec.width = 96;
    spec.height = 48;
    spec.duration = 0.2;
    const MediaAsset asset(QUrl::fromLocalFile(movie(QStringLiteral("r.mov"), spec)));
    Outcome outcome;
    // A quarter turn swaps 96 x 48 to 48 x 96. Source pixel (4, 3) lands at x = 47 - 3 = 44, y =
    // 4, the point checked below.
    ASSERT_TRUE(MediaAssetExport::rotate(asset, ZEBImageDrawing::ImageRotation::clockwise, nullptr, completionInto(outcome)));
    ASSERT_TRUE(finish(outcome));
    ASSERT_EQ(outcome.status, Status::completed);
    const QImage frame = MovieFixtures::frameAt(*outcome.file, 0);
    ASSERT_EQ(frame.size(), QSize(48, 96));
    // Clockwise: the red top left moves to the top right.
    EXPECT_GT(frame.pixelColor(44, 4).red(), 200);
    EXPECT_LT(frame.pixelColor(44, 4).green(), 60);
}

TEST_F(ExportTest, TrimAndMetadataAndEarlyFailures)
{
    MovieFixtures::Movie spec;
    spec.tones = {{440}};
    const MediaAsset asset(QUrl::fromLocalFile(movie(QStringLiteral("t.mov"), spec)));
    Outcome early;
    // A range of 0.01 s is refused at once: no session, and completion with a failed status before
    // the call returns.
    EXPECT_FALSE(MediaAssetExport::trim(asset, 0, 0.01, nullptr, completionInto(early)));
    EXPECT_TRUE(early.done);
    EXPECT_EQ(early.status, Status::failed);
    Outcome none;
    // Having no metadata to add also ends at once without a session.
    EXPECT_FALSE(MediaAssetExport::addMetadata(asset, {}, nullptr, completionInto(none)));
    EXPECT_TRUE(none.done);

    Outcome trimmed;
    ASSERT_TRUE(MediaAssetExport::trim(asset, 0, 0.5, progressInto(trimmed), completionInto(trimmed)));
    ASSERT_TRUE(finish(trimmed));
    ASSERT_EQ(trimmed.status, Status::completed);
    const MediaAsset shorter(QUrl::fromLocalFile(*trimmed.file));
    // The cut need not be exact; 0.1 s either way is accepted.
    EXPECT_NEAR(shorter.duration(), 0.5, 0.1);

    Outcome tagged;
    ASSERT_TRUE(MediaAssetExport::addMetadata(
        asset, {{QStringLiteral("com.apple.quicktime.title"), QStringLiteral("Harbour")}}, nullptr, completionInto(tagged)));
    ASSERT_TRUE(finish(tagged));
    ASSERT_EQ(tagged.status, Status::completed);
    // Two exports of the same asset must not share an output file.
    EXPECT_NE(*tagged.file, *trimmed.file);

    // Audio only: nothing to scale, crop or turn.
    MovieFixtures::Movie tone;
    // Zero duration makes the fixture leave out the video track.
    tone.duration = 0;
    tone.tones = {{440}};
    const MediaAsset sound(QUrl::fromLocalFile(movie(QStringLiteral("a.m4a"), tone)));
    Outcome rotated;
    EXPECT_FALSE(MediaAssetExport::rotate(sound, ZEBImageDrawing::ImageRotation::clockwise, nullptr, completionInto(rotated)));
    EXPECT_EQ(rotated.status, Status::failed);
}

TEST_F(ExportTest, CancelEndsWithStatusFiveAndNoFile)
{
    MovieFixtures::Movie spec;
    spec.width = 640;
    spec.height = 360;
    // Three seconds of video, so that the export is still running when it is cancelled.
    spec.duration = 3;
    const MediaAsset asset(QUrl::fromLocalFile(movie(QStringLiteral("long.mov"), spec)));
    Outcome outcome;
    const auto session = MediaAssetExport::rotate(asset, ZEBImageDrawing::ImageRotation::counterClockwise,
                                                  progressInto(outcome), completionInto(outcome));
    ASSERT_TRUE(session);
    EXPECT_FALSE(outcome.reports.isEmpty()); // the first poll runs at once
    session->cancelExport();
    ASSERT_TRUE(finish(outcome));
    EXPECT_EQ(outcome.status, Status::cancelled);
    // Pins the number as well as the name, so reordering the enum fails here.
    EXPECT_EQ(int(outcome.status), 5);
    EXPECT_FALSE(outcome.file);
}

TEST_F(ExportTest, FlattenNeverOverwrites)
{
    MovieFixtures::Movie spec;
    spec.duration = 0.2;
    const MediaAsset asset(QUrl::fromLocalFile(movie(QStringLiteral("f.mov"), spec)));
    // Empty until flatten reports; then it holds either the file path or the error.
    std::optional<std::variant<QString, ZEBError>> first;
    std::optional<std::variant<QString, ZEBError>> second;
    // Both exports are started before either result is awaited, so the output names must differ
    // even while the two overlap.
    MediaAssetExport::flatten(asset, [&](std::variant<QString, ZEBError> result) { first = result; });
    MediaAssetExport::flatten(asset, [&](std::variant<QString, ZEBError> result) { second = result; });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return first && second; }, 60000));
    ASSERT_TRUE(std::holds_alternative<QString>(*first));
    ASSERT_TRUE(std::holds_alternative<QString>(*second));
    EXPECT_NE(std::get<QString>(*first), std::get<QString>(*second));
    // flatten results do not pass through finish(), so TearDown() knows nothing of them and they
    // are removed here.
    QFile::remove(std::get<QString>(*first));
    QFile::remove(std::get<QString>(*second));

    std::optional<std::variant<QString, ZEBError>> refused;
    MediaAssetExport::flatten(MediaAsset(QUrl::fromLocalFile(dir.filePath(QStringLiteral("none.mov")))),
                              [&](std::variant<QString, ZEBError> result) { refused = result; });
    // Checked without waiting: a missing source is reported before flatten() returns.
    ASSERT_TRUE(refused);
    ASSERT_TRUE(std::holds_alternative<ZEBError>(*refused));
    EXPECT_EQ(std::get<ZEBError>(*refused).domain(), QStringLiteral("ExportSessionError"));
    EXPECT_EQ(std::get<ZEBError>(*refused).code(), -1);
    EXPECT_EQ(std::get<ZEBError>(*refused).message(), QStringLiteral("Could not create export session"));
}

TEST_F(ExportTest, FlattenEndsMapToAFileOrAnError)
{
    const ZEBError none;
    // An error of the export's own, with a domain, code and message that must get through
    // unchanged.
    const ZEBError own(QStringLiteral("Codec"), 7, QStringLiteral("broken"));
    const QString file = QStringLiteral("/scratch/1.mov");
    const struct {
        Status status;
        ZEBError error;
        // 0 and 1 are markers of this table, not error codes. Other values are the code expected
        // in the ZEBError: -1 for a failure without an error of its own, -2 for a cancel.
        int code; // 0: the file; 1: nothing reported
        QString message;
    } cases[] = {
        {Status::completed, none, 0, {}},
        {Status::cancelled, none, -2, QStringLiteral("Export cancelled")},
        {Status::failed, none, -1, {}},
        {Status::failed, own, 7, QStringLiteral("broken")},
        {Status::exporting, none, 1, {}},
        {Status::waiting, none, 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.status));
        const auto result = MediaAssetExport::flattenResult(c.status, c.error, file);
        // Waiting and exporting are not end states, so they map to no result.
        if (c.code == 1) {
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result);
        if (c.code == 0) {
            ASSERT_TRUE(std::holds_alternative<QString>(*result));
            EXPECT_EQ(std::get<QString>(*result), file);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ZEBError>(*result));
        EXPECT_EQ(std::get<ZEBError>(*result).code(), c.code);
        EXPECT_EQ(std::get<ZEBError>(*result).message(), c.message);
        // Negative codes are those made up by the mapping, and they carry its domain. Code 7 came
        // with the error passed in, so it is left out of this check.
        if (c.code < 0)
            EXPECT_EQ(std::get<ZEBError>(*result).domain(), QStringLiteral("ExportSessionError"));
    }
}

TEST_F(ExportTest, ACompletedExportWhoseFileIsGoneReportsNoFileAndNoSize)
{
    MovieFixtures::Movie spec;
    spec.duration = 0.2;
    const MediaAsset asset(QUrl::fromLocalFile(movie(QStringLiteral("gone.mov"), spec)));
    Outcome outcome;
    const auto session = MediaAssetExport::scale(asset, 0.5, std::nullopt, false, nullptr,
                                                 [&outcome](double value, Status status, std::optional<QString> file,
                                                            std::optional<QSize> size) {
                                                     // Unlike completionInto(), this keeps the size,
                                                     // which the test needs to see missing.
                                                     outcome = Outcome{true, value, status, file, size, {}};
                                                 });
    ASSERT_TRUE(session);
    // The export ends on its own thread; the caller hears of it on this one,
    // which is held until the file has been taken away.
    session->waitUntilFinished();
    // The session has already completed, but completion has not reached this thread yet. The file
    // can therefore be removed between the two.
    ASSERT_EQ(session->status(), Status::completed);
    const QString path = session->outputPath();
    ASSERT_TRUE(QFile::remove(path));
    // Noted by hand, because finish() notes a folder only when the outcome has a file, and here it
    // will not.
    g_made << QFileInfo(path).path();
    ASSERT_TRUE(finish(outcome));
    // The status still tells how the export ended; the missing file shows in the empty path and
    // size alone.
    EXPECT_EQ(outcome.status, Status::completed);
    EXPECT_FALSE(outcome.file);
    EXPECT_FALSE(outcome.size);
}
