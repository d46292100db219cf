#include "ZEBRuleTestSupport.h"

#include "downloads/shortcuts/ZEBShortcutObject.h"
#include "downloads/shortcuts/ZEBShortcutsAppInterface.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"
#include "platform/bookmark/ZEBBookmark.h"
#include "ZEBTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class RuleExecutionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_desktop = m_dir.filePath("viewer.desktop");
        writeFile(m_desktop, "[Desktop Entry]\nType=Application\nName=Viewer\n"
                             "Exec=\"/opt/My Viewer/viewer\" --new-window %U\n");
        m_script = m_dir.filePath("handle-it.sh");
        writeFile(m_script, "#!/bin/sh\nexit 0\n", true);
        m_file = m_dir.filePath("Report; $(id).pdf");
        writeFile(m_file, "%PDF-1.4\n");
    }

    std::optional<bool> apply(ZEBRule &rule, const QUrl &url)
    {
        std::optional<bool> result;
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
    RecordingLauncher m_launcher;
};

} // namespace

TEST_F(RuleExecutionTest, ApplicationGetsTheLinkAsOneArgument)
{
    auto rule = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "example", QUrl::fromLocalFile(m_desktop));
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->appName(), "viewer.desktop");
    EXPECT_EQ(apply(*rule, QUrl("https://example.org/a b?q=1;rm")), true);
    ASSERT_EQ(m_launcher.started.size(), 1);
    EXPECT_EQ(m_launcher.started[0],
              (QStringList{"/opt/My Viewer/viewer", "--new-window", "https://example.org/a%20b?q=1;rm"}));
    EXPECT_TRUE(m_launcher.ran.isEmpty());

    m_launcher.startSucceeds = false;
    EXPECT_EQ(apply(*rule, QUrl("https://example.org/")), false);
}

TEST_F(RuleExecutionTest, ScriptGetsTheLinkOrPathAsArgvOneAndSucceedsOnlyOnExitZero)
{
    auto fileRule = ZEBRule::ruleWithType(ZEBRuleTypeFileExtension, "pdf", QUrl::fromLocalFile(m_script));
    EXPECT_EQ(apply(*fileRule, QUrl::fromLocalFile(m_file)), true);
    ASSERT_EQ(m_launcher.ran.size(), 1);
    EXPECT_EQ(m_launcher.ran[0], (QStringList{m_script, m_file}));

    m_launcher.runSucceeds = false;
    auto linkRule = ZEBRule::ruleWithType(ZEBRuleTypeURLScheme, "https", QUrl::fromLocalFile(m_script));
    EXPECT_EQ(apply(*linkRule, QUrl("https://example.org/x")), false);
    EXPECT_EQ(m_launcher.ran[1], (QStringList{m_script, "https://example.org/x"}));
    EXPECT_TRUE(m_launcher.started.isEmpty());
}

TEST_F(RuleExecutionTest, WrongKindOfURLOrUnusableTargetReportsNoWithoutLaunching)
{
    auto linkRule = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "x", QUrl::fromLocalFile(m_desktop));
    auto fileRule = ZEBRule::ruleWithType(ZEBRuleTypeFileUTI, "public.data", QUrl::fromLocalFile(m_desktop));
    EXPECT_EQ(apply(*linkRule, QUrl::fromLocalFile(m_file)), false);
    EXPECT_EQ(apply(*fileRule, QUrl("https://example.org/")), false);
    EXPECT_EQ(apply(*linkRule, QUrl()), false);

    const QString plain = m_dir.filePath("not-runnable.txt");
    writeFile(plain, "text");
    auto plainRule = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "x", QUrl::fromLocalFile(plain));
    EXPECT_EQ(apply(*plainRule, QUrl("https://x.test/")), false);

    auto goneRule = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "x", QUrl::fromLocalFile(m_script));
    QFile::remove(m_script);
    EXPECT_EQ(apply(*goneRule, QUrl("https://x.test/")), false);
    EXPECT_TRUE(goneRule->appURLBookmarkData().isEmpty()) << "a target that is gone drops its bookmark";

    EXPECT_TRUE(m_launcher.started.isEmpty());
    EXPECT_TRUE(m_launcher.ran.isEmpty());
}

TEST_F(RuleExecutionTest, DecodingTurnsRulesWithoutTargetInactiveAndKeepsAMissingIDMissing)
{
    auto withScript = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "a", QUrl::fromLocalFile(m_script));
    auto withShortcut = shortcutRule("s", ZEBRuleTypeURLHost, "b");
    storeRules(ZEBRuleBaseTypeLinks, {withScript, withShortcut});
    QFile::remove(m_script);
    const auto rules = ZEBRule::rulesForBaseType(ZEBRuleBaseTypeLinks);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_FALSE(rules[0]->active());
    EXPECT_EQ(rules[0]->ruleID(), withScript->ruleID());
    EXPECT_EQ(rules[0]->appURLAbsoluteString(), m_script) << "the stored path stays for importing";
    EXPECT_TRUE(rules[1]->active());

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
    EXPECT_TRUE(decoded->ruleID().isEmpty());
    EXPECT_TRUE(decoded->active());
    EXPECT_NE(ZEBRule().ruleID(), ZEBRule().ruleID());
    const QString fresh = ZEBRule().ruleID();
    EXPECT_EQ(fresh, fresh.toUpper());
    EXPECT_EQ(fresh.size(), 36);
}

TEST_F(RuleExecutionTest, FactoriesRefuseEmptyAttributesAndTargets)
{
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

TEST_F(RuleExecutionTest, ShortcutRunsGetTheLinkOrTheFileMarker)
{
    const QString log = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/fake-service.log";
    qputenv("ZEB_FAKE_SHORTCUTS_LOG", log.toUtf8());
    ZEBShortcutObject shortcut("Alpha");
    auto fileRule = ZEBRule::ruleWithType(ZEBRuleTypeFileExtension, "pdf", &shortcut);
    auto linkRule = ZEBRule::ruleWithType(ZEBRuleTypeURLHost, "example", &shortcut);

    ZEBShortcutsAppInterface::setServiceCommandForTesting({"/nonexistent/service"});
    EXPECT_EQ(apply(*linkRule, QUrl("https://example.org/")), false) << "no service, no Shortcut";

    ZEBShortcutsAppInterface::setServiceCommandForTesting({ZEB_FAKE_SHORTCUTS_SERVICE});
    EXPECT_EQ(apply(*linkRule, QUrl("https://example.org/a")), true);
    EXPECT_EQ(apply(*fileRule, QUrl::fromLocalFile(m_file)), true);

    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList runs = QString::fromUtf8(file.readAll()).split('\n').filter("runShortcutWithName");
    ASSERT_EQ(runs.size(), 2);
    EXPECT_TRUE(runs[0].endsWith(R"(["Alpha", "https://example.org/a"])")) << runs[0].toStdString();
    const QString marker = runs[1].section(R"("zebcorvanelink-)", 1).section('"', 0, 0);
    const ZEBBookmark::Resolved resolved = ZEBBookmark::resolve(QByteArray::fromBase64(marker.toLatin1()));
    EXPECT_EQ(resolved.path, m_file);
    EXPECT_TRUE(m_launcher.started.isEmpty());
}
