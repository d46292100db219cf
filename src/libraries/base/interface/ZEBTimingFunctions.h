#pragma once

#include <QEasingCurve>

// The platform's named timing functions as cubic Bézier curves.
namespace CAMediaTimingFunction {
QEasingCurve linear();
QEasingCurve easeIn();
QEasingCurve easeOut();
QEasingCurve easeInOut();
QEasingCurve defaultTiming();
} // namespace CAMediaTimingFunction
