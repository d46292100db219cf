/*
 * Checks the placing of windows so that their frame, not just their content, stays within the
 * available screen area. The first test feeds plain rectangles to the calculation; the second
 * installs the placement for the whole application, shows real windows and uninstalls it again, so
 * that windows of other tests are left alone.
 */
#include "libraries/base/interface/ZEBWindowPlacement.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(WindowPlacement, GeometryKeepsTheFramedWindowOnTheScreen)
{
    // The frame adds 2 px in width and 25 in height. Centred, a 900 x 680 window gets x = (1440 -
    // 902) / 2 + 1 = 270 and y = (900 - 705) / 2, rounded down to 97, + 24 = 121. At the corner, x
    // is limited to 1440 - 1 - 440 = 999.
    const QMargins frame(1, 24, 1, 1);
    const QRect screen(0, 0, 1440, 900);
    const QRect second(1440, 0, 800, 600);
    struct Case {
        const char *name;
        QRect geometry;
        QRect available;
        bool centre;
        QSize minimum;
        QRect expected;
    };
    const Case cases[] = {
        {"not positioned: centred with its frame", {0, 0, 900, 680}, screen, true, {}, {270, 121, 900, 680}},
        {"saved past the bottom-right corner", {1000, 700, 440, 360}, screen, false, {}, {999, 539, 440, 360}},
        {"above and left of the screen", {-50, -10, 300, 200}, screen, false, {}, {1, 24, 300, 200}},
        {"already inside: unchanged", {100, 100, 300, 200}, screen, false, {}, {100, 100, 300, 200}},
        {"taller than the screen: shrinks to it", {10, 10, 1200, 1000}, screen, false, {}, {10, 24, 1200, 875}},
        {"minimum larger than the screen: title bar stays", {0, 0, 2000, 1000}, screen, true, {1600, 950},
         {1, 24, 1600, 950}},
        {"on the second screen", {2100, 500, 300, 200}, second, false, {}, {1939, 399, 300, 200}},
        {"centred on the second screen", {0, 0, 300, 200}, second, true, {}, {1690, 211, 300, 200}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = ZEBWindowPlacement::placedGeometry(c.geometry, frame, c.available, c.centre, c.minimum);
        EXPECT_EQ(placed, c.expected);
        // The default QSize counts as empty. A minimum larger than the screen cannot fit, so
        // containment is not asked for there; the window then sits at the top-left with its title
        // bar in reach.
        if (c.minimum.isEmpty())
            EXPECT_TRUE(c.available.contains(placed.marginsAdded(frame)));
    }
}

// Real windows on the test's screen, placed as they are shown.
TEST(WindowPlacement, WindowsOpenWholeOnTheirScreen)
{
    ZEBWindowPlacement::install();
    ASSERT_TRUE(ZEBWindowPlacement::isInstalled());
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();

    // Larger than the screen and never positioned: it fits and is centred.
    QWidget big;
    big.resize(available.width() + 100, available.height() + 80);
    big.show();
    EXPECT_TRUE(available.contains(big.frameGeometry())) << big.frameGeometry().x() << "," << big.frameGeometry().y();
    EXPECT_EQ(big.geometry().center(), available.center());
    big.hide();

    // A saved frame that hangs over the screen's corner comes back inside.
    QWidget saved;
    saved.setGeometry(available.right() - 100, available.bottom() - 50, 300, 200);
    saved.show();
    EXPECT_TRUE(available.contains(saved.frameGeometry()));
    EXPECT_EQ(saved.size(), QSize(300, 200));

    // The user's place inside the screen stays, shown again or not.
    saved.move(available.topLeft() + QPoint(30, 40));
    // Hiding and showing again must not count as a first opening, which could move the window.
    saved.hide();
    saved.show();
    EXPECT_EQ(saved.pos(), available.topLeft() + QPoint(30, 40));

    // Menus and other transient windows are not windows to place.
    QWidget tool(nullptr, Qt::Tool);
    // Hangs over the right edge on purpose: a placed window would be pulled back inside, and the
    // unchanged x shows that Qt::Tool windows are left out.
    tool.setGeometry(available.right() - 10, available.top(), 100, 100);
    tool.show();
    EXPECT_EQ(tool.geometry().x(), available.right() - 10);

    ZEBWindowPlacement::uninstall();
    EXPECT_FALSE(ZEBWindowPlacement::isInstalled());
}

} // namespace
