#pragma once

#include "ZEBAlertDriver.h"
#include "ZEBMouseClicks.h"

#include <QPushButton>

namespace ZEBTestSupport {

// The question (a message box) shown at the moment, if any.
inline QMessageBox *openQuestion()
{
    return shownAlert();
}

inline QAbstractButton *questionButton(const QString &text)
{
    return alertButton(shownAlert(), text);
}

// Answers the open question as a user does: a mouse click on the button
// with this text. False when no question is open or it has no such button.
inline bool answerQuestion(const QString &buttonText)
{
    QAbstractButton *button = questionButton(buttonText);
    return button && clickWidget(button);
}

} // namespace ZEBTestSupport
