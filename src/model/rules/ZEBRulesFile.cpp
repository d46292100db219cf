/*
 * Writes rules to an archive file, reads them back and decides which imported rules may be added
 * without asking the user. Export collects the stored rules that have a target and archives them
 * as a dictionary of two lists; read reverses this and accepts no classes beyond those of the
 * rules and the dictionary. Triage then compares imported rules with the stored ones and checks
 * their targets on disk. Both triage and assignUnusedRuleIDs change the rule objects they are
 * given, so callers holding the same pointers see the new targets and IDs.
 */
#include "model/rules/ZEBRulesFile.h"

#include "model/ZEBCorvaneCommons.h"
#include "platform/archive/ZEBArchiveClassRegistry.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"
#include "platform/archive/ZEBArchiveFormat.h"
#include "platform/bookmark/ZEBBookmark.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

namespace {

QVariantList asList(const std::vector<ZEBRulePtr> &rules)
{
    QVariantList list;
    // Each rule is wrapped as the base pointer ZEBCodingPtr, the same type rulesOf asks the
    // variant for.
    for (const ZEBRulePtr &rule : rules)
        list << QVariant::fromValue(ZEBCodingPtr(rule));
    return list;
}

std::vector<ZEBRulePtr> rulesOf(const QVariant &value)
{
    std::vector<ZEBRulePtr> rules;
    // A missing key gives an invalid variant, which ends here as an empty list, so a file with
    // just one of the two lists can still be read.
    if (value.typeId() != QMetaType::QVariantList)
        return rules;
    for (const QVariant &entry : value.toList()) {
        // The cast gives null for an entry of another class or an empty one, and such entries are
        // dropped while the rest of the list is kept.
        if (auto rule = std::dynamic_pointer_cast<ZEBRule>(entry.value<ZEBCodingPtr>()))
            rules.push_back(std::move(rule));
    }
    return rules;
}

std::vector<ZEBRulePtr> rulesWithTarget(ZEBRuleBaseType baseType)
{
    std::vector<ZEBRulePtr> kept;
    for (const ZEBRulePtr &rule : ZEBRule::rulesForBaseType(baseType)) {
        if (!rule->appURL().isEmpty())
            kept.push_back(rule);
    }
    return kept;
}

bool isReadableFile(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && info.isReadable();
}

} // namespace

namespace ZEBRulesFile {

Contents exportableRules()
{
    return {rulesWithTarget(ZEBRuleBaseTypeFinishedDownloads), rulesWithTarget(ZEBRuleBaseTypeLinks)};
}

QByteArray archivedData(const Contents &contents)
{
    const QVariantMap root{{fileActionsKey, asList(contents.fileRules)}, {urlActionsKey, asList(contents.linkRules)}};
    return ZEBKeyedArchiver::archivedData(QVariant(root));
}

std::optional<Contents> read(const QByteArray &data, ZEBError *error)
{
    QSet<QString> allowed = ZEBRule::codingTypes();
    allowed << ZEBArchiveClasses::Dictionary;
    ZEBError decodeError;
    const QVariant root = ZEBKeyedUnarchiver::unarchivedValue(data, allowed, &decodeError);
    // The decoder's own error takes precedence; the dictionary message is used when decoding
    // worked but gave another kind of root.
    if (decodeError || root.typeId() != QMetaType::QVariantMap) {
        if (error)
            *error = decodeError ? decodeError : ZEBArchiveFormat::corrupted(QStringLiteral("the root is no dictionary"));
        return std::nullopt;
    }
    const QVariantMap map = root.toMap();
    return Contents{rulesOf(map.value(fileActionsKey)), rulesOf(map.value(urlActionsKey))};
}

QString exportPath(const QString &chosenPath)
{
    // Only the part after the last dot counts: "Rules.ZEBCVAC" stays as it is, while "Rules.txt"
    // becomes "Rules.txt.zebcvac".
    if (QFileInfo(chosenPath).suffix().toLower() == fileExtension)
        return chosenPath;
    return chosenPath + QLatin1Char('.') + fileExtension;
}

QString scriptsFolderPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Corvane/Scripts");
}

bool isInsideFolder(const QString &path, const QString &folder)
{
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    // A canonical path is empty when the file or folder does not exist, so a missing path or a
    // dangling link is never inside anything.
    if (canonicalPath.isEmpty() || canonicalFolder.isEmpty())
        return false;
    // The closing slash keeps "/data/Scripts-old/a.sh" from counting as inside "/data/Scripts".
    // The root folder already ends in one and must not get a second.
    const QString prefix = canonicalFolder.endsWith(QLatin1Char('/')) ? canonicalFolder : canonicalFolder + QLatin1Char('/');
    return canonicalPath.startsWith(prefix);
}

bool isTrustedImportTarget(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return false;
    // This test comes before the others so that the download folder wins even if it contains, or
    // lies within, one of the accepted folders. Without a local download folder it is skipped.
    const QString downloads = ZEBCorvaneCommons::downloadFolderURL().toLocalFile();
    if (!downloads.isEmpty() && isInsideFolder(path, downloads))
        return false;
    if (info.suffix() == QLatin1String("desktop")) {
        const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
        for (const QString &folder : folders) {
            if (isInsideFolder(path, folder))
                return true;
        }
        return false;
    }
    return info.isExecutable() && isInsideFolder(path, scriptsFolderPath());
}

Triage triage(const std::vector<ZEBRulePtr> &imported, const std::vector<ZEBRulePtr> &stored)
{
    Triage result;
    for (const ZEBRulePtr &rule : imported) {
        // Rules are compared by what they match, not by ID or target: with "example.org" stored,
        // an imported "Example.org" of the same type is dropped. Imported rules are not compared
        // with each other.
        const bool known = std::any_of(stored.begin(), stored.end(), [&](const ZEBRulePtr &existing) {
            return existing->type() == rule->type()
                   && existing->ruleAttribute().toLower() == rule->ruleAttribute().toLower();
        });
        if (known)
            continue;
        QUrl target = rule->appURL();
        if (target.isEmpty()) {
            // The stored path is used when the rule has no resolved target. It must be absolute,
            // because a relative one would be looked up from the process's working directory.
            const QString path = rule->appURLAbsoluteString();
            // A Shortcut rule has neither and always goes to the user.
            if (isReadableFile(path) && QFileInfo(path).isAbsolute()) {
                rule->setAppURL(QUrl::fromLocalFile(path));
                // Read back from the rule, so that the check below judges the target the rule now
                // holds and not the path it was given.
                target = rule->appURL();
            }
        }
        // A target that is no local file gives an empty path here, fails the check and goes to the
        // user.
        if (!target.isEmpty() && isTrustedImportTarget(target.toLocalFile())) {
            result.addableRules.push_back(rule);
        } else {
            // Only a target the user locates may count; the file's own stays out.
            rule->setAppURL(QUrl());
            result.rulesNeedingConfirmation.push_back(rule);
        }
    }
    return result;
}

void assignUnusedRuleIDs(const std::vector<ZEBRulePtr> &rules, QStringList takenIDs)
{
    QSet<QString> taken(takenIDs.begin(), takenIDs.end());
    for (const ZEBRulePtr &rule : rules) {
        // With A taken and a batch of A, B, B, the first rule gets a fresh ID, the second keeps B
        // and the third gets a fresh one.
        if (rule->ruleID().isEmpty() || taken.contains(rule->ruleID()))
            rule->setRuleID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        // Recording the final ID, kept or new, is what lets later rules of the batch see it as
        // taken.
        taken.insert(rule->ruleID());
    }
}

} // namespace ZEBRulesFile
