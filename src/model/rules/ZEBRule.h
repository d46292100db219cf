#pragma once

#include "model/rules/ZEBRuleBaseType.h"
#include "model/rules/ZEBRuleType.h"
#include "platform/archive/ZEBSecureCoding.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class ZEBKeyedArchiver;
class ZEBKeyedUnarchiver;
class ZEBShortcutObject;
class ZEBRule;
using ZEBRulePtr = std::shared_ptr<ZEBRule>;

// What to do with a link before it is downloaded, or with a file after: one
// condition, one action (an application, a script the user chose, or a
// Shortcut). The two ordered lists live in the standard defaults; they are
// decoded afresh for every match, so edits apply from the next match on.
class ZEBRule : public ZEBSecureCoding
{
public:
    ZEBRule();

    static bool supportsSecureCoding() { return true; }
    static QSet<QString> codingTypes();
    static QString defaultsKeyForBaseType(ZEBRuleBaseType baseType);

    // Nothing unless the attribute is non-empty and a URL is given.
    static ZEBRulePtr ruleWithType(ZEBRuleType type, const QString &attribute, const QUrl &appURL);
    // Nothing unless the attribute and the Shortcut's name are non-empty.
    static ZEBRulePtr ruleWithType(ZEBRuleType type, const QString &attribute, const ZEBShortcutObject *shortcut);

    static std::vector<ZEBRulePtr> rulesForBaseType(ZEBRuleBaseType baseType);
    static ZEBRulePtr ruleForAssignedURL(const QUrl &url);
    // The file's type is read only when an active file-type rule is reached.
    static ZEBRulePtr ruleForDownloadedFileURL(const QUrl &fileURL, const QUrl &downloadedFromURL);
    // The same with the file's MIME type already read (empty: not read, as
    // no file-type rule asks for it).
    static ZEBRulePtr ruleForDownloadedFileURL(const QUrl &fileURL, const QUrl &downloadedFromURL,
                                               const QString &mimeType);
    // Whether any active rule for finished downloads asks for the file's type.
    static bool finishedDownloadRulesNeedFileType();

    // Runs the action on the link or file; the completion (required) learns
    // whether it ran, always on the main queue and after this call returned.
    void applyRuleToURL(const QUrl &url, std::function<void(bool success)> completionHandler);

    QString archiveClassName() const override;
    void encodeWithCoder(ZEBKeyedArchiver &coder) const override;
    static ZEBCodingPtr initWithCoder(ZEBKeyedUnarchiver &decoder);

    // The target from its bookmark; nothing when there is none or it no
    // longer resolves (then the bookmark is dropped). A moved target renews
    // the bookmark. Name and path follow the resolved target.
    QUrl appURL();
    void setAppURL(const QUrl &url);

    bool active() const { return m_active; }
    void setActive(bool active) { m_active = active; }
    bool deletesLinkAfterRunning() const { return m_deletesLinkAfterRunning; }
    void setDeletesLinkAfterRunning(bool value) { m_deletesLinkAfterRunning = value; }
    QString ruleID() const { return m_ruleID; }
    void setRuleID(const QString &ruleID) { m_ruleID = ruleID; }
    ZEBRuleType type() const { return m_type; }
    void setType(ZEBRuleType type) { m_type = type; }
    QString ruleAttribute() const { return m_ruleAttribute; }
    void setRuleAttribute(const QString &attribute) { m_ruleAttribute = attribute; }
    QString appName() const { return m_appName; }
    void setAppName(const QString &name) { m_appName = name; }
    QString appURLAbsoluteString() const { return m_appURLAbsoluteString; }
    void setAppURLAbsoluteString(const QString &path) { m_appURLAbsoluteString = path; }
    QString shortcutName() const { return m_shortcutName; }
    void setShortcutName(const QString &name) { m_shortcutName = name; }
    QByteArray appURLBookmarkData() const { return m_appURLBookmarkData; }
    void setAppURLBookmarkData(const QByteArray &data) { m_appURLBookmarkData = data; }

    bool isLinkRule() const { return quint64(m_type) <= 2; }
    bool isFinishedDownloadRule() const { return quint64(m_type) >= 100; }

private:
    void runApplicationOrScript(const QString &targetPath, const QUrl &url, std::function<void(bool)> completion);

    bool m_active = false;
    bool m_deletesLinkAfterRunning = false;
    QString m_ruleID;
    ZEBRuleType m_type = ZEBRuleTypeURLHost;
    QString m_ruleAttribute;
    QString m_appName;
    QString m_appURLAbsoluteString;
    QString m_shortcutName;
    QByteArray m_appURLBookmarkData;
};
