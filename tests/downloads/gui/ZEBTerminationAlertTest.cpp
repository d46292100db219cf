/*
 * Checks that the quit question reports "quit anyway" for that button alone, and "don't quit" for
 * the other button, Escape, Return and being dismissed. Each case opens the question with a
 * callback, asks a second time while it is showing, answers it in its own way and waits for the
 * result. The callbacks write to variables of the current pass, so a pass has to see its answer
 * before it ends.
 */
#include "downloads/gui/ZEBTerminationAlert.h"
#include "model/ZEBLocalizedText.h"

#include "ZEBQuestions.h"
#include "ZEBTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>

// The question returns at once (it may be asked from a menu's action, which
// must end before anything else happens) and reports the button the user
// pressed; every other way out is "don't quit".
TEST(ZEBTerminationAlert, AnswersWithThePressedButtonAndNothingElseQuits)
{
    const QString stay = ZEBLocalizedText::text("ApplicationTerminationDownloadsRunningCancelQuitButton");
    const QString quit = ZEBLocalizedText::text("ApplicationTerminationDownloadsRunningQuitAnywayButton");
    struct Case
    {
        const char *name;
        std::function<void(QMessageBox *)> answer;
        bool quitAnyway;
    };
    const Case cases[] = {
        {"Don't Quit", [&](QMessageBox *) { ASSERT_TRUE(ZEBTestSupport::answerQuestion(stay)); }, false},
        {"Quit Anyway", [&](QMessageBox *) { ASSERT_TRUE(ZEBTestSupport::answerQuestion(quit)); }, true},
        {"Escape",
         [](QMessageBox *box) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(box, &escape);
         },
         false},
        {"Return", [](QMessageBox *box) {
             QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
             // Return goes to the widget with the focus, as from a keyboard, or to the box if none
             // has it. The default button is the one that stays, so the key must not quit.
             QApplication::sendEvent(box->focusWidget() ? box->focusWidget() : box, &enter);
         },
         false},
        {"closed unanswered", [](QMessageBox *) { ZEBTerminationAlert::dismiss(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<bool> answered;
        int answers = 0;
        ZEBTerminationAlert::open([&](bool quitAnyway) {
            answered = quitAnyway;
            ++answers;
        });
        QMessageBox *box = ZEBTestSupport::openQuestion();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(ZEBTerminationAlert::isOpen());
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->defaultButton()->text(), stay);
        // A second ask while it is open shows no second question.
        ZEBTerminationAlert::open([&](bool) { ++answers; });
        int questions = 0;
        // Counts visible boxes only, so one left hidden by an earlier case is not taken for a
        // second question.
        for (QWidget *window : QApplication::topLevelWidgets())
            questions += qobject_cast<QMessageBox *>(window) && window->isVisible() ? 1 : 0;
        EXPECT_EQ(questions, 1);

        c.answer(box);
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return answered.has_value(); }));
        EXPECT_EQ(*answered, c.quitAnyway);
        EXPECT_FALSE(ZEBTerminationAlert::isOpen());
        // Both callbacks add to the same counter, so a total of one after the queue has drained
        // shows that the second ask got no answer of its own.
        ZEBTestSupport::drainMainQueue();
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(ZEBTestSupport::openQuestion(), nullptr);
    }
}
