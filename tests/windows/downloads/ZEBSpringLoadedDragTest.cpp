// A download dragged out of a list and held over "Other Computers", on a real
// X server: the drag runs the platform's own event loop, which only real
// pointer and key events (XTest, through xdotool) drive.
#include "ZEBTestCloudController.h"
#include "ZEBTestSupport.h"
#include "ZEBTestUIProxy.h"

#include "model/ZEBDownload.h"
#include "model/ZEBLocalDownload.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "windows/downloads/ZEBDownloadsWindowContentViewController.h"
#include "windows/downloads/ZEBSelectionTableView.h"
#include "windows/lists/ZEBLocalDownloadsViewController.h"
#include "windows/lists/ZEBRemoteDownloadsViewController.h"
#include "windows/lists/ZEBRowListView.h"
#include "windows/lists/ZEBWindowHooks.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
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

// xdotool commands run one after the other, each once the condition of the
// one before holds. Everything goes through timers and process signals, so
// the script goes on inside the drag's own event loop. A condition that does
// not come true in time ends the process: a drag that never returns would
// otherwise hold it for ever.
class PointerScript : public QObject
{
public:
    struct Step
    {
        const char *what;
        std::function<QStringList()> command; // xdotool arguments; empty: none
        std::function<bool()> until;          // nullptr: nothing to wait for
    };

    void run(std::vector<Step> steps)
    {
        m_steps = std::move(steps);
        m_next = 0;
        m_done = false;
        startNext();
    }
    bool isDone() const { return m_done; }

private:
    void startNext()
    {
        if (m_next >= m_steps.size()) {
            m_done = true;
            return;
        }
        const Step &step = m_steps[m_next];
        const QStringList arguments = step.command ? step.command() : QStringList();
        if (arguments.isEmpty()) {
            waitFor(ZEBDispatch::monotonicSeconds());
            return;
        }
        auto *process = new QProcess(this);
        connect(process, &QProcess::finished, this, [this, process] {
            process->deleteLater();
            waitFor(ZEBDispatch::monotonicSeconds());
        });
        process->start(QStringLiteral("xdotool"), arguments);
    }

    void waitFor(double since)
    {
        const Step &step = m_steps[m_next];
        if (!step.until || step.until()) {
            ++m_next;
            startNext();
            return;
        }
        if (ZEBDispatch::monotonicSeconds() - since > 30) {
            std::fprintf(stderr, "pointer script: no end to \"%s\"\n", step.what);
            std::fflush(stderr);
            ::_exit(3);
        }
        ZEBDispatch::after(0.02, this, [this, since] { waitFor(since); });
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    bool m_done = false;
};

QStringList pointerTo(const QPoint &global)
{
    return {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())};
}

// Counts drag moves that reach a widget.
class DragMoveCounter : public QObject
{
public:
    int moves = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::DragMove)
            ++moves;
        return QObject::eventFilter(watched, event);
    }
};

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

} // namespace

// Runs in a second process, on the display the test started.
TEST(SpringLoadedDragChild, DISABLED_OnTheDisplay)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    NoSheetHooks hooks;
    ZEBWindowHooks::install(&hooks);
    ZEBTestUIProxy proxy;
    ZEBTestCloudController cloud;
    cloud.setAutoComplete(true);
    cloud.local = std::make_shared<ZEBRegisteredDevice>();
    cloud.local->setRecordID(QStringLiteral("THIS"));
    auto other = std::make_shared<ZEBRegisteredDevice>();
    other->setRecordID(QStringLiteral("OTHER"));
    other->setName(QStringLiteral("Other One"));
    other->setStatus(ZEBDeviceStatusAvailable);
    cloud.devices = {other};
    auto mine = std::make_shared<ZEBLocalDownload>();
    mine->setRecordID(QStringLiteral("MINE"));
    mine->setMacRecordID(QStringLiteral("THIS"));
    mine->setUrl(QUrl(QStringLiteral("https://example.org/mine.zip")));
    mine->setFilename(QStringLiteral("mine.zip"));
    auto saved = std::make_shared<ZEBDownload>();
    saved->setRecordID(QStringLiteral("SAVED"));
    saved->setUrl(QUrl(QStringLiteral("https://example.org/saved.zip")));
    auto theirs = std::make_shared<ZEBDownload>();
    theirs->setRecordID(QStringLiteral("THEIRS"));
    theirs->setMacRecordID(QStringLiteral("OTHER"));
    theirs->setUrl(QUrl(QStringLiteral("https://example.org/theirs.zip")));
    cloud.thisMac = {mine};
    cloud.unassigned = {saved};
    cloud.otherMacs = {{QStringLiteral("OTHER"), {theirs}}};

    struct Case
    {
        const char *name;
        int from; // the sidebar row whose list the drag starts in
        bool escape;
        QUrl link;
    };
    const Case cases[] = {
        {"from this computer, dropped on the other computer", 0, false, mine->url()},
        {"from the saved links, dropped on the other computer", 2, false, saved->url()},
        {"Escape while held over the other computers", 0, true, mine->url()},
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
        const QPoint otherComputers =
            sidebar->mapToGlobal(QPoint(60, 8 + ZEBSelectionTableView::rowHeight + ZEBSelectionTableView::rowHeight / 2));
        DragMoveCounter overRemote;
        QPointer<ZEBBaseDownloadsViewController> remote;
        cloud.calls.clear();

        std::vector<PointerScript::Step> steps = {
            {"pointer on the row", [&] { return pointerTo(press); }, nullptr},
            {"press", [] { return QStringList{QStringLiteral("mousedown"), QStringLiteral("1")}; }, nullptr},
            {"drag starts", [&] { return pointerTo(press + QPoint(8, 4)); }, nullptr},
            {"drag runs", [&] { return pointerTo(press + QPoint(30, 12)); },
             [&] { return started && started->tableView()->isDragging(); }},
            {"held over the other computers", [&] { return pointerTo(otherComputers); }, nullptr},
            {"the sidebar springs and the list that started the drag fades out",
             [&] { return pointerTo(otherComputers + QPoint(3, 1)); },
             [&] {
                 remote = qobject_cast<ZEBRemoteDownloadsViewController *>(content->currentViewController());
                 return sidebar->selectedRow() == 1 && remote
                        && !ZEBDownloadsWindowContentViewController::swapInProgress();
             }},
        };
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
        PointerScript script;
        script.run(std::move(steps));
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return script.isDone(); }, 90000));

        // The drag returned and took its list with it; the window goes on.
        EXPECT_TRUE(started.isNull());
        EXPECT_TRUE(sidebar->isEnabled());
        std::vector<ZEBTestCloudController::Call> adds;
        for (const auto &call : cloud.calls) {
            if (call.operation == QStringLiteral("addDownload"))
                adds.push_back(call);
        }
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

TEST(SpringLoadedDrag, HeldOverOtherComputersDropsThereOrCancelsOnARealDisplay)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it): the drag needs a real X server";
    for (const char *tool : {"openbox", "xdotool", "xprop"})
        ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            << tool << " is not installed (scripts/install-deps installs it)";

    // Other programs on the machine start and end X servers too: a display
    // that is taken from under the server is tried again on a fresh one.
    std::unique_ptr<OwnProcess> server;
    std::unique_ptr<OwnProcess> manager;
    QProcessEnvironment environment;
    QString failures;
    for (int attempt = 0; attempt < 3 && !manager; ++attempt) {
        // The server picks a free display and names it on its standard output.
        server = std::make_unique<OwnProcess>();
        server->process.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                     QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                     QStringLiteral("tcp")});
        QByteArray announced;
        ZEBTestSupport::waitUntil(
            [&] {
                announced += server->process.readAllStandardOutput();
                return announced.contains('\n') || server->process.state() == QProcess::NotRunning;
            },
            30000);
        bool numeric = false;
        const int display = announced.trimmed().toInt(&numeric);
        if (!numeric) {
            failures += QStringLiteral("Xvfb named no display: %1\n").arg(QString::fromUtf8(server->process.readAllStandardError()));
            continue;
        }
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));

        // A window manager, so that the window is placed, framed and given the focus as on a desktop.
        auto candidate = std::make_unique<OwnProcess>();
        candidate->process.setProcessEnvironment(environment);
        candidate->process.setProcessChannelMode(QProcess::MergedChannels);
        candidate->process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        bool managed = false;
        ZEBTestSupport::waitUntil(
            [&] {
                QProcess probe;
                probe.setProcessEnvironment(environment);
                probe.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                probe.waitForFinished(5000);
                managed = probe.readAllStandardOutput().contains("window id");
                return managed || candidate->process.state() == QProcess::NotRunning
                       || server->process.state() == QProcess::NotRunning;
            },
            30000);
        if (managed)
            manager = std::move(candidate);
        else
            failures += QStringLiteral("openbox did not take the display :%1: %2\n")
                            .arg(display)
                            .arg(QString::fromUtf8(candidate->process.readAll()));
    }
    ASSERT_TRUE(manager) << failures.toStdString();

    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    OwnProcess child;
    child.process.setProcessEnvironment(environment);
    child.process.setProcessChannelMode(QProcess::MergedChannels);
    child.process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=SpringLoadedDragChild.DISABLED_OnTheDisplay"),
                         QStringLiteral("--gtest_also_run_disabled_tests")});
    const bool ended = ZEBTestSupport::waitUntil([&] { return child.process.state() == QProcess::NotRunning; }, 110000);
    const QByteArray output = child.process.readAll();
    ASSERT_TRUE(ended) << "the drag never ended\n" << output.toStdString();
    EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.process.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
