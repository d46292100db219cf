#include "ZEBEngineTestFixture.h"

#include "ZEBLinkPolicyCases.h"

#include "model/ZEBLocalizedText.h"
#include "model/rules/ZEBRule.h"
#include "platform/archive/ZEBKeyedArchiver.h"

#include <QBuffer>
#include <QImage>

namespace {

// An environment whose rules all match and whose rule runs answer as told.
class RuleEnvironment : public TestEnvironment
{
public:
    std::shared_ptr<ZEBRule> linkRule;
    std::shared_ptr<ZEBRule> fileRule;
    bool ruleSucceeds = true;
    QList<QUrl> ruleInputs;

    std::shared_ptr<ZEBRule> ruleForAssignedURL(const QUrl &) override { return linkRule; }
    std::shared_ptr<ZEBRule> ruleForDownloadedFileURL(const QUrl &, const QUrl &, const QString &) override { return fileRule; }
    // When set, rule runs wait here until the test ends them.
    bool holdRuns = false;
    QList<std::function<void(bool)>> heldRuns;

    void applyRule(const std::shared_ptr<ZEBRule> &, const QUrl &url, std::function<void(bool)> completion) override
    {
        ruleInputs << url;
        if (holdRuns) {
            heldRuns << completion;
            return;
        }
        ZEBDispatch::main([completion, ok = ruleSucceeds] { completion(ok); });
    }
    QString nameOfRuleApplication(const std::shared_ptr<ZEBRule> &) override { return {}; }
};

// The user's stored link rules decide; their runs answer at once.
class StoredRulesEnvironment : public RuleEnvironment
{
public:
    std::shared_ptr<ZEBRule> ruleForAssignedURL(const QUrl &url) override
    {
        return ZEBDownloadControllerEnvironment::ruleForAssignedURL(url);
    }
};

std::shared_ptr<ZEBRule> shortcutRule(const QString &name, bool deletesLink)
{
    auto rule = std::make_shared<ZEBRule>();
    rule->setShortcutName(name);
    rule->setDeletesLinkAfterRunning(deletesLink);
    rule->setActive(true);
    return rule;
}

// The user's stored rules for finished files decide; what type each finished
// file was looked up with is noted (empty: its type was never read).
class StoredFileRulesEnvironment : public RuleEnvironment
{
public:
    QStringList typesLookedUpWith;
    std::shared_ptr<ZEBRule> ruleForDownloadedFileURL(const QUrl &file, const QUrl &from, const QString &mimeType) override
    {
        typesLookedUpWith << mimeType;
        return ZEBDownloadControllerEnvironment::ruleForDownloadedFileURL(file, from, mimeType);
    }
    bool finishedFileRulesNeedType() override { return ZEBDownloadControllerEnvironment::finishedFileRulesNeedType(); }
};

} // namespace

// A finished file's type is read only when an active rule for finished files
// asks for it; then the type rule matches by it, and a download that ignores
// rules is never looked at.
TEST_F(EngineTest, AFinishedFilesTypeIsReadOnlyForATypeRule)
{
    auto rules = std::make_shared<StoredFileRulesEnvironment>();
    environment = rules;
    restartEngine();
    QByteArray png;
    {
        QImage image(2, 2, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
    }
    ZEBTestHttpResponse picture;
    picture.body = png;
    server.route("/picture", picture); // no extension: only the contents tell its type
    const auto rule = [](const QString &name, ZEBRuleType type, const QString &attribute, bool active) {
        auto r = shortcutRule(name, false);
        r->setType(type);
        r->setRuleAttribute(attribute);
        r->setActive(active);
        return r;
    };
    struct Case {
        const char *what;
        std::vector<ZEBCodingPtr> rules;
        bool ignoresRules;
        bool typeRead;
        ZEBDownloadState state;
    };
    const Case cases[] = {
        {"no rules", {}, false, false, ZEBDownloadStateFinished},
        {"an extension and a host rule", {rule("Ext", ZEBRuleTypeFileExtension, "png", true),
                                          rule("Host", ZEBRuleTypeFileFromHost, "nowhere.test", true)}, false, false,
         ZEBDownloadStateFinished},
        {"an inactive type rule", {rule("Off", ZEBRuleTypeFileUTI, "public.image", false)}, false, false,
         ZEBDownloadStateFinished},
        {"a type rule", {rule("Ext", ZEBRuleTypeFileExtension, "pdf", true), rule("Images", ZEBRuleTypeFileUTI, "public.image", true)},
         false, true, ZEBDownloadStateFinishedAndOpenedInRuleApp},
        {"a type rule, download ignoring rules", {rule("Images", ZEBRuleTypeFileUTI, "public.image", true)}, true, false,
         ZEBDownloadStateFinished},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZEBDefaults::standard().setData(ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseTypeFinishedDownloads),
                                        ZEBKeyedArchiver::archivedData(c.rules));
        rules->typesLookedUpWith.clear();
        auto download = makeDownload(server.url("/picture"), QStringLiteral("T%1").arg(n++));
        download->setIgnoresRules(c.ignoresRules);
        engine->setupDownloads(ZEBDownloadController::DownloadList{download});
        ASSERT_TRUE(waitForState(download, c.state));
        EXPECT_EQ(rules->typesLookedUpWith, c.ignoresRules ? QStringList() : QStringList{c.typeRead ? "image/png" : ""});
        if (c.state == ZEBDownloadStateFinishedAndOpenedInRuleApp) {
            EXPECT_EQ(download->externalAppUsedToDownload(), "Images");
        }
    }
    ZEBDefaults::standard().removeObject(ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseTypeFinishedDownloads));
}

// Link rules and finished-download rules differ where callers see it: the
// unknown-app text, deleting at once instead of after a second, and the badge.
TEST_F(EngineTest, LinkRulesAndFinishedFileRules)
{
    auto rules = std::make_shared<RuleEnvironment>();
    environment = rules;
    restartEngine();
    setLimit(0);

    // A link rule that keeps the link: state 12, notification without badge, no transfer.
    rules->linkRule = shortcutRule("Save Link", false);
    auto kept = makeDownload(server.url("/never-fetched"), "R1");
    engine->setupDownloads(ZEBDownloadController::DownloadList{kept});
    ASSERT_TRUE(waitForState(kept, ZEBDownloadStateFinishedInOwningApp));
    EXPECT_EQ(kept->externalAppUsedToDownload(), "Save Link");
    EXPECT_EQ(server.requestCount("/never-fetched"), 0);
    ASSERT_EQ(rules->posts.size(), 1u);
    EXPECT_EQ(rules->posts[0].notification, TestEnvironment::Notification::FinishedInOwningApp);
    EXPECT_FALSE(rules->posts[0].badge);

    // A link rule that deletes the link does so one second later.
    rules->linkRule = shortcutRule("Save Link", true);
    auto deleted = makeDownload(server.url("/never-fetched"), "R2");
    engine->setupDownloads(ZEBDownloadController::DownloadList{kept, deleted});
    ZEBTestSupport::drainMainQueue();
    EXPECT_FALSE(cloud.operations().contains("removeDownload"));
    clock.advance(1.0);
    ZEBTestSupport::drainMainQueue();
    EXPECT_TRUE(cloud.operations().contains("removeDownload"));

    // A failing link rule: 11 and its own notification.
    rules->ruleSucceeds = false;
    auto failing = makeDownload(server.url("/never-fetched"), "R3");
    engine->setupDownloads(ZEBDownloadController::DownloadList{kept, failing});
    ASSERT_TRUE(waitForState(failing, ZEBDownloadStateFailedOpeningInExternalApp));
    EXPECT_EQ(rules->postsOf(TestEnvironment::Notification::FailedOpeningInExternalApp), 1);

    // Finished-file rules: applied to the stored file; success → 13 with the
    // badge; a rule without an application name gets the unknown-app text.
    rules->linkRule = nullptr;
    rules->ruleSucceeds = true;
    rules->fileRule = shortcutRule("", false);
    server.route("/doc.pdf", ZEBTestHttpResponse::pattern(100));
    auto opened = makeDownload(server.url("/doc.pdf"), "R4");
    rules->posts.clear();
    engine->setupDownloads(ZEBDownloadController::DownloadList{opened});
    ASSERT_TRUE(waitForState(opened, ZEBDownloadStateFinishedAndOpenedInRuleApp));
    EXPECT_EQ(rules->ruleInputs.last(), opened->localFileURL());
    EXPECT_EQ(opened->externalAppUsedToDownload(), ZEBLocalizedText::text("DownloadStatusUnknownAppName"));
    ASSERT_EQ(rules->posts.size(), 1u);
    EXPECT_EQ(rules->posts[0].notification, TestEnvironment::Notification::FinishedAndOpenedInApp);
    EXPECT_TRUE(rules->posts[0].badge);

    // ... deleting the link at once; a failing file rule is a plain finish.
    rules->fileRule = shortcutRule("Sort", true);
    auto gone = makeDownload(server.url("/doc.pdf"), "R5");
    const auto removalsBefore = cloud.operations().count("removeDownload");
    engine->setupDownloads(ZEBDownloadController::DownloadList{gone});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return cloud.operations().count("removeDownload") == removalsBefore + 1; }));
    rules->ruleSucceeds = false;
    auto plain = makeDownload(server.url("/doc.pdf"), "R6");
    engine->setupDownloads(ZEBDownloadController::DownloadList{plain});
    ASSERT_TRUE(waitForState(plain, ZEBDownloadStateFinished));
    EXPECT_EQ(rules->posts.back().notification, TestEnvironment::Notification::Finished);

    // A finished-file rule still running when the user cancels the download
    // (the cancel removed the file) or deletes it ends without a state or a
    // notification, whatever the rule reports.
    rules->holdRuns = true;
    rules->fileRule = shortcutRule("Slow", false);
    auto cancelled = makeDownload(server.url("/doc.pdf"), "R7");
    auto removed = makeDownload(server.url("/doc.pdf"), "R8");
    engine->setupDownloads(ZEBDownloadController::DownloadList{cancelled, removed});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return rules->heldRuns.size() == 2; }));
    const QString cancelledFile = cancelled->localFileURL().toLocalFile();
    cancelled->cancelWithCompletionHandler([](bool, const ZEBError &) {});
    EXPECT_FALSE(QFileInfo::exists(cancelledFile));
    removed->deleteWithCompletionHandler([](bool, const ZEBError &) {});
    engine->cloudControllerHasDownloads(&cloud, {cancelled}, {}, {}, ZEBError());
    rules->posts.clear();
    rules->heldRuns[0](true);
    rules->heldRuns[1](false);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(cancelled->downloadState(), ZEBDownloadStateCancelled);
    EXPECT_EQ(removed->downloadState(), ZEBDownloadStateDownloading);
    EXPECT_TRUE(rules->posts.empty());
}

// A download whose rule runs has no transfer, yet is not done: sleep and wake
// must not pause, reload or re-run it, "Quit Anyway" must not cancel it (and
// delete its file), and a link rule ending after the user cancelled leaves the
// cancel standing.
TEST_F(EngineTest, RunningRulesAreLeftAloneBySleepWakeQuitAndCancel)
{
    auto rules = std::make_shared<RuleEnvironment>();
    environment = rules;
    restartEngine();
    setLimit(0);
    rules->holdRuns = true;

    // Sleep and wake while a finished-file rule and a link rule run.
    server.route("/doc.pdf", ZEBTestHttpResponse::pattern(100));
    rules->fileRule = shortcutRule("Sort", false);
    auto onFile = makeDownload(server.url("/doc.pdf"), "W1");
    engine->setupDownloads(ZEBDownloadController::DownloadList{onFile});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return rules->heldRuns.size() == 1; }));
    rules->fileRule = nullptr;
    rules->linkRule = shortcutRule("Save Link", false);
    auto onLink = makeDownload(server.url("/link"), "W2");
    engine->setupDownloads(ZEBDownloadController::DownloadList{onFile, onLink});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return rules->heldRuns.size() == 2; }));
    const QString placed = onFile->localFileURL().toLocalFile();
    ASSERT_TRUE(QFileInfo::exists(placed));

    engine->cancelDownloadsDueToSystemSleep();
    EXPECT_EQ(onFile->downloadState(), ZEBDownloadStateDownloading);
    EXPECT_EQ(onLink->downloadState(), ZEBDownloadStateDownloading);
    engine->restartDownloadsCancelledDueToSystemSleep();
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(rules->heldRuns.size(), 2);
    EXPECT_EQ(server.requestCount("/doc.pdf"), 1);
    EXPECT_TRUE(QFileInfo::exists(placed));

    // "Quit Anyway" while both rules run: neither is cancelled.
    auto answer = askToQuit();
    ASSERT_TRUE(answerQuitQuestion(quitAnywayText()));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, 2);
    clock.advance(0.5);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(onFile->downloadState(), ZEBDownloadStateDownloading);
    EXPECT_TRUE(QFileInfo::exists(placed));

    // The rules end: one finish each, the file where it was placed.
    rules->posts.clear();
    rules->heldRuns[0](true);
    rules->heldRuns[1](true);
    ASSERT_TRUE(waitForState(onFile, ZEBDownloadStateFinishedAndOpenedInRuleApp));
    ASSERT_TRUE(waitForState(onLink, ZEBDownloadStateFinishedInOwningApp));
    EXPECT_TRUE(QFileInfo::exists(placed));
    EXPECT_EQ(rules->postsOf(TestEnvironment::Notification::FinishedAndOpenedInApp), 1);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(rules->postsOf(TestEnvironment::Notification::FinishedInOwningApp), 1);

    // A link rule that ends after the user cancelled: the download stays cancelled, unannounced.
    auto cancelled = makeDownload(server.url("/link"), "W3");
    engine->setupDownloads(ZEBDownloadController::DownloadList{cancelled});
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return rules->heldRuns.size() == 3; }));
    cancelled->cancelWithCompletionHandler([](bool, const ZEBError &) {});
    ASSERT_EQ(cancelled->downloadState(), ZEBDownloadStateCancelled);
    rules->posts.clear();
    rules->heldRuns[2](true);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(cancelled->downloadState(), ZEBDownloadStateCancelled);
    EXPECT_TRUE(rules->posts.empty());
}

// Link rules match any scheme the link policy takes, by name or through "*";
// a refused link reaches no rule, not even "*".
TEST_F(EngineTest, LinkRulesMatchOtherSchemesAndTheWildcard)
{
    auto rules = std::make_shared<StoredRulesEnvironment>();
    environment = rules;
    restartEngine();
    setLimit(0);
    const auto rule = [](const QString &name, ZEBRuleType type, const QString &attribute) {
        auto r = shortcutRule(name, false);
        r->setType(type);
        r->setRuleAttribute(attribute);
        return r;
    };
    const std::vector<ZEBCodingPtr> stored{rule("SFTP", ZEBRuleTypeURLScheme, "sftp"),
                                           rule("Everything", ZEBRuleTypeURLHost, "*")};
    ZEBDefaults::standard().setData(ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseTypeLinks),
                                    ZEBKeyedArchiver::archivedData(stored));

    std::vector<std::pair<QString, std::shared_ptr<ZEBLocalDownload>>> downloads;
    ZEBDownloadController::DownloadList list;
    for (const auto &c : ZEBLinkPolicyCases::cases) {
        auto download = makeDownload(QUrl(ZEBLinkPolicyCases::text(c)), QStringLiteral("S%1").arg(list.size()));
        downloads.push_back({QString::fromUtf8(c.link), download});
        list.push_back(download);
    }
    engine->setupDownloads(list);
    QList<QUrl> expectedInputs;
    for (size_t i = 0; i < downloads.size(); ++i) {
        const auto &[link, download] = downloads[i];
        const auto &c = ZEBLinkPolicyCases::cases[i];
        if (!ZEBLinkPolicyCases::accepted(c)) {
            EXPECT_TRUE(waitForState(download, ZEBDownloadStateFailedOpeningInExternalApp)) << link.toStdString();
            continue;
        }
        EXPECT_TRUE(waitForState(download, ZEBDownloadStateFinishedInOwningApp)) << link.toStdString();
        EXPECT_EQ(download->externalAppUsedToDownload(), download->url().scheme() == "sftp" ? "SFTP" : "Everything")
            << link.toStdString();
        expectedInputs << download->url();
    }
    EXPECT_EQ(rules->ruleInputs, expectedInputs);
    EXPECT_TRUE(rules->openedWithApplication.isEmpty());
}
