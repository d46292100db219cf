/*
 * Helpers shared by the rule tests: they build rules, put whole lists into the defaults as
 * archives, and write small files.
 */
#pragma once

#include "model/rules/ZEBRule.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/defaults/ZEBDefaults.h"
#include "ZEBRecordingLauncher.h"

#include <QFile>

#include <optional>

inline void storeRules(ZEBRuleBaseType baseType, const std::vector<ZEBRulePtr> &rules)
{
    /* The archiver takes pointers to the coding base type, so the list is copied into that form. */
    std::vector<ZEBCodingPtr> objects(rules.begin(), rules.end());
    ZEBDefaults::standard().setData(ZEBRule::defaultsKeyForBaseType(baseType), ZEBKeyedArchiver::archivedData(objects));
}

inline ZEBRulePtr shortcutRule(const QString &id, ZEBRuleType type, const QString &attribute, bool active = true)
{
    /* Set field by field, because the factories refuse the empty attributes some tables need. */
    auto rule = std::make_shared<ZEBRule>();
    rule->setRuleID(id);
    rule->setType(type);
    rule->setRuleAttribute(attribute);
    rule->setShortcutName(QStringLiteral("Some Shortcut"));
    rule->setActive(active);
    return rule;
}

inline void writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}
