/*
 * Checks the artwork found in the test resources folder: the app icon and its files, tray glyphs
 * for different panel colours, and pictures at two pixel densities. The fixture points the artwork
 * code at that folder and clears the override afterwards. Glyphs are judged by their rendered
 * pixels. The icon theme test does without the fixture and saves and restores Qt's global theme
 * settings instead.
 */
#include "libraries/base/ZEBArtwork.h"

#include <QFileInfo>
#include <QImage>
#include <QMimeDatabase>

#include <gtest/gtest.h>

namespace {

class Artwork : public ::testing::Test
{
protected:
    void SetUp() override { ZEBArtwork::setResourcesFolderForTesting(QStringLiteral(CORVANE_TEST_RESOURCES)); }
    void TearDown() override { ZEBArtwork::setResourcesFolderForTesting(QString()); }
};

// The glyph's colour where it covers the icon, and how much of it it covers.
std::pair<QColor, double> glyphOf(const QImage &image)
{
    // In this format pixel() returns the colour as drawn; a premultiplied format would give values
    // darkened by their alpha.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int covered = 0;
    QColor color;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            // Pixels below half opacity, such as faint smoothed edges, are left out. The colour
            // kept is that of the last covered pixel in row order, so it speaks for the glyph as
            // long as the glyph has one colour. If nothing is covered, the colour stays invalid
            // and the share is 0.
            if (qAlpha(pixel) >= 128) {
                ++covered;
                color = QColor(pixel);
            }
        }
    }
    return {color, double(covered) / (argb.width() * argb.height())};
}

} // namespace

TEST_F(Artwork, TheAppIconHasEveryHicolorSizeAndItsFiles)
{
    const QIcon icon = ZEBArtwork::appIcon();
    ASSERT_FALSE(icon.isNull());
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        EXPECT_TRUE(icon.availableSizes().contains(QSize(side, side))) << side;
        // Loading the file shows that its real size matches its folder name. A file that is
        // missing or cannot be decoded gives an empty size and fails too.
        const QImage rendered(QStringLiteral(CORVANE_TEST_RESOURCES "/icons/hicolor/%1x%1/apps/at.halvorn.Corvane.png").arg(side));
        EXPECT_EQ(rendered.size(), QSize(side, side)) << side;
    }
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(CORVANE_TEST_RESOURCES "/icons/hicolor/scalable/apps/at.halvorn.Corvane.svg")));
    // A size between two files takes the next larger one, so 100 gives 128; an exact size gives
    // its own file. A size above the largest, such as 4096, falls back to 512.
    EXPECT_TRUE(ZEBArtwork::appIconFile(100).endsWith(QLatin1String("/128x128/apps/at.halvorn.Corvane.png")));
    EXPECT_TRUE(ZEBArtwork::appIconFile(128).endsWith(QLatin1String("/128x128/apps/at.halvorn.Corvane.png")));
    EXPECT_TRUE(ZEBArtwork::appIconFile(4096).endsWith(QLatin1String("/512x512/apps/at.halvorn.Corvane.png")));

    // Outside a bundle there is no file, and the icon is the installed theme's.
    ZEBArtwork::setResourcesFolderForTesting(QStringLiteral("/nonexistent"));
    EXPECT_EQ(ZEBArtwork::appIconFile(128), QString());
}

TEST_F(Artwork, TheTrayGlyphStandsOutOnLightAndDarkPanels)
{
    const struct
    {
        QColor panel;
        bool lightGlyph;
    } cases[] = {
        {QColor(0xf6, 0xf5, 0xf4), false}, // a light grey panel
        {Qt::white, false},
        {QColor(0xff, 0xd2, 0x4a), false}, // yellow reads as light
        {QColor(0x24, 0x24, 0x24), true},  // a dark panel
        {Qt::black, true},
        {QColor(0x1c, 0x3f, 0xa8), true},  // saturated blue reads as dark
    };
    for (const auto &c : cases) {
        const QIcon icon = ZEBArtwork::trayIcon(c.panel);
        ASSERT_FALSE(icon.isNull());
        for (int side : {16, 22, 24}) {
            const QImage image = icon.pixmap(side, side).toImage();
            // QIcon::pixmap may return a smaller image than asked for, so the size is settled
            // before any pixel is judged.
            ASSERT_EQ(image.size(), QSize(side, side));
            const auto [glyph, coverage] = glyphOf(image);
            // The two limits rule out an empty image and a filled square. At 16 by 16, which is
            // 256 pixels, they allow 21 to 153 covered ones.
            EXPECT_GT(coverage, 0.08) << side << " the glyph is drawn";
            EXPECT_LT(coverage, 0.6) << side << " and leaves the panel around it";
            // Lightness runs from 0 to 255, and a glyph counts as light from 129 upwards.
            EXPECT_EQ(glyph.lightness() > 128, c.lightGlyph) << c.panel.name().toStdString() << " " << side;
            // The corners stay clear, so the panel can be read there.
            EXPECT_EQ(qAlpha(image.convertToFormat(QImage::Format_ARGB32).pixel(0, 0)), 0);
        }
    }
}

TEST_F(Artwork, PicturesHaveTheirPageSizeAndADenseRendering)
{
    for (const char *name : {"splash_1_macMainWindow", "splash_2_assignFromiOS", "splash_storeError", "splash_storeUsage",
                             "splash_4_actions", "splash_6_loginandretry", "splash_5_notifications"}) {
        // The second argument is the device pixel ratio. At 2.0 the pixmap holds 720 by 480 pixels
        // and carries that ratio, so it still takes 360 by 240 on the page, as the normal one
        // does.
        const QPixmap normal = ZEBArtwork::picture(QString::fromLatin1(name), 1.0);
        EXPECT_EQ(normal.size(), QSize(360, 240)) << name;
        const QPixmap dense = ZEBArtwork::picture(QString::fromLatin1(name), 2.0);
        EXPECT_EQ(dense.size(), QSize(720, 480)) << name;
        EXPECT_EQ(dense.devicePixelRatio(), 2.0) << name;
    }
    EXPECT_TRUE(ZEBArtwork::picture(QStringLiteral("no-such-picture"), 1.0).isNull());
}

TEST(IconTheme, ABareDesktopStillGetsFileTypeIcons)
{
    // These settings belong to the whole process, so all three are saved before the test touches
    // them and put back at the end.
    const QString savedTheme = QIcon::themeName(), savedFallback = QIcon::fallbackThemeName();
    const QStringList savedPaths = QIcon::themeSearchPaths();
    // A window manager alone sets no theme; Qt then knows only hicolor, which has no file-type icons.
    QIcon::setThemeName(QString());
    QIcon::setFallbackThemeName(QString());
    ZEBArtwork::useFallbackIconTheme();
    const QMimeDatabase mimes;
    for (const char *file : {"a.pdf", "b.zip", "c.mp4", "d.txt", "e.png"}) {
        // MatchExtension decides by the name alone, so the files need not exist.
        const QMimeType mime = mimes.mimeTypeForFile(QString::fromLatin1(file), QMimeDatabase::MatchExtension);
        // Either name will do: a theme may lack an icon for the exact type and still have the
        // generic one.
        const bool found = QIcon::hasThemeIcon(mime.iconName()) || QIcon::hasThemeIcon(mime.genericIconName());
        EXPECT_TRUE(found) << file << " " << mime.iconName().toStdString() << " / " << mime.genericIconName().toStdString()
                           << " theme " << QIcon::themeName().toStdString() << " fallback " << QIcon::fallbackThemeName().toStdString()
                           << " paths " << QIcon::themeSearchPaths().join(':').toStdString();
    }
    QIcon::setThemeName(savedTheme);
    QIcon::setFallbackThemeName(savedFallback);
    QIcon::setThemeSearchPaths(savedPaths);
}
