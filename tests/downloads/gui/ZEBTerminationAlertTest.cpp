#include "downloads/gui/ZEBTerminationAlert.h"
#include "model/ZEBLocalizedText.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Presses the alert's button with this text once the alert is up.
void pressWhenShown(const QString &text, QString *defaultText)
{
    QTimer::singleShot(0, [text, defaultText] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            pressWhenShown(text, defaultText);
            return;
        }
        *defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == text)
                button->click();
        }
    });
}

} // namespace

TEST(ZEBTerminationAlert, StayIsTheDefaultAndQuitAnywayQuits)
{
    const QString stay = ZEBLocalizedText::text("ApplicationTerminationDownloadsRunningCancelQuitButton");
    const QString quit = ZEBLocalizedText::text("ApplicationTerminationDownloadsRunningQuitAnywayButton");
    QString defaultText;
    pressWhenShown(stay, &defaultText);
    EXPECT_FALSE(ZEBTerminationAlert::run());
    EXPECT_EQ(defaultText, stay);
    pressWhenShown(quit, &defaultText);
    EXPECT_TRUE(ZEBTerminationAlert::run());
}
