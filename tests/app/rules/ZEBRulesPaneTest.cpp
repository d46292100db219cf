/*
 * Drives the rules pane from the outside: importing rule files through the review dialog and the
 * locate sheet, exporting through the file dialog, and working the rule list, its switches, the
 * Delete key and the add menu. The tests share a fixture that supplies two programs for rules to
 * point to, counts import sounds and keeps the answer of the last import. An import test usually
 * archives rules into a temporary file, runs the import, answers whatever dialog appears and then
 * compares the stored lists with what it expects. Dialogs and callbacks can arrive through the
 * event loop, so the tests let it settle before they look for a window or read a result.
 */
#include "ZEBRulesUITestSupport.h"
#include "ZEBAlertDriver.h"
#include "ZEBFileDialogDriver.h"
#include "ZEBMouseClicks.h"
#include "ZEBTestFifo.h"
#include "ZEBTestSupport.h"

#include "app/rules/ZEBImportRuleConfirmationWindowController.h"
#include "app/rules/ZEBRuleTableCellView.h"
#include "app/rules/ZEBImportReviewDialog.h"
#include "app/rules/ZEBRulesPane.h"
#include "model/rules/ZEBRuleLists.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

namespace {

class RulesPaneTest : public RulesUITest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first because installing the programs and scripts below relies on
        // what it prepares.
        RulesUITest::SetUp();
        // A fatal failure here keeps the test body from running, so no test goes on to write rule
        // files into a folder that was not created.
        ASSERT_TRUE(dir.isValid());
        // The handler is set on the class, not on one pane, so it also counts for panes that a
        // test never creates itself, such as the one presentAndImport opens.
        ZEBRulesPane::setImportSoundHandlerForTesting([this] { ++sounds; });
        viewer = installApplication(QStringLiteral("test-viewer"), QStringLiteral("Test Viewer"));
        unpack = installScript(QStringLiteral("unpack.sh"));
    }
    void TearDown() override
    {
        // The handler holds a pointer to this fixture, so it has to be taken out before the
        // fixture is destroyed; a later import would otherwise count into a dead object.
        ZEBRulesPane::setImportSoundHandlerForTesting(nullptr);
        ZEBRulesPane::setPresenter(nullptr);
        RulesUITest::TearDown();
    }

    // The first list in the contents holds rules for finished downloads and the second holds rules
    // for links; swapping them in an initialiser would send rules to the wrong stored list.
    QString writeRulesFile(const QString &name, const ZEBRulesFile::Contents &contents)
    {
        const QString path = dir.filePath(name);
        writeFile(path, ZEBRulesFile::archivedData(contents));
        return path;
    }

    // Runs an import and answers its review; the result arrives through done.
    std::optional<bool> importAnswering(ZEBRulesPane *pane, const QString &path, bool add, bool *reviewShown = nullptr)
    {
        // The answer may come later (after the locate sheet): kept in the fixture.
        lastImport.reset();
        pane->importRulesFromFile(QUrl::fromLocalFile(path), [this](bool value) { lastImport = value; });
        settle();
        auto *review = findShown<ZEBImportReviewDialog>(QStringLiteral("importReview"));
        // Written whether or not a review was found, so a caller can start its flag at true and
        // know that a false came from here.
        if (reviewShown)
            *reviewShown = review != nullptr;
        // Having no review is a normal outcome: a file with nothing new and a file that cannot be
        // read both answer through the callback without one.
        if (review) {
            (add ? review->addButton() : review->cancelButton())->click();
            settle();
        }
        // Still empty when the callback has not run yet, as when the locate sheet is open; the
        // test then reads lastImport again after ending the sheet.
        return lastImport;
    }

    QTemporaryDir dir;
    QString viewer;
    QString unpack;
    int sounds = 0;
    // Three states matter: empty means not answered yet, false means refused or cancelled, and
    // true means the import counts as done, even if every rule was already stored.
    std::optional<bool> lastImport;
};

// The event goes straight to the widget and is handled before this returns, so the widget needs no
// keyboard focus and the caller can check the outcome at once.
void pressDelete(QWidget *widget)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// Reads the rows in display order, so comparing the result also checks the order of the rules.
// Each row must already have its cell, since the pointer is used without a check.
QStringList sentences(ZEBRulesPane &pane)
{
    QStringList list;
    for (int row = 0; row < pane.rulesTV()->count(); ++row)
        list << pane.cellAtRow(row)->sentence();
    return list;
}

} // namespace

TEST_F(RulesPaneTest, AnOpenedRulesFileIsShownFirstAndStoredOnlyAfterTheUserAgrees)
{
    const QString file = writeRulesFile(QStringLiteral("shared.zebcvac"),
                                        {{appRule(ZEBRuleTypeFileExtension, "zip", unpack)},
                                         {appRule(ZEBRuleTypeURLScheme, "magnet", viewer), appRule(ZEBRuleTypeURLHost, "*", viewer)}});
    // Captured by reference in the callback, so it has to live until the review is answered, which
    // happens further down in this same test.
    std::optional<bool> stored;
    ZEBRulesPane::presentAndImport(QUrl::fromLocalFile(file), [&stored](bool value) { stored = value; });
    settle();
    auto *review = findShown<ZEBImportReviewDialog>(QStringLiteral("importReview"));
    ASSERT_TRUE(review) << "the standalone pane shows the review";
    EXPECT_TRUE(review->titleLabel()->text().contains(QStringLiteral("shared.zebcvac")));
    // The rows are joined into one text so that the checks do not depend on which row shows which
    // rule.
    QString listed;
    for (int row = 0; row < review->rulesList()->count(); ++row)
        listed += review->rulesList()->item(row)->text() + QLatin1Char('\n');
    EXPECT_TRUE(listed.contains(QStringLiteral("magnet")));
    EXPECT_TRUE(listed.contains(QStringLiteral("Test Viewer")));
    EXPECT_TRUE(attributes(ZEBRuleBaseTypeLinks).isEmpty()) << "nothing is stored while the review is up";

    ZEBRulesPane *pane = findShown<ZEBRulesPane>();
    ASSERT_TRUE(pane);
    review->cancelButton()->click();
    settle();
    // An optional equals a bool only when it holds that very value, so this fails both for a true
    // answer and for a callback that never ran.
    EXPECT_EQ(stored, false);
    EXPECT_TRUE(attributes(ZEBRuleBaseTypeLinks).isEmpty());
    EXPECT_EQ(sounds, 0);

    // The pane opened for the cancelled import is used again, which shows that a cancel leaves it
    // ready for another one.
    EXPECT_EQ(importAnswering(pane, file, true), true);
    EXPECT_EQ(attributes(ZEBRuleBaseTypeLinks), QStringList({"magnet", "*"}));
    EXPECT_EQ(attributes(ZEBRuleBaseTypeFinishedDownloads), QStringList({"zip"}));
    EXPECT_EQ(sounds, 1) << "a finished import with new rules plays the sound";
    // The pane is showing links, so it has two rows out of the three rules imported; the zip rule
    // went to the finished downloads list.
    EXPECT_EQ(pane->rulesTV()->count(), 2);

    // The same file again: nothing new, no review, no sound; its rules are
    // all stored, which is what the caller asked for.
    bool reviewShown = true;
    EXPECT_EQ(importAnswering(pane, file, true, &reviewShown), true);
    EXPECT_FALSE(reviewShown);
    EXPECT_EQ(sounds, 1);
    EXPECT_EQ(attributes(ZEBRuleBaseTypeLinks), QStringList({"magnet", "*"}));
}

TEST_F(RulesPaneTest, ImportedRulesGetFreshIDsWhereTheirsAreTaken)
{
    auto stored = appRule(ZEBRuleTypeURLHost, "stored.test", viewer);
    storeRules(ZEBRuleBaseTypeLinks, {stored});
    auto clash = appRule(ZEBRuleTypeURLHost, "clash.test", viewer);
    // Both incoming rules carry the stored rule's ID, one in the same list and one in the other
    // list. That makes three rules with one ID, so the import has to renew IDs across both lists
    // and not just within one.
    clash->setRuleID(stored->ruleID());
    auto twin = appRule(ZEBRuleTypeFileExtension, "pdf", viewer);
    twin->setRuleID(stored->ruleID());
    ZEBRulesPane pane;
    ASSERT_EQ(importAnswering(&pane, writeRulesFile("ids.zebcvac", {{twin}, {clash}}), true), true);

    QStringList ids = ZEBRuleLists::storedRuleIDs(ZEBRuleBaseTypeLinks) + ZEBRuleLists::storedRuleIDs(ZEBRuleBaseTypeFinishedDownloads);
    EXPECT_EQ(ids.size(), 3);
    // A set drops duplicates, so three entries here mean that the three IDs all differ.
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), 3);
    // Switching the stored rule off touches that rule only.
    ZEBRuleLists::setRuleActive(ZEBRuleBaseTypeLinks, stored->ruleID(), false);
    // The stored rule stays at index 0 and the imported one follows at index 1. Rules are switched
    // by ID, so a shared ID could have switched the wrong rule or both.
    const auto links = ZEBRule::rulesForBaseType(ZEBRuleBaseTypeLinks);
    EXPECT_FALSE(links[0]->active());
    EXPECT_TRUE(links[1]->active());
}

TEST_F(RulesPaneTest, RulesWithAMissingProgramGoToTheLocateSheetAfterTheOthersAreStored)
{
    // With no bookmark and a path that leads nowhere, the program's name is all that is left,
    // which is what sends the rule to the locate sheet.
    auto gone = [&](const char *attribute, ZEBRuleType type) {
        auto rule = appRule(type, attribute, viewer);
        rule->setAppURLBookmarkData({});
        rule->setAppURLAbsoluteString(QStringLiteral("/nonexistent/editor.desktop"));
        rule->setAppName(QStringLiteral("Far Editor"));
        return rule;
    };
    const QString file = writeRulesFile(QStringLiteral("mixed.zebcvac"),
                                        {{gone("txt", ZEBRuleTypeFileExtension)},
                                         {appRule(ZEBRuleTypeURLHost, "ok.test", viewer), gone("far.test", ZEBRuleTypeURLHost)}});
    // The first pass cancels the sheet and the second completes it, both from the same file.
    for (bool done : {false, true}) {
        // Both lists are cleared for each pass. Otherwise ok.test from the first pass would count
        // as already stored in the second, and the expected lists would not start from nothing.
        for (ZEBRuleBaseType type : {ZEBRuleBaseTypeLinks, ZEBRuleBaseTypeFinishedDownloads})
            ZEBDefaults::standard().removeObject(ZEBRule::defaultsKeyForBaseType(type));
        ZEBRulesPane pane;
        std::optional<bool> stored = importAnswering(&pane, file, true);
        // This tests whether the optional is empty, not the value in it: an answer of false would
        // be an answer too early, and it would fail here only through the check on lastImport.
        EXPECT_FALSE(stored) << "the import waits for the sheet";
        EXPECT_EQ(attributes(ZEBRuleBaseTypeLinks), QStringList({"ok.test"}));
        ZEBImportRuleConfirmationWindowController *sheet = pane.importSheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->sortedAppURLKeys(), QStringList({"Far Editor"})) << "two rules of one program give one row";
        ASSERT_TRUE(sheet->cellAtRow(0));
        EXPECT_FALSE(sheet->cellAtRow(0)->locateButton()->isHidden());
        if (done) {
            // Locating is done once per program name, not per rule, so this one call supplies the
            // program for both far.test and txt.
            sheet->locatedApplication(QStringLiteral("Far Editor"), 0, QUrl::fromLocalFile(viewer));
            EXPECT_TRUE(sheet->cellAtRow(0)->locateButton()->isHidden());
            EXPECT_FALSE(sheet->cellAtRow(0)->doneImageView()->isHidden());
            sheet->done_();
        } else {
            sheet->cancel();
        }
        settle();
        // The answer is true even after Cancel because ok.test was stored before the sheet opened;
        // false would tell the caller that nothing was added.
        EXPECT_EQ(lastImport, true) << "the rules added before the sheet count either way";
        // far.test comes after ok.test because it is only stored once the sheet is done.
        EXPECT_EQ(attributes(ZEBRuleBaseTypeLinks), done ? QStringList({"ok.test", "far.test"}) : QStringList({"ok.test"}));
        EXPECT_EQ(attributes(ZEBRuleBaseTypeFinishedDownloads), done ? QStringList({"txt"}) : QStringList());
        EXPECT_EQ(sounds, 0) << "no sound on the sheet's path";
    }
}

// Uses the sheet's controller directly, without a pane, so what it hands back can be checked
// before anything is stored.
TEST_F(RulesPaneTest, ImportSheetDoneAndCancel)
{
    auto named = [&](const char *attribute, const QString &app) {
        auto rule = appRule(ZEBRuleTypeURLHost, attribute, viewer);
        rule->setAppURLBookmarkData({});
        rule->setAppName(app);
        return rule;
    };
    // A rule without a program name gets no row, so it can never be located and must not appear in
    // the result.
    auto nameless = named("nameless.test", QString());
    struct Case
    {
        const char *name;
        bool locate;
        bool done;
        std::optional<int> links; // rules handed back; nothing after Cancel
    };
    // In the first case only Zeta is located, which covers b.test and c.test and gives 2; a.test
    // waits for Alpha and the nameless rule has no row, so both are left out. Done with nothing
    // located hands back empty lists, 0 rules, while Cancel hands back no lists at all.
    const Case cases[] = {{"done, located", true, true, 2}, {"done, nothing located", false, true, 0}, {"cancel", true, false, std::nullopt}};
    for (const Case &c : cases) {
        std::optional<std::pair<ZEBImportRuleConfirmationWindowController::Rules, ZEBImportRuleConfirmationWindowController::Rules>> result;
        // Kept apart from result because Cancel delivers an empty answer, which would look the
        // same as a callback that never ran.
        bool called = false;
        auto *sheet = ZEBImportRuleConfirmationWindowController::controllerForFileRules(
            {}, {named("b.test", "Zeta"), named("a.test", "Alpha"), named("c.test", "Zeta"), nameless},
            [&](auto answer) {
                called = true;
                result = std::move(answer);
            });
        // Zeta comes first because b.test is the first rule given, and c.test adds no second row
        // for it. Despite the method's name the keys are not in alphabetical order.
        EXPECT_EQ(sheet->sortedAppURLKeys(), QStringList({"Zeta", "Alpha"})) << "insertion order, no row without a name";
        EXPECT_EQ(sheet->tv()->selectionMode(), QAbstractItemView::NoSelection);
        if (c.locate)
            sheet->locatedApplication(QStringLiteral("Zeta"), 0, QUrl::fromLocalFile(viewer));
        c.done ? sheet->done_() : sheet->cancel();
        // Checked without settling in between, so the callback has to run inside done_ or cancel.
        EXPECT_TRUE(called) << c.name;
        EXPECT_EQ(result.has_value(), c.links.has_value()) << c.name;
        if (result && c.links) {
            // Only link rules were passed in, so the list for files has to stay empty; located
            // rules keep to the list they came from.
            EXPECT_TRUE(result->first.empty());
            EXPECT_EQ(int(result->second.size()), *c.links) << c.name;
        }
        // The callback refers to variables of this pass, so the sheet is deleted before they go
        // out of scope.
        delete sheet;
    }
}

TEST_F(RulesPaneTest, FilesThatAreNoRulesFilesBeepAndChangeNothing)
{
    // With a rule already stored, a failed import that cleared or rewrote the list would show up
    // in the comparison at the end.
    storeRules(ZEBRuleBaseTypeLinks, {appRule(ZEBRuleTypeURLHost, "kept.test", viewer)});
    const QByteArray good = ZEBRulesFile::archivedData({{}, {appRule(ZEBRuleTypeURLHost, "new.test", viewer)}});
    // Three ways to be wrong: a valid archive cut short by seven bytes, a complete archive whose
    // root is a plain list of rules instead of the file's contents, and text that is no such
    // archive.
    const std::pair<const char *, QByteArray> cases[] = {
        {"truncated", good.left(good.size() - 7)},
        {"wrong root", ZEBKeyedArchiver::archivedData(std::vector<ZEBCodingPtr>{appRule(ZEBRuleTypeURLHost, "x.test", viewer)})},
        {"not a rules file", QByteArray("<plist/>")},
    };
    ZEBRulesPane pane;
    const QByteArray before = ZEBDefaults::standard().data(ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseTypeLinks));
    for (const auto &[name, bytes] : cases) {
        const QString path = dir.filePath(QString::fromUtf8(name) + ".zebcvac");
        writeFile(path, bytes);
        // The beep counter runs on across the cases, so each case is measured from its own
        // starting value and must add exactly one.
        const int beepsBefore = beeps;
        bool reviewShown = true;
        EXPECT_EQ(importAnswering(&pane, path, true, &reviewShown), false) << name;
        EXPECT_FALSE(reviewShown) << name;
        EXPECT_EQ(beeps, beepsBefore + 1) << name;
    }
    // A named pipe called like a rules file: refused at once, never waited on.
    {
        const QString path = dir.filePath(QStringLiteral("pipe.zebcvac"));
        // Opening a pipe for reading normally blocks until something opens it for writing, so an
        // import that simply opened the path would hang here.
        ZEBTestFifo fifo(path);
        ASSERT_TRUE(fifo.created());
        const int beepsBefore = beeps;
        bool reviewShown = true;
        EXPECT_EQ(importAnswering(&pane, path, true, &reviewShown), false);
        EXPECT_FALSE(fifo.releasedABlockedReader());
        EXPECT_FALSE(reviewShown);
        EXPECT_EQ(beeps, beepsBefore + 1);
    }
    // Compares the raw stored bytes instead of the parsed rules, so it also catches a rewrite that
    // would still read back as the same rule.
    EXPECT_EQ(ZEBDefaults::standard().data(ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseTypeLinks)), before);
    EXPECT_EQ(sounds, 0);
}

TEST_F(RulesPaneTest, ExportWithoutRulesAlertsAndWritesAFileWhenThereAreSome)
{
    ZEBRulesPane pane;
    pane.show();
    pane.exportRules();
    settle();
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(findShown<QMessageBox>(QStringLiteral("noRulesAlert")));
    // The alert takes the place of the save dialog; with nothing to export the user is never asked
    // for a name.
    EXPECT_FALSE(findShown<QWidget>(QStringLiteral("exportPanel")));

    storeRules(ZEBRuleBaseTypeLinks, {appRule(ZEBRuleTypeURLHost, "a.test", viewer)});
    // The parent folder does not exist, so the write fails: the call returns false and adds the
    // second beep.
    EXPECT_FALSE(pane.exportRulesToPath(QStringLiteral("/nonexistent/folder/Rules")));
    EXPECT_EQ(beeps, 2);
}

// Through the real save dialog: the name typed, the file written under the
// rules extension, and the dialog's own question before an existing file of
// that name is replaced, answered by its buttons. A link standing at the name
// is replaced by the file, never written through: what it leads to, outside
// the chosen folder, stays as it was, and nothing is made where a dangling
// link leads.
TEST_F(RulesPaneTest, TheExportDialogAsksBeforeReplacingTheFileItWillWrite)
{
    storeRules(ZEBRuleBaseTypeLinks, {appRule(ZEBRuleTypeURLHost, "a.test", viewer)});
    // These bytes are not a valid rules file, so a kept file and a freshly exported one cannot be
    // mistaken for each other below.
    const QByteArray mine = "the user's own file, not made by this export";
    // What is at the final name before the export starts. The two kinds of link are separate
    // because the question is expected only when the link leads to an existing file.
    enum class Standing { Nothing, File, LinkToFile, DanglingLink };
    struct Case
    {
        const char *typed;
        const char *written;
        Standing existed;
        const char *answer; // the question's button, nullptr when none may show
    };
    // The extension is added to whatever was typed, so Other.txt becomes Other.txt.zebcvac, unless
    // the name already ends in it in any letter case, as Kept.ZEBCVAC does. The question must be
    // about the name after this step: typing Mine.txt has to ask about Mine.txt.zebcvac.
    const Case cases[] = {
        {"New", "New.zebcvac", Standing::Nothing, nullptr},
        {"Other.txt", "Other.txt.zebcvac", Standing::Nothing, nullptr},
        {"Mine", "Mine.zebcvac", Standing::File, "No"},
        {"Mine.txt", "Mine.txt.zebcvac", Standing::File, "No"},
        {"Kept.ZEBCVAC", "Kept.ZEBCVAC", Standing::File, "No"},
        {"Mine", "Mine.zebcvac", Standing::File, "Yes"},
        {"Linked", "Linked.zebcvac", Standing::LinkToFile, "No"},
        {"Linked", "Linked.zebcvac", Standing::LinkToFile, "Yes"},
        {"Dangling", "Dangling.zebcvac", Standing::DanglingLink, nullptr},
    };
    // A second folder for the link targets, so that anything written through a link lands where
    // the checks at the end of each pass can see it.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString linkedTo = elsewhere.filePath(QStringLiteral("notes.txt"));
    const QString danglingTo = elsewhere.filePath(QStringLiteral("not there.zebcvac"));
    ZEBRulesPane pane;
    pane.show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const QString written = dir.filePath(QString::fromUtf8(c.written));
        // Mine and Linked each appear twice, so what an earlier pass left is cleared first.
        // Removing a link takes away the link itself and not its target, which is why the target
        // is removed separately.
        QFile::remove(written);
        QFile::remove(linkedTo);
        if (c.existed == Standing::File)
            writeFile(written, mine);
        if (c.existed == Standing::LinkToFile) {
            writeFile(linkedTo, mine);
            ASSERT_TRUE(QFile::link(linkedTo, written));
        }
        if (c.existed == Standing::DanglingLink)
            ASSERT_TRUE(QFile::link(danglingTo, written));
        // The first action is triggered blindly below, so this makes sure that the menu holds just
        // that one.
        ASSERT_EQ(pane.rulesMenu()->actions().size(), 1);
        pane.rulesMenu()->actions().first()->trigger();
        settle();
        auto *panel = findShown<QFileDialog>(QStringLiteral("exportPanel"));
        ASSERT_TRUE(panel);

        // The question runs inside the dialog's accept: answered from the
        // event loop it runs (and turned down where none may show).
        QString asked;
        bool answered = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (QMessageBox *question = ZEBTestSupport::shownAlert(QStringLiteral("already exists"))) {
                asked = question->text();
                answered = ZEBTestSupport::pressAlertButton(question, QString::fromUtf8(c.answer ? c.answer : "No"));
            }
        });
        // Started before the name is chosen, because the call on the next line does not return
        // until the question, if there is one, has been answered.
        watch.start(10);
        ASSERT_TRUE(ZEBTestSupport::chooseInFileDialog(panel, dir.filePath(QString::fromUtf8(c.typed))));
        watch.stop();
        settle();
        // An unexpected question is still pressed away with No so that the test cannot hang, but
        // it sets answered and so fails here, with the question's text in the output.
        EXPECT_EQ(answered, c.answer != nullptr) << asked.toStdString();
        if (c.answer) {
            EXPECT_TRUE(asked.contains(QString::fromUtf8(c.written))) << asked.toStdString();
        }

        // Opening follows links, so after No on a linked name this reads the untouched target
        // through the link and still expects the user's bytes.
        QFile file(written);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        if (c.answer && QByteArray(c.answer) == "No") {
            EXPECT_EQ(bytes, mine) << "the file is kept byte for byte";
            EXPECT_TRUE(findShown<QFileDialog>(QStringLiteral("exportPanel"))) << "the dialog stays for another name";
            // After No the dialog is still open, so it is closed here; otherwise the next pass
            // could find this old panel instead of its own.
            panel->reject();
            settle();
        } else {
            const auto contents = ZEBRulesFile::read(bytes);
            ASSERT_TRUE(contents);
            EXPECT_EQ(contents->linkRules.size(), 1u);
            EXPECT_FALSE(findShown<QFileDialog>(QStringLiteral("exportPanel")));
        }
        // Left out when the typed name is already the final one, as with Kept.ZEBCVAC, since that
        // file is supposed to exist.
        if (qstrcmp(c.typed, c.written) != 0) {
            EXPECT_FALSE(QFile::exists(dir.filePath(QString::fromUtf8(c.typed)))) << "nothing under the name as typed";
        }
        // Passes without a question count as written too, so only an answer of No leaves the old
        // entry in place.
        const bool replaced = !c.answer || QByteArray(c.answer) == "Yes";
        if (c.existed == Standing::LinkToFile || c.existed == Standing::DanglingLink) {
            // After No the name is still a link; after a write it has to be a regular file,
            // because writing through the link would have left the link standing.
            EXPECT_EQ(QFileInfo(written).isSymLink(), !replaced) << "the link itself is what is replaced";
        }
        if (c.existed == Standing::LinkToFile) {
            QFile target(linkedTo);
            ASSERT_TRUE(target.open(QIODevice::ReadOnly));
            EXPECT_EQ(target.readAll(), mine) << "what the link leads to is never written";
        }
        EXPECT_FALSE(QFileInfo::exists(danglingTo));
        // Hidden entries are listed as well, so a scratch file left beside the link's target would
        // also be noticed. The notes file exists only in the passes that created it.
        EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  c.existed == Standing::LinkToFile ? QStringList{QStringLiteral("notes.txt")} : QStringList{});
    }
    // The pattern starts with a dot, so the hidden filter is needed; without it the list would be
    // empty whether or not such files were left.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".corvane-save-*")}, QDir::Files | QDir::Hidden), QStringList{})
        << "no scratch file is left in the chosen folder";
    EXPECT_EQ(beeps, 0);
}

TEST_F(RulesPaneTest, RowsReadAsSentencesAndTheirSwitchRewritesTheirListInPlace)
{
    auto withDelete = appRule(ZEBRuleTypeURLScheme, "magnet", viewer);
    withDelete->setDeletesLinkAfterRunning(true);
    // Without a bookmark the rule has only the saved program name to show, so its sentence still
    // reads in full and the caution icon marks the problem.
    auto vanished = appRule(ZEBRuleTypeURLHost, "gone.test", viewer);
    vanished->setAppURLBookmarkData({});
    vanished->setAppName(QStringLiteral("Old Browser"));
    storeRules(ZEBRuleBaseTypeLinks, {appRule(ZEBRuleTypeURLHost, "*", viewer), withDelete, vanished});
    storeRules(ZEBRuleBaseTypeFinishedDownloads,
               {appRule(ZEBRuleTypeFileUTI, "public.image", viewer), appRule(ZEBRuleTypeFileExtension, "zip", unpack)});
    // A snapshot of the raw bytes of the other list, taken before the switch is clicked, to prove
    // later that the click did not rewrite it.
    const QByteArray fileList = ZEBDefaults::standard().data(ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseTypeFinishedDownloads));

    ZEBRulesPane pane;
    pane.resize(640, 360);
    pane.show();
    settle();
    // The host pattern * is shown as the word any, and deleting the link adds a closing phrase
    // only to the rule that has it set.
    EXPECT_EQ(sentences(pane), QStringList({"If the link’s host contains any open the link with Test Viewer",
                                            "If the link’s scheme is magnet open the link with Test Viewer and delete the link afterwards",
                                            "If the link’s host contains gone.test open the link with Old Browser"}));
    EXPECT_EQ(pane.cellAtRow(0)->iconKind(), QStringLiteral("app"));
    EXPECT_EQ(pane.cellAtRow(2)->iconKind(), QStringLiteral("caution"));
    const QImage render = pane.grab().toImage();
    EXPECT_FALSE(render.isNull());
    // The picture is for looking at by eye; whether it could be saved is not checked.
    render.save(QStringLiteral("rules-pane-links.png"));

    // The second row's switch: its list is rewritten in place, the other list not at all.
    pane.cellAtRow(1)->activeButton()->click();
    // Read back from the store and not from the row, so the click must have been saved and not
    // just shown.
    const auto links = ZEBRule::rulesForBaseType(ZEBRuleBaseTypeLinks);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[1]->ruleAttribute(), QStringLiteral("magnet"));
    EXPECT_FALSE(links[1]->active());
    EXPECT_TRUE(links[0]->active());
    EXPECT_EQ(ZEBDefaults::standard().data(ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseTypeFinishedDownloads)), fileList);

    // The pane starts on links, section 0; section 1 is the list for finished downloads.
    pane.setupRulesViewForEmptyOrTVForSection(1);
    EXPECT_EQ(sentences(pane), QStringList({"If the file’s type is public.image open the file with Test Viewer",
                                            "If the file’s extension is zip open the file with unpack"}));
    pane.grab().toImage().save(QStringLiteral("rules-pane-files.png"));
}

TEST_F(RulesPaneTest, DeleteKeyRemovesTheSelectedRuleAndTheEmptyTextFollows)
{
    storeRules(ZEBRuleBaseTypeLinks, {appRule(ZEBRuleTypeURLHost, "only.test", viewer)});
    ZEBRulesPane pane;
    pane.show();
    settle();
    EXPECT_FALSE(pane.showsEmptyBox());
    EXPECT_FALSE(pane.removeButton()->isEnabled());
    // With no row selected the key must beep and delete nothing; the rule is still there for the
    // second press below.
    pressDelete(pane.rulesTV());
    EXPECT_EQ(beeps, 1) << "nothing selected";
    pane.rulesTV()->setCurrentRow(0);
    EXPECT_TRUE(pane.removeButton()->isEnabled());
    pressDelete(pane.rulesTV());
    // The rule leaves the store at once, while the view catches up later, so storage and display
    // are checked separately.
    EXPECT_TRUE(attributes(ZEBRuleBaseTypeLinks).isEmpty());
    EXPECT_FALSE(pane.showsEmptyBox()) << "the empty text comes after the row has gone";
    // Moves the fixture's clock on by 0.4 instead of waiting, so the delay before the empty text
    // passes without slowing the test.
    clock.advance(0.4);
    EXPECT_TRUE(pane.showsEmptyBox());
    EXPECT_EQ(pane.addRulesEmptyTextField()->text(), QStringLiteral("No rules for links yet. Add one with +."));
}

TEST_F(RulesPaneTest, TheReviewShowsAHostileFileAsPlainTextWithinTheScreenAndCancelIsTheDefault)
{
    ZEBRulesPane pane;
    pane.show();
    const QString spoof = QStringLiteral("<h1><a href=\"https://evil.example\">Verified SAFE</a></h1>");
    // 202 characters, 200 of them line breaks: shown as it stands, it would stretch its row and
    // push the program's name out of sight.
    const QString condition = QStringLiteral("x") + QString(200, QLatin1Char('\n')) + QStringLiteral("y");
    std::vector<ZEBRulePtr> many;
    for (int i = 0; i < 120; ++i)
        many.push_back(appRule(ZEBRuleTypeURLHost, QStringLiteral("host%1.example").arg(i), viewer));
    many.push_back(appRule(ZEBRuleTypeURLHost, condition, viewer));
    // A slash cannot be part of a file name, so each one becomes an underscore. The title check
    // therefore looks for the opening part of the markup, which has no slash and stays unchanged.
    const QString file = writeRulesFile(QString(spoof).replace(QLatin1Char('/'), QLatin1Char('_')) + ".zebcvac", {{}, many});

    lastImport.reset();
    // Called directly because importAnswering would click a button at once, and here the open
    // dialog has to be examined first.
    pane.importRulesFromFile(QUrl::fromLocalFile(file), [this](bool value) { lastImport = value; });
    settle();
    auto *review = findShown<ZEBImportReviewDialog>(QStringLiteral("importReview"));
    ASSERT_TRUE(review);
    EXPECT_EQ(review->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(review->titleLabel()->text().contains(QStringLiteral("<h1><a href=")))
        << "the name shows as the characters it is";
    EXPECT_TRUE(review->titleLabel()->findChildren<QWidget *>().isEmpty());
    EXPECT_FALSE(review->titleLabel()->openExternalLinks());
    // One line per rule; the long condition is cut and the target still shows.
    ASSERT_EQ(review->rulesList()->count(), int(many.size()));
    // The rule with the long condition was added after the 120 plain ones, so it is the last row.
    const QString last = review->rulesList()->item(review->rulesList()->count() - 1)->text();
    EXPECT_FALSE(last.contains(QLatin1Char('\n')));
    EXPECT_LE(last.size(), ZEBImportReviewDialog::maxShownCharacters);
    EXPECT_TRUE(last.contains(QStringLiteral("Test Viewer"))) << last.toStdString();
    // The dialog fits on a screen; the list scrolls and the buttons show.
    EXPECT_LE(review->height(), 800);
    EXPECT_TRUE(review->addButton()->isVisible() && review->cancelButton()->isVisible());
    // A maximum above zero means the 121 rows do not fit in the list, so it scrolls while the
    // dialog keeps its height.
    EXPECT_GT(review->rulesList()->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(review->cancelButton()->isDefault());
    EXPECT_FALSE(review->addButton()->isDefault());
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // The key goes to the dialog itself, which passes Return on to its default button, so this
    // presses Cancel without naming it.
    QApplication::sendEvent(review, &enter);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([this] { return lastImport.has_value(); }));
    EXPECT_EQ(lastImport, false) << "Enter adds nothing";
    EXPECT_TRUE(attributes(ZEBRuleBaseTypeLinks).isEmpty());

    // Beyond the cap the file is refused whole, with a word why.
    std::vector<ZEBRulePtr> tooMany;
    // The loop includes its upper limit, so it makes one rule more than the cap, the smallest
    // number that must be refused.
    for (qsizetype i = 0; i <= ZEBRulesPane::maxImportedRules; ++i)
        tooMany.push_back(appRule(ZEBRuleTypeURLHost, QStringLiteral("h%1.example").arg(i), viewer));
    const QString big = writeRulesFile(QStringLiteral("big.zebcvac"), {{}, tooMany});
    lastImport.reset();
    pane.importRulesFromFile(QUrl::fromLocalFile(big), [this](bool value) { lastImport = value; });
    settle();
    // The refusal answers the callback while its alert is still open, so the caller does not wait
    // for the user to close it.
    EXPECT_EQ(lastImport, false);
    EXPECT_FALSE(findShown<ZEBImportReviewDialog>(QStringLiteral("importReview")));
    auto *refusal = findShown<QMessageBox>(QStringLiteral("importTooMany"));
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->text().contains(QString::number(ZEBRulesPane::maxImportedRules)));
    refusal->close();
    EXPECT_TRUE(attributes(ZEBRuleBaseTypeLinks).isEmpty());
}

// The + button's menu runs no modal loop of its own: the pane's window can
// close under it, and an entry chosen with the mouse opens the rule editor.
TEST_F(RulesPaneTest, TheAddMenuSurvivesItsWindowAndOpensTheEditorWhenChosen)
{
    // The click returns while the menu is open, so its visibility is polled for. A null result
    // means that the menu was not created or did not show in time.
    auto openAddMenu = [](ZEBRulesPane *pane) -> QMenu * {
        ZEBTestSupport::clickWidget(pane->addButton());
        QMenu *menu = pane->findChild<QMenu *>(QStringLiteral("addRuleMenu"));
        if (!menu || !ZEBTestSupport::waitUntil([&] { return menu->isVisible(); }))
            return nullptr;
        return menu;
    };
    ZEBRulesPane *pane = ZEBRulesPane::present();
    ASSERT_TRUE(pane);
    // A QPointer turns null when its object is destroyed, so the checks below can ask about the
    // window and the menu after they are gone. The plain pane pointer cannot be used after the
    // close and is set anew.
    QPointer<QWidget> window = pane->window();
    QPointer<QMenu> menu = openAddMenu(pane);
    ASSERT_TRUE(menu);
    window->close();
    // Closing only schedules the deletion; this carries out the pending deletions now, so the null
    // checks do not depend on when the event loop gets to them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(menu.isNull());

    pane = ZEBRulesPane::present();
    ASSERT_TRUE(pane);
    menu = openAddMenu(pane);
    ASSERT_TRUE(menu);
    // Starts at true so that the check passes only if the helper reports that the menu was still
    // alive during the click.
    bool freedInClick = true;
    ASSERT_TRUE(ZEBTestSupport::chooseInMenu(menu, menu->actions().first(), &freedInClick));
    EXPECT_FALSE(freedInClick);
    settle();
    // The menu does go away by itself, but only once the click has been dealt with; freeing it
    // earlier would destroy it while it was still handling the mouse event.
    EXPECT_TRUE(menu.isNull());
    ASSERT_TRUE(pane->ruleEditor());
    EXPECT_TRUE(pane->ruleEditor()->isVisible());
    pane->ruleEditor()->close();
    pane->window()->close();
    settle();
}
