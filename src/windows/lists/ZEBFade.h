#pragma once

class QWidget;

// Opacity fades for the lists and their rows. A fade is drawn through an
// opacity effect that exists only while it runs: an effect left on a widget
// would send each of its later paints through an offscreen pixmap. What a
// widget ends as (shown, hidden, where) is set by its owner when the fade's
// time is up, on the dispatch clock, not by the animation.
namespace ZEBFade {

// The length of an animation that names none.
constexpr double kDefaultSeconds = 0.25;

// Whether changes to the widget animate: only while its window is on screen.
bool canAnimate(const QWidget *widget);

// Fades the widget's opacity to `to` over `seconds`, from where a running fade
// has got to, else from `from`.
void start(QWidget *widget, double from, double to, double seconds);

// Stops a fade and removes its effect: the widget is drawn opaque again.
void finish(QWidget *widget);

// Whether a fade's effect is on the widget (tests).
bool isFading(const QWidget *widget);

} // namespace ZEBFade
