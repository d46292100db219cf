/*
 * Covers a mixed set of interface helpers: character sets, list and timing functions, event and
 * window helpers, a text field that picks its text by width, an animation and an image view. Most
 * tests build their objects on the spot and share nothing. The exceptions are the trace log, which
 * is captured through Qt's process-wide message handler, and the preview panel's probe, which is
 * static and has to be reset. Where a destructor's message is checked, the capture must exist
 * before the object goes and be read afterwards.
 */
#include "libraries/base/interface/CompressibleTextField.h"
#include "libraries/base/interface/DoubleValueAnimation.h"
#include "libraries/base/interface/DraggableImageView.h"
#include "libraries/base/interface/ZEBCharacterSet.h"
#include "libraries/base/interface/ZEBEventHelpers.h"
#include "libraries/base/interface/ZEBListHelpers.h"
#include "libraries/base/interface/ZEBQuickLook.h"
#include "libraries/base/interface/ZEBTimingFunctions.h"
#include "libraries/base/interface/ZEBWindowHelpers.h"

#include "ZEBTestSupport.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMouseEvent>

#include <gtest/gtest.h>

namespace {

// Collects what the trace category says while it lives, with the category on.
class TraceCapture
{
public:
    // Logging rules and the message handler belong to the whole process, so two captures must not
    // overlap: the second would empty the list the first is filling. Messages left over from an
    // earlier capture are cleared here.
    TraceCapture()
    {
        s_messages.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("corvane.trace.debug=true"));
        m_previous = qInstallMessageHandler(collect);
    }
    // Puts the previous handler back and drops the filter rules altogether, including ones set
    // through the same call before this capture.
    ~TraceCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList messages() const { return s_messages; }

private:
    // Static because Qt takes a plain function pointer, which cannot carry an object; that is also
    // why the list is static. Messages of other categories are swallowed here, not passed on to
    // the previous handler.
    static void collect(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && QByteArray(context.category) == "corvane.trace")
            s_messages << message;
    }
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

TEST(CharacterSet, CodePointsFollowTheBitmapLayout)
{
    CharacterSet set;
    set.insert(U'a');
    set.insert(char32_t(0x1F600));
    const QByteArray bitmap = set.bitmapRepresentation();
    // Plane 0 takes 65536 bits, or 8192 bytes. A further plane in use adds one byte with its
    // number and another 8192 bytes: 0x1F600 lies in plane 1, so byte 8192 holds 1.
    ASSERT_EQ(bitmap.size(), 8192 + 1 + 8192);
    EXPECT_EQ(bitmap.at(8192), char(1));
    EXPECT_EQ(set.codePoints(), (QList<char32_t>{U'a', char32_t(0x1F600)}));
    EXPECT_EQ(set.characters(), (QStringList{QStringLiteral("a"), QString::fromUcs4(U"\U0001F600")}));
    EXPECT_EQ(CharacterSet().codePoints(), QList<char32_t>());
    // Plane 0 is written even when the set is empty.
    EXPECT_EQ(CharacterSet().bitmapRepresentation().size(), 8192);
}

TEST(CharacterSet, TagCharacters)
{
    const QStringList &disallowed = TagCharacters::disallowedTagCharacters();
    for (const char *c : {"\t", "\n", "\r", ";", ",", "\u2028", "\u3000"})
        EXPECT_TRUE(disallowed.contains(QString::fromUtf8(c))) << c;
    // A plain space is allowed, so a tag may consist of several words; the tokenizing set below
    // leaves it out for the same effect.
    EXPECT_FALSE(disallowed.contains(QStringLiteral(" ")));
    EXPECT_FALSE(disallowed.contains(QStringLiteral("a")));
    // In code-point order: tab, LF, VT, FF, CR, then ",", ";" and the rest.
    EXPECT_EQ(disallowed.mid(0, 7), (QStringList{QStringLiteral("\t"), QStringLiteral("\n"), QStringLiteral("\v"),
                                                 QStringLiteral("\f"), QStringLiteral("\r"), QStringLiteral(","),
                                                 QStringLiteral(";")}));
    EXPECT_EQ(TagCharacters::charactersNeedingEscapeInTagPredicatesAsString(), QStringLiteral("\".\\"));
    // The string form and the code points agree in order because both ascend: 0x22, 0x2E, 0x5C.
    EXPECT_EQ(TagCharacters::charactersNeedingEscapeInTagPredicates().codePoints(),
              (QList<char32_t>{U'"', U'.', U'\\'}));
    EXPECT_TRUE(TagCharacters::tagTokenizingCharacters().contains(U','));
    EXPECT_TRUE(TagCharacters::tagTokenizingCharacters().contains(U'\t'));
    EXPECT_TRUE(TagCharacters::tagTokenizingCharacters().contains(U'\n'));
    EXPECT_FALSE(TagCharacters::tagTokenizingCharacters().contains(U' '));
}

TEST(Extensions, WithMaxCount)
{
    const QList<int> list{1, 2, 3};
    EXPECT_EQ(Array::withMaxCount(list, 0), QList<int>());
    // A negative limit is treated like zero, and a limit beyond the length returns the list whole.
    EXPECT_EQ(Array::withMaxCount(list, -1), QList<int>());
    EXPECT_EQ(Array::withMaxCount(list, 2), (QList<int>{1, 2}));
    EXPECT_EQ(Array::withMaxCount(list, 5), list);
}

TEST(Extensions, TimingCurves)
{
    EXPECT_NEAR(CAMediaTimingFunction::linear().valueForProgress(0.3), 0.3, 1e-3);
    EXPECT_GT(CAMediaTimingFunction::easeOut().valueForProgress(0.5), 0.5);
    EXPECT_LT(CAMediaTimingFunction::easeIn().valueForProgress(0.5), 0.5);
    // The ease-in-out curve is symmetric about its middle, so half the time gives half the value.
    EXPECT_NEAR(CAMediaTimingFunction::easeInOut().valueForProgress(0.5), 0.5, 1e-3);
    EXPECT_DOUBLE_EQ(CAMediaTimingFunction::defaultTiming().valueForProgress(1.0), 1.0);
}

TEST(Extensions, MouseTrackingViewOnlyForEnterAndLeave)
{
    QWidget owner;
    QObject area;
    // The area names its owner through a dynamic property holding a QObject pointer. The lookup
    // yields it only for enter and leave events and only if the object is a widget; a plain
    // QObject, a string or a null area gives null.
    area.setProperty(NSEvent::trackingOwnerKey, QVariant::fromValue<QObject *>(&owner));
    QEvent enter(QEvent::Enter);
    QEvent leave(QEvent::Leave);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    EXPECT_EQ(NSEvent::zeb_mouseTrackingView(&enter, &area), &owner);
    EXPECT_EQ(NSEvent::zeb_mouseTrackingView(&leave, &area), &owner);
    EXPECT_EQ(NSEvent::zeb_mouseTrackingView(&key, &area), nullptr);
    EXPECT_EQ(NSEvent::zeb_mouseTrackingView(&enter, nullptr), nullptr);
    QObject notAView;
    area.setProperty(NSEvent::trackingOwnerKey, QVariant::fromValue<QObject *>(&notAView));
    EXPECT_EQ(NSEvent::zeb_mouseTrackingView(&enter, &area), nullptr);
    area.setProperty(NSEvent::trackingOwnerKey, QStringLiteral("text"));
    EXPECT_EQ(NSEvent::zeb_mouseTrackingView(&enter, &area), nullptr);
}

TEST(Extensions, WindowLevelsAndQuickLook)
{
    QWidget window;
    EXPECT_EQ(NSWindow::windowLevelFor(CGWindowLevelKey::normalWindow), 0);
    EXPECT_EQ(NSWindow::windowLevelFor(CGWindowLevelKey::floatingWindow), 3);
    EXPECT_EQ(NSWindow::nswindowLevel(8), 8);
    // A level above normal is carried by the stay-on-top flag, and going back to the normal level
    // must clear that flag again.
    NSWindow::setWindowLevel(&window, CGWindowLevelKey::floatingWindow);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(NSWindow::windowLevel(&window), 3);
    NSWindow::setWindowLevel(&window, CGWindowLevelKey::normalWindow);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    QObject responder;
    EXPECT_FALSE(QLPreviewPanel::isValidAndVisibleAndControlled(&responder));
    // Without a probe the answer is false for any responder. With one, the probe decides for the
    // object it is given.
    QLPreviewPanel::setProbe([&](const QObject *r) { return r == &responder; });
    EXPECT_TRUE(QLPreviewPanel::isValidAndVisibleAndControlled(&responder));
    QObject other;
    EXPECT_FALSE(QLPreviewPanel::isValidAndVisibleAndControlled(&other));
    // The probe captures a local object by reference and is stored statically, so it must be
    // removed before this test returns.
    QLPreviewPanel::setProbe(nullptr);
    EXPECT_FALSE(QLPreviewPanel::isValidAndVisibleAndControlled(&responder));
}

TEST(CompressibleTextField, ShowsTheFirstCandidateThatFits)
{
    CompressibleTextField field;
    field.setText(QStringLiteral("initial"));
    field.resize(2, 20);
    // Qt holds back resize events for a hidden widget until it is shown, so the field must be
    // visible for the later width changes to take effect at once.
    field.show();
    const QStringList candidates{QStringLiteral("Downloaded 12 of 40 files"), QStringLiteral("12 of 40 files"),
                                 QStringLiteral("12/40")};
    field.setCandidates(candidates);
    EXPECT_EQ(field.text(), QStringLiteral("initial")); // nothing fits
    // The list holds each candidate with its measured size, in the given order, even when none of
    // them fits.
    ASSERT_EQ(field.fittingCandidates().size(), 3);
    const QFontMetricsF metrics(field.font());
    double widths[3];
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(field.fittingCandidates()[i].string, candidates[i]);
        widths[i] = field.fittingCandidates()[i].size.width();
        EXPECT_DOUBLE_EQ(widths[i], metrics.size(Qt::TextSingleLine, candidates[i]).width());
    }

    struct Case {
        int width;
        QString shown;
    };
    // A candidate needs its text width plus 4. For a width of 80.3 that is 84.3, so 85 pixels fit
    // and 84 do not, which is why the cases sit on the rounded-up value and one below it. The
    // order matters: the fourth case expects the text left by the third, and the last one grows
    // back from it.
    const Case cases[] = {
        {int(std::ceil(widths[1] + 4)), candidates[1]},
        {int(std::ceil(widths[0] + 4)), candidates[0]},
        {int(std::ceil(widths[1] + 4)) - 1, candidates[2]},
        {int(std::ceil(widths[2] + 4)) - 1, candidates[2]}, // none fits: stays
        {int(std::ceil(widths[1] + 4)), candidates[1]},
    };
    for (const Case &c : cases) {
        field.resize(c.width, 20);
        EXPECT_EQ(field.text(), c.shown) << c.width;
    }

    // Sizes stay those measured when the candidates were set.
    QFont bigger = field.font();
    bigger.setPointSizeF(bigger.pointSizeF() * 3);
    field.setFont(bigger);
    EXPECT_DOUBLE_EQ(field.fittingCandidates()[0].size.width(), widths[0]);

    // With no candidates to choose from, neither the resize nor the showing replaces the text.
    CompressibleTextField empty;
    empty.setText(QStringLiteral("kept"));
    empty.setCandidates({});
    empty.resize(500, 20);
    empty.show();
    EXPECT_EQ(empty.text(), QStringLiteral("kept"));
}

TEST(DoubleValueAnimation, ReportsValueForLinearProgress)
{
    std::vector<std::pair<double, double>> reports;
    // Allocated on the heap so that the test can choose the moment of destruction and catch the
    // message it writes.
    auto *animation = new DoubleValueAnimation(20, 10, 1.0, QEasingCurve(QEasingCurve::InOutQuad),
                                               [&](double value, double progress) {
                                                   reports.emplace_back(value, progress);
                                               });
    animation->setCurrentProgress(0.25);
    ASSERT_EQ(reports.size(), 1u);
    // The value follows the linear progress, not the curve: 20 + (10 − 20) × 0.25 = 17.5, where
    // the eased progress of 0.125 would give 18.75. The curve is merely kept and can be read back.
    EXPECT_DOUBLE_EQ(reports[0].first, 17.5);
    EXPECT_DOUBLE_EQ(reports[0].second, 0.25);
    EXPECT_EQ(animation->animationCurve().type(), QEasingCurve::InOutQuad);

    {
        // Its goodbye is trace, never standard output.
        TraceCapture trace;
        testing::internal::CaptureStdout();
        delete animation;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(trace.messages(), QStringList{QStringLiteral("deinited DoubleValueAnimation")});
    }

    // Without values or block it runs and reports nothing.
    TraceCapture trace;
    {
        // The inner scope ends the animation before the messages are read, as its trace line is
        // written on destruction.
        DoubleValueAnimation bare(1.0, QEasingCurve());
        bare.setCurrentProgress(0.5);
        EXPECT_DOUBLE_EQ(bare.currentProgress(), 0.5);
    }
    EXPECT_EQ(trace.messages(), QStringList{QStringLiteral("deinited DoubleValueAnimation")});
}

TEST(DoubleValueAnimation, RunsToTheEndOnTheEventLoop)
{
    // Declared outside the animation's scope because its callbacks write to them by reference
    // until it is destroyed.
    std::vector<std::pair<double, double>> reports;
    bool finished = false;
    {
        DoubleValueAnimation animation(10, 20, 0.05, QEasingCurve(), [&](double value, double progress) {
            reports.emplace_back(value, progress);
        });
        QObject::connect(&animation, &QAbstractAnimation::finished, [&] { finished = true; });
        animation.start();
        // Runs in real time, so the number of reports is unknown. The checks below are therefore
        // limited to their order, the lower bound at the start and the exact end values.
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return finished; }, 10000));
        testing::internal::CaptureStdout();
    }
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(finished);
    ASSERT_FALSE(reports.empty());
    // Neighbouring reports may be equal but must not go backwards.
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i].first, reports[i - 1].first);
    EXPECT_GE(reports.front().first, 10);
    EXPECT_DOUBLE_EQ(reports.back().first, 20);
    EXPECT_DOUBLE_EQ(reports.back().second, 1);
}

TEST(DraggableImageView, HandsMouseEventsToItsWindow)
{
    // Stands in for the window and notes the type and position of what arrives, so the test can
    // see both that events are handed on and in whose coordinates.
    class Recorder : public QWidget
    {
    public:
        QList<QPair<QEvent::Type, QPointF>> events;

    protected:
        void mousePressEvent(QMouseEvent *e) override { events.append({e->type(), e->position()}); }
        void mouseReleaseEvent(QMouseEvent *e) override { events.append({e->type(), e->position()}); }
    };
    Recorder window;
    window.resize(200, 200);
    auto *view = new DraggableImageView(&window);
    view->setGeometry(40, 50, 60, 60);
    // Switches off dragging the window by this view, so that presses and releases are to be handed
    // on.
    view->setDynamicCanMoveWindow(false);
    EXPECT_FALSE(view->mouseDownCanMoveWindow());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 6), QPointF(45, 56), QPointF(45, 56), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 6), QPointF(45, 56), QPointF(45, 56), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &release);
    ASSERT_EQ(window.events.size(), 2);
    EXPECT_EQ(window.events[0].first, QEvent::MouseButtonPress);
    // The view sits at (40, 50), so its local point (5, 6) must arrive as (45, 56) in the window's
    // coordinates.
    EXPECT_EQ(window.events[0].second, QPointF(45, 56));
    EXPECT_EQ(window.events[1].first, QEvent::MouseButtonRelease);

    // Outside a window the events go nowhere; the view says goodbye when it goes.
    TraceCapture trace;
    testing::internal::CaptureStdout();
    {
        // A widget without a parent is its own window in Qt, so there is no other widget to hand
        // the press to.
        DraggableImageView lonely;
        QCoreApplication::sendEvent(&lonely, &press);
    }
    // Deleting a child takes it out of its parent, so the window does not delete it again. This is
    // the second of the two goodbyes; the first came when the scope above ended.
    delete view;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(trace.messages(), (QStringList{QStringLiteral("Deinited DraggableImageView"),
                                             QStringLiteral("Deinited DraggableImageView")}));
}

} // namespace
