/*
 * Keeps the user's frame as a dynamic property on the window itself, so each window has its own
 * and it goes when the window does.
 */
#include "windows/lists/ZEBWindowZoom.h"

#include <QVariant>
#include <QWidget>

namespace {

const char kUserFrame[] = "zebUserFrame";

} // namespace

bool ZEBWindowZoom::isAtStandardFrame(const QWidget *window, const QRect &standardFrame)
{
    return window->size() == standardFrame.size();
}

QRect ZEBWindowZoom::userFrame(const QWidget *window)
{
    return window->property(kUserFrame).toRect();
}

bool ZEBWindowZoom::zoom(QWidget *window, const QRect &standardFrame)
{
    if (!window || standardFrame.isEmpty())
        return false;
    const QRect current = window->geometry();
    if (!isAtStandardFrame(window, standardFrame)) {
        window->setProperty(kUserFrame, current);
        window->setGeometry(standardFrame);
        // Compares the real geometry, since the window's size limits may alter the requested one.
        return window->geometry() != current;
    }
    const QRect user = userFrame(window);
    // Cleared before the check, so a kept frame is used at most once.
    window->setProperty(kUserFrame, QVariant());
    if (user.isEmpty() || user == current)
        return false;
    window->setGeometry(user);
    return window->geometry() != current;
}
