// Downloads and links dragged over the downloads window on a real X server: a
// download dragged out of a list and held over "Other Computers", and links
// dragged in from another program. The drag runs the platform's own event
// loop (in this process or in the other program), which only real pointer
// and key events (XTest, through xdotool) drive.
#include "ZEBPointerScript.h"
#include "ZEBTestCloudController.h"
#include "ZEBTestDesktop.h"
#include "ZEBTestSupport.h"
#include "ZEBTestUIProxy.h"

#include "libraries/base/ZEBShownText.h"
#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "windows/downloads/ZEBDownloadsWindowContentViewController.h"
#include "windows/addsheet/ZEBAddDownloadWindowController.h"
#include "windows/downloads/ZEBSelectionTableView.h"
#include "windows/lists/ZEBLocalDownloadsViewController.h"
#include "windows/lists/ZEBRemoteDownloadsViewController.h"
#include "windows/lists/ZEBRowListView.h"
#include "windows/lists/ZEBWindowHooks.h"
#include "windows/macs/ZEBInstalledWindowHooks.h"

#include <QApplication>
#include <QDialog>
#include <QDrag>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

class NoSheetHooks : public ZEBWindowHooks
{
public:
    QDialog *makeAddDownloadSheet(QWidget *) override { return nullptr; }
    void setAddDownloadSheetURLString(QDialog *, const QString &) override {}
    void showHelp(const QString &, const QString &, QWidget *, int, bool, const QString &, std::function<void()>,
                  std::function<void()>) override
    {
    }
};

QStringList pointerTo(const QPoint &global)
{
    return ZEBPointerScript::pointerTo(global);
}

// Counts the drag entries and moves that reach a widget, and where the last
// of them was (in the widget's coordinates).
class DragMoveCounter : public QObject
{
public:
    int enters = 0;
    int moves = 0;
    QPoint last;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::DragEnter)
            ++enters;
        if (event->type() == QEvent::DragMove)
            ++moves;
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)
            last = static_cast<QDropEvent *>(event)->position().toPoint();
        return QObject::eventFilter(watched, event);
    }
};

QPoint sidebarRowCentre(ZEBSelectionTableView *sidebar, int row)
{
    return sidebar->mapToGlobal(
        QPoint(60, 8 + row * ZEBSelectionTableView::rowHeight + ZEBSelectionTableView::rowHeight / 2));
}

// A program started for the test, ended by its own id when the test ends.
struct OwnProcess
{
    QProcess process;
    ~OwnProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// This computer with a download, another computer with a request and a saved
// link, in the test cloud.
struct TwoComputers
{
    ZEBTestCloudController cloud;
    std::shared_ptr<ZEBRegisteredDevice> other = std::make_shared<ZEBRegisteredDevice>();
    std::shared_ptr<ZEBLocalDownload> mine = std::make_shared<ZEBLocalDownload>();
    std::shared_ptr<ZEBDownload> saved = std::make_shared<ZEBDownload>();
    std::shared_ptr<ZEBDownload> theirs = std::make_shared<ZEBDownload>();

    TwoComputers()
    {
        cloud.setAutoComplete(true);
        cloud.local = std::make_shared<ZEBRegisteredDevice>();
        cloud.local->setRecordID(QStringLiteral("THIS"));
        other->setRecordID(QStringLiteral("OTHER"));
        other->setName(QStringLiteral("Other One"));
        other->setStatus(ZEBDeviceStatusAvailable);
        cloud.devices = {other};
        mine->setRecordID(QStringLiteral("MINE"));
        mine->setMacRecordID(QStringLiteral("THIS"));
        mine->setUrl(QUrl(QStringLiteral("https://example.org/mine.zip")));
        mine->setFilename(QStringLiteral("mine.zip"));
        saved->setRecordID(QStringLiteral("SAVED"));
        saved->setUrl(QUrl(QStringLiteral("https://example.org/saved.zip")));
        theirs->setRecordID(QStringLiteral("THEIRS"));
        theirs->setMacRecordID(QStringLiteral("OTHER"));
        theirs->setUrl(QUrl(QStringLiteral("https://example.org/theirs.zip")));
        cloud.thisMac = {mine};
        cloud.unassigned = {saved};
        cloud.otherMacs = {{QStringLiteral("OTHER"), {theirs}}};
    }

    // The requests the drops added, in order.
    std::vector<ZEBTestCloudController::Call> adds() const
    {
        std::vector<ZEBTestCloudController::Call> found;
        for (const auto &call : cloud.calls) {
            if (call.operation == QStringLiteral("addDownload"))
                found.push_back(call);
        }
        return found;
    }
};

} // namespace

// Runs in a second process, on the display the test started.
TEST(SpringLoadedDragChild, DISABLED_OnTheDisplay)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    NoSheetHooks hooks;
    ZEBWindowHooks::install(&hooks);
    ZEBTestUIProxy proxy;
    TwoComputers world;
    ZEBTestCloudController &cloud = world.cloud;
    const auto &other = world.other;
    const auto &mine = world.mine;
    const auto &saved = world.saved;

    struct Case
    {
        const char *name;
        int from; // the sidebar row whose list the drag starts in
        bool escape;
        QUrl link;
        int entersOverRow; // the sidebar row the drag enters over on its way; -1: straight onto Other Computers
    };
    const Case cases[] = {
        {"from this computer, dropped on the other computer", 0, false, mine->url(), -1},
        {"from the saved links, dropped on the other computer", 2, false, saved->url(), -1},
        {"Escape while held over the other computers", 0, true, mine->url(), -1},
        // This Computer refuses its own download; the sidebar must still
        // follow the drag on to Other Computers.
        {"from this computer, entering over This Computer, dropped on the other computer", 0, false, mine->url(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZEBDefaults::standard().setInteger(ZEBDownloadsWindowContentViewController::selectionKey, c.from);
        auto content = std::make_unique<ZEBDownloadsWindowContentViewController>(true);
        content->resize(700, 400);
        content->show();
        content->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(content.get(), 30000));
        ASSERT_TRUE(QTest::qWaitForWindowActive(content.get(), 30000));
        ZEBSelectionTableView *sidebar = content->selectionTableView();
        QPointer<ZEBBaseDownloadsViewController> started = content->currentViewController();
        ASSERT_NE(started, nullptr);
        ZEBRowListView *rows = started->tableView();
        ASSERT_EQ(rows->numberOfRows(), 1);
        const QRect row = rows->rectOfRow(0);
        const QPoint press = rows->viewport()->mapToGlobal(QPoint(40, row.center().y()));
        const QPoint otherComputers = sidebarRowCentre(sidebar, 1);
        DragMoveCounter overSidebar;
        sidebar->installEventFilter(&overSidebar);
        DragMoveCounter overRemote;
        QPointer<ZEBBaseDownloadsViewController> remote;
        cloud.calls.clear();

        std::vector<ZEBPointerScript::Step> steps = {
            {"pointer on the row", [&] { return pointerTo(press); }, nullptr},
            {"press", [] { return QStringList{QStringLiteral("mousedown"), QStringLiteral("1")}; }, nullptr},
            {"drag starts", [&] { return pointerTo(press + QPoint(8, 4)); }, nullptr},
            {"drag runs", [&] { return pointerTo(press + QPoint(30, 12)); },
             [&] { return started && started->tableView()->isDragging(); }},
        };
        if (c.entersOverRow >= 0) {
            steps.push_back({"enters the sidebar over a row that refuses it",
                             [&] { return pointerTo(sidebarRowCentre(sidebar, c.entersOverRow)); },
                             [&] { return overSidebar.enters > 0; }});
        }
        steps.insert(steps.end(), {
            {"held over the other computers", [&] { return pointerTo(otherComputers); }, nullptr},
            {"the sidebar springs and the list that started the drag fades out",
             [&] { return pointerTo(otherComputers + QPoint(3, 1)); },
             [&] {
                 remote = qobject_cast<ZEBRemoteDownloadsViewController *>(content->currentViewController());
                 return sidebar->selectedRow() == 1 && remote
                        && !ZEBDownloadsWindowContentViewController::swapInProgress();
             }},
        });
        if (c.escape) {
            steps.push_back({"Escape", [] { return QStringList{QStringLiteral("key"), QStringLiteral("Escape")}; },
                             [&] { return started.isNull(); }});
            steps.push_back(
                {"release", [] { return QStringList{QStringLiteral("mouseup"), QStringLiteral("1")}; }, nullptr});
        } else {
            steps.push_back({"over the other computer's row",
                             [&] {
                                 remote->tableView()->viewport()->installEventFilter(&overRemote);
                                 ZEBRowListView *target = remote->tableView();
                                 return pointerTo(target->viewport()->mapToGlobal(target->rectOfRow(0).center()));
                             },
                             [&] { return overRemote.moves > 0; }});
            steps.push_back({"release", [] { return QStringList{QStringLiteral("mouseup"), QStringLiteral("1")}; },
                             [&] { return started.isNull(); }});
        }
        ZEBPointerScript script;
        script.run(std::move(steps));
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return script.isDone(); }, 90000));

        // The drag returned and took its list with it; the window goes on.
        EXPECT_TRUE(started.isNull());
        EXPECT_TRUE(sidebar->isEnabled());
        const std::vector<ZEBTestCloudController::Call> adds = world.adds();
        if (c.escape) {
            EXPECT_TRUE(adds.empty()) << cloud.operations().join(QLatin1Char(',')).toStdString();
        } else {
            ASSERT_EQ(adds.size(), 1u) << cloud.operations().join(QLatin1Char(',')).toStdString();
            EXPECT_EQ(adds[0].url, c.link);
            ASSERT_EQ(adds[0].macs.size(), 1u);
            EXPECT_EQ(adds[0].macs[0], other);
        }
        content.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ZEBWindowHooks::install(nullptr);
}

namespace {

// Runs this test program's case `name` (a DISABLED_ one) on a desktop of its
// own and expects it to pass.
void runOnARealDisplay(const QString &name)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it): the drag needs a real X server";
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        << "xdotool is not installed (scripts/install-deps installs it)";
    ZEBTestDesktop desktop;
    QString error;
    ASSERT_TRUE(desktop.start(&error)) << error.toStdString();
    const ZEBTestDesktop::Child child = desktop.runCase(name, QString(), 110000);
    ASSERT_TRUE(child.ended) << "the drag never ended\n" << child.output.toStdString();
    EXPECT_TRUE(child.passed()) << "exit code " << child.exitCode << "\n" << child.output.toStdString();
}

} // namespace

TEST(SpringLoadedDrag, HeldOverOtherComputersDropsThereOrCancelsOnARealDisplay)
{
    runOnARealDisplay(QStringLiteral("SpringLoadedDragChild.DISABLED_OnTheDisplay"));
}

namespace {

// Where the other program's window lies: out of the way of the downloads
// window, which the window manager places from the top left.
const QRect linkSourceGeometry(860, 660, 140, 80);

// The other program: a window whose press-and-move drags a link, as a browser
// drags one out of its address bar. It says on its standard output when it is
// shown, when its drag runs and how it ended, and then goes on running: the
// program a link is dropped on asks the other program for its data after the
// release.
class LinkSource : public QLabel
{
public:
    explicit LinkSource(const QUrl &link)
        : QLabel(QStringLiteral("link")), m_link(link)
    {
        // No window manager placement or frame: the pointer finds it where it is put.
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(linkSourceGeometry);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override { m_press = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_dragged || !(event->buttons() & Qt::LeftButton)
            || (event->position().toPoint() - m_press).manhattanLength() < QApplication::startDragDistance())
            return;
        m_dragged = true;
        auto *data = new QMimeData;
        data->setUrls({m_link});
        data->setText(m_link.toString());
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        say("dragging");
        const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
        say(action == Qt::IgnoreAction ? "ended refused" : "ended taken");
    }

private:
    static void say(const char *what)
    {
        std::printf("%s\n", what);
        std::fflush(stdout);
    }
    QUrl m_link;
    QPoint m_press;
    bool m_dragged = false;
};

// The other program, started from the test on the same display.
class LinkSourceProgram
{
public:
    explicit LinkSourceProgram(const QUrl &link)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZEB_TEST_LINK"), QString::fromLatin1(link.toEncoded()));
        m_program.process.setProcessEnvironment(environment);
        m_program.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_program.process.start(QCoreApplication::applicationFilePath(),
                                {QStringLiteral("--gtest_filter=SpringLoadedDragChild.DISABLED_LinkSource"),
                                 QStringLiteral("--gtest_also_run_disabled_tests")});
    }
    // Whether it said `what` (a line) yet.
    bool said(const char *what)
    {
        m_said += m_program.process.readAllStandardOutput();
        return m_said.split('\n').contains(QByteArray(what));
    }
    bool ended() const { return m_program.process.state() == QProcess::NotRunning; }
    bool dragEnded() { return said("ended taken") || said("ended refused"); }
    QPoint centre() const { return linkSourceGeometry.center(); }

private:
    OwnProcess m_program;
    QByteArray m_said;
};

} // namespace

// The other program; its link comes in ZEB_TEST_LINK. It runs until the test
// that started it ends it.
TEST(SpringLoadedDragChild, DISABLED_LinkSource)
{
    LinkSource source(QUrl::fromEncoded(qgetenv("ZEB_TEST_LINK")));
    source.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&source, 30000));
    std::printf("shown\n");
    std::fflush(stdout);
    QCoreApplication::exec();
}

// Links from another program that enter the window over a place that refuses
// them and go on to one that takes them.
TEST(SpringLoadedDragChild, DISABLED_LinksFromAnotherProgram)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ZEBInstalledWindowHooks::install();
    ZEBTestUIProxy proxy;
    TwoComputers world;
    ZEBTestCloudController &cloud = world.cloud;
    const auto &other = world.other;
    const QUrl link(QStringLiteral("https://example.net/from-elsewhere.iso"));

    enum Ending { SheetOpens, AssignedToTheOtherComputer };
    struct Case
    {
        const char *name;
        int shown; // the sidebar row shown when the drag comes in
        Ending ending;
    };
    const Case cases[] = {
        // This Computer refuses links from other programs.
        {"enters the sidebar over This Computer, springs to Other Computers, dropped there", 0, SheetOpens},
        // Below the rows no computer takes it.
        {"enters the other computers' list below its rows, dropped on a computer's request", 1,
         AssignedToTheOtherComputer},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZEBDefaults::standard().setInteger(ZEBDownloadsWindowContentViewController::selectionKey, c.shown);
        auto content = std::make_unique<ZEBDownloadsWindowContentViewController>(true);
        content->resize(700, 400);
        content->show();
        content->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(content.get(), 30000));
        ASSERT_TRUE(QTest::qWaitForWindowActive(content.get(), 30000));
        ASSERT_FALSE(content->frameGeometry().intersects(linkSourceGeometry));
        ZEBSelectionTableView *sidebar = content->selectionTableView();
        DragMoveCounter overSidebar;
        sidebar->installEventFilter(&overSidebar);
        int movesWhenSprung = 0;
        DragMoveCounter overList;
        QPointer<ZEBBaseDownloadsViewController> remote;
        cloud.calls.clear();

        LinkSourceProgram source(link);
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return source.said("shown") || source.ended(); }, 30000));
        ASSERT_FALSE(source.ended());

        std::vector<ZEBPointerScript::Step> steps = {
            {"pointer on the other program's link", [&] { return pointerTo(source.centre()); }, nullptr},
            {"press", [] { return QStringList{QStringLiteral("mousedown"), QStringLiteral("1")}; }, nullptr},
            {"drag starts", [&] { return pointerTo(source.centre() + QPoint(8, 4)); }, nullptr},
            {"drag runs", [&] { return pointerTo(source.centre() + QPoint(30, 12)); },
             [&] { return source.said("dragging"); }},
        };
        if (c.ending == SheetOpens) {
            steps.insert(steps.end(), {
                {"enters the sidebar over This Computer", [&] { return pointerTo(sidebarRowCentre(sidebar, 0)); },
                 [&] { return overSidebar.enters > 0; }},
                {"held over the other computers", [&] { return pointerTo(sidebarRowCentre(sidebar, 1)); }, nullptr},
                {"the sidebar springs", [&] { return pointerTo(sidebarRowCentre(sidebar, 1) + QPoint(3, 1)); },
                 [&] {
                     const bool sprung =
                         sidebar->selectedRow() == 1
                         && qobject_cast<ZEBRemoteDownloadsViewController *>(content->currentViewController())
                         && !ZEBDownloadsWindowContentViewController::swapInProgress();
                     movesWhenSprung = overSidebar.moves;
                     return sprung;
                 }},
                // The sidebar sat out the cross-fade; the drop goes where the
                // last move was answered.
                {"still over the other computers", [&] { return pointerTo(sidebarRowCentre(sidebar, 1)); },
                 [&] { return overSidebar.moves > movesWhenSprung && sidebar->rowAtPoint(overSidebar.last) == 1; }},
            });
        } else {
            remote = content->currentViewController();
            ASSERT_TRUE(qobject_cast<ZEBRemoteDownloadsViewController *>(remote.data()));
            ZEBRowListView *list = remote->tableView();
            ASSERT_EQ(list->numberOfRows(), 2);
            const QRect request = list->rectOfRow(1);
            const QPoint below(60, request.bottom() + 40);
            ASSERT_TRUE(list->viewport()->rect().contains(below));
            list->viewport()->installEventFilter(&overList);
            steps.insert(steps.end(), {
                {"enters the list below its rows", [list, below] { return pointerTo(list->viewport()->mapToGlobal(below)); },
                 [&] { return overList.enters > 0; }},
                {"over the other computer's request",
                 [list, request] { return pointerTo(list->viewport()->mapToGlobal(request.center())); },
                 [&, request] { return overList.moves > 0 && request.contains(overList.last); }},
            });
        }
        // The other program's drag ends with the release; the drop reaches this
        // program after that.
        steps.push_back({"release and drop", [] { return QStringList{QStringLiteral("mouseup"), QStringLiteral("1")}; },
                         [&] {
                             return source.dragEnded()
                                    && (c.ending == SheetOpens ? content->addCtr() != nullptr : !world.adds().empty());
                         }});
        ZEBPointerScript script;
        script.run(std::move(steps));
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return script.isDone(); }, 90000));

        // The other program learns that its link was taken.
        EXPECT_TRUE(source.said("ended taken"));
        const std::vector<ZEBTestCloudController::Call> adds = world.adds();
        auto *sheet = qobject_cast<ZEBAddDownloadWindowController *>(content->addCtr());
        if (c.ending == SheetOpens) {
            EXPECT_TRUE(adds.empty()) << cloud.operations().join(QLatin1Char(',')).toStdString();
            ASSERT_NE(sheet, nullptr);
            EXPECT_EQ(sheet->urlField()->text(), ZEBShownText::link(link.toString(QUrl::FullyEncoded)));
            sheet->cancel();
        } else {
            EXPECT_EQ(sheet, nullptr);
            ASSERT_EQ(adds.size(), 1u) << cloud.operations().join(QLatin1Char(',')).toStdString();
            EXPECT_EQ(adds[0].url, link);
            ASSERT_EQ(adds[0].macs.size(), 1u);
            EXPECT_EQ(adds[0].macs[0], other);
        }
        content.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ZEBWindowHooks::install(nullptr);
}

TEST(SpringLoadedDrag, LinksFromAnotherProgramFollowedPastARefusingPlaceOnARealDisplay)
{
    runOnARealDisplay(QStringLiteral("SpringLoadedDragChild.DISABLED_LinksFromAnotherProgram"));
}
