#pragma once

#include "ZEBTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace ZEBTestSupport {

// The alert the user sees: a shown message box whose title or message holds
// `text` (any shown one when empty).
inline QMessageBox *shownAlert(const QString &text = QString())
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *alert = qobject_cast<QMessageBox *>(widget);
        if (!alert || !alert->isVisible())
            continue;
        if (text.isEmpty() || alert->windowTitle().contains(text) || alert->text().contains(text)
            || alert->informativeText().contains(text))
            return alert;
    }
    return nullptr;
}

// Waits (on the condition, never on the wall clock alone) for such an alert.
inline QMessageBox *waitForAlert(const QString &text = QString())
{
    QMessageBox *found = nullptr;
    waitUntil([&] { return (found = shownAlert(text)) != nullptr; });
    return found;
}

// The alert's button that reads `text` (the mnemonic ampersand ignored).
inline QAbstractButton *alertButton(QMessageBox *alert, const QString &text)
{
    if (!alert)
        return nullptr;
    for (QAbstractButton *button : alert->findChildren<QAbstractButton *>()) {
        if (button->isVisible() && button->text().remove(QLatin1Char('&')) == text)
            return button;
    }
    return nullptr;
}

// Presses the alert's button that reads `text`, as a click on it does; false
// when the alert has no such button.
inline bool pressAlertButton(QMessageBox *alert, const QString &text)
{
    QAbstractButton *button = alertButton(alert, text);
    if (!button || !button->isEnabled())
        return false;
    button->click();
    return true;
}

// Types a key into the alert as the keyboard does: the window is made active
// and the key goes to the widget holding its focus (a focused push button
// answers Return itself), else to the alert.
inline void typeIntoAlert(QMessageBox *alert, int key)
{
    alert->activateWindow();
    waitUntil([&] { return QApplication::activeWindow() == alert && alert->focusWidget(); }, 2000);
    QWidget *target = alert->focusWidget() ? alert->focusWidget() : alert;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    if (target->isVisible())
        QCoreApplication::sendEvent(target, &release);
}

// The ways a user turns a question down: its Cancel button (reading
// `cancelText`), Escape, or Return for the button the alert makes its default.
enum class Refusal { CancelButton, Escape, Return };

inline const char *refusalName(Refusal refusal)
{
    return refusal == Refusal::CancelButton ? "Cancel button" : refusal == Refusal::Escape ? "Escape" : "Return";
}

// Answers the alert so and waits until it is gone; false when it could not be
// answered so or stayed up.
inline bool refuseAlert(QMessageBox *alert, Refusal refusal, const QString &cancelText)
{
    QPointer<QMessageBox> shown(alert);
    if (!alert)
        return false;
    if (refusal == Refusal::CancelButton) {
        if (!pressAlertButton(alert, cancelText))
            return false;
    } else {
        typeIntoAlert(alert, refusal == Refusal::Escape ? Qt::Key_Escape : Qt::Key_Return);
    }
    return waitUntil([&] { return !shown || !shown->isVisible(); });
}

} // namespace ZEBTestSupport
