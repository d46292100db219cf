#pragma once

#include <QList>
#include <QVariant>

#include <functional>
#include <optional>

class QWidget;
class ZEBSparkleView;

namespace NSView {

// 0.5 s from now, lays a click-through confetti overlay over the view's
// parent (pinned to its four edges) and throws `amount` tiles coloured from
// `confettiContent` (QColor, QImage or QPixmap elements; absent: the twelve
// default colours). The overlay removes itself 10 s after it appeared. With
// `addSlowMo` the world runs at 1/8 speed from 0.6666 s after it appeared for
// 1.75 s. A view gone (or without parent) by then gets no overlay; a negative
// amount is none.
void showConfetti(QWidget *view, const std::optional<QList<QVariant>> &confettiContent, bool addSlowMo, int amount);

// 0.5 s from now, lays a sparkle overlay over the view itself (it follows the
// view's size) and hands it to `completion`. With `autostart` the emitters
// run at 100 particles a second, else at 0 until the caller raises the rate.
// The overlay stays until its owner removes it.
void sparkle(QWidget *view, bool autostart, std::function<void(ZEBSparkleView *)> completion);

} // namespace NSView
