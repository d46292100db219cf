/*
 * Drives real widgets and reads back geometry, values and pixels to check constraints that tie a
 * child's edges to a container, overlay animations that shake or enlarge a view, and an image view
 * that fades under the pointer. The constraint tests activate pins and compare rectangles straight
 * after a resize. The animation fixtures install a virtual clock first, start an effect and then
 * step time with advance(), so no test waits in real time. Both fixtures paint a plain white
 * background because the drawn result is measured from window.grab().
 */
#include "libraries/base/interface/TrackedImageView.h"
#include "libraries/base/interface/ZEBLayoutConstraint.h"
#include "libraries/base/interface/ZEBViewAnimationOverlay.h"
#include "platform/dispatch/ZEBVirtualClock.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Attribute = ZEBLayoutConstraint::Attribute;

// Building the pins must have no effect by itself: they come back as leading, top, trailing,
// bottom at priority 1000, and the child keeps its 1, 2, 3, 4 geometry because nothing activates
// them. The later tests depend on this order when they take pins[1] as the top pin.
TEST(ZEBLayoutConstraint, FittingConstraintsAreInactiveAndOrdered)
{
    QWidget container;
    auto *child = new QWidget(&container);
    child->setGeometry(1, 2, 3, 4);
    const auto pins = ZEBLayoutConstraint::fittingConstraintsBetween(child, &container, 0, 0, 0, 0);
    ASSERT_EQ(pins.size(), 4);
    const QString ids[] = {QStringLiteral("zeb_leading"), QStringLiteral("zeb_top"), QStringLiteral("zeb_trailing"),
                           QStringLiteral("zeb_bottom")};
    const Attribute attributes[] = {Attribute::leading, Attribute::top, Attribute::trailing, Attribute::bottom};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pins[i]->identifier(), ids[i]);
        EXPECT_EQ(pins[i]->firstAttribute(), attributes[i]);
        EXPECT_EQ(pins[i]->secondAttribute(), attributes[i]);
        EXPECT_EQ(pins[i]->firstItem(), child);
        EXPECT_EQ(pins[i]->secondItem(), &container);
        EXPECT_FALSE(pins[i]->isActive());
        EXPECT_EQ(pins[i]->priority(), 1000);
    }
    EXPECT_EQ(child->geometry(), QRect(1, 2, 3, 4));
    EXPECT_TRUE(ZEBLayoutConstraint::constraints(&container).isEmpty());

    // withPriority() changes the pin in place and returns the same object, so calls can be chained
    // without creating a second constraint. A null priority leaves the old one alone: pins[1] gets
    // a new identifier and stays at 1000.
    EXPECT_EQ(pins[0]->withPriority(250).get(), pins[0].get());
    EXPECT_EQ(pins[0]->priority(), 250);
    pins[1]->withPriority(std::nullopt, QStringLiteral("renamed"));
    EXPECT_EQ(pins[1]->identifier(), QStringLiteral("renamed"));
    EXPECT_EQ(pins[1]->priority(), 1000);
}

TEST(ZEBLayoutConstraint, ActivePinsFollowTheContainer)
{
    QWidget container;
    container.resize(200, 100);
    auto *child = new QWidget(&container);
    // Shown before the resize because Qt holds back resize events of a hidden widget, and the
    // checks read the child's geometry straight after resize().
    container.show();
    // The constants go leading, top, trailing, bottom, and insets on the far sides are negative.
    // In the 200 x 100 container the child becomes 170 x 87 at (10, 5); at 320 x 240 it becomes
    // 290 x 227.
    const auto pins = ZEBLayoutConstraint::fittingConstraintsBetween(child, &container, 10, 5, -20, -8);
    ZEBLayoutConstraint::activate(pins);
    EXPECT_EQ(child->geometry(), container.rect().adjusted(10, 5, -20, -8));
    EXPECT_EQ(ZEBLayoutConstraint::constraints(&container).size(), 4);
    container.resize(320, 240);
    EXPECT_EQ(child->geometry(), QRect(0, 0, 320, 240).adjusted(10, 5, -20, -8));
    ZEBLayoutConstraint::deactivate(pins);
    EXPECT_TRUE(ZEBLayoutConstraint::constraints(&container).isEmpty());

    // Pins of a widget that is gone are dropped when the container takes new ones.
    auto *passing = new QWidget(&container);
    const auto passingPins = ZEBLayoutConstraint::fittingConstraintsBetween(passing, &container, 0, 0, 0, 0);
    ZEBLayoutConstraint::activate(passingPins);
    // The pins outlive their widget here, since passingPins still holds them. The next activate()
    // has to clear these four out of the container, or the count below would be 8 instead of 4.
    delete passing;
    ZEBLayoutConstraint::activate(pins);
    EXPECT_EQ(ZEBLayoutConstraint::constraints(&container).size(), 4);
    EXPECT_FALSE(passingPins[0]->isActive());
    ZEBLayoutConstraint::deactivate(pins);
    // Deactivated pins no longer move the child, so it keeps 290 x 227 although the container is
    // now smaller than that.
    container.resize(100, 100);
    EXPECT_EQ(child->geometry(), QRect(0, 0, 320, 240).adjusted(10, 5, -20, -8));
}

// The root holds first, second and other; second holds grandchild, which holds leaf. Each widget's
// own constraints are looked at before those of its children, and the optional last argument
// narrows the match to pins that involve that widget.
TEST(ZEBLayoutConstraint, FindsConstraintsDepthFirst)
{
    QWidget root;
    auto *first = new QWidget(&root);
    auto *second = new QWidget(&root);
    auto *grandchild = new QWidget(second);
    auto *leaf = new QWidget(grandchild);
    auto *other = new QWidget(&root);

    EXPECT_EQ(NSView::constraint(&root, QStringLiteral("zeb_top")), nullptr);

    const auto leafPins = ZEBLayoutConstraint::fittingConstraintsBetween(leaf, grandchild, 0, 0, 0, 0);
    ZEBLayoutConstraint::activate(leafPins);
    EXPECT_EQ(NSView::constraint(&root, QStringLiteral("zeb_top")), leafPins[1]);

    const auto firstPins = ZEBLayoutConstraint::fittingConstraintsBetween(first, &root, 0, 0, 0, 0);
    ZEBLayoutConstraint::activate(firstPins);
    // The root's own constraint comes before its children's.
    EXPECT_EQ(NSView::constraint(&root, QStringLiteral("zeb_top")), firstPins[1]);
    // Attached to another widget, the root's pin of `first` is passed over.
    EXPECT_EQ(NSView::constraint(&root, QStringLiteral("zeb_top"), leaf), leafPins[1]);
    // The grandchild is the second item of the leaf's pins, so the filter matches either end of a
    // constraint. `other` takes part in none and gives null.
    EXPECT_EQ(NSView::constraint(&root, QStringLiteral("zeb_top"), grandchild), leafPins[1]);
    EXPECT_EQ(NSView::constraint(&root, QStringLiteral("zeb_top"), other), nullptr);
    EXPECT_EQ(NSView::constraint(&root, QStringLiteral("zeb_middle")), nullptr);
}

// A white view with a black marker in its top-left corner, in a white window.
class ViewAnimation : public ::testing::Test
{
protected:
    class MarkedView : public QWidget
    {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.fillRect(rect(), Qt::white);
            painter.fillRect(QRect(0, 0, 8, 8), Qt::black);
        }
    };

    void SetUp() override
    {
        clock.install();
        window.resize(200, 200);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Qt::white);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        view = new MarkedView(&window);
        view->setGeometry(50, 50, 100, 100);
        window.show();
    }

    // Centroid of the dark pixels, relative to the view's centre (150/2 + 25 = 100).
    QPointF markerOffset()
    {
        // Pixel centres are summed, hence the 0.5. At rest the marker covers 50 to 58 in the
        // window, so its centroid is 54 and the offset is (-46, -46). Image pixels are counted,
        // which expects a grab at device pixel ratio 1.
        const QImage image = window.grab().toImage();
        double sx = 0, sy = 0;
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) < 100) {
                    sx += x + 0.5;
                    sy += y + 0.5;
                    ++n;
                }
            }
        }
        // NaN fails every EXPECT_NEAR, so a marker that was not drawn cannot pass for one at rest.
        if (n == 0)
            return QPointF(qQNaN(), qQNaN());
        return QPointF(sx / n - 100, sy / n - 100);
    }

    // Counter-clockwise turn on screen of the marker against its resting place.
    double markerTurn()
    {
        // Screen y grows downwards, so it is negated to make counter-clockwise positive. The
        // resting offset (-46, -46) lies at 135 degrees, which is subtracted. The difference is
        // not wrapped, so it suits small turns: beyond 45 degrees counter-clockwise atan2 jumps to
        // negative values.
        const QPointF p = markerOffset();
        return std::atan2(-p.y(), p.x()) - std::atan2(46.0, -46.0);
    }

    int overlayCount(const QString &key)
    {
        // An overlay that is hidden but not yet deleted is left out of the count.
        int n = 0;
        for (auto *overlay : window.findChildren<ZEBViewAnimationOverlay *>()) {
            if (overlay->key() == key && overlay->isVisible())
                ++n;
        }
        return n;
    }

    // Declared before the window so that it is destroyed after the window and the widgets in it.
    ZEBVirtualClock clock;
    QWidget window;
    QWidget *view = nullptr;
};

TEST_F(ViewAnimation, ShakeTurnsTheViewAboutItsCentreAndEnds)
{
    EXPECT_NEAR(markerTurn(), 0, 0.005);
    // The shake starts at full deflection, about 0.053 rad or 3 degrees, and crosses to the other
    // side in 0.07 s: zero at 0.035 s, -0.053 at 0.07 s, +0.053 again at 0.14 s. Three swings
    // there and back take 0.42 s.
    NSView::animateShake(view, 0.125, 3);
    EXPECT_NEAR(markerTurn(), 0.0530, 0.006);
    EXPECT_EQ(view->geometry(), QRect(50, 50, 100, 100)); // keeps its place
    clock.advance(0.035);
    EXPECT_NEAR(markerTurn(), 0, 0.006);
    clock.advance(0.035);
    EXPECT_NEAR(markerTurn(), -0.0530, 0.006);
    clock.advance(0.07);
    EXPECT_NEAR(markerTurn(), 0.0530, 0.006);
    EXPECT_EQ(overlayCount(QStringLiteral("shake")), 1);
    clock.advance(0.42 - 0.14 + 0.02);
    // The test runs no event loop, so objects handed to deleteLater() would linger; this delivers
    // the pending deletions. The clock stands at 0.44 s, just past the end of the shake.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(overlayCount(QStringLiteral("shake")), 0);
    EXPECT_EQ(view->graphicsEffect(), nullptr);
    EXPECT_NEAR(markerTurn(), 0, 0.005);
}

TEST_F(ViewAnimation, ASecondShakeReplacesTheFirst)
{
    NSView::animateShake(view, 0.25, 3);
    clock.advance(0.1);
    NSView::animateShake(view, 0.125, 3);
    EXPECT_EQ(overlayCount(QStringLiteral("shake")), 1);
    EXPECT_NEAR(markerTurn(), 0.0530, 0.006);
    // Time counts from the second call: at 0.41 s the new shake is still running, at 0.43 s it is
    // over.
    clock.advance(0.41);
    EXPECT_EQ(overlayCount(QStringLiteral("shake")), 1);
    clock.advance(0.02);
    EXPECT_EQ(overlayCount(QStringLiteral("shake")), 0);
}

TEST_F(ViewAnimation, AHiddenViewIsNotAnimated)
{
    view->hide();
    NSView::animateShake(view, 0.25, 3);
    EXPECT_EQ(ZEBViewAnimationOverlay::running(view, QStringLiteral("shake")), nullptr);
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(view->graphicsEffect(), nullptr);
}

TEST_F(ViewAnimation, EnlargeDoublesAndReturns)
{
    NSView::animateEnlarge(view);
    auto *overlay = ZEBViewAnimationOverlay::running(view, QStringLiteral("zoom"));
    ASSERT_NE(overlay, nullptr);
    EXPECT_DOUBLE_EQ(overlay->currentValue(), 1.0);
    // The way up takes about 0.21 s and the way back as long, so at 0.43 s the animation is gone.
    // It is then looked up by key again instead of through the old pointer.
    clock.advance(0.21);
    EXPECT_NEAR(overlay->currentValue(), 2.0, 1e-9);
    // At twice the size the marker sits twice as far from the centre.
    const QPointF p = markerOffset();
    // 46 x 2 = 92. The 100 px view grown to 200 px just fills the window, so the marker is still
    // drawn whole.
    EXPECT_NEAR(p.x(), -92, 2);
    EXPECT_NEAR(p.y(), -92, 2);
    clock.advance(0.22);
    EXPECT_EQ(ZEBViewAnimationOverlay::running(view, QStringLiteral("zoom")), nullptr);
}

TEST(ZEBLayerTiming, ProgressOfLegs)
{
    // One leg of 0.07 s, three repeats and a way back for each give 0.07 x 3 x 2 = 0.42 s. At
    // 0.105 s, one and a half legs in, progress is already falling and is back at 0.5. Without the
    // way back, half a repeat of 0.1 s lasts 0.05 s.
    const ZEBLayerTiming shake{0.07, 3, true};
    EXPECT_NEAR(shake.activeDuration(), 0.42, 1e-12);
    EXPECT_DOUBLE_EQ(shake.progress(0), 0);
    EXPECT_NEAR(shake.progress(0.035), 0.5, 1e-9);
    EXPECT_NEAR(shake.progress(0.07), 1, 1e-9);
    EXPECT_NEAR(shake.progress(0.105), 0.5, 1e-9);
    const ZEBLayerTiming halfRepeat{0.1, 0.5, false};
    EXPECT_NEAR(halfRepeat.activeDuration(), 0.05, 1e-12);
}

class TrackedImage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clock.install();
        window.resize(100, 100);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, Qt::white);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        view = new TrackedImageView(&window);
        QPixmap red(60, 60);
        red.fill(Qt::red);
        view->setPixmap(red);
        view->setGeometry(20, 20, 60, 60);
        window.show();
    }

    void enter()
    {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(view, &event);
    }
    void leave()
    {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(view, &event);
    }

    ZEBVirtualClock clock;
    QWidget window;
    TrackedImageView *view = nullptr;
};

TEST_F(TrackedImage, FadesToHalfAndBack)
{
    EXPECT_EQ(window.grab().toImage().pixelColor(50, 50), QColor(Qt::red));
    enter();
    // The fade from 1 to 0.5 takes 0.4 s. A linear one would stand at 0.75 now, so a lower value
    // shows the ease-out.
    clock.advance(0.2);
    EXPECT_GT(view->alphaValue(), 0.5);
    EXPECT_LT(view->alphaValue(), 0.75); // ease-out: past half way at half time
    clock.advance(0.25);
    EXPECT_DOUBLE_EQ(view->alphaValue(), 0.5);
    const QColor half = window.grab().toImage().pixelColor(50, 50);
    EXPECT_EQ(half.red(), 255);
    // Half-transparent red over white keeps red at 255, while green and blue come from the
    // background alone: 255 x 0.5 is about 128.
    EXPECT_NEAR(half.green(), 128, 2);
    EXPECT_NEAR(half.blue(), 128, 2);
    leave();
    clock.advance(0.45);
    EXPECT_DOUBLE_EQ(view->alphaValue(), 1.0);
}

TEST_F(TrackedImage, OnlyTheNewestFadeReportsItsEnd)
{
    std::vector<std::pair<QEvent::Type, bool>> entered, exited;
    std::vector<double> durations;
    view->setAdditionalMouseEnteredAction([&](const QEvent &event, bool finished, double duration) {
        entered.emplace_back(event.type(), finished);
        durations.push_back(duration);
    });
    view->setAdditionalMouseExitedAction([&](const QEvent &event, bool finished, double duration) {
        exited.emplace_back(event.type(), finished);
        durations.push_back(duration);
    });
    const QUuid before = view->animUUID();
    enter();
    EXPECT_NE(view->animUUID(), before);
    clock.advance(0.2);
    // Leaving at 0.2 s cuts into the 0.4 s enter fade. Each action gets a report with false first
    // and one with true once its fade completes, so the enter fade never delivers its true, while
    // the exit fade delivers both.
    leave();
    clock.advance(0.5);
    using P = std::pair<QEvent::Type, bool>;
    EXPECT_EQ(entered, (std::vector<P>{{QEvent::Enter, false}}));
    EXPECT_EQ(exited, (std::vector<P>{{QEvent::Leave, false}, {QEvent::Leave, true}}));
    for (double d : durations)
        EXPECT_DOUBLE_EQ(d, 0.4);
    EXPECT_DOUBLE_EQ(view->alphaValue(), 1.0);
}

} // namespace
