/*
 * Checks the search for the screen at a point, rectangle or mouse cursor, and the arithmetic for
 * flipping, rounding, rotating and intersecting shapes. The screen tests replace the real desktop
 * with a fake provider that is installed before each test and removed afterwards, so they give the
 * same answers on any machine. Points there have y growing upwards, and conversions to a top-left
 * origin use the height of the first screen in the list, not of the main one. The geometry tests
 * need no fixture.
 */
#include "libraries/base/interface/ZEBGeometry.h"
#include "libraries/base/interface/ZEBScreens.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <numbers>

namespace {

class FakeScreens : public ZEBScreenProvider
{
public:
    QList<ZEBScreen> list;
    std::optional<int> mainIndex;
    QList<QPointF> mouse; // successive answers; the last repeats
    mutable int mouseReads = 0;

    QList<ZEBScreen> screens() const override { return list; }
    std::optional<ZEBScreen> mainScreen() const override
    {
        // An index past the end counts as no main screen, so clearing the list is enough to take
        // away the fallback too.
        if (!mainIndex || *mainIndex >= list.size())
            return std::nullopt;
        return list.at(*mainIndex);
    }
    QPointF mouseLocation() const override
    {
        // Needs at least one entry in `mouse`, as an empty list would be read at -1. The counter
        // is not reset when a test assigns a new list; the one-entry lists used below still work
        // because the index is capped at the last entry.
        const int i = std::min<int>(mouseReads++, int(mouse.size()) - 1);
        return mouse.at(i);
    }
};

class Screens : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake.list = {{QStringLiteral("DP-1"), QRectF(0, 0, 1000, 1000)},
                     {QStringLiteral("eDP-1"), QRectF(1000, 0, 800, 600)},
                     {QStringLiteral("HDMI-1"), QRectF(-500, 0, 500, 400)}};
        // The main screen is deliberately not the first, so a result shows which of the two was
        // used.
        fake.mainIndex = 1;
        fake.mouse = {QPointF(10, 10)};
        NSScreen::setProvider(&fake);
    }
    // The fake goes away with the fixture, so the provider must not keep pointing at it.
    void TearDown() override { NSScreen::setProvider(nullptr); }

    QString nameOf(const std::optional<ZEBScreen> &screen) { return screen ? screen->name : QStringLiteral("none"); }

    FakeScreens fake;
};

TEST_F(Screens, PointsAndFrames)
{
    struct Case {
        QPointF point;
        bool fallback;
        bool padding;
        const char *expected;
    };
    // With padding, a point 1 px above DP-1 still counts as on it, and one 3 px above does not.
    // The fallback gives the main screen. The point (1000, 700) misses DP-1, whose far edge is
    // excluded, and also eDP-1, which starts at 1000 but is 600 high.
    const Case cases[] = {
        {{10, 10}, false, false, "DP-1"},
        {{1500, 100}, false, false, "eDP-1"},
        {{-100, 100}, false, false, "HDMI-1"},
        {{500, 1001}, false, false, "none"},
        {{500, 1001}, false, true, "DP-1"},
        {{500, 1001}, true, false, "eDP-1"},
        {{500, 1003}, false, true, "none"},
        {{1000, 700}, false, false, "none"}, // the far edge of DP-1 is outside it
    };
    for (const Case &c : cases) {
        EXPECT_EQ(nameOf(NSScreen::screenContaining(c.point, c.fallback, c.padding)), QLatin1String(c.expected))
            << c.point.x() << "," << c.point.y() << " " << c.fallback << c.padding;
    }
    EXPECT_EQ(nameOf(NSScreen::screenContaining(QRectF(100, 100, 50, 50))), QStringLiteral("DP-1"));
    // A rectangle has to lie on one screen as a whole; this one runs from 950 to 1050, across two.
    EXPECT_EQ(nameOf(NSScreen::screenContaining(QRectF(950, 100, 100, 50))), QStringLiteral("none"));
    EXPECT_EQ(nameOf(NSScreen::builtIn()), QStringLiteral("eDP-1"));
    const auto id = fake.list[2].displayID();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id, (ZEBScreen{QStringLiteral("HDMI-1"), QRectF()}.displayID())); // stable for the name
    EXPECT_NE(id, fake.list[0].displayID());
    EXPECT_EQ(nameOf(NSScreen::screen(*id)), QStringLiteral("HDMI-1"));
    // 1000 - 300 = 700, from the height of the first screen. The main screen's 600 would give 300.
    EXPECT_EQ(NSScreen::topLeftBasedScreenPoint(QPointF(5, 300)), QPointF(5, 700));
}

TEST_F(Screens, MouseCursorSearch)
{
    fake.mouse = {QPointF(100, 100)};
    EXPECT_EQ(nameOf(NSScreen::screenContainingMouseCursor(false, false)), QStringLiteral("DP-1"));
    // One pixel above DP-1. With fallback the main screen wins, although a padded search would
    // have found DP-1.
    fake.mouse = {QPointF(100, 1001)};
    EXPECT_EQ(nameOf(NSScreen::screenContainingMouseCursor(true, false)), QStringLiteral("eDP-1"));
    // Without fallback the padded search is the last resort, whatever `addingPadding` says.
    EXPECT_EQ(nameOf(NSScreen::screenContainingMouseCursor(false, false)), QStringLiteral("DP-1"));
    fake.mouse = {QPointF(100, 1500)};
    EXPECT_EQ(nameOf(NSScreen::screenContainingMouseCursor(false, true)), QStringLiteral("none"));
}

TEST_F(Screens, RectangleConversions)
{
    // The flip uses the rectangle's far edge: 1000 - 100 - 200 = 700. The same step undoes it:
    // 1000 - 700 - 200 = 100.
    const QRectF flipped = CGRect::convertToScreenCaptureRect(QRectF(10, 100, 50, 200));
    EXPECT_EQ(flipped, QRectF(10, 700, 50, 200));
    EXPECT_EQ(CGRect::convertFromScreenCaptureRect(flipped), QRectF(10, 100, 50, 200));
    // Without screens there is no height to flip by: rectangles come back unchanged and points
    // give no value.
    fake.list.clear();
    EXPECT_EQ(CGRect::convertToScreenCaptureRect(QRectF(10, 100, 50, 200)), QRectF(10, 100, 50, 200));
    EXPECT_EQ(NSScreen::topLeftBasedScreenPoint(QPointF(1, 2)), std::nullopt);
    EXPECT_EQ(NSScreen::screenContaining(QPointF(1, 2), true, true), std::nullopt);

    // The flags stand for x, y, width and height in turn. Halves round away from zero, so 2.5
    // becomes 3 and -2.5 becomes -3.
    EXPECT_EQ(CGRect::rounded(QRectF(1.5, 2.4, 2.5, -2.5), true, true, true, true), QRectF(2, 2, 3, -3));
    EXPECT_EQ(CGRect::rounded(QRectF(1.5, 2.4, 2.5, -2.5), false, false, true, false), QRectF(1.5, 2.4, 3, -2.5));
    // Width and height swap. Counter-clockwise, x is 200 - 20 - 40 = 140 and y is the old x;
    // clockwise, x is the old y and y is 100 - 10 - 30 = 60.
    EXPECT_EQ(CGRect::rotated(QRectF(10, 20, 30, 40), NSImage::ImageRotation::counterClockwise, QSizeF(100, 200)),
              QRectF(140, 10, 40, 30));
    EXPECT_EQ(CGRect::rotated(QRectF(10, 20, 30, 40), NSImage::ImageRotation::clockwise, QSizeF(100, 200)),
              QRectF(20, 60, 40, 30));
}

TEST(Geometry, PointsAndAngles)
{
    EXPECT_DOUBLE_EQ(CGPoint::distance(QPointF(0, 0), QPointF(3, 4)), 5);
    EXPECT_DOUBLE_EQ(CGPoint::angleOfLine(QPointF(0, 0), QPointF(0, 1)), 90);
    EXPECT_DOUBLE_EQ(CGPoint::angleOfLine(QPointF(1, 0), QPointF(0, 0)), 180);
    // point() takes radians and pointInDistance() degrees; a quarter turn has to land on the same
    // spot either way.
    const QPointF radians = CGPoint::point(QPointF(0, 0), 1, std::numbers::pi / 2);
    const QPointF degrees = CGPoint::pointInDistance(QPointF(0, 0), 1, 90);
    EXPECT_NEAR(radians.x(), 0, 1e-12);
    EXPECT_NEAR(radians.y(), 1, 1e-12);
    EXPECT_NEAR(degrees.x(), radians.x(), 1e-12);
    EXPECT_NEAR(degrees.y(), radians.y(), 1e-12);
}

// Only true crossings count: a segment that lies inside, has no length or merely ends on an edge
// or corner gives nothing. With two crossings the order is part of the result, here the right edge
// before the left.
TEST(Geometry, SegmentRectangleIntersections)
{
    const QRectF square(0, 0, 10, 10);
    EXPECT_EQ(CGRect::intersectionPointsWithLine(square, QPointF(-1, 5), QPointF(11, 5)),
              (QList<QPointF>{QPointF(10, 5), QPointF(0, 5)}));
    EXPECT_TRUE(CGRect::intersectionPointsWithLine(square, QPointF(0, 0), QPointF(10, 10)).isEmpty());
    EXPECT_TRUE(CGRect::intersectionPointsWithLine(square, QPointF(2, 2), QPointF(8, 8)).isEmpty());
    EXPECT_TRUE(CGRect::intersectionPointsWithLine(square, QPointF(3, 3), QPointF(3, 3)).isEmpty());
    EXPECT_TRUE(CGRect::intersectionPointsWithLine(square, QPointF(5, 5), QPointF(5, 10)).isEmpty());
    EXPECT_EQ(CGRect::intersectionPointsWithLine(square, QPointF(5, -5), QPointF(5, 5)),
              (QList<QPointF>{QPointF(5, 0)}));
}

TEST(Geometry, BoxesRangesAndCursors)
{
    // The box holds fractions of the image: 0.25 x 200 = 50, 0.5 x 100 = 50, 0.5 x 200 = 100, 0.25
    // x 100 = 25. An image of 400 x 200 pixels at ratio 2 measures 200 x 100 and gives the same.
    const VNDetectedObjectObservation box{QRectF(0.25, 0.5, 0.5, 0.25)};
    EXPECT_EQ(VNDetectedObjectObservationBounds::bounds(box, QSizeF(200, 100)), QRectF(50, 50, 100, 25));
    QImage retina(400, 200, QImage::Format_ARGB32);
    retina.setDevicePixelRatio(2);
    EXPECT_EQ(VNDetectedObjectObservationBounds::bounds(box, retina), QRectF(50, 50, 100, 25));

    // Ranges that merely meet at 5 do not intersect, but an empty range at 2 inside 0 to 5 does.
    EXPECT_FALSE(Range::intersects(0, 5, 5, 9));
    EXPECT_TRUE(Range::intersects(0, 5, 4, 9));
    EXPECT_TRUE(Range::intersects(2, 2, 0, 5));

    EXPECT_EQ(NSCursor::bottomLeftTopRightCornerResizeCursor().shape(), Qt::SizeBDiagCursor);
    EXPECT_EQ(NSCursor::topLeftBottomRightCornerResizeCursor().shape(), Qt::SizeFDiagCursor);
    EXPECT_EQ(NSCursor::bottomCenterTopCenterEdgeResizeCursor().shape(), Qt::SizeVerCursor);
    EXPECT_EQ(NSCursor::leftCenterRightCenterEdgeResizeCursor().shape(), Qt::SizeHorCursor);
    // Offscreen there is no X server to ask.
    EXPECT_EQ(NSCursor::cursorFrame(), std::nullopt);
}

} // namespace
