/*
 * Checks how type identifiers, MIME types and files on disk resolve to one content type tree,
 * which of those types the movie framework can read, and how a picture is encoded as PNG or JPEG.
 * The first three tests loop over tables whose rows pair an input with its expected answer, and
 * each failure message names the row. The last one needs no table: it builds a PNG in memory,
 * loads it as an image and inspects the encoded output.
 */
#include "libraries/base/media/AVURLAsset.h"
#include "libraries/base/media/ZEBContentType.h"
#include "libraries/base/media/ZEBImage.h"

#include <QImageReader>
#include <QTemporaryDir>

#include "MediaFixtures.h"

#include <gtest/gtest.h>

using namespace MediaFixtures;

// Each row resolves both names and asks whether the first conforms to the second. An application
// bundle conforms to the package type but not to public.folder, and audio is audiovisual content
// without being a movie.
TEST(ContentType, IdentifiersAndMimeTypesMeetInOneTree)
{
    const struct
    {
        const char *name;
        const char *conformsTo;
        bool expected;
    } cases[] = {
        {"public.jpeg", "public.image", true},
        {"image/jpeg", "public.image", true},
        {"image/x-portable-pixmap", "public.image", true}, // not in the table: by top level
        {"com.apple.quicktime-movie", "public.movie", true},
        {"video/x-matroska", "public.movie", true},
        {"video/x-flv", "public.movie", true},
        {"audio/mpeg", "public.movie", false},
        {"audio/mpeg", "public.audiovisual-content", true},
        {"public.utf8-plain-text", "public.text", true},
        {"com.apple.application-bundle", "com.apple.package", true},
        {"com.apple.application-bundle", "public.folder", false},
        {"public.folder", "public.directory", true},
        {"public.png", "public.movie", false},
    };
    for (const auto &c : cases) {
        // The optional is asserted before it is dereferenced; an unresolved name would otherwise
        // be undefined behaviour in the next line.
        const auto type = ZEBContentType::fromIdentifier(QString::fromLatin1(c.name));
        ASSERT_TRUE(type.has_value()) << c.name;
        EXPECT_EQ(type->conformsTo(*ZEBContentType::fromIdentifier(QString::fromLatin1(c.conformsTo))), c.expected)
            << c.name << " / " << c.conformsTo;
    }
    EXPECT_FALSE(ZEBContentType::fromIdentifier(QStringLiteral("com.example.unknown")).has_value());
    EXPECT_FALSE(ZEBContentType::fromIdentifier(QStringLiteral("nonsense/type-that-is-not")).has_value());
    // A MIME type resolves to the same node as its identifier, so the result reports the
    // identifier and not the string it was asked with.
    EXPECT_EQ(ZEBContentType::fromIdentifier(QStringLiteral("image/png"))->identifier(), QStringLiteral("public.png"));
}

// The PNG without an extension must be recognised from its contents, while directories are told
// apart by suffix: .app and .bundle give package types, and the unknown suffix .d leaves a plain
// folder.
TEST(ContentType, FilesAreJudgedByNameAndContentsAndPackagesAreNoFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct
    {
        QString path;
        const char *identifier;
    } cases[] = {
        {write(dir.path() + QStringLiteral("/photo.jpg"), jpegBytes()), "public.jpeg"},
        {write(dir.path() + QStringLiteral("/noextension"), pngBytes()), "public.png"},
        {write(dir.path() + QStringLiteral("/clip.mp4"), movieBytes()), "public.mpeg-4"},
        {dir.path() + QStringLiteral("/Some.app"), "com.apple.application-bundle"},
        {dir.path() + QStringLiteral("/Plugin.bundle"), "com.apple.bundle"},
        {dir.path() + QStringLiteral("/Folder.d"), "public.folder"},
    };
    // The table holds only paths for the directories, so they have to exist before the loop calls
    // ofFile. A path with nothing behind it gives no type, as the last check shows.
    QDir().mkpath(dir.path() + QStringLiteral("/Some.app/Contents"));
    QDir().mkpath(dir.path() + QStringLiteral("/Plugin.bundle"));
    QDir().mkpath(dir.path() + QStringLiteral("/Folder.d"));
    for (const auto &c : cases) {
        const auto type = ZEBContentType::ofFile(c.path);
        ASSERT_TRUE(type.has_value()) << c.path.toStdString();
        EXPECT_EQ(type->identifier(), QLatin1String(c.identifier)) << c.path.toStdString();
    }
    EXPECT_FALSE(ZEBContentType::ofFile(dir.path() + QStringLiteral("/gone.jpg")).has_value());
}

// The same type can change its answer with moviesOnly: public.mp3 is refused when only movies
// count and accepted otherwise. A picture or plain text is refused even with the flag off.
TEST(MediaFramework, ReadsMoviesButNotPicturesOrSoundAsMovies)
{
    const struct
    {
        const char *name;
        bool moviesOnly;
        bool readable;
    } cases[] = {
        {"public.mpeg-4", true, true},      {"com.apple.quicktime-movie", true, true}, {"video/x-matroska", true, true},
        {"public.avi", true, true},         {"public.mp3", true, false},               {"public.mp3", false, true},
        {"public.jpeg", true, false},       {"public.jpeg", false, false},             {"public.utf8-plain-text", false, false},
        {"public.movie", true, false}, // abstract: no demuxer names it
    };
    for (const auto &c : cases)
        EXPECT_EQ(AVURLAsset::canReadUTI(*ZEBContentType::fromIdentifier(QString::fromLatin1(c.name)), c.moviesOnly), c.readable)
            << c.name << " moviesOnly=" << c.moviesOnly;
}

TEST(Image, EncodesPngWithAlphaAndResolutionJpegWithout)
{
    QImage source(8, 6, QImage::Format_ARGB32);
    source.fill(QColor(255, 0, 0, 128));
    source.setDotsPerMeterX(5669); // 144 dpi
    source.setDotsPerMeterY(5669);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    source.save(&buffer, "PNG");

    const auto image = ZEBImage::fromData(bytes);
    ASSERT_TRUE(image.has_value());
    // The size is in points at 72 per inch, so 8 * 72 / 144 = 4.
    EXPECT_NEAR(image->size().width(), 4, 0.01); // 8 pixels at 144 dpi
    EXPECT_FALSE(ZEBImage::fromData("not a picture").has_value());
    // An image without a picture and a target type that is not a bitmap format both give an empty
    // optional.
    EXPECT_FALSE(ZEBImage().altRepresentation(QStringLiteral("public.png"), 1).has_value());
    EXPECT_FALSE(image->altRepresentation(QStringLiteral("com.adobe.pdf"), 1).has_value());

    const auto png = image->altRepresentation(QStringLiteral("public.png"), 1.0);
    ASSERT_TRUE(png.has_value());
    QImage decoded = QImage::fromData(*png, "PNG");
    EXPECT_TRUE(decoded.hasAlphaChannel());
    EXPECT_EQ(qAlpha(decoded.pixel(0, 0)), 128);
    // PNG stores whole dots per metre, so 144 dpi comes back as 5669 / 39.37, just under 144;
    // hence the tolerance.
    EXPECT_NEAR(decoded.dotsPerMeterX() / 39.37, 144, 1);

    // The final true asks for the derezzed form, which is written at 72 dpi instead of 144.
    const auto derezzed = image->altRepresentation(QStringLiteral("public.png"), 1.0, std::nullopt, true);
    EXPECT_NEAR(QImage::fromData(*derezzed, "PNG").dotsPerMeterX() / 39.37, 72, 1);

    const auto jpeg = image->altRepresentation(QStringLiteral("public.jpeg"), 0.5);
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_FALSE(QImage::fromData(*jpeg, "JPEG").hasAlphaChannel());
}
