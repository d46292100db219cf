/*
 * Lays short-lived effect overlays over a widget after a delay. Both functions hold the widget
 * through a QPointer, because it may be deleted before the timer fires, and build the overlay only
 * then. Confetti becomes a sibling of the view and schedules its own removal; sparkles become a
 * child of the view and are handed to the caller. Each overlay is placed, raised, shown and
 * constrained before it plays.
 */
#include "libraries/base/interface/ZEBCelebrations.h"

#include "libraries/base/interface/ZEBCelebrationRandom.h"
#include "libraries/base/interface/ZEBConfettiView.h"
#include "libraries/base/interface/ZEBLayoutConstraint.h"
#include "libraries/base/interface/ZEBSparkleView.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <QPointer>

namespace {

using ZEBCelebrationRandom::uniform;

void throwTiles(ZEBConfettiView *overlay, const QList<QVariant> &contents, int amount)
{
    for (int i = 0; i < amount; ++i) {
        // All draws come from one shared random sequence, so adding or reordering them changes
        // what a seeded burst looks like.
        const double width = uniform(0.25, 1.5);
        const double height = uniform(0.25, 1.5);
        // An empty list gives -1, and the tile then gets an invalid QVariant as its content.
        const int pick = ZEBCelebrationRandom::index(int(contents.size()));
        const QVariant content = pick >= 0 ? contents.at(pick) : QVariant();
        const QVector3D position(float(uniform(-1, 1)), float(uniform(1, 1.5)), float(uniform(-0.5, 0.5)));
        const QVector3D impulse(float(uniform(-0.25, 0.25)), float(uniform(-0.1, 0.25)), float(uniform(0, 0.0666)));
        const QVector4D torque(float(uniform(-1, 1)), float(uniform(-1, 1)), float(uniform(-1, 1)),
                               float(uniform(-1, 1)));
        overlay->addTile(width, height, content, position, impulse, torque);
    }
}

} // namespace

namespace NSView {

void showConfetti(QWidget *view, const std::optional<QList<QVariant>> &confettiContent, bool addSlowMo, int amount)
{
    QPointer<QWidget> weakView(view);
    // Only an absent list is replaced by the defaults; a list that is present but empty stays
    // empty.
    const QList<QVariant> contents = confettiContent.value_or(ZEBConfettiView::defaultContents());
    const int tiles = std::max(0, amount);
    ZEBDispatch::after(0.5, [weakView, contents, addSlowMo, tiles] {
        QWidget *view = weakView.data();
        if (!view || !view->parentWidget())
            return;
        QWidget *superview = view->parentWidget();
        auto *overlay = new ZEBConfettiView(superview);
        overlay->setObjectName(QStringLiteral("zeb_confetti"));
        // Both widgets share a parent, so the view's geometry is already in the overlay's
        // coordinates.
        overlay->setGeometry(view->geometry());
        overlay->raise();
        overlay->show();
        ZEBLayoutConstraint::activate(
            ZEBLayoutConstraint::fittingConstraintsBetween(overlay, superview, 0, 0, 0, 0));
        throwTiles(overlay, contents, tiles);
        overlay->play();

        // The parent owns the overlay and may delete it before the timers below fire.
        QPointer<ZEBConfettiView> weakOverlay(overlay);
        // The overlay goes after 10 s whatever became of the view.
        ZEBDispatch::after(10.0, [weakOverlay] {
            if (!weakOverlay)
                return;
            weakOverlay->stop();
            weakOverlay->hide();
            // If the overlay goes before this step runs, the pointer is null and the delete does
            // nothing.
            ZEBDispatch::main([weakOverlay] { delete weakOverlay.data(); });
        });
        if (addSlowMo) {
            ZEBDispatch::after(0.6666, [weakView, weakOverlay] {
                if (!weakView || !weakOverlay)
                    return;
                // At 1/8 speed the 1.75 s cover about 0.22 s of motion; normal speed returns about
                // 2.42 s after the overlay appeared.
                weakOverlay->setSpeed(0.125);
                ZEBDispatch::after(1.75, [weakView, weakOverlay] {
                    if (weakView && weakOverlay)
                        weakOverlay->setSpeed(1.0);
                });
            });
        }
    });
}

void sparkle(QWidget *view, bool autostart, std::function<void(ZEBSparkleView *)> completion)
{
    QPointer<QWidget> weakView(view);
    ZEBDispatch::after(0.5, [weakView, autostart, completion = std::move(completion)] {
        QWidget *view = weakView.data();
        if (!view)
            return;
        auto *overlay = new ZEBSparkleView(autostart ? 100 : 0, view);
        overlay->setObjectName(QStringLiteral("zeb_sparkle"));
        // As a child the overlay needs the view's own rectangle, which starts at 0,0, not its
        // geometry in the parent.
        overlay->setGeometry(view->rect());
        overlay->raise();
        overlay->show();
        ZEBLayoutConstraint::activate(ZEBLayoutConstraint::fittingConstraintsBetween(overlay, view, 0, 0, 0, 0));
        overlay->play();
        // Called last, with the overlay already playing. If the view was gone when the timer
        // fired, it is not called at all.
        if (completion)
            completion(overlay);
    });
}

} // namespace NSView
