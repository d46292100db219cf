/*
 * Pins down how colours are written as text, converted between colour spaces, derived from one
 * another and stored. Most expectations are exact strings or values, so they also fix the rounding
 * and the treatment of components outside 0…1. Two tests touch state shared by the whole process,
 * the application palette and the standard defaults, and put it back or remove their key before
 * they end.
 */
#include "libraries/base/interface/ZEBColor.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/defaults/ZEBDefaults.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

namespace {

using Space = ZEBColorSpace::Name;

TEST(ZEBColor, TextForms)
{
    const ZEBColor orange = ZEBColor::sRGB(1, 0.5, 0);
    // Hex rounds while the rgb() form cuts off: 0.5 × 255 = 127.5 becomes 128, or 80 in hex, but
    // 127 in decimal.
    EXPECT_EQ(orange.hexString(Space::sRGB), QStringLiteral("#FF8000"));
    EXPECT_EQ(orange.rgbString(Space::sRGB), QStringLiteral("rgb(255, 127, 0)"));
    EXPECT_EQ(orange.floatString(Space::sRGB), QStringLiteral("(1.000, 0.500, 0.000)"));
    EXPECT_EQ(orange.floatString(), QStringLiteral("(1.000, 0.500, 0.000)"));
    EXPECT_EQ(ZEBColor::sRGB(1, 0, 0).hslString(Space::sRGB), QStringLiteral("hsl(0, 100%, 100%)"));
    // Hue is counted in hundredths of the circle: blue at 240° of 360° is 66.67, cut to 66.
    EXPECT_EQ(ZEBColor::sRGB(0, 0, 1).hslString(), QStringLiteral("hsl(66, 100%, 100%)"));
    // Greys have no hue: 0, never −1.
    EXPECT_EQ(ZEBColor::sRGB(0.5, 0.5, 0.5).hslString(), QStringLiteral("hsl(0, 0%, 50%)"));

    // A grey with no space given is read through extended sRGB.
    const ZEBColor grey = ZEBColor::gray(0.5);
    const auto extended = grey.usingColorSpace(Space::extendedSRGB);
    ASSERT_TRUE(extended);
    EXPECT_EQ(grey.floatString(), extended->floatString(Space::extendedSRGB));
    EXPECT_NE(grey.floatString(), QStringLiteral("(0.500, 0.500, 0.500)")); // generic grey has its own curve
    // A grey space asked for is not RGB: the colour is read through extended sRGB too.
    EXPECT_EQ(orange.floatString(Space::genericGray), orange.floatString());

    // Components outside 0…1 are passed on unclamped.
    const ZEBColor bright(Space::extendedSRGB, {1.2, -0.1, 0.5});
    EXPECT_EQ(bright.floatString(), QStringLiteral("(1.200, -0.100, 0.500)"));
    EXPECT_EQ(bright.rgbString(), QStringLiteral("rgb(306, -25, 127)"));
    // Each component is written with at least two digits and no upper limit: 306 is 132, −25.5
    // rounds to −26 and appears as the 32-bit two's complement FFFFFFE6, and 127.5 rounds to 80.
    EXPECT_EQ(bright.hexString(), QStringLiteral("#132FFFFFFE680"));
    // Into a space that is not extended the values are clamped.
    EXPECT_EQ(bright.floatString(Space::sRGB), QStringLiteral("(1.000, 0.000, 0.500)"));
}

TEST(ZEBColor, ConversionsRoundTrip)
{
    const ZEBColor p3(Space::displayP3, {1, 0, 0});
    // The way back works only because extended sRGB keeps the red above 1 and the green below 0;
    // clamping here would lose the original colour.
    const auto srgb = p3.usingColorSpace(Space::extendedSRGB);
    ASSERT_TRUE(srgb);
    EXPECT_GT(srgb->redComponent(), 1.0); // P3 red lies outside sRGB
    EXPECT_LT(srgb->greenComponent(), 0.0);
    const auto back = srgb->usingColorSpace(Space::displayP3);
    ASSERT_TRUE(back);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(back->components()[i], p3.components()[i], 1e-6);
    const auto adobe = ZEBColor::sRGB(0.2, 0.4, 0.6).usingColorSpace(Space::adobeRGB1998);
    const auto again = adobe->usingColorSpace(Space::sRGB);
    EXPECT_NEAR(again->greenComponent(), 0.4, 1e-6);
}

TEST(ZEBColor, DerivedColours)
{
    // Each component becomes one minus itself, so 0.2 turns into 0.8, while alpha stays as it was.
    const auto inverted = ZEBColor(Space::deviceRGB, {0.2, 0.4, 0.6}, 0.5).inverted();
    ASSERT_TRUE(inverted);
    EXPECT_NEAR(inverted->redComponent(), 0.8, 1e-12);
    EXPECT_NEAR(inverted->greenComponent(), 0.6, 1e-12);
    EXPECT_NEAR(inverted->blueComponent(), 0.4, 1e-12);
    EXPECT_DOUBLE_EQ(inverted->alphaComponent(), 0.5);

    struct Case {
        ZEBColor color;
        bool black;
    };
    // By relative luminance yellow is about 0.93 and blue about 0.07, so the change from white to
    // black as the contrast colour lies somewhere between 0.214 and 0.93.
    const Case cases[] = {
        {ZEBColor::sRGB(1, 1, 1), true},
        {ZEBColor::sRGB(0, 0, 0), false},
        {ZEBColor(Space::deviceRGB, {0.5, 0.5, 0.5}), false}, // L ≈ 0.214
        {ZEBColor::sRGB(1, 1, 0), true},
        {ZEBColor::sRGB(0, 0, 1), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.color.contrastColor(), c.black ? ZEBColor::black() : ZEBColor::white()) << c.color.hexString()->toStdString();

    const auto [r, g, b, a] = ZEBColor::sRGB(0.25, 0.5, 0.75, 0.3).rgba();
    EXPECT_NEAR(r, 0.25, 1e-9);
    EXPECT_NEAR(g, 0.5, 1e-9);
    EXPECT_NEAR(b, 0.75, 1e-9);
    EXPECT_DOUBLE_EQ(a, 0.3);

    const QImage swatch = ZEBColor::sRGB(1, 0.5, 0).imageSwatch(QSize(4, 3));
    EXPECT_EQ(swatch.size(), QSize(4, 3));
    // The pixel furthest from the origin shows that the fill reaches the last row and column.
    EXPECT_EQ(swatch.pixelColor(3, 2), QColor(255, 128, 0));

    const QPalette original = QApplication::palette();
    QPalette palette = original;
    // The accent colour is read from the palette's highlight. This orange counts as the
    // multicolour setting, and the blue set further down does not.
    palette.setColor(QPalette::Highlight, QColor(255, 149, 0));
    QApplication::setPalette(palette);
    EXPECT_EQ(ZEBColor::internalAccentColor().toQColor(), QColor(255, 149, 0));
    EXPECT_TRUE(ZEBColor::userHasMulticolorEnabled());
    palette.setColor(QPalette::Highlight, QColor(0, 122, 255));
    QApplication::setPalette(palette);
    EXPECT_FALSE(ZEBColor::userHasMulticolorEnabled());
    // The palette belongs to the whole application, so leaving the changed one in place would
    // affect tests that run later.
    QApplication::setPalette(original);
}

TEST(ZEBColor, StoredInDefaults)
{
    ZEBDefaults &defaults = ZEBDefaults::standard();
    const QString key = QStringLiteral("zeb_testColor");
    // Components beyond 0…1 and a partial alpha are used on purpose: storing must keep them
    // exactly, as the comparison below has no tolerance.
    const ZEBColor colour(Space::displayP3, {0.1, 1.25, -0.5}, 0.75);
    EXPECT_TRUE(UserDefaults::setColor(defaults, colour, key));
    EXPECT_EQ(UserDefaults::color(defaults, key), colour);

    // Storing no colour removes the key instead of writing an empty value.
    EXPECT_TRUE(UserDefaults::setColor(defaults, std::nullopt, key));
    EXPECT_FALSE(defaults.isStored(key));
    EXPECT_EQ(UserDefaults::color(defaults, key), std::nullopt);

    // Missing, empty, foreign or damaged data reads as no colour.
    defaults.setData(key, QByteArray());
    EXPECT_EQ(UserDefaults::color(defaults, key), std::nullopt);
    defaults.setData(key, QByteArray("not an archive"));
    EXPECT_EQ(UserDefaults::color(defaults, key), std::nullopt);
    // A valid archive holding a string rather than a colour: it can be unpacked but must still be
    // refused.
    defaults.setData(key, ZEBKeyedArchiver::archivedData(QVariant(QStringLiteral("text"))));
    EXPECT_EQ(UserDefaults::color(defaults, key), std::nullopt);
    QByteArray damaged = colour.data();
    damaged.chop(5);
    defaults.setData(key, damaged);
    EXPECT_EQ(UserDefaults::color(defaults, key), std::nullopt);
    defaults.removeObject(key);

    EXPECT_EQ(ZEBColor::fromData(std::nullopt), std::nullopt);
    ZEBError error;
    // The length is given explicitly because the second byte is zero and would otherwise end the
    // data after one byte.
    EXPECT_EQ(ZEBColor::fromData(QByteArray("\xff\x00", 2), &error), std::nullopt);
    EXPECT_FALSE(error.isNull());
}

} // namespace
