/*
 * Runs single rules against links and files and checks what reaches the launcher or the Shortcuts
 * service, and which yes or no comes back. A test builds a rule with a factory, sends a URL
 * through the fixture's apply helper, then reads the launcher's record: desktop entries show up in
 * started, scripts in ran. Shortcut rules go to a fake service process instead, whose log is read
 * afterwards. One test stands outside the fixture and runs a real script on a virtual clock.
 * Another stores rules and reads them back to check what decoding does to them.
 */
#include "ZEBRuleTestSupport.h"

#include "platform/archive/ZEBKeyedUnarchiver.h"
#include "platform/bookmark/ZEBBookmark.h"
#include "platform/dispatch/ZEBVirtualClock.h"
#include "ZEBTestSupport.h"
#include "platform/shortcuts/ZEBShortcutObject.h"
#include "platform/shortcuts/ZEBShortcutsAppInterface.h"
#include "platform/shortcuts/ZEBShortcutsServiceProtocol.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives each test its own temporary folder with a desktop entry, an executable script and a PDF,
// so a test may delete or replace a target without touching another test's.
class RuleExecutionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_desktop = m_dir.filePath("viewer.desktop");
        // The program path holds a space and is quoted, so a correct split keeps it as one
        // argument. %U marks where the link goes.
        writeFile(m_desktop, "[Desktop Entry]\nType=Application\nName=Viewer\n"
                             "Exec=\"/opt/My Viewer/viewer\" --new-window %U\n");
        m_script = m_dir.filePath("handle-it.sh");
        writeFile(m_script, "#!/bin/sh\nexit 0\n", true);
        // A shell would split this name at the space and the semicolon and expand $(id). It
        // reaches the script whole only if it is passed as one argument with no shell in between.
        m_file = m_dir.filePath("Report; $(id).pdf");
        writeFile(m_file, "%PDF-1.4\n");
    }

    // Turns the asynchronous run into a value. The result stays empty if no completion comes
    // within the wait, and an empty optional equals neither true nor false, so a lost completion
    // fails either expectation.
    std::optional<bool> apply(ZEBRule &rule, const QUrl &url)
    {
        std::optional<bool> result;
        // Still false while applyRuleToURL is on the stack, so a completion called from inside it
        // trips the check in the lambda, even where the answer itself is right.
        bool returned = false;
        rule.applyRuleToURL(url, [&](bool ok) {
            EXPECT_TRUE(returned) << "the completion must not run inside the call";
            result = ok;
        });
        returned = true;
        ZEBTestSupport::waitUntil([&] { return result.has_value(); }, 5000);
        return result;
    }

    QTemporaryDir m_dir;
    QString m_desktop, m_script, m_file;
    // Tests never pass this to a rule. As a member it exists before SetUp and outlives the test
    // body, so its record covers every run a test makes.
    RecordingLauncher m_launcher;
};

} // namespace

TEST_F(RuleExecutionTest, ApplicationGetsTheLinkAsOneArgument)
{
    auto rule = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "example", QUrl::fromLocalFile(m_desktop));
    ASSERT_TRUE(rule);
    // The name comes from the file name of the target, not from the Name entry inside it, which
    // says Viewer.
    EXPECT_EQ(rule->appName(), "viewer.desktop");
    EXPECT_EQ(apply(*rule, QUrl("https://example.org/a b?q=1;rm")), true);
    ASSERT_EQ(m_launcher.started.size(), 1);
    // The space in the link arrives percent-encoded, while the semicolon stays as it is and does
    // not split the argument.
    EXPECT_EQ(m_launcher.started[0],
              (QStringList{"/opt/My Viewer/viewer", "--new-window", "https://example.org/a%20b?q=1;rm"}));
    EXPECT_TRUE(m_launcher.ran.isEmpty());

    // A program that cannot be started must turn into a no for the caller, with the same rule and
    // target that worked above.
    m_launcher.startSucceeds = false;
    EXPECT_EQ(apply(*rule, QUrl("https://example.org/")), false);
}

TEST_F(RuleExecutionTest, ScriptGetsTheLinkOrPathAsArgvOneAndSucceedsOnlyOnExitZero)
{
    // A file rule hands over the plain local path, not a file: URL; a link rule hands over the
    // link text. Both follow the script path as the only further argument.
    auto fileRule = ZEBRule::ruleWithType(ZEBRuleTypeFileExtension, "pdf", QUrl::fromLocalFile(m_script));
    EXPECT_EQ(apply(*fileRule, QUrl::fromLocalFile(m_file)), true);
    ASSERT_EQ(m_launcher.ran.size(), 1);
    EXPECT_EQ(m_launcher.ran[0], (QStringList{m_script, m_file}));

    // From here the launcher reports failure. The run is still recorded, which is why the second
    // entry can be checked below.
    m_launcher.runSucceeds = false;
    auto linkRule = ZEBRule::ruleWithType(ZEBRuleTypeURLScheme, "https", QUrl::fromLocalFile(m_script));
    EXPECT_EQ(apply(*linkRule, QUrl("https://example.org/x")), false);
    EXPECT_EQ(m_launcher.ran[1], (QStringList{m_script, "https://example.org/x"}));
    EXPECT_TRUE(m_launcher.started.isEmpty());
}

TEST_F(RuleExecutionTest, WrongKindOfURLOrUnusableTargetReportsNoWithoutLaunching)
{
    // Both rules have a target that works, so only the kind of URL can cause the refusals: a file
    // for a link rule, a web link for a file rule, then an empty URL.
    auto linkRule = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "x", QUrl::fromLocalFile(m_desktop));
    auto fileRule = ZEBRule::ruleWithType(ZEBRuleTypeFileUTI, "public.data", QUrl::fromLocalFile(m_desktop));
    EXPECT_EQ(apply(*linkRule, QUrl::fromLocalFile(m_file)), false);
    EXPECT_EQ(apply(*fileRule, QUrl("https://example.org/")), false);
    EXPECT_EQ(apply(*linkRule, QUrl()), false);

    // This file is neither a desktop entry nor executable. The factory still accepts it as a
    // target; the refusal comes when the rule is run.
    const QString plain = m_dir.filePath("not-runnable.txt");
    writeFile(plain, "text");
    auto plainRule = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "x", QUrl::fromLocalFile(plain));
    EXPECT_EQ(apply(*plainRule, QUrl("https://x.test/")), false);

    // The rule must be made while the script exists, so that it starts out with a target to lose.
    auto goneRule = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "x", QUrl::fromLocalFile(m_script));
    QFile::remove(m_script);
    EXPECT_EQ(apply(*goneRule, QUrl("https://x.test/")), false);
    EXPECT_TRUE(goneRule->appURLBookmarkData().isEmpty()) << "a target that is gone drops its bookmark";

    EXPECT_TRUE(m_launcher.started.isEmpty());
    EXPECT_TRUE(m_launcher.ran.isEmpty());
}

TEST_F(RuleExecutionTest, LinksWithoutASchemeNeverReachARuleOrAProgram)
{
    // Two rules that match everything, one for each kind of program, so that a refusal below can
    // only come from the link and not from the attribute.
    auto everything = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "*", QUrl::fromLocalFile(m_script));
    auto everyApp = ZEBRule::ruleWithType(ZEBRuleTypeURLScheme, "*", QUrl::fromLocalFile(m_desktop));
    storeRules(ZEBRuleBaseTypeLinks, {everything});
    // Each of these parses as a valid, relative link and would arrive as an option.
    for (const char *text : {"-x", "--gpu-launcher=/tmp/x", "-", "//host/-x", "relative/path", ""}) {
        // Parsing does not reject these. "-x" becomes a relative path, and "//host/-x" even has a
        // host that a host rule could match, so the missing scheme has to be checked by itself.
        const QUrl link(QString::fromUtf8(text));
        EXPECT_FALSE(ZEBRule::ruleForAssignedURL(link)) << text;
        EXPECT_EQ(apply(*everything, link), false) << text;
        EXPECT_EQ(apply(*everyApp, link), false) << text;
    }
    EXPECT_TRUE(m_launcher.ran.isEmpty());
    EXPECT_TRUE(m_launcher.started.isEmpty());

    // Counterexamples: a dash later in the link does no harm, since the argument then starts with
    // the scheme. A magnet link has no host at all, and its scheme is enough.
    EXPECT_TRUE(ZEBRule::ruleForAssignedURL(QUrl("https://example.org/-x")));
    EXPECT_TRUE(ZEBRule::ruleForAssignedURL(QUrl("magnet:?xt=urn:btih:0")));
}

TEST_F(RuleExecutionTest, AnApplicationWithNoPlaceForTheLinkOrFileReportsNo)
{
    const QString bare = m_dir.filePath("bare.desktop");
    // Exec has no field code such as %u or %f, so the program would open without being told what
    // to open. That has to count as a failure, not as a run.
    writeFile(bare, "[Desktop Entry]\nType=Application\nName=Bare\nExec=viewer --new-window\n");
    auto linkRule = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "*", QUrl::fromLocalFile(bare));
    // The flag asks for the link to be deleted after the run, so a yes here would cost the user a
    // link that no program received.
    linkRule->setDeletesLinkAfterRunning(true);
    auto fileRule = ZEBRule::ruleWithType(ZEBRuleTypeFileExtension, "pdf", QUrl::fromLocalFile(bare));
    EXPECT_EQ(apply(*linkRule, QUrl("https://example.org/a")), false) << "the link would be lost";
    EXPECT_EQ(apply(*fileRule, QUrl::fromLocalFile(m_file)), false);
    EXPECT_TRUE(m_launcher.started.isEmpty());

    // One that puts the name where no quoting protects it is refused as well.
    const QString unsafe = m_dir.filePath("unsafe.desktop");
    // %f sits inside a command substitution within the string given to sh -c, so the shell would
    // parse the file name as code.
    writeFile(unsafe, "[Desktop Entry]\nType=Application\nName=Unsafe\nExec=sh -c \"viewer $(echo %f)\"\n");
    auto unsafeRule = ZEBRule::ruleWithType(ZEBRuleTypeFileExtension, "pdf", QUrl::fromLocalFile(unsafe));
    EXPECT_EQ(apply(*unsafeRule, QUrl::fromLocalFile(m_file)), false);
    EXPECT_TRUE(m_launcher.started.isEmpty());
}

TEST_F(RuleExecutionTest, ScriptsRunUnderTheLimitOfAShortcutRun)
{
    auto rule = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "*", QUrl::fromLocalFile(m_script));
    EXPECT_EQ(apply(*rule, QUrl("https://example.org/")), true);
    // One script run leaves one entry. The limit is compared with the service protocol's constant,
    // so the two kinds of run cannot drift apart unnoticed.
    ASSERT_EQ(m_launcher.timeLimits.size(), 1);
    EXPECT_EQ(m_launcher.timeLimits[0], ZEBShortcutsServiceProtocol::runTimeoutSeconds);
}

// Uses no recording launcher: the script really runs, and has to be ended for the completion to
// come.
TEST(RuleExecution, AScriptThatNeverEndsIsStoppedAndReportsNo)
{
    QTemporaryDir dir;
    const QString script = dir.filePath("hangs.sh");
    // exec replaces the shell with sleep, so the started process is itself the one that hangs and
    // stopping it leaves no child behind.
    writeFile(script, "#!/bin/sh\nexec sleep 100000\n", true);
    auto rule = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "*", QUrl::fromLocalFile(script));
    ZEBVirtualClock clock;
    // The clock must be installed before the rule runs, or the time limit would be measured in
    // real time and advance would not reach it.
    clock.install();
    std::optional<bool> result;
    rule->applyRuleToURL(QUrl("https://example.org/"), [&](bool ok) { result = ok; });
    // One second short of the limit there must be no answer yet; the next second reaches it. This
    // pins the limit from both sides.
    clock.advance(ZEBShortcutsServiceProtocol::runTimeoutSeconds - 1);
    EXPECT_FALSE(result.has_value());
    clock.advance(1);
    // Virtual time only triggers the stop. The end of a real process is reported by the system in
    // real time, hence the wait.
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
}

TEST_F(RuleExecutionTest, DecodingTurnsRulesWithoutTargetInactiveAndKeepsAMissingIDMissing)
{
    auto withScript = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "a", QUrl::fromLocalFile(m_script));
    auto withShortcut = shortcutRule("s", ZEBRuleTypeURLHost, "b");
    storeRules(ZEBRuleBaseTypeLinks, {withScript, withShortcut});
    // Removed after storing, so the archive holds an active rule and only reading it back can find
    // the target gone.
    QFile::remove(m_script);
    const auto rules = ZEBRule::rulesForBaseType(ZEBRuleBaseTypeLinks);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_FALSE(rules[0]->active());
    EXPECT_EQ(rules[0]->ruleID(), withScript->ruleID());
    // Despite the accessor's name the value is a plain path, without a file: prefix.
    EXPECT_EQ(rules[0]->appURLAbsoluteString(), m_script) << "the stored path stays for importing";
    // A Shortcut rule has no file as its target, so the missing script cannot turn it off.
    EXPECT_TRUE(rules[1]->active());

    // Poses as an archived ZEBRule but writes only four keys, with no ruleID among them, to show
    // what decoding does with a missing key.
    struct PartialRule : ZEBSecureCoding {
        QString archiveClassName() const override { return "ZEBRule"; }
        void encodeWithCoder(ZEBKeyedArchiver &coder) const override
        {
            coder.encodeInt64("type", 100);
            coder.encodeString("ruleAttribute", "*");
            coder.encodeString("shortcutName", "S");
            coder.encodeBool("active", true);
        }
    };
    const auto decoded = std::dynamic_pointer_cast<ZEBRule>(
        ZEBKeyedUnarchiver::unarchivedObject(ZEBKeyedArchiver::archivedData(PartialRule()), ZEBRule::codingTypes()));
    ASSERT_TRUE(decoded);
    // Decoding leaves a missing ID empty instead of inventing one. A newly constructed rule does
    // get an ID of its own, as the next checks show.
    EXPECT_TRUE(decoded->ruleID().isEmpty());
    EXPECT_TRUE(decoded->active());
    EXPECT_NE(ZEBRule().ruleID(), ZEBRule().ruleID());
    const QString fresh = ZEBRule().ruleID();
    EXPECT_EQ(fresh, fresh.toUpper());
    // 32 hexadecimal digits and 4 hyphens make 36 characters, the length of a UUID written without
    // braces.
    EXPECT_EQ(fresh.size(), 36);
}

TEST_F(RuleExecutionTest, FactoriesRefuseEmptyAttributesAndTargets)
{
    // The factories report a refusal with a null pointer. Each refused call has exactly one part
    // empty, so each check is tested alone.
    ZEBShortcutObject named("Make PDF"), unnamed;
    EXPECT_FALSE(ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "", QUrl::fromLocalFile(m_script)));
    EXPECT_FALSE(ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "a", QUrl()));
    EXPECT_FALSE(ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "", &named));
    EXPECT_FALSE(ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "a", &unnamed));
    auto rule = ZEBRule::ruleWithType(ZEBRuleTypeFileFromHost, "a", &named);
    ASSERT_TRUE(rule);
    EXPECT_TRUE(rule->active());
    EXPECT_FALSE(rule->deletesLinkAfterRunning());
    EXPECT_EQ(rule->shortcutName(), "Make PDF");
}

TEST_F(RuleExecutionTest, ShortcutRunsGetTheLinkAsTextAndAFileOnlyAsItsOwnArgument)
{
    const QString log = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/fake-service.log";
    // Set before the service is started, because a child process gets its environment at launch.
    qputenv("ZEB_FAKE_SHORTCUTS_LOG", log.toUtf8());
    ZEBShortcutObject shortcut("Alpha");
    auto fileRule = ZEBRule::ruleWithType(ZEBRuleTypeFileExtension, "pdf", &shortcut);
    auto linkRule = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "example", &shortcut);

    // With a command that does not exist the run reports no and leaves no line in the log, so the
    // count of three below covers only the later runs.
    ZEBShortcutsAppInterface::setServiceCommandForTesting({"/nonexistent/service"});
    EXPECT_EQ(apply(*linkRule, QUrl("https://example.org/")), false) << "no service, no Shortcut";

    ZEBShortcutsAppInterface::setServiceCommandForTesting({ZEB_FAKE_SHORTCUTS_SERVICE});
    EXPECT_EQ(apply(*linkRule, QUrl("https://example.org/a")), true);
    EXPECT_EQ(apply(*fileRule, QUrl::fromLocalFile(m_file)), true);
    // A link that holds what looks like a file's bookmark is still only a link.
    const QString hostile = "https://x.example.org/page?ref=zebcorvanelink-"
                            + QString::fromLatin1(ZEBBookmark::create(m_file).toBase64());
    EXPECT_EQ(apply(*linkRule, QUrl(hostile)), true);

    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList runs = QString::fromUtf8(file.readAll()).split('\n').filter("runShortcutWithName");
    ASSERT_EQ(runs.size(), 3);
    EXPECT_TRUE(runs[0].endsWith(R"(["Alpha", "https://example.org/a"])")) << runs[0].toStdString();
    // The text argument is undefined for a file, and the bookmark travels as a byte string in the
    // third place, written h'...' in CBOR diagnostic notation.
    EXPECT_TRUE(runs[1].contains(R"(["Alpha", undefined, h')")) << runs[1].toStdString();
    // Cuts out the hex digits between h' and the closing quote, so h'0a1b' gives 0a1b. Resolving
    // the decoded bytes must lead back to the same file.
    const QString bookmark = runs[1].section("h'", 1).section('\'', 0, 0);
    EXPECT_EQ(ZEBBookmark::resolve(QByteArray::fromHex(bookmark.toLatin1())).path, m_file);
    // The list has to close right after the link. Any third argument made from the embedded
    // bookmark would stand before the bracket and fail the check.
    EXPECT_TRUE(runs[2].endsWith(QStringLiteral(R"(["Alpha", "%1"])").arg(QUrl(hostile).toString(QUrl::FullyEncoded))))
        << runs[2].toStdString();
    EXPECT_TRUE(m_launcher.started.isEmpty());
}
