/*
 * Runs the Shortcut picker, and once the rule editor that opens it, against a service started from
 * a command the test supplies. SetUp passes the log path and the number of extra Shortcuts through
 * the environment, openPicker shows the window and waits for its list, and updateRequests reads
 * back from the log what the picker asked for. Two kinds of waiting alternate: clock.advance moves
 * the picker's own delay, while waitUntil waits for the service to act. TearDown waits for the
 * service's socket to go, so that each test talks to a service with its own settings.
 */
#include "ZEBRulesUITestSupport.h"

#include "ZEBTestSupport.h"

#include "app/rules/ZEBRuleEditorAddShortcutsWindowController.h"
#include "app/rules/ZEBRuleEditorWindowController.h"
#include "app/rules/ZEBShortcutsCell.h"
#include "platform/ipc/ZEBIPCEndpoint.h"
#include "platform/shortcuts/ZEBShortcutsAppInterface.h"
#include "platform/shortcuts/ZEBShortcutsServiceProtocol.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>

namespace {

// The picker against the fake Shortcuts service: Alpha (icon, takes input),
// Beta (no icon, no input), Gamma (no icon, input unknown) and forty extras.
class ShortcutPickerTest : public RulesUITest
{
protected:
    void SetUp() override
    {
        RulesUITest::SetUp();
        // The running test's name is part of the log's name, so requests made in one test are not
        // counted in another.
        m_log = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/picker-") +
                QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()) + QStringLiteral(".log");
        qputenv("ZEB_FAKE_SHORTCUTS_LOG", m_log.toUtf8());
        // With Alpha, Beta and Gamma this makes the 43 Shortcuts the tests count on, far more than
        // fit on one screen.
        qputenv("ZEB_FAKE_SHORTCUTS_EXTRA", "40");
        ZEBShortcutsAppInterface::setServiceCommandForTesting({QStringLiteral(ZEB_FAKE_SHORTCUTS_SERVICE)});
    }
    void TearDown() override
    {
        // The base goes first, so the pickers are destroyed before the connection to the service
        // is cleaned up.
        RulesUITest::TearDown();
        const QString socket = ZEBIPCEndpoint::socketPathForService(ZEBShortcutsServiceProtocol::serviceName());
        ZEBShortcutsAppInterface::cleanupXPC();
        // The socket file's disappearance is taken as the sign that the service has ended. Without
        // the wait the next test could reach a service still running with this test's log path.
        // Running out of the three seconds does not fail the test.
        ZEBTestSupport::waitUntil([&] { return !QFile::exists(socket); }, 3000);
        ZEBShortcutsAppInterface::setServiceCommandForTesting({});
        qunsetenv("ZEB_FAKE_SHORTCUTS_EXTRA");
    }

    // The names of each update request the service received, in order.
    QList<QStringList> updateRequests() const
    {
        QList<QStringList> requests;
        QFile file(m_log);
        // No log yet means no requests yet, which lets a test check that nothing has been sent.
        if (!file.open(QIODevice::ReadOnly))
            return requests;
        static const QRegularExpression names(QStringLiteral("\"([^\"]*)\""));
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (!line.startsWith(ZEBShortcutsServiceProtocol::updateShortcutsWithNames))
                continue;
            // Only the text before the first closing bracket is searched, so quoted strings in
            // later arguments are not taken for names. A line with ["Beta","Alpha"] followed by
            // ["x"] yields Beta and Alpha. This holds as long as no Shortcut name contains a
            // bracket or a quotation mark.
            const QString firstArray = line.section(QLatin1Char(']'), 0, 0);
            QStringList list;
            for (auto it = names.globalMatch(firstArray); it.hasNext();)
                list << it.next().captured(1);
            requests << list;
        }
        return requests;
    }

    // Leaves the picker loaded but with its quiet period still to run: settle delivers what is due
    // without moving the clock, so a test decides itself when the first request goes out. The
    // handler counts its calls, which shows a second answer as well as a missing one.
    ZEBRuleEditorAddShortcutsWindowController *openPicker()
    {
        picker = ZEBRuleEditorAddShortcutsWindowController::addShortcutControllerWithCompletionHandler(
            [this](const ZEBShortcutObjectPtr &shortcut) {
                ++answers;
                chosen = shortcut;
            });
        // A small fixed size, so that only part of the list is on screen and scrolling brings up
        // new rows.
        picker->resize(380, 300);
        picker->show();
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(ZEBTestSupport::waitUntil([this] { return !picker->isLoading(); }));
        settle();
        return picker;
    }

    QStringList visibleNames() const
    {
        QStringList list;
        const QRect viewport = picker->tableView()->viewport()->rect();
        for (int row = 0; row < picker->tableView()->count(); ++row) {
            // A row that is only partly on screen counts as visible. Table rows and
            // filteredShortcuts share their index, so the row number finds the name.
            if (picker->tableView()->visualItemRect(picker->tableView()->item(row)).intersects(viewport))
                list << picker->filteredShortcuts().at(row)->name();
        }
        return list;
    }

    QString m_log;
    QPointer<ZEBRuleEditorAddShortcutsWindowController> picker;
    ZEBShortcutObjectPtr chosen;
    int answers = 0;
};

QStringList reversed(QStringList list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

} // namespace

TEST_F(ShortcutPickerTest, ShownRowsAreAskedForOnceAfterAQuietMomentVisibleOnesFirstAtAScrollsEnd)
{
    openPicker();
    ASSERT_EQ(picker->shortcuts().size(), 43u);
    const QStringList firstScreen = visibleNames();
    // The bounds keep the rest of the test meaningful: several rows to compare the order of, yet
    // few enough that the middle and the end of the list show other rows.
    ASSERT_GE(firstScreen.size(), 3);
    ASSERT_LT(firstScreen.size(), 20);
    clock.advance(0.2);
    EXPECT_TRUE(updateRequests().isEmpty()) << "nothing before a quarter second of quiet";
    // Brings the quiet time to 0.26 seconds, just past the quarter second; the 0.2 before it was
    // still short of it.
    clock.advance(0.06);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([this] { return updateRequests().size() == 1; }));
    EXPECT_EQ(updateRequests().first(), reversed(firstScreen)) << "the most recently shown row first";

    // A drag through the list: rows shown on the way wait, the ones on screen
    // when the drag ends go at once, the others a quarter second later.
    QScrollBar *bar = picker->tableView()->verticalScrollBar();
    // Marks the bar as being dragged. Setting the value alone would scroll without a drag whose
    // end the picker could notice.
    bar->setSliderDown(true);
    bar->setValue(bar->maximum() / 2);
    const QStringList passed = visibleNames();
    bar->setValue(bar->maximum());
    const QStringList last = visibleNames();
    bar->setSliderDown(false); // the drag ends
    ASSERT_TRUE(ZEBTestSupport::waitUntil([this] { return updateRequests().size() == 2; }));
    // In list order from top to bottom, unlike the first request, which came in reverse.
    EXPECT_EQ(updateRequests().at(1), last);
    clock.advance(0.26);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([this] { return updateRequests().size() == 3; }));
    // Rows seen halfway that are no longer on screen at the end. Names from the first screen are
    // not taken out, so the halfway view must not overlap it: with 9 of 43 rows showing, halfway
    // begins about 17 rows down. The comparison uses sets because the order of this request is
    // left open.
    QStringList expectedRest;
    for (const QString &name : passed) {
        if (!last.contains(name))
            expectedRest << name;
    }
    const QStringList rest = updateRequests().at(2);
    EXPECT_EQ(QSet<QString>(rest.begin(), rest.end()), QSet<QString>(expectedRest.begin(), expectedRest.end()));

    // Back to the top: everything there was asked for already.
    bar->setValue(0);
    // A full second is well past the quiet period, so a repeated request would have been sent by
    // the time the log is counted.
    clock.advance(1);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(updateRequests().size(), 3);
    QStringList all;
    for (const QStringList &request : updateRequests())
        all << request;
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), all.size()) << "each Shortcut is asked for once";
}

TEST_F(ShortcutPickerTest, AnswersFillTheRowsAndWhatTheServiceLacksStaysAsItWas)
{
    openPicker();
    clock.advance(0.3);
    // Polls until Alpha's row shows the answer, looking the cell up afresh each time because there
    // may be none yet. Beta and Gamma are then read without another wait, so they count on being
    // filled in by the time Alpha is.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([this] {
        ZEBShortcutsCell *alpha = picker->cellAtRow(0);
        return alpha && alpha->showsIcon() && alpha->subtitleField()->text() == QStringLiteral("Takes the link or file as input");
    }));
    ZEBShortcutsCell *alpha = picker->cellAtRow(0);
    EXPECT_FALSE(alpha->paperclipIV()->isHidden());
    EXPECT_EQ(alpha->textField()->text(), QStringLiteral("Alpha"));
    ZEBShortcutsCell *beta = picker->cellAtRow(1);
    ZEBShortcutsCell *gamma = picker->cellAtRow(2);
    EXPECT_FALSE(beta->showsIcon()) << "no icon: the placeholder stays";
    EXPECT_EQ(beta->subtitleField()->text(), QStringLiteral("Takes no input"));
    EXPECT_TRUE(beta->paperclipIV()->isHidden());
    EXPECT_EQ(gamma->subtitleField()->text(), QStringLiteral("Checking input…")) << "an unknown status stays unknown";
    // Having asked is recorded apart from having received: Beta counts as asked although no icon
    // came, and Gamma's input status does not count as loaded.
    EXPECT_TRUE(picker->filteredShortcuts().at(1)->hasRequestedIcon());
    EXPECT_FALSE(picker->filteredShortcuts().at(2)->hasLoadedInputStatus());
    picker->grab().toImage().save(QStringLiteral("shortcut-picker.png"));
}

TEST_F(ShortcutPickerTest, FilterUseAndCancel)
{
    openPicker();
    // Matches inside a name and regardless of case: "AM" is found in "Gamma", but not in Alpha,
    // Beta or the extras.
    picker->filterField()->setText(QStringLiteral("AM"));
    QStringList names;
    for (const auto &s : picker->filteredShortcuts())
        names << s->name();
    EXPECT_EQ(names, QStringList({"Gamma"}));
    picker->tableView()->setCurrentRow(0);
    EXPECT_TRUE(picker->useButton()->isEnabled());
    picker->filterField()->setText(QString());
    EXPECT_EQ(picker->filteredShortcuts().size(), 43u);
    EXPECT_EQ(picker->filteredShortcuts().front()->name(), QStringLiteral("Alpha"));
    EXPECT_FALSE(picker->useButton()->isEnabled()) << "filtering clears the selection";

    // With no row selected, using a Shortcut only beeps: the handler is not called and the picker
    // stays open for the choice below.
    picker->useShortcut();
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(answers, 0);
    picker->tableView()->setCurrentRow(1);
    picker->useButton()->click();
    ASSERT_EQ(answers, 1);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->name(), QStringLiteral("Beta"));
    picker->cancel();
    EXPECT_EQ(answers, 1) << "one answer per picker";
}

TEST_F(ShortcutPickerTest, AShortcutChosenInTheEditorMakesAShortcutRule)
{
    ZEBRulePtr saved;
    auto *editor = ZEBRuleEditorWindowController::ruleEditorWithRuleType(
        ZEBRuleBaseTypeLinks, [&saved](const ZEBRulePtr &rule) { saved = rule; }, nullptr);
    // The editor may be deleted once it closes, so after saveRule the test reads only the saved
    // rule.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->show();
    const QString viewer = installApplication(QStringLiteral("test-viewer"), QStringLiteral("Test Viewer"));
    // An application is chosen first, so that the check below shows the Shortcut really taking its
    // place.
    editor->chooseTarget(QUrl::fromLocalFile(viewer));
    editor->openShortcuts();
    // The editor creates this picker with its own handler, so openPicker is not used and answers
    // stays at zero.
    picker = editor->shortcutPicker();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([this] { return !picker->isLoading(); }));
    picker->tableView()->setCurrentRow(0);
    picker->useShortcut();
    settle();
    EXPECT_TRUE(editor->selectedAppURL().isEmpty()) << "a Shortcut replaces the application";
    editor->attributeBox()->setEditText(QStringLiteral("example.org"));
    editor->saveRule();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->shortcutName(), QStringLiteral("Alpha"));
    EXPECT_TRUE(saved->appURL().isEmpty());
}

// The real service over the user's own Shortcuts folder: with none there, the
// picker says where Shortcuts come from instead of showing an empty list.
TEST_F(ShortcutPickerTest, WithNoShortcutsThePickerSaysWhereTheyComeFrom)
{
    // Takes the place of the fake service's command before the first picker opens; TearDown clears
    // the command again.
    ZEBShortcutsAppInterface::setServiceCommandForTesting({QStringLiteral(ZEB_SHORTCUTS_SERVICE)});
    openPicker();
    EXPECT_TRUE(picker->shortcuts().empty());
    EXPECT_TRUE(picker->emptyView()->isVisible());
    EXPECT_FALSE(picker->tableView()->isVisible());
    EXPECT_TRUE(picker->emptyView()->text().contains(ZEBShortcutsServiceProtocol::shortcutsFolder()))
        << picker->emptyView()->text().toStdString();
    picker->close();
    delete picker;
    // The next list comes from a service that starts afresh.
    const QString socket = ZEBIPCEndpoint::socketPathForService(ZEBShortcutsServiceProtocol::serviceName());
    ZEBShortcutsAppInterface::cleanupXPC();
    // An assertion here, unlike in TearDown: a service still running could answer with the list
    // from before the Shortcut was made.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !QFile::exists(socket); }, 10000));

    // One Shortcut made as the text says is listed the next time.
    const QString folder = ZEBShortcutsServiceProtocol::shortcutsFolder() + QStringLiteral("/Say Hello");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile::setPermissions(ZEBShortcutsServiceProtocol::shortcutsFolder(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A Shortcut is a folder holding an executable called run, and the folder's name is the name
    // the picker lists.
    QFile run(folder + QStringLiteral("/run"));
    ASSERT_TRUE(run.open(QIODevice::WriteOnly));
    run.write("#!/bin/sh\nexit 0\n");
    run.close();
    run.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    openPicker();
    ASSERT_EQ(picker->shortcuts().size(), 1u);
    EXPECT_EQ(picker->shortcuts().front()->name(), QStringLiteral("Say Hello"));
    EXPECT_FALSE(picker->emptyView()->isVisible());
    EXPECT_TRUE(picker->tableView()->isVisible());
}
