#pragma once

#include "ZEBMouseClicks.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QMessageBox>

namespace ZEBTestSupport {

// The question (a message box) shown at the moment, if any.
inline QMessageBox *openQuestion()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
            return box;
    return nullptr;
}

inline QAbstractButton *questionButton(const QString &text)
{
    QMessageBox *box = openQuestion();
    if (!box)
        return nullptr;
    const auto buttons = box->buttons();
    for (QAbstractButton *button : buttons)
        if (button->text() == text)
            return button;
    return nullptr;
}

// Answers the open question as a user does: a mouse click on the button
// with this text. False when no question is open or it has no such button.
inline bool answerQuestion(const QString &buttonText)
{
    QAbstractButton *button = questionButton(buttonText);
    return button && clickWidget(button);
}

} // namespace ZEBTestSupport
