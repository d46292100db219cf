// A quit that arrives while the user drags a row out of the tray popup, on a
// real X server: the drag runs the platform's own event loop inside the
// list, which only real pointer events (XTest, through xdotool) drive, and
// the quit comes as a signal from another program.
#include "app/shell/ZEBDownloadsPopup.h"
#include "app/shell/ZEBQuitSignals.h"
#include "windows/downloads/ZEBDownloadsWindowContentViewController.h"
#include "windows/lists/ZEBBaseDownloadsViewController.h"
#include "windows/lists/ZEBRowListView.h"

#include "ZEBAppShellHarness.h"
#include "ZEBPointerScript.h"
#include "ZEBTestDesktop.h"
#include "ZEBTestStatusItem.h"

#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace {

constexpr char kChildVariable[] = "ZEB_DRAG_QUIT_CHILD";

class AppDragQuitChild : public AppShellTest
{
};

} // namespace

// The app in a process of its own on the X server the test below starts (or
// the one bench/session-under-valgrind starts). Two quits from another
// program while a row of the popup is held: SIGINT asks once the user has let
// go of the row; SIGTERM ends the drag and then the app.
TEST_F(AppDragQuitChild, DISABLED_Runs)
{
    if (!qEnvironmentVariableIsSet(kChildVariable) || QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "runs on a real X server, started by AppDragQuit or the valgrind bench";
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    const int patience = qEnvironmentVariableIntValue("ZEB_DRAG_QUIT_PATIENCE_SECONDS") > 0
                             ? qEnvironmentVariableIntValue("ZEB_DRAG_QUIT_PATIENCE_SECONDS")
                             : 30;

    struct Case
    {
        const char *name;
        int signal;
    };
    // SIGINT first: the app stays after its question, SIGTERM ends it.
    for (const Case &c : {Case{"SIGINT", SIGINT}, Case{"SIGTERM", SIGTERM}}) {
        SCOPED_TRACE(c.name);
        setUpLikeTheProgram();
        ZEBDefaults::standard().setBool(ZEBAppUIProxy::useMenuBarIconKey, true);
        AppDefaults().setInteger(ZEBDownloadsWindowContentViewController::selectionKey, 0);
        ZEBAppUIProxy::setStatusItemFactory([] {
            auto *item = new ZEBTestStatusItem(true);
            item->rect = QRect(700, 0, 24, 24);
            return item;
        });
        harness.cloudAnswers = true;
        harness.addRunningDownload();
        ZEBAppDelegate::Hooks hooks = harness.hooks();
        // The engine's own end for the system: resume data kept, offline, then the exit.
        hooks.engineTerminateForSystem = nullptr;
        QPointer<ZEBRowListView> rows;
        QPointer<ZEBDownloadsPopup> popup;
        bool exitedDuringDrag = false;
        hooks.exit = [&](int status) {
            harness.exits.push_back(status);
            exitedDuringDrag = rows && rows->isDragging();
            QCoreApplication::exit(status);
        };
        delegate = std::make_unique<ZEBAppDelegate>(hooks);
        delegate->attach(app);
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.steps.contains(QStringLiteral("welcome")); }));
        ZEBAppUIProxy *proxy = ZEBAppUIProxy::sharedProxy();
        auto *item = static_cast<ZEBTestStatusItem *>(proxy->statusItem());
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return harness.downloadRuns(); }, kQuitWaitMs));
        // The quit signal has been taken once its handler ran.
        bool signalTaken = false;
        auto *quitSignals = delegate->findChild<ZEBQuitSignals *>();
        ASSERT_TRUE(quitSignals && quitSignals->isInstalled());
        QObject::connect(quitSignals, &ZEBQuitSignals::quitRequested, [&] { signalTaken = true; });

        item->click();
        popup = proxy->popup();
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup, kQuitWaitMs));
        ASSERT_TRUE(ZEBTestSupport::waitUntil(
            [&] {
                return popup && !ZEBDownloadsWindowContentViewController::swapInProgress()
                       && popup->content()->currentViewController()
                       && popup->content()->currentViewController()->tableView()->numberOfRows() == 1;
            },
            kQuitWaitMs));
        rows = popup->content()->currentViewController()->tableView();
        const QPoint press = rows->viewport()->mapToGlobal(QPoint(40, rows->rectOfRow(0).center().y()));
        bool popupHeldDuringDrag = false;
        bool askedDuringDrag = true;
        bool dragEnded = false;
        QObject::connect(rows, &ZEBRowListView::dragEnded, [&] { dragEnded = true; });

        const QString pid = QString::number(QCoreApplication::applicationPid());
        const QString signalName = QString::fromLatin1(c.signal == SIGTERM ? "TERM" : "INT");
        std::vector<ZEBPointerScript::Step> steps = {
            {"pointer on the row", [&] { return ZEBPointerScript::pointerTo(press); }, nullptr},
            {"press", [] { return QStringList{QStringLiteral("mousedown"), QStringLiteral("1")}; }, nullptr},
            {"drag starts", [&] { return ZEBPointerScript::pointerTo(press + QPoint(8, 4)); }, nullptr},
            {"drag runs", [&] { return ZEBPointerScript::pointerTo(press + QPoint(30, 40)); },
             [&] { return rows && rows->isDragging(); }},
            {"the signal from another program",
             [&] { return QStringList{QStringLiteral("-s"), signalName, pid}; }, [&] { return signalTaken; },
             QStringLiteral("kill")},
        };
        if (c.signal == SIGINT) {
            steps.push_back({"still held: the popup stays and nothing is asked",
                             [&] { return ZEBPointerScript::pointerTo(press + QPoint(60, 60)); },
                             [&] {
                                 popupHeldDuringDrag = popup && popup->isVisible() && rows && rows->isDragging();
                                 askedDuringDrag = quitQuestionShown();
                                 return true;
                             }});
            steps.push_back({"over the desktop, where nothing takes the row",
                             [] { return ZEBPointerScript::pointerTo(QPoint(50, 700)); }, nullptr});
            steps.push_back({"release", [] { return QStringList{QStringLiteral("mouseup"), QStringLiteral("1")}; },
                             [&] { return dragEnded; }});
            // Then the quit goes on as usual: the question about the running download.
            steps.push_back({"the question", nullptr, [&] { return quitQuestionShown(); }});
        } else {
            steps.push_back({"the system's quit ends the drag", nullptr, [&] { return dragEnded; }});
        }
        ZEBPointerScript script;
        script.setPatience(patience);
        QTimer::singleShot(0, app, [&] { script.run(std::move(steps)); });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, app, [&] {
            if (!script.isDone() || c.signal != SIGINT)
                return;
            poll.stop();
            QCoreApplication::exit(ZEBTestSupport::answerQuestion(dontQuitText()) ? 1 : 97);
        });
        poll.start(20);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, app, [] { QCoreApplication::exit(99); });
        guard.start(3 * kQuitWaitMs);
        const int status = QApplication::exec();
        guard.stop();
        poll.stop();
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});

        EXPECT_TRUE(dragEnded);
        EXPECT_FALSE(exitedDuringDrag);
        if (c.signal == SIGINT) {
            EXPECT_TRUE(popupHeldDuringDrag);
            EXPECT_FALSE(askedDuringDrag);
            EXPECT_EQ(status, 1);
            EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return !delegate->isQuitting(); }, kQuitWaitMs));
            EXPECT_TRUE(harness.exits.empty());
            EXPECT_TRUE(harness.running->downloadStateIsDownloading());
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(harness.exits, std::vector<int>{0});
            // The system's end cancels nothing: the download stays to resume.
            EXPECT_NE(harness.running->downloadState(), ZEBDownloadStateCancelled);
        }
        TearDown();
        harness = Harness();
    }
}

TEST(AppDragQuit, QuitsFromAnotherProgramWaitForARowDraggedOutOfThePopupOnARealDisplay)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it): the drag needs a real X server";
    for (const char *program : {"openbox", "xdotool", "xprop", "kill"})
        ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            << program << " is missing (scripts/install-deps installs it)";
    ZEBTestDesktop desktop;
    QString error;
    ASSERT_TRUE(desktop.start(&error)) << error.toStdString();
    const ZEBTestDesktop::Child app = desktop.runCase(
        QStringLiteral("AppDragQuitChild.DISABLED_Runs"),
        QString::fromLatin1(kChildVariable), 100000);
    ASSERT_TRUE(app.ended) << "the drag never ended\n" << app.output.toStdString();
    EXPECT_TRUE(app.passed()) << app.output.toStdString();
}
