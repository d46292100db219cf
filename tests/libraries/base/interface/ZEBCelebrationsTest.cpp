/*
 * Steps confetti and sparkle overlays through a virtual clock, so that delays, falls and lifetimes
 * are set by hand instead of waited for. The fixture installs the clock and a fixed random seed,
 * then shows a window holding a view and a button. A test asks for an effect on a widget, advances
 * past the half second before an overlay exists, and then finds the overlay in the window or
 * receives it in a callback. From there it reads tile positions, particles, grabbed pixels or
 * delivered clicks. Advances add up within a test, so changing an early one shifts the later time
 * bounds.
 */
#include "libraries/base/interface/ZEBCelebrationRandom.h"
#include "libraries/base/interface/ZEBCelebrations.h"
#include "libraries/base/interface/ZEBConfettiView.h"
#include "libraries/base/interface/ZEBLayoutConstraint.h"
#include "libraries/base/interface/ZEBSparkleView.h"
#include "platform/dispatch/ZEBVirtualClock.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QSet>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

class Celebration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock goes in before a test asks for an overlay, so that the delay started there
        // runs on virtual time.
        clock.install();
        ZEBCelebrationRandom::setSeed(20261217);
        window.resize(400, 300);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Qt::white);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        view = new QWidget(&window);
        view->setGeometry(100, 100, 200, 100);
        button = new QPushButton(QStringLiteral("Press"), &window);
        button->setGeometry(10, 10, 80, 30);
        window.show();
    }

    // Searches the window's child tree afresh on each call and gives null when no overlay is left.
    // Use this after the lifetime has run out, as a pointer kept from before then dangles.
    ZEBConfettiView *confetti() { return window.findChild<ZEBConfettiView *>(); }

    // Needs at least one tile, because the sum is divided by the tile count. A falling cloud gives
    // a shrinking mean, as y grows upwards.
    double meanY(ZEBConfettiView *overlay)
    {
        double sum = 0;
        for (int i = 0; i < overlay->tiles().size(); ++i)
            sum += overlay->positionOf(i).y();
        return sum / double(overlay->tiles().size());
    }

    QList<QVector3D> positions(ZEBConfettiView *overlay)
    {
        QList<QVector3D> list;
        for (int i = 0; i < overlay->tiles().size(); ++i)
            list.append(overlay->positionOf(i));
        return list;
    }

    // Pairs the points by index, so both lists must come from the same tiles, in the same order,
    // and must not be empty.
    static double meanDistance(const QList<QVector3D> &a, const QList<QVector3D> &b)
    {
        double sum = 0;
        for (int i = 0; i < a.size(); ++i)
            sum += (a[i] - b[i]).length();
        return sum / double(a.size());
    }

    // Declared first and so destroyed last: the clock outlives the window and the overlays inside
    // it.
    ZEBVirtualClock clock;
    QWidget window;
    QWidget *view = nullptr;
    QPushButton *button = nullptr;
};

TEST_F(Celebration, ConfettiAppearsFallsAndGoes)
{
    NSView::showConfetti(view, std::nullopt, false, 200);
    clock.advance(0.49);
    EXPECT_EQ(confetti(), nullptr);
    clock.advance(0.01);
    ZEBConfettiView *overlay = confetti();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->geometry(), window.rect()); // over the parent, not only the view
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_EQ(overlay->tiles().size(), 200);
    const QString ids[] = {QStringLiteral("zeb_leading"), QStringLiteral("zeb_top"), QStringLiteral("zeb_trailing"),
                           QStringLiteral("zeb_bottom")};
    for (const QString &id : ids)
        EXPECT_NE(NSView::constraint(&window, id, overlay), nullptr) << id.toStdString();

    const QList<QVariant> defaults = ZEBConfettiView::defaultContents();
    for (const auto &tile : overlay->tiles()) {
        EXPECT_TRUE(defaults.contains(tile.content));
        EXPECT_GE(tile.width, 0.25);
        EXPECT_LE(tile.width, 1.5);
        EXPECT_GE(tile.position.y(), 1.0);
        EXPECT_LE(tile.position.y(), 1.5);
    }

    // Drawn in the default colours.
    clock.advance(0.1);
    const QImage shot = window.grab().toImage();
    QSet<QRgb> palette;
    for (const QVariant &c : defaults)
        palette.insert(c.value<QColor>().rgb());
    // Pixels count only on an exact RGB match, so blended edges are left out, and the set counts
    // different colours rather than pixels.
    QSet<QRgb> seen;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (palette.contains(shot.pixel(x, y)))
                seen.insert(shot.pixel(x, y));
        }
    }
    EXPECT_GE(seen.size(), 10);

    const double early = meanY(overlay);
    // The three means are taken at 0.6, 1.6 and 2.6 seconds after the request.
    clock.advance(1.0);
    const double later = meanY(overlay);
    clock.advance(1.0);
    EXPECT_LT(meanY(overlay), later);
    EXPECT_LT(later - meanY(overlay), 15); // they fall, not teleport
    EXPECT_LT(meanY(overlay), early);

    // With 2.6 seconds gone this lands on 10.49, and the next step on 10.51: either side of the
    // 0.5 second delay plus 10 seconds of life.
    clock.advance(10.5 - 2.6 - 0.01);
    EXPECT_NE(confetti(), nullptr);
    clock.advance(0.02);
    EXPECT_EQ(confetti(), nullptr);
}

TEST_F(Celebration, SlowMotionMovesAnEighthAsFar)
{
    // The same seed throws the same tiles; compare a normal and a slow run
    // over the same short stretch of world time.
    NSView::showConfetti(view, std::nullopt, true, 50);
    clock.advance(0.5 + 0.6666 + 0.2);
    ZEBConfettiView *slow = confetti();
    ASSERT_NE(slow, nullptr);
    EXPECT_DOUBLE_EQ(slow->speed(), 0.125);
    const QList<QVector3D> before = positions(slow);
    const double worldBefore = slow->simulationTime();
    clock.advance(0.4);
    const double slowDistance = meanDistance(before, positions(slow));
    // At speed 0.125, 0.4 seconds on the clock are 0.4 × 0.125 = 0.05 seconds of simulation.
    EXPECT_NEAR(slow->simulationTime() - worldBefore, 0.05, 1e-9);
    clock.advance(1.75);
    EXPECT_DOUBLE_EQ(slow->speed(), 1.0);
    clock.advance(10);
    ASSERT_EQ(confetti(), nullptr);

    // The slow run has already drawn from the generator, so it must be seeded again to repeat the
    // same throw.
    ZEBCelebrationRandom::setSeed(20261217);
    NSView::showConfetti(view, std::nullopt, false, 50);
    clock.advance(0.5 + 0.6666 + 0.2);
    ZEBConfettiView *normal = confetti();
    ASSERT_NE(normal, nullptr);
    const QList<QVector3D> normalBefore = positions(normal);
    clock.advance(0.4);
    const double normalDistance = meanDistance(normalBefore, positions(normal));
    EXPECT_NEAR(slowDistance / normalDistance, 0.125, 0.05);
}

TEST_F(Celebration, ClicksReachControlsUnderTheOverlay)
{
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    NSView::showConfetti(view, std::nullopt, false, 20);
    clock.advance(0.6);
    ASSERT_NE(confetti(), nullptr);
    const QPointF at = button->geometry().center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, at, window.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        // Sent to the native window, so that Qt itself picks the widget under the point (49, 24).
        // Sending to the button directly would pass by the overlay and prove nothing.
        QCoreApplication::sendEvent(window.windowHandle(), &event);
    }
    EXPECT_EQ(clicks, 1);
}

TEST_F(Celebration, NothingForAViewGoneOrWithoutParent)
{
    QWidget *doomed = new QWidget(&window);
    NSView::showConfetti(doomed, std::nullopt, false, 10);
    // Deleted while its confetti is still waiting out the delay, so the pending request must
    // notice that the view has gone.
    delete doomed;
    QWidget orphan;
    NSView::showConfetti(&orphan, std::nullopt, false, 10);
    clock.advance(1);
    EXPECT_EQ(confetti(), nullptr);
    EXPECT_EQ(orphan.findChild<ZEBConfettiView *>(), nullptr);

    // No tiles and no contents are no errors.
    NSView::showConfetti(view, QList<QVariant>(), false, -5);
    // A negative count gives an overlay without tiles, which still lives its 10 seconds.
    clock.advance(0.5);
    ASSERT_NE(confetti(), nullptr);
    EXPECT_TRUE(confetti()->tiles().isEmpty());
    clock.advance(10.01);
    EXPECT_EQ(confetti(), nullptr);
}

TEST_F(Celebration, SparkleDrawsOnlyOnceItsRateIsRaised)
{
    ZEBSparkleView *sparkle = nullptr;
    NSView::sparkle(view, false, [&](ZEBSparkleView *overlay) { sparkle = overlay; });
    clock.advance(0.5);
    ASSERT_NE(sparkle, nullptr);
    EXPECT_EQ(sparkle->parentWidget(), view);
    EXPECT_EQ(sparkle->geometry(), view->rect());
    auto litPixels = [&] {
        const QImage shot = sparkle->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int lit = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x)
                lit += qAlpha(shot.pixel(x, y)) > 0 ? 1 : 0;
        }
        return lit;
    };
    clock.advance(1.0);
    EXPECT_TRUE(sparkle->liveParticles().isEmpty());
    EXPECT_EQ(litPixels(), 0);

    sparkle->setBirthRate(100);
    clock.advance(0.5);
    EXPECT_GT(sparkle->liveParticles().size(), 100);
    EXPECT_GT(litPixels(), 0);
    // Every emitter aims into the view.
    for (const auto &emitter : sparkle->emitters()) {
        // Positions are measured from the view's centre, so the negated position points inwards.
        // With a unit direction, a dot product above 0.5 means less than 60° off that line.
        const QVector3D inward = -emitter.position.normalized();
        EXPECT_GT(QVector3D::dotProduct(emitter.direction(), inward), 0.5);
    }
    view->resize(260, 140);
    EXPECT_EQ(sparkle->geometry(), view->rect());
}

} // namespace
