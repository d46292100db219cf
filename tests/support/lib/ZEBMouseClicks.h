#pragma once

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

namespace ZEBTestSupport {

// A left click as the window system delivers it: a press, then a release,
// each sent to the widget under the pointer. Returns false when the widget
// went away between the two (the release then goes nowhere).
inline bool clickAt(QWidget *widget, const QPoint &at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QPointer<QWidget> target(widget);
    const QPoint global = widget->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::LeftButton, Qt::LeftButton, modifiers);
    QApplication::sendEvent(widget, &press);
    if (!target)
        return false;
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, global, Qt::LeftButton, Qt::NoButton, modifiers);
    QApplication::sendEvent(widget, &release);
    return true;
}

inline bool clickWidget(QWidget *widget, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return clickAt(widget, widget->rect().center(), modifiers);
}

// Chooses an entry of an open menu with the mouse: the action then runs
// inside the menu's own release handling, as it does for a user.
// `freedInClick` tells whether the menu was destroyed before that handling
// returned.
inline bool chooseInMenu(QMenu *menu, QAction *action, bool *freedInClick = nullptr)
{
    if (!menu || !action || !menu->isVisible())
        return false;
    const QRect geometry = menu->actionGeometry(action);
    if (!geometry.isValid())
        return false;
    bool clickOver = false;
    bool freed = false;
    auto connection = QObject::connect(menu, &QObject::destroyed, [&] { freed = !clickOver; });
    QPointer<QMenu> guard(menu);
    clickAt(menu, geometry.center());
    clickOver = true;
    if (guard)
        QObject::disconnect(connection);
    if (freedInClick)
        *freedInClick = freed;
    return true;
}

} // namespace ZEBTestSupport
