/*
 * Keeps the user's rules in the defaults, finds the one that fits a link or finished download, and
 * runs its action. A lookup decodes the stored list and returns the first active match in list
 * order. applyRuleToURL then resolves the target's bookmark and starts an application or script,
 * or falls back to the Shortcut when there is no target. Lookups hand out decoded copies, so
 * changing one does not alter the stored list. File access is opened and closed in pairs around
 * each use.
 */
#include "model/rules/ZEBRule.h"

#include "model/rules/ZEBTypeIdentifiers.h"
#include "platform/archive/ZEBArchiveClassRegistry.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/archive/ZEBKeyedUnarchiver.h"
#include "platform/bookmark/ZEBBookmark.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/shortcuts/ZEBShortcutObject.h"
#include "platform/shortcuts/ZEBShortcutsAppInterface.h"
#include "platform/shortcuts/ZEBShortcutsServiceProtocol.h"
#include "platform/workspace/ZEBDesktopEntry.h"
#include "platform/workspace/ZEBProcessLauncher.h"

#include "CorvaneBuildConfig.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>

#include <algorithm>
#include <optional>

Q_LOGGING_CATEGORY(lcRules, "corvane.rules")

ZEB_REGISTER_ARCHIVE_CLASS(ZEBRule, "", &ZEBRule::initWithCoder)

namespace {

// As an attribute this matches whatever the rule's type, so such a rule hides the ones after it in
// the list.
const QString kAny = QStringLiteral("*");

// Queues the outcome instead of calling the completion directly, so a caller is never re-entered
// from inside applyRuleToURL, even when the request is refused at once.
void report(std::function<void(bool)> completion, bool success)
{
    ZEBDispatch::main([completion = std::move(completion), success] { completion(success); });
}

// Only a link with a scheme goes to a rule: "-x" or "--flag=value" parse as
// relative links and would reach a program's argument list as options.
bool isAbsoluteLink(const QUrl &url)
{
    return url.isValid() && !url.isRelative() && !url.scheme().isEmpty();
}

bool hostContains(const QString &host, const QString &attribute)
{
    // An empty attribute would be "contained" in every host.
    return !host.isEmpty() && !attribute.isEmpty() && host.contains(attribute, Qt::CaseInsensitive);
}

} // namespace

// Every new rule gets its own ID; decoding replaces it with the stored one.
ZEBRule::ZEBRule() : m_ruleID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()) {}

// rulesForBaseType gives these class names to the unarchiver. When encodeWithCoder gains a field
// of another class, check whether it belongs here too.
QSet<QString> ZEBRule::codingTypes()
{
    return {ZEBArchiveClasses::String, ZEBArchiveClasses::URL, QStringLiteral("ZEBRule"), ZEBArchiveClasses::Array,
            ZEBArchiveClasses::Data, ZEBArchiveClasses::MutableData};
}

// These keys locate the lists already stored, so changing one makes the existing rules disappear
// from view.
QString ZEBRule::defaultsKeyForBaseType(ZEBRuleBaseType baseType)
{
    return baseType == ZEBRuleBaseTypeLinks ? QStringLiteral(CORVANE_IDENTIFIER_PREFIX ".RulesForURLs")
                                            : QStringLiteral(CORVANE_IDENTIFIER_PREFIX ".RulesForFinishedDLs");
}

ZEBRulePtr ZEBRule::ruleWithType(ZEBRuleType type, const QString &attribute, const QUrl &appURL)
{
    if (attribute.isEmpty() || appURL.isEmpty())
        return nullptr;
    auto rule = std::make_shared<ZEBRule>();
    rule->m_type = type;
    rule->m_ruleAttribute = attribute;
    rule->m_active = true;
    // Fills in the bookmark, the name and the path together, so they describe the same target.
    rule->setAppURL(appURL);
    return rule;
}

// The bookmark stays empty, and that is what later makes applyRuleToURL choose the Shortcut.
ZEBRulePtr ZEBRule::ruleWithType(ZEBRuleType type, const QString &attribute, const ZEBShortcutObject *shortcut)
{
    if (attribute.isEmpty() || !shortcut || shortcut->name().isEmpty())
        return nullptr;
    auto rule = std::make_shared<ZEBRule>();
    rule->m_type = type;
    rule->m_ruleAttribute = attribute;
    rule->m_active = true;
    rule->m_shortcutName = shortcut->name();
    return rule;
}

QString ZEBRule::archiveClassName() const
{
    return QStringLiteral("ZEBRule");
}

// The key strings are the stored format and must stay the same as in initWithCoder; a renamed key
// would no longer find the value in lists saved earlier.
void ZEBRule::encodeWithCoder(ZEBKeyedArchiver &coder) const
{
    coder.encodeInt64(QStringLiteral("type"), qint64(m_type));
    coder.encodeString(QStringLiteral("ruleAttribute"), m_ruleAttribute);
    coder.encodeData(QStringLiteral("appURLBD"), m_appURLBookmarkData);
    coder.encodeBool(QStringLiteral("active"), m_active);
    coder.encodeString(QStringLiteral("ruleID"), m_ruleID);
    coder.encodeString(QStringLiteral("appName"), m_appName);
    coder.encodeBool(QStringLiteral("deletesLinkAfterRunning"), m_deletesLinkAfterRunning);
    coder.encodeString(QStringLiteral("appURLAbsoluteString"), m_appURLAbsoluteString);
    coder.encodeString(QStringLiteral("shortcutName"), m_shortcutName);
}

ZEBCodingPtr ZEBRule::initWithCoder(ZEBKeyedUnarchiver &decoder)
{
    auto rule = std::make_shared<ZEBRule>();
    rule->m_type = ZEBRuleType(decoder.decodeInt64(QStringLiteral("type")));
    rule->m_ruleAttribute = decoder.decodeString(QStringLiteral("ruleAttribute"));
    rule->m_appURLBookmarkData = decoder.decodeData(QStringLiteral("appURLBD"));
    rule->m_active = decoder.decodeBool(QStringLiteral("active"));
    rule->m_shortcutName = decoder.decodeString(QStringLiteral("shortcutName"));
    rule->m_ruleID = decoder.decodeString(QStringLiteral("ruleID"));
    rule->m_appName = decoder.decodeString(QStringLiteral("appName"));
    rule->m_deletesLinkAfterRunning = decoder.decodeBool(QStringLiteral("deletesLinkAfterRunning"));
    rule->m_appURLAbsoluteString = decoder.decodeString(QStringLiteral("appURLAbsoluteString"));
    // One check after all the reads is enough, because nothing decoded has been used yet.
    if (decoder.hasFailed())
        return nullptr;

    // This call also changes the rule: it updates name and path from the resolved target, renews a
    // stale bookmark and clears one that no longer resolves.
    const QUrl target = rule->appURL();
    if (rule->m_appName.isEmpty() && target.isValid())
        rule->m_appName = QFileInfo(target.toLocalFile()).fileName();
    // Without a target the rule cannot act; it sits out in this decoded copy only.
    if (target.isEmpty() && rule->m_shortcutName.isEmpty())
        rule->m_active = false;
    if (rule->m_appURLAbsoluteString.isEmpty() && target.isValid())
        rule->m_appURLAbsoluteString = target.toLocalFile();
    return rule;
}

// Not const, because resolving can rewrite the bookmark, name and path. Such changes live in this
// object only, until someone stores the rule again.
QUrl ZEBRule::appURL()
{
    if (m_appURLBookmarkData.isEmpty())
        return {};
    const ZEBBookmark::Resolved resolved = ZEBBookmark::resolve(m_appURLBookmarkData);
    if (!resolved.isValid()) {
        // With the bookmark gone, later calls return at once, and a rule that also has a Shortcut
        // name runs that instead.
        m_appURLBookmarkData.clear();
        return {};
    }
    const QUrl url = QUrl::fromLocalFile(resolved.path);
    // A stale bookmark still resolved, so a fresh one is made from the path it led to; setAppURL
    // updates name and path as well.
    if (resolved.stale) {
        setAppURL(url);
    } else {
        m_appName = QFileInfo(resolved.path).fileName();
        m_appURLAbsoluteString = resolved.path;
    }
    return url;
}

void ZEBRule::setAppURL(const QUrl &url)
{
    // Clearing the target leaves the last known name and path in place.
    if (url.isEmpty()) {
        m_appURLBookmarkData.clear();
        return;
    }
    const QString path = url.toLocalFile();
    // Access is held while the bookmark is created and given back at the end.
    ZEBBookmark::startAccessing(path);
    m_appURLBookmarkData = ZEBBookmark::create(path);
    m_appName = QFileInfo(path).fileName();
    // Holds a plain file path, not a URL string with a scheme.
    m_appURLAbsoluteString = path;
    ZEBBookmark::stopAccessing(path);
}

std::vector<ZEBRulePtr> ZEBRule::rulesForBaseType(ZEBRuleBaseType baseType)
{
    std::vector<ZEBRulePtr> rules;
    const QByteArray data = ZEBDefaults::standard().data(defaultsKeyForBaseType(baseType));
    if (data.isEmpty())
        return rules;
    // One damaged rule costs that rule, never the user's whole list.
    ZEBError error;
    // Counts losses from two places: elements the unarchiver could not read, and decoded objects
    // that are not rules. One of each gives a warning about 2.
    int skipped = 0;
    const std::vector<ZEBCodingPtr> objects =
        ZEBKeyedUnarchiver::unarchivedArrayOfReadableElements(data, codingTypes(), &skipped, &error);
    // An error concerns the list as a whole, so the result is empty; single damaged elements are
    // counted in skipped instead.
    if (error) {
        qCWarning(lcRules) << "stored rules cannot be read:" << error.description();
        return rules;
    }
    for (const ZEBCodingPtr &object : objects) {
        // The cast also yields null for a null element, so the returned list never contains a null
        // rule and callers need not check.
        if (auto rule = std::dynamic_pointer_cast<ZEBRule>(object))
            rules.push_back(std::move(rule));
        else
            ++skipped;
    }
    if (skipped > 0)
        qCWarning(lcRules) << "left" << skipped << "unreadable rules out of the stored list";
    return rules;
}

ZEBRulePtr ZEBRule::ruleForAssignedURL(const QUrl &url)
{
    // Files belong to the finished download rules, and text without a scheme is not a link.
    if (url.isLocalFile() || url.scheme() == QLatin1String("file") || !isAbsoluteLink(url))
        return nullptr;
    // Only the link's scheme is lowered. The attribute is compared as stored, so it has to be
    // lower case: "magnet" fits a link beginning with "MAGNET:".
    const QString scheme = url.scheme().toLower();
    const QString host = url.host();
    for (const ZEBRulePtr &rule : rulesForBaseType(ZEBRuleBaseTypeLinks)) {
        if (!rule->active())
            continue;
        const QString attribute = rule->ruleAttribute();
        // A scheme must be equal to the attribute, while a host need only contain it.
        const bool matches = attribute == kAny ||
                             (rule->type() == ZEBRuleTypeURLScheme && !scheme.isEmpty() && scheme == attribute) ||
                             (rule->type() == ZEBRuleTypeURLHost && hostContains(host, attribute));
        if (matches)
            return rule;
    }
    return nullptr;
}

namespace {

// Used both by the matching loop and by finishedDownloadRulesNeedFileType, so the two agree on
// which rules need the type. A "*" rule matches without it and is left out.
bool asksFileType(const ZEBRulePtr &rule)
{
    return rule->active() && rule->type() == ZEBRuleTypeFileUTI && rule->ruleAttribute() != kAny;
}

// Shared by both ruleForDownloadedFileURL overloads, which differ only in how mimeType gets its
// answer.
ZEBRulePtr firstFinishedDownloadRule(const QUrl &fileURL, const QUrl &downloadedFromURL,
                                     const std::function<QString()> &mimeType)
{
    if (!fileURL.isLocalFile())
        return nullptr;
    const QString path = fileURL.toLocalFile();
    // Only the part after the last dot counts: "backup.TAR.GZ" gives "gz". The attribute is
    // therefore a lower case extension without a dot.
    const QString extension = QFileInfo(path).suffix().toLower();
    const QString host = downloadedFromURL.host();
    // The optional tells "not read yet" from "read, but empty", so an empty answer is not asked
    // for again.
    std::optional<QString> type;
    for (const ZEBRulePtr &rule : ZEBRule::rulesForBaseType(ZEBRuleBaseTypeFinishedDownloads)) {
        if (!rule->active())
            continue;
        const QString attribute = rule->ruleAttribute();
        if (attribute == kAny)
            return rule;
        // Reading the type means reading the file: done once, and only for a rule that asks.
        if (asksFileType(rule) && !type)
            type = mimeType();
        // Reading *type is valid here: an active file-type rule with an attribute other than "*"
        // has just had it filled in above, and other rule types stop before the dereference.
        const bool matches =
            (rule->type() == ZEBRuleTypeFileUTI && ZEBTypeIdentifiers::mimeTypeConformsTo(*type, attribute)) ||
            (rule->type() == ZEBRuleTypeFileExtension && !attribute.isEmpty() && extension == attribute) ||
            (rule->type() == ZEBRuleTypeFileFromHost && hostContains(host, attribute));
        if (matches)
            return rule;
    }
    return nullptr;
}

} // namespace

ZEBRulePtr ZEBRule::ruleForDownloadedFileURL(const QUrl &fileURL, const QUrl &downloadedFromURL)
{
    // The lambda runs before this call returns, so capturing fileURL by reference is fine. Access
    // is open only while the type is read.
    return firstFinishedDownloadRule(fileURL, downloadedFromURL, [&fileURL] {
        const QString path = fileURL.toLocalFile();
        ZEBBookmark::startAccessing(path);
        const QString type = ZEBTypeIdentifiers::mimeTypeOfFile(path);
        ZEBBookmark::stopAccessing(path);
        return type;
    });
}

ZEBRulePtr ZEBRule::ruleForDownloadedFileURL(const QUrl &fileURL, const QUrl &downloadedFromURL, const QString &mimeType)
{
    // Does not open the file; the type handed in is used as it is.
    return firstFinishedDownloadRule(fileURL, downloadedFromURL, [&mimeType] { return mimeType; });
}

bool ZEBRule::finishedDownloadRulesNeedFileType()
{
    const std::vector<ZEBRulePtr> rules = rulesForBaseType(ZEBRuleBaseTypeFinishedDownloads);
    // Looks at the whole list without regard to order. With a "*" rule first and a file-type rule
    // second the answer is true, although matching would stop at the first.
    return std::any_of(rules.begin(), rules.end(), asksFileType);
}

void ZEBRule::applyRuleToURL(const QUrl &url, std::function<void(bool)> completionHandler)
{
    // A missing completion is a programming error and ends the process.
    if (!completionHandler)
        qFatal("completionHandler may not be nil");

    const bool isFile = url.isLocalFile();
    // The rule's type must suit the kind of URL: up to 2 for links, from 100 for files. A type of
    // 50 is neither, so it is refused for both.
    if (url.isEmpty() || !isAbsoluteLink(url) || (isFile && !isFinishedDownloadRule()) || (!isFile && !isLinkRule())) {
        report(std::move(completionHandler), false);
        return;
    }

    // A target that resolves takes precedence; the Shortcut name is looked at only when this is
    // empty.
    const QUrl target = appURL();
    if (target.isEmpty()) {
        if (m_shortcutName.isEmpty() || !ZEBShortcutsAppInterface::isServiceAvailable()) {
            report(std::move(completionHandler), false);
            return;
        }
        if (isFile) {
            // The Shortcut receives the file as a bookmark, not as a path, so a file that cannot
            // be bookmarked counts as a failure.
            const QByteArray bookmark = ZEBBookmark::create(url.toLocalFile());
            if (bookmark.isEmpty()) {
                report(std::move(completionHandler), false);
                return;
            }
            // From here on the completion belongs to the Shortcuts interface, so report must not
            // be called as well.
            ZEBShortcutsAppInterface::runShortcutWithNameForFile(m_shortcutName, bookmark, std::move(completionHandler));
            return;
        }
        // A link is only ever text to the Shortcut, whatever it contains.
        ZEBShortcutsAppInterface::runShortcutWithName(m_shortcutName, url.toString(QUrl::FullyEncoded),
                                                      std::move(completionHandler));
        return;
    }
    runApplicationOrScript(target.toLocalFile(), url, std::move(completionHandler));
}

// Each way out either reports once or hands the completion to the launcher, and once access has
// been opened each one closes it. A new early return has to do the same.
void ZEBRule::runApplicationOrScript(const QString &targetPath, const QUrl &url, std::function<void(bool)> completion)
{
    if (!ZEBBookmark::startAccessing(targetPath)) {
        report(std::move(completion), false);
        return;
    }
    const QFileInfo target(targetPath);
    if (!target.exists()) {
        ZEBBookmark::stopAccessing(targetPath);
        report(std::move(completion), false);
        return;
    }
    // Stays empty for a link, which has no file to open access to.
    const QString item = url.isLocalFile() ? url.toLocalFile() : QString();
    if (!item.isEmpty())
        ZEBBookmark::startAccessing(item);
    // Captures copies of the paths, because for a script it runs after this function has returned.
    // The item is released before the target, the reverse of the opening order.
    auto closeAccess = [targetPath, item] {
        if (!item.isEmpty())
            ZEBBookmark::stopAccessing(item);
        ZEBBookmark::stopAccessing(targetPath);
    };

    const QString mimeType = ZEBTypeIdentifiers::mimeTypeOfFile(targetPath);
    // Applications are tested before scripts and this branch always returns, so an application's
    // file is never run directly, even if it is marked executable.
    if (target.isFile() && ZEBTypeIdentifiers::mimeTypeConformsTo(mimeType, QStringLiteral("com.apple.application"))) {
        const auto entry = ZEBDesktopEntry::load(targetPath);
        // An application that takes neither link nor file would start empty-handed
        // while the request counts as handled (and may be deleted).
        if (entry && entry->isApplication() && !entry->acceptsURLs())
            qCWarning(lcRules) << targetPath << "has no place for a link or file in its Exec line; not running it";
        // An empty argument list stands for every refusal: the entry did not load, is not an
        // application, or takes no URLs.
        const QStringList argv = entry && entry->isApplication() && entry->acceptsURLs()
                                     ? entry->commandForURLs({url})
                                     : QStringList();
        // The check for an empty list comes first because entry may be null then; a filled list
        // proves that it was loaded.
        const bool started = !argv.isEmpty() && ZEBProcessLauncher::shared().startDetached(argv, entry->workingDirectory());
        // The application runs detached, so success means only that it started, and access is
        // closed without waiting for it to finish.
        closeAccess();
        report(std::move(completion), started);
        return;
    }
    // A script the user picked stands in for a workflow: it gets the link or
    // the file's path as its one argument and succeeds by exiting with 0.
    if (target.isFile() && target.isExecutable()) {
        // A file arrives as a plain path, a link in fully encoded form. It is a separate element
        // of the argument list, so spaces in a path do not split it.
        const QString argument = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
        // As long as a Shortcut may take, then it counts as hung.
        ZEBProcessLauncher::shared().run({targetPath, argument}, ZEBShortcutsServiceProtocol::runTimeoutSeconds,
                                         [closeAccess, completion = std::move(completion)](bool succeeded) mutable {
                                             // Access stays open until the script's result is
                                             // known, because the script may still be reading the
                                             // file.
                                             closeAccess();
                                             report(std::move(completion), succeeded);
                                         });
        return;
    }
    // Reached by folders and by files that are neither an application nor executable.
    closeAccess();
    report(std::move(completion), false);
}
