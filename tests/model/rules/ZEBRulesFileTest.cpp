/*
 * Tests the rules file, from export through reading and sorting to the stored lists. An import
 * runs in steps: read decodes the bytes, triage splits the rules into those that can be added at
 * once and those the user has to confirm, and appendRules stores the former. The helpers install
 * real desktop entries and scripts under the user's data folder, because triage looks at where a
 * target lies. Later tests check that changing one stored rule leaves its neighbours' bytes alone,
 * and that the Scripts folder check follows symbolic links.
 */
#include "ZEBRuleTestSupport.h"

#include "model/ZEBCorvaneCommons.h"
#include "model/rules/ZEBRuleLists.h"
#include "model/rules/ZEBRulesFile.h"
#include "platform/archive/ZEBArchiveClassRegistry.h"
#include "platform/archive/ZEBArchiveFormat.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString dataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// An installed application: a .desktop file in the user's applications folder.
QString installApplication(const QString &id)
{
    const QString folder = dataHome() + QStringLiteral("/applications");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + id + QStringLiteral(".desktop");
    // A complete entry with a place for the link, so the application counts as usable. The path
    // returned is what rules take as their target.
    writeFile(path, "[Desktop Entry]\nType=Application\nName=" + id.toUtf8() + "\nExec=/bin/true %u\n");
    return path;
}

QString installScript(const QString &name)
{
    // Scripts go into the folder the rules file code itself names, so they pass the folder check
    // wherever that folder lies.
    QDir().mkpath(ZEBRulesFile::scriptsFolderPath());
    const QString path = ZEBRulesFile::scriptsFolderPath() + QLatin1Char('/') + name;
    writeFile(path, "#!/bin/sh\nexit 0\n", true);
    return path;
}

ZEBRulePtr appRule(ZEBRuleType type, const QString &attribute, const QString &target)
{
    auto rule = ZEBRule::ruleWithType(type, attribute, QUrl::fromLocalFile(target));
    // Reports a refused factory call under the attribute's name, since the caller would otherwise
    // only see a null rule in its list.
    EXPECT_TRUE(rule) << attribute.toStdString();
    return rule;
}

// Reads the archive as plain CBOR and never builds rules from it. Decoding can switch a rule off
// in memory, so only the stored bytes show whether a write touched an element.
QList<QByteArray> storedElementBytes(ZEBRuleBaseType baseType)
{
    const QByteArray data = ZEBDefaults::standard().data(ZEBRule::defaultsKeyForBaseType(baseType));
    QList<QByteArray> elements;
    for (const QCborValue &element : QCborValue::fromCbor(data).toMap().value(ZEBArchiveFormat::RootKey).toArray())
        elements << element.toCbor();
    return elements;
}

QStringList attributes(const std::vector<ZEBRulePtr> &rules)
{
    QStringList list;
    for (const ZEBRulePtr &rule : rules)
        list << rule->ruleAttribute();
    return list;
}

// Starts each test with both rule lists absent.
class RulesFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The defaults outlive a single test, so rules left by an earlier one would otherwise show
        // up as duplicates or as taken places.
        for (ZEBRuleBaseType type : {ZEBRuleBaseTypeLinks, ZEBRuleBaseTypeFinishedDownloads})
            ZEBDefaults::standard().removeObject(ZEBRule::defaultsKeyForBaseType(type));
        ASSERT_TRUE(elsewhere.isValid());
    }
    // A folder outside both the Scripts folder and the download folder, for targets that belong to
    // neither.
    QTemporaryDir elsewhere;
};

} // namespace

TEST_F(RulesFileTest, ExportedRulesImportIntoFreshDefaultsInTheirOrder)
{
    const QString viewer = installApplication(QStringLiteral("viewer"));
    const QString script = installScript(QStringLiteral("unpack.sh"));
    // The Shortcut rule sits between two others, so leaving it out of the export must close the
    // gap without changing their order.
    storeRules(ZEBRuleBaseTypeLinks, {appRule(ZEBRuleTypeURLScheme, "magnet", viewer),
                                      shortcutRule("S1", ZEBRuleTypeURLHost, "only.shortcut"),
                                      appRule(ZEBRuleTypeURLHost, "example.org", viewer)});
    storeRules(ZEBRuleBaseTypeFinishedDownloads,
               {appRule(ZEBRuleTypeFileExtension, "zip", script), appRule(ZEBRuleTypeFileUTI, "public.image", viewer)});

    // Takes no list as an argument: the export is made from what is stored at this moment, so it
    // has to happen before the lists are removed.
    const QByteArray file = ZEBRulesFile::archivedData(ZEBRulesFile::exportableRules());
    for (ZEBRuleBaseType type : {ZEBRuleBaseTypeLinks, ZEBRuleBaseTypeFinishedDownloads})
        ZEBDefaults::standard().removeObject(ZEBRule::defaultsKeyForBaseType(type));

    const auto contents = ZEBRulesFile::read(file);
    ASSERT_TRUE(contents);
    EXPECT_EQ(attributes(contents->linkRules), QStringList({"magnet", "example.org"})); // the Shortcut rule stays home
    EXPECT_EQ(attributes(contents->fileRules), QStringList({"zip", "public.image"}));
    // Compares the imported rules with the stored ones, which are gone by now, so nothing can
    // count as a duplicate and every rule is addable.
    const auto links = ZEBRulesFile::triage(contents->linkRules, ZEBRule::rulesForBaseType(ZEBRuleBaseTypeLinks));
    const auto files = ZEBRulesFile::triage(contents->fileRules, {});
    EXPECT_TRUE(links.rulesNeedingConfirmation.empty());
    EXPECT_TRUE(files.rulesNeedingConfirmation.empty());
    ZEBRuleLists::appendRules(ZEBRuleBaseTypeLinks, links.addableRules);
    ZEBRuleLists::appendRules(ZEBRuleBaseTypeFinishedDownloads, files.addableRules);
    const auto storedFiles = ZEBRule::rulesForBaseType(ZEBRuleBaseTypeFinishedDownloads);
    EXPECT_EQ(attributes(ZEBRule::rulesForBaseType(ZEBRuleBaseTypeLinks)), QStringList({"magnet", "example.org"}));
    EXPECT_EQ(attributes(storedFiles), QStringList({"zip", "public.image"}));
    ASSERT_EQ(storedFiles.size(), 2u);
    // Not only the attributes survive the trip: the target still resolves to the script's path.
    EXPECT_EQ(storedFiles[0]->appURL().toLocalFile(), script);
    EXPECT_TRUE(storedFiles[1]->active());
}

TEST_F(RulesFileTest, ShortcutOnlyRulesExportAsTwoEmptyLists)
{
    storeRules(ZEBRuleBaseTypeLinks, {shortcutRule("S1", ZEBRuleTypeURLHost, "a.test")});
    const auto contents = ZEBRulesFile::read(ZEBRulesFile::archivedData(ZEBRulesFile::exportableRules()));
    ASSERT_TRUE(contents);
    EXPECT_TRUE(contents->isEmpty());
    // The file still carries both keys, as empty arrays.
    const QVariant root = ZEBKeyedUnarchiver::unarchivedValue(ZEBRulesFile::archivedData(*contents),
                                                              {ZEBArchiveClasses::Dictionary, ZEBArchiveClasses::Array});
    // Shows that a file without rules differs from a broken one: both lists are written, so
    // reading it gives contents that are empty and not a refusal. The map returns its keys sorted,
    // hence this order.
    EXPECT_EQ(root.toMap().keys(), QStringList({"fileActions", "urlActions"}));
}

TEST_F(RulesFileTest, ExportPathGetsTheRulesExtensionUnlessItHasIt)
{
    // The extension is added to the whole name and does not replace another one, so Rules.txt
    // becomes Rules.txt.zebcvac. An extension already there is recognised in any letter case and
    // left as typed.
    const std::pair<const char *, const char *> cases[] = {
        {"/x/Rules.txt", "/x/Rules.txt.zebcvac"},
        {"/x/Rules", "/x/Rules.zebcvac"},
        {"/x/Rules.ZEBCVAC", "/x/Rules.ZEBCVAC"},
        {"/x/Rules.zebcvac", "/x/Rules.zebcvac"},
    };
    for (const auto &[chosen, written] : cases)
        EXPECT_EQ(ZEBRulesFile::exportPath(QString::fromUtf8(chosen)), QString::fromUtf8(written)) << chosen;
}

TEST_F(RulesFileTest, FilesThatAreNoRulesFilesAreRefused)
{
    storeRules(ZEBRuleBaseTypeLinks, {shortcutRule("S1", ZEBRuleTypeURLHost, "a.test")});
    const QByteArray good = ZEBRulesFile::archivedData({{}, {shortcutRule("S2", ZEBRuleTypeURLHost, "b.test")}});
    // Each entry fails at a different point: the archive cannot be decoded, its root is an array
    // where a dictionary is needed, or it holds an object of a class that rules files do not
    // allow. One date inside a list is enough to refuse the whole file.
    const std::pair<const char *, QByteArray> cases[] = {
        {"truncated", good.left(good.size() / 2)},
        {"wrong root", ZEBKeyedArchiver::archivedData(std::vector<ZEBCodingPtr>{shortcutRule("S3", ZEBRuleTypeURLHost, "c")})},
        {"plain text", QByteArray("not an archive")},
        {"empty", QByteArray()},
        {"other class", ZEBKeyedArchiver::archivedData(QVariant(QVariantMap{{"urlActions", QVariantList{QDateTime::currentDateTimeUtc()}}}))},
    };
    for (const auto &[name, data] : cases)
        EXPECT_FALSE(ZEBRulesFile::read(data)) << name;
    // A list that is no array counts as empty.
    const auto odd = ZEBRulesFile::read(ZEBKeyedArchiver::archivedData(QVariant(QVariantMap{{"urlActions", QStringLiteral("x")}})));
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->isEmpty());
}

TEST_F(RulesFileTest, TriageTable)
{
    const QString viewer = installApplication(QStringLiteral("viewer"));
    const QString script = installScript(QStringLiteral("run.sh"));
    const QString downloads = ZEBCorvaneCommons::downloadFolderURL().toLocalFile();
    QDir().mkpath(downloads);
    // An executable in the download folder may have come from the web, so a rule must not start it
    // without the user's word.
    const QString dropped = downloads + QStringLiteral("/dropped.sh");
    writeFile(dropped, "#!/bin/sh\n", true);
    const QString stray = elsewhere.filePath(QStringLiteral("stray.sh"));
    writeFile(stray, "#!/bin/sh\n", true);

    const std::vector<ZEBRulePtr> stored{appRule(ZEBRuleTypeURLHost, "known.test", viewer)};
    auto pathOnly = appRule(ZEBRuleTypeURLHost, "path.test", viewer);
    // Only the bookmark is spoiled. The path kept beside it still leads to the application, and
    // triage has to fall back on it.
    pathOnly->setAppURLBookmarkData(QByteArray("broken bookmark"));
    auto missing = appRule(ZEBRuleTypeURLHost, "missing.test", viewer);
    // The factory recorded a working target, so both traces of it are replaced: with the bookmark
    // empty and the path leading nowhere, nothing can be resolved.
    missing->setAppURLBookmarkData({});
    missing->setAppURLAbsoluteString(QStringLiteral("/nonexistent/gone.desktop"));
    missing->setAppName(QStringLiteral("Gone"));

    struct Case
    {
        const char *name;
        ZEBRulePtr rule;
        bool addable;
    };
    const std::vector<Case> cases = {
        {"duplicate in another letter case", appRule(ZEBRuleTypeURLHost, "KNOWN.test", viewer), false},
        {"installed application", appRule(ZEBRuleTypeURLHost, "new.test", viewer), true},
        {"script in the Scripts folder", appRule(ZEBRuleTypeURLScheme, "magnet", script), true},
        {"bookmark broken, path kept", pathOnly, true},
        {"application missing", missing, false},
        {"Shortcut", shortcutRule("S", ZEBRuleTypeURLHost, "shortcut.test"), false},
        {"target in the download folder", appRule(ZEBRuleTypeURLHost, "dl.test", dropped), false},
        {"script elsewhere", appRule(ZEBRuleTypeURLHost, "stray.test", stray), false},
    };
    for (const Case &c : cases) {
        // Each rule is sorted alone, so the sizes of the two result lists speak for that one rule.
        const auto triage = ZEBRulesFile::triage({c.rule}, stored);
        // Read from the start of the case's name, so a new duplicate case has to begin with this
        // word.
        const bool duplicate = QString::fromUtf8(c.name).startsWith(QLatin1String("duplicate"));
        EXPECT_EQ(triage.addableRules.size(), c.addable ? 1u : 0u) << c.name;
        // There are three outcomes. An addable rule gives sizes 1 and 0, a rule that needs the
        // user 0 and 1, and a duplicate 0 and 0, since it is dropped silently.
        EXPECT_EQ(triage.rulesNeedingConfirmation.size(), (c.addable || duplicate) ? 0u : 1u) << c.name;
        // A rule handed to the user has lost its target, even where the file exists, as with the
        // dropped script. It therefore cannot run by being added as it stands.
        if (!c.addable && !duplicate)
            EXPECT_TRUE(c.rule->appURL().isEmpty()) << c.name << ": only a target the user locates may count";
    }
    // The path fallback stored a fresh bookmark.
    EXPECT_EQ(pathOnly->appURL().toLocalFile(), viewer);
    // Two identical rules in one file are both added.
    const auto twins = ZEBRulesFile::triage({appRule(ZEBRuleTypeURLHost, "twin.test", viewer),
                                             appRule(ZEBRuleTypeURLHost, "twin.test", viewer)},
                                            stored);
    // Duplicates are looked for among the stored rules only, not within the batch.
    EXPECT_EQ(twins.addableRules.size(), 2u);
}

TEST_F(RulesFileTest, ImportedRulesNeverReuseATakenRuleID)
{
    // The four cases in one batch: an ID already in use, an empty one, and two rules that share a
    // free one. The rules are changed through their pointers, so the vector itself can stay const.
    const std::vector<ZEBRulePtr> batch{shortcutRule("TAKEN", ZEBRuleTypeURLHost, "a"), shortcutRule("", ZEBRuleTypeURLHost, "b"),
                                        shortcutRule("NEW", ZEBRuleTypeURLHost, "c"), shortcutRule("NEW", ZEBRuleTypeURLHost, "d")};
    ZEBRulesFile::assignUnusedRuleIDs(batch, {QStringLiteral("TAKEN")});
    QSet<QString> ids;
    for (const ZEBRulePtr &rule : batch) {
        EXPECT_FALSE(rule->ruleID().isEmpty());
        ids.insert(rule->ruleID());
    }
    // Four rules give four different IDs, so the second "NEW" was replaced as well.
    EXPECT_EQ(ids.size(), 4);
    EXPECT_FALSE(ids.contains(QStringLiteral("TAKEN")));
    EXPECT_EQ(batch[2]->ruleID(), QStringLiteral("NEW")); // the first holder keeps its ID
}

TEST_F(RulesFileTest, ListWritesLeaveTheOtherRulesStoredBytesAlone)
{
    const QString viewer = installApplication(QStringLiteral("viewer"));
    const QString gone = installApplication(QStringLiteral("soon-gone"));
    storeRules(ZEBRuleBaseTypeLinks, {appRule(ZEBRuleTypeURLHost, "first.test", viewer),
                                      appRule(ZEBRuleTypeURLHost, "unmounted.test", gone),
                                      appRule(ZEBRuleTypeURLHost, "third.test", viewer)});
    storeRules(ZEBRuleBaseTypeFinishedDownloads, {appRule(ZEBRuleTypeFileExtension, "zip", viewer)});
    // Taken while all targets exist, as the reference for the comparison after the writes.
    const QList<QByteArray> before = storedElementBytes(ZEBRuleBaseTypeLinks);
    const QByteArray otherList = ZEBDefaults::standard().data(ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseTypeFinishedDownloads));
    // The target is away for now (an unmounted volume): decoding sits the rule out in memory.
    ASSERT_TRUE(QFile::rename(gone, gone + ".away"));

    auto rules = ZEBRule::rulesForBaseType(ZEBRuleBaseTypeLinks);
    ASSERT_EQ(rules.size(), 3u);
    // Off in memory only. If a write archived the decoded list again, this state would be saved
    // and the rule would stay off after its target came back.
    EXPECT_FALSE(rules[1]->active());
    rules[2]->setRuleAttribute(QStringLiteral("edited.test"));
    // Replacing an edited rule and switching one by its ID are both tried, one on each side of the
    // rule that must stay untouched.
    ASSERT_TRUE(ZEBRuleLists::replaceRule(ZEBRuleBaseTypeLinks, *rules[2]));
    ASSERT_TRUE(ZEBRuleLists::setRuleActive(ZEBRuleBaseTypeLinks, rules[0]->ruleID(), false));

    const QList<QByteArray> after = storedElementBytes(ZEBRuleBaseTypeLinks);
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[1], before[1]) << "the rule sitting out keeps its stored state and bookmark";
    // The two changed elements must differ, or the equality above would also hold for writes that
    // did nothing.
    EXPECT_NE(after[0], before[0]);
    EXPECT_NE(after[2], before[2]);
    EXPECT_EQ(ZEBDefaults::standard().data(ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseTypeFinishedDownloads)), otherList);

    // With the target back, the untouched bytes decode to an active rule again, while the rule
    // that was switched off on purpose stays off.
    ASSERT_TRUE(QFile::rename(gone + ".away", gone));
    const auto reread = ZEBRule::rulesForBaseType(ZEBRuleBaseTypeLinks);
    EXPECT_EQ(attributes(reread), QStringList({"first.test", "unmounted.test", "edited.test"}));
    EXPECT_FALSE(reread[0]->active());
    EXPECT_TRUE(reread[1]->active());
    EXPECT_EQ(reread[1]->appURL().toLocalFile(), gone);

    // Removing checks the ID at the index, so a stale index never removes another rule.
    EXPECT_FALSE(ZEBRuleLists::removeRule(ZEBRuleBaseTypeLinks, 0, reread[1]->ruleID()));
    EXPECT_TRUE(ZEBRuleLists::removeRule(ZEBRuleBaseTypeLinks, 1, reread[1]->ruleID()));
    EXPECT_EQ(attributes(ZEBRule::rulesForBaseType(ZEBRuleBaseTypeLinks)), QStringList({"first.test", "edited.test"}));
    // An ID that is not in the list is answered with false.
    EXPECT_FALSE(ZEBRuleLists::setRuleActive(ZEBRuleBaseTypeLinks, QStringLiteral("NO-SUCH-ID"), true));
}

TEST_F(RulesFileTest, ScriptsFolderCheckComparesCanonicalPathsAtAFolderBoundary)
{
    const QString script = installScript(QStringLiteral("ok.sh"));
    // The sibling's path starts with the same characters as the Scripts folder's, so comparing
    // prefixes without the separating slash would take it for the folder itself.
    const QString sibling = ZEBRulesFile::scriptsFolderPath() + QStringLiteral("Evil");
    QDir().mkpath(sibling);
    writeFile(sibling + QStringLiteral("/x.sh"), "#!/bin/sh\n", true);
    const QString outside = elsewhere.filePath(QStringLiteral("outside.sh"));
    writeFile(outside, "#!/bin/sh\n", true);
    const QString linkIn = ZEBRulesFile::scriptsFolderPath() + QStringLiteral("/link.sh");
    ASSERT_TRUE(QFile::link(outside, linkIn));
    const QString linkOut = elsewhere.filePath(QStringLiteral("toInside.sh"));
    ASSERT_TRUE(QFile::link(script, linkOut));

    EXPECT_TRUE(ZEBRulesFile::isInsideFolder(script, ZEBRulesFile::scriptsFolderPath()));
    EXPECT_FALSE(ZEBRulesFile::isInsideFolder(sibling + QStringLiteral("/x.sh"), ZEBRulesFile::scriptsFolderPath()));
    // Where the link leads decides, not where it lies: this one is refused although it lies in the
    // folder, and the reverse link below is accepted although it lies outside.
    EXPECT_FALSE(ZEBRulesFile::isInsideFolder(linkIn, ZEBRulesFile::scriptsFolderPath()))
        << "a link in the folder to a script outside it";
    EXPECT_TRUE(ZEBRulesFile::isInsideFolder(linkOut, ZEBRulesFile::scriptsFolderPath()));
    // The folder is not inside itself, so it cannot pass as a script.
    EXPECT_FALSE(ZEBRulesFile::isInsideFolder(ZEBRulesFile::scriptsFolderPath(), ZEBRulesFile::scriptsFolderPath()));
    // A path that does not exist has no canonical form, and must count as outside.
    EXPECT_FALSE(ZEBRulesFile::isInsideFolder(QStringLiteral("/nonexistent/x"), ZEBRulesFile::scriptsFolderPath()));
}
