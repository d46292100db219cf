/*
 * Drives the rule editor window through its own widgets and checks what it accepts, refuses,
 * suggests and hands back. The fixture gives each test a key-value store in a temporary folder and
 * two installed applications that are the defaults for magnet links and PDF files. A test opens an
 * editor with editor(), sets a condition with choose(), picks a target and saves; the editor
 * answers through a callback that fills saved and calls. Refusals show up as beeps instead, which
 * go on counting from one editor to the next within a test.
 */
#include "ZEBRulesUITestSupport.h"

#include "app/rules/ZEBRuleEditorWindowController.h"
#include "platform/cloud/ZEBCloudKeyValueStore.h"
#include "platform/cloud/ZEBCloudStore.h"
#include "platform/cloud/ZEBCloudStoreConfiguration.h"
#include "platform/shortcuts/ZEBShortcutsAppInterface.h"

#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QTemporaryDir>

#include "CorvaneBuildConfig.h"

namespace {

// Owns the store behind the suggestions and records what the editor's callback delivers. The
// editor class gets a plain pointer to keyValues, which is valid only between SetUp and TearDown.
class RuleEditorTest : public RulesUITest
{
protected:
    void SetUp() override
    {
        RulesUITest::SetUp();
        ZEBShortcutsAppInterface::setServiceCommandForTesting({QStringLiteral("/nonexistent/shortcuts-service")});
        ASSERT_TRUE(dir.isValid());
        ZEBCloudStoreConfiguration configuration;
        configuration.sqlitePath = dir.filePath(QStringLiteral("CloudStore.sqlite"));
        // The key-value store is built on a raw pointer to this one, so this one has to exist
        // first and outlive it.
        store = std::make_unique<ZEBCloudStore>(configuration);
        keyValues = std::make_unique<ZEBCloudKeyValueStore>(store.get());
        ZEBRuleEditorWindowController::setKeyValueStore(keyValues.get());
        // Installed applications, the defaults for a scheme and a type.
        viewer = installApplication(QStringLiteral("test-viewer"), QStringLiteral("Test Viewer"), {"application/pdf"});
        torrent = installApplication(QStringLiteral("test-torrent"), QStringLiteral("Test Torrent"), {"x-scheme-handler/magnet"});
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        // Makes the defaults definite: the chooser test expects torrent for the magnet scheme and
        // viewer for PDF files.
        writeFile(config + QStringLiteral("/mimeapps.list"),
                  "[Default Applications]\nx-scheme-handler/magnet=test-torrent.desktop\napplication/pdf=test-viewer.desktop\n");
    }
    void TearDown() override
    {
        // The editor class would keep a dangling pointer into the next test once the fixture's
        // members are destroyed, so it is cleared while keyValues still lives.
        ZEBRuleEditorWindowController::setKeyValueStore(nullptr);
        ZEBShortcutsAppInterface::setServiceCommandForTesting({});
        RulesUITest::TearDown();
    }

    // Shows an editor for a new rule, or for the given one, and starts its record afresh with
    // calls at 0 and saved empty. The count of beeps is left alone, so tests with several editors
    // compare it with a value taken just before the click.
    ZEBRuleEditorWindowController *editor(ZEBRuleBaseType type, const ZEBRulePtr &rule = nullptr)
    {
        saved.reset();
        calls = 0;
        auto *made = ZEBRuleEditorWindowController::ruleEditorWithRuleType(
            type,
            [this](const ZEBRulePtr &rule) {
                ++calls;
                saved = rule;
            },
            rule);
        made->setAttribute(Qt::WA_DeleteOnClose);
        made->show();
        settle();
        return made;
    }

    // Sets the condition as a user would. Setting the index from code does not send the combo
    // box's activated signal, so changeRule() is called by hand. The text comes last, so that the
    // value stands whatever the change of type did to the field.
    static void choose(ZEBRuleEditorWindowController *e, ZEBRuleType type, const QString &value)
    {
        e->rulePopup()->setCurrentIndex(e->rulePopup()->findData(qulonglong(type)));
        e->changeRule();
        e->attributeBox()->setEditText(value);
    }

    // Reads a suggestion list straight from the store, in its stored order, so a test sees what
    // was kept and not what the editor shows.
    QStringList stored(const QString &key) const
    {
        QStringList list;
        for (const QVariant &v : keyValues->array(key))
            list << v.toString();
        return list;
    }

    // Members are destroyed in reverse order: first keyValues, then the store it points to, and
    // the folder with the database file last.
    QTemporaryDir dir;
    std::unique_ptr<ZEBCloudStore> store;
    std::unique_ptr<ZEBCloudKeyValueStore> keyValues;
    QString viewer;
    QString torrent;
    ZEBRulePtr saved;
    // Counts callbacks, including the one from Cancel, which brings a null rule. With saved alone,
    // a cancelled editor would look the same as one that never answered.
    int calls = 0;
};

const QString kHostList = QStringLiteral(CORVANE_IDENTIFIER_PREFIX ".RuleEditor.HostList");
const QString kSchemeList = QStringLiteral(CORVANE_IDENTIFIER_PREFIX ".RuleEditor.SchemeList");

// A real press and release on the button, as the user's click.
void click(QWidget *button)
{
    // Both events are sent directly, so the button has handled them when click() returns. The
    // release names the left button but lists no button as still held, which is how Qt reports a
    // finished click.
    const QPointF centre = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(centre);
    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &release);
}

} // namespace

TEST_F(RuleEditorTest, SaveChecksItsStepsInOrder)
{
    // The stored value is in lower case while the row below types TAKEN.test, so the duplicate is
    // found only if case is ignored.
    storeRules(ZEBRuleBaseTypeLinks, {appRule(ZEBRuleTypeURLHost, "taken.test", viewer)});
    struct Case
    {
        const char *value;
        bool withApp;
        const char *outcome; // "beep", "flash", "duplicate" or the saved attribute
    };
    // Rows that differ in one thing show the order: a+b.test without an application flashes the
    // button, with one it merely beeps, so the missing action is noticed before the bad character.
    // A lone * is a valid value, but ** and *.org are not.
    const Case cases[] = {
        {"", true, "beep"},
        {"*.org", true, "beep"},
        {"**", true, "beep"},
        {"fine.test", false, "flash"},
        {"", false, "beep"},         // the value is checked before the action
        {"TAKEN.test", true, "duplicate"},
        {"a+b.test", false, "flash"}, // the action before the characters
        {"a+b.test", true, "beep"},
        {"a b.test", true, "beep"},
        {"a/b", true, "beep"},
        {"é.test", true, "beep"},
        {"Files.Example.ORG", true, "files.example.org"},
        {"*", true, "*"},
        {"under_score-1.test", true, "under_score-1.test"},
    };
    for (const Case &c : cases) {
        ZEBRuleEditorWindowController *e = editor(ZEBRuleBaseTypeLinks);
        choose(e, ZEBRuleTypeURLHost, QString::fromUtf8(c.value));
        if (c.withApp)
            e->chooseTarget(QUrl::fromLocalFile(viewer));
        // The count runs on through all rows, so only its growth by one belongs to this row.
        const int beepsBefore = beeps;
        click(e->saveButton());
        settle();
        const QString outcome = QString::fromUtf8(c.outcome);
        auto *duplicate = findShown<QMessageBox>(QStringLiteral("duplicateAlert"));
        if (outcome == QLatin1String("beep") || outcome == QLatin1String("flash")) {
            EXPECT_EQ(beeps, beepsBefore + 1) << c.value;
            EXPECT_EQ(calls, 0) << c.value;
            // Both refusals beep once; the button held down is what tells a flash from a plain
            // beep. It stays down until the clock is advanced at the end of the row.
            EXPECT_EQ(e->appButton()->isDown(), outcome == QLatin1String("flash")) << c.value;
        } else if (outcome == QLatin1String("duplicate")) {
            ASSERT_TRUE(duplicate) << c.value;
            // The alert quotes the value as typed, not in the lower case used for comparing and
            // saving.
            EXPECT_TRUE(duplicate->informativeText().contains(QStringLiteral("TAKEN.test")));
            EXPECT_EQ(calls, 0);
            // A duplicate is reported by the alert alone, without a beep.
            EXPECT_EQ(beeps, beepsBefore);
        } else {
            ASSERT_EQ(calls, 1) << c.value;
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->ruleAttribute(), outcome);
            EXPECT_EQ(saved->type(), ZEBRuleTypeURLHost);
            EXPECT_EQ(saved->appURL().toLocalFile(), viewer);
            EXPECT_TRUE(saved->active());
        }
        if (duplicate)
            delete duplicate;
        clock.advance(1); // the button's flashes end
        EXPECT_FALSE(e->appButton()->isDown());
        delete e;
    }
}

// Every refusal is the same: a beep (the action button flashes when the
// action is missing), and the sheet stays as it was, with nothing put over
// its rows, until a value and an action it takes are there.
TEST_F(RuleEditorTest, EveryRefusalBeepsAndLeavesTheSheetAsItWas)
{
    struct Case
    {
        ZEBRuleBaseType base;
        ZEBRuleType type;
        const char *value;
        bool withApp;
    };
    const Case cases[] = {
        {ZEBRuleBaseTypeLinks, ZEBRuleTypeURLHost, "", true},
        {ZEBRuleBaseTypeLinks, ZEBRuleTypeURLHost, "*.org", true},
        {ZEBRuleBaseTypeLinks, ZEBRuleTypeURLHost, "files.example.org", false},
        {ZEBRuleBaseTypeLinks, ZEBRuleTypeURLHost, "files example.org", true},
        {ZEBRuleBaseTypeLinks, ZEBRuleTypeURLScheme, "git+ssh\t", true},
        {ZEBRuleBaseTypeFinishedDownloads, ZEBRuleTypeFileUTI, "image/png", true},
        {ZEBRuleBaseTypeFinishedDownloads, ZEBRuleTypeFileExtension, "tar gz", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        ZEBRuleEditorWindowController *e = editor(c.base);
        choose(e, c.type, QString::fromUtf8(c.value));
        if (c.withApp)
            e->chooseTarget(QUrl::fromLocalFile(viewer));
        // The tick and the focus are put on a control that has no part in the refusal: the tick
        // has to survive it, and a later focus on the value field can then only come from the
        // editor.
        e->deleteLinkButton()->setChecked(true);
        e->deleteLinkButton()->setFocus();
        settle();
        // Records each visible child with its place. A message row that appeared would add a key,
        // and one that pushed others aside would change their rectangles.
        QMap<QWidget *, QRect> shown;
        for (QWidget *child : e->findChildren<QWidget *>())
            if (child->isVisible())
                shown.insert(child, child->geometry());
        const QString action = e->appButton()->text();
        const int beepsBefore = beeps;
        click(e->saveButton());
        settle();
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(beeps, beepsBefore + 1);
        EXPECT_EQ(e->appButton()->isDown(), !c.withApp);
        EXPECT_TRUE(e->isVisible());
        EXPECT_EQ(e->attributeBox()->currentText(), QString::fromUtf8(c.value));
        EXPECT_EQ(e->appButton()->text(), action);
        EXPECT_TRUE(e->deleteLinkButton()->isChecked());
        if (c.withApp) {
            // With an application chosen the value is at fault, so the focus moves to it. It may
            // rest on the combo box or on the line edit inside it, and both count.
            EXPECT_TRUE(e->attributeBox()->isAncestorOf(e->focusWidget()) || e->focusWidget() == e->attributeBox());
        }
        QMap<QWidget *, QRect> after;
        for (QWidget *child : e->findChildren<QWidget *>())
            if (child->isVisible())
                after.insert(child, child->geometry());
        EXPECT_EQ(after, shown) << "nothing appeared, moved or went";
        clock.advance(1); // the button's flashes end

        // The text pdf is accepted as a host, a scheme, a type and an extension alike, so one
        // value completes every row. Saving from the same editor shows that the refusal left it
        // usable.
        e->attributeBox()->setEditText(QStringLiteral("pdf"));
        e->chooseTarget(QUrl::fromLocalFile(viewer));
        click(e->saveButton());
        settle();
        ASSERT_EQ(calls, 1);
        EXPECT_EQ(saved->ruleAttribute(), QStringLiteral("pdf"));
        // The box was ticked before the refusal and not touched since, so the saved rule proves
        // that the state was carried through.
        EXPECT_TRUE(saved->deletesLinkAfterRunning());
        delete e;
    }
}

// A value pasted with a line break or with blanks would be stored as it
// stands, never match a link and go into the synced suggestions: it is
// refused like any other character outside the allowed set.
TEST_F(RuleEditorTest, APastedValueWithALineBreakOrBlanksIsRefused)
{
    struct Case
    {
        const char *pasted;
        const char *saved; // nullptr: refused with a beep
    };
    const Case cases[] = {
        {"fine.test\n", nullptr},
        {"fine.test\r\n", nullptr},
        {"fine.test\r", nullptr},
        {"\nfine.test", nullptr},
        {"fine\n.test", nullptr},
        {"fine .test", nullptr},
        {"fine\t.test", nullptr},
        {"fine.test\t", nullptr},
        {"fine.test ", nullptr},
        {"*\n", nullptr},
        {"Fine.Test", "fine.test"},
    };
    for (const Case &c : cases) {
        const QString pasted = QString::fromUtf8(c.pasted);
        SCOPED_TRACE(pasted.toStdString());
        ZEBRuleEditorWindowController *e = editor(ZEBRuleBaseTypeLinks);
        // The field starts empty, so the pasted text becomes its whole content.
        choose(e, ZEBRuleTypeURLHost, QString());
        e->chooseTarget(QUrl::fromLocalFile(viewer));
        QLineEdit *field = e->attributeBox()->lineEdit();
        ASSERT_TRUE(field);
        field->setFocus();
        QGuiApplication::clipboard()->setText(pasted);
        // The paste goes through the line edit's own key handling, since setting the text from
        // code would skip whatever the field does to pasted text.
        QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
        QApplication::sendEvent(field, &paste);
        // If the field dropped or replaced the line break itself, the row would no longer test the
        // check made on saving.
        ASSERT_EQ(e->attributeBox()->currentText(), pasted) << "the field keeps what was pasted";
        const int beepsBefore = beeps;
        click(e->saveButton());
        settle();
        if (c.saved) {
            ASSERT_EQ(calls, 1);
            EXPECT_EQ(saved->ruleAttribute(), QString::fromUtf8(c.saved));
            // The store is shared by all rows, so a list with exactly this one entry also shows
            // that none of the refused rows before it left anything behind.
            EXPECT_EQ(stored(kHostList), QStringList{QString::fromUtf8(c.saved)});
        } else {
            EXPECT_EQ(beeps, beepsBefore + 1);
            EXPECT_EQ(calls, 0);
            EXPECT_TRUE(stored(kHostList).isEmpty()) << "nothing reaches the synced suggestions";
        }
        delete e;
    }
}

// Saves many times from one editor. The callback only records the rule and adds nothing to the
// stored rules, so a value saved before, such as HOST5.test below, is not stopped as a duplicate.
TEST_F(RuleEditorTest, SuggestionsKeepTheNewestTwentyFiveAndNeverTheBuiltIns)
{
    ZEBRuleEditorWindowController *e = editor(ZEBRuleBaseTypeLinks);
    e->chooseTarget(QUrl::fromLocalFile(viewer));
    for (int i = 1; i <= 26; ++i) {
        choose(e, ZEBRuleTypeURLHost, QStringLiteral("Host%1.test").arg(i));
        e->saveRule();
    }
    QStringList hosts = stored(kHostList);
    // The newest value stands first and 25 are kept: after 26 saves the list runs from host26.test
    // down to host2.test, and host1.test has dropped out.
    ASSERT_EQ(hosts.size(), 25);
    EXPECT_EQ(hosts.first(), QStringLiteral("host26.test"));
    EXPECT_EQ(hosts.last(), QStringLiteral("host2.test"));

    // Becomes host5.test, which is in the list already, so it is neither added again nor moved to
    // the front.
    choose(e, ZEBRuleTypeURLHost, QStringLiteral("HOST5.test"));
    e->saveRule();
    EXPECT_EQ(stored(kHostList), hosts) << "a known value does not move";
    // The values * and ftp are offered by the editor itself. Storing them would use up places in
    // the list and show them twice.
    choose(e, ZEBRuleTypeURLHost, QStringLiteral("*"));
    e->saveRule();
    choose(e, ZEBRuleTypeURLScheme, QStringLiteral("ftp"));
    e->saveRule();
    EXPECT_EQ(stored(kHostList), hosts);
    EXPECT_TRUE(stored(kSchemeList).isEmpty()) << "built-in suggestions are never stored";
    choose(e, ZEBRuleTypeURLScheme, QStringLiteral("Magnet"));
    e->saveRule();
    EXPECT_EQ(stored(kSchemeList), QStringList({"magnet"}));
    choose(e, ZEBRuleTypeURLScheme, QString());
    // Built-in suggestions come first and the stored ones follow, here the single magnet in the
    // lower case it was saved in.
    EXPECT_EQ(e->suggestions(), QStringList({"*", "ftps", "ftp", "magnet"}));
    delete e;

    // Hosts a file came from share the link hosts' list.
    e = editor(ZEBRuleBaseTypeFinishedDownloads);
    choose(e, ZEBRuleTypeFileFromHost, QString());
    EXPECT_EQ(e->suggestions().mid(0, 2), QStringList({"*", "host26.test"}));
    // The built-in * and the 25 stored hosts make 26.
    EXPECT_EQ(e->suggestions().size(), 26);
    choose(e, ZEBRuleTypeFileUTI, QString());
    EXPECT_EQ(e->suggestions(), QStringList({"*", "public.image", "public.audio", "public.movie", "public.zip-archive",
                                             "public.disk-image"}));
    delete e;
}

TEST_F(RuleEditorTest, ADuplicateIsAnotherRuleWithTheSameTypeAndValue)
{
    auto existing = appRule(ZEBRuleTypeURLHost, "dup.test", viewer);
    storeRules(ZEBRuleBaseTypeLinks, {existing});

    ZEBRuleEditorWindowController *e = editor(ZEBRuleBaseTypeLinks);
    choose(e, ZEBRuleTypeURLHost, QStringLiteral("dup.test"));
    e->chooseTarget(QUrl::fromLocalFile(viewer));
    e->saveRule();
    EXPECT_EQ(calls, 0) << "a new rule with a stored value";
    // The value stays the same and only the type changes, so the save that now succeeds shows that
    // both have to match for a duplicate.
    choose(e, ZEBRuleTypeURLScheme, QStringLiteral("dup.test"));
    e->saveRule();
    EXPECT_EQ(calls, 1) << "another condition type is no duplicate";
    delete e;

    // Editing the stored rule with its own value is no duplicate; the rule is changed in place.
    auto copy = ZEBRule::rulesForBaseType(ZEBRuleBaseTypeLinks).front();
    // The base type passed here is deliberately the wrong one for this link rule; the editor has
    // to go by the rule it is given.
    e = editor(ZEBRuleBaseTypeFinishedDownloads, copy);
    EXPECT_EQ(e->initialRuleType(), ZEBRuleBaseTypeLinks) << "the rule's type decides the list";
    EXPECT_EQ(e->attributeBox()->currentText(), QStringLiteral("dup.test"));
    EXPECT_EQ(e->appButton()->text(), QStringLiteral("Test Viewer"));
    EXPECT_EQ(e->saveButton()->text(), QStringLiteral("Save Rule"));
    e->deleteLinkButton()->setChecked(true);
    e->saveRule();
    ASSERT_EQ(calls, 1);
    // Comparing the pointers shows that the callback gets the very object that was passed in, so
    // the caller's rule already carries the change. A rule handed to the editor must therefore be
    // one the caller is willing to have altered.
    EXPECT_EQ(saved.get(), copy.get());
    EXPECT_TRUE(copy->deletesLinkAfterRunning());
    // The rule was read back from the stored list, so its identifier is what ties it to the one
    // stored at the start.
    EXPECT_EQ(copy->ruleID(), existing->ruleID());
    delete e;
}

TEST_F(RuleEditorTest, TheChooserStartsAtTheDefaultApplicationOfTheTypedCondition)
{
    ZEBRuleEditorWindowController *links = editor(ZEBRuleBaseTypeLinks);
    choose(links, ZEBRuleTypeURLScheme, QStringLiteral("magnet"));
    EXPECT_EQ(links->preselectedApplication(), torrent);
    // A blank cannot be part of a scheme, so there is nothing to look up and the chooser gets no
    // preselection instead of a near match.
    choose(links, ZEBRuleTypeURLScheme, QStringLiteral("mag net"));
    EXPECT_TRUE(links->preselectedApplication().isEmpty());
    choose(links, ZEBRuleTypeURLHost, QStringLiteral("magnet"));
    EXPECT_TRUE(links->preselectedApplication().isEmpty()) << "a host names no application";

    ZEBRuleEditorWindowController *files = editor(ZEBRuleBaseTypeFinishedDownloads);
    choose(files, ZEBRuleTypeFileExtension, QStringLiteral("pdf"));
    EXPECT_EQ(files->preselectedApplication(), viewer);
    // The type identifier and the extension pdf both lead to application/pdf, for which SetUp
    // names the viewer as default.
    choose(files, ZEBRuleTypeFileUTI, QStringLiteral("com.adobe.pdf"));
    EXPECT_EQ(files->preselectedApplication(), viewer);
    choose(files, ZEBRuleTypeFileExtension, QStringLiteral("p/df"));
    EXPECT_TRUE(files->preselectedApplication().isEmpty());
}

TEST_F(RuleEditorTest, ScriptsAreTakenOnlyFromTheScriptsFolderAlsoThroughLinks)
{
    const QString inside = installScript(QStringLiteral("open-it.sh"));
    const QString outside = dir.filePath(QStringLiteral("elsewhere.sh"));
    writeFile(outside, "#!/bin/sh\n", true);
    // The link lies in the Scripts folder but leads to a file outside it. Judged by its own path
    // it would pass, so the check has to follow the link to its target.
    const QString linkIn = ZEBRulesFile::scriptsFolderPath() + QStringLiteral("/sneaky.sh");
    ASSERT_TRUE(QFile::link(outside, linkIn));

    ZEBRuleEditorWindowController *e = editor(ZEBRuleBaseTypeFinishedDownloads);
    for (const QString &refused : {outside, linkIn}) {
        e->chooseTarget(QUrl::fromLocalFile(refused));
        settle();
        auto *alert = findShown<QMessageBox>(QStringLiteral("scriptsFolderAlert"));
        ASSERT_TRUE(alert) << refused.toStdString();
        EXPECT_EQ(alert->text(), QStringLiteral("Scripts must be in Corvane’s Scripts folder"));
        delete alert;
        // A refused script leaves the selection empty, so it cannot be saved after the alert is
        // gone.
        EXPECT_TRUE(e->selectedAppURL().isEmpty()) << refused.toStdString();
    }
    e->chooseTarget(QUrl::fromLocalFile(inside));
    EXPECT_EQ(e->selectedAppURL().toLocalFile(), inside);
    // The button shows the script's name without its extension.
    EXPECT_EQ(e->appButton()->text(), QStringLiteral("open-it"));
    choose(e, ZEBRuleTypeFileExtension, QStringLiteral("zip"));
    e->saveRule();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->appURL().toLocalFile(), inside);
}

TEST_F(RuleEditorTest, EditingARuleWhoseProgramIsGoneAsksForAnotherOne)
{
    auto rule = appRule(ZEBRuleTypeURLHost, "old.test", viewer);
    // Without bookmark data the rule no longer leads to a program; the name that is left serves
    // only for the label on the button.
    rule->setAppURLBookmarkData({});
    rule->setAppName(QStringLiteral("Gone Browser"));
    ZEBRuleEditorWindowController *e = editor(ZEBRuleBaseTypeLinks, rule);
    EXPECT_EQ(e->appButton()->text(), QStringLiteral("Select again (Gone Browser is missing)"));
    // The rule has a valid value, so the refusal comes from the missing program alone: it counts
    // as no action chosen until another is picked.
    e->saveRule();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(beeps, 1);
    e->chooseTarget(QUrl::fromLocalFile(viewer));
    e->saveRule();
    ASSERT_EQ(calls, 1);
    // The test's own rule has the new program, as editing changes the object that was passed in.
    EXPECT_EQ(rule->appURL().toLocalFile(), viewer);
    // The save before it had set saved, so finding it empty now means that Cancel did call back,
    // with a null rule, and calls goes from 1 to 2.
    e->cancel();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(saved) << "Cancel hands back nothing";
}
