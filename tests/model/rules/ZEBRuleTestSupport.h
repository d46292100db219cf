#pragma once

#include "model/rules/ZEBRule.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/workspace/ZEBProcessLauncher.h"

#include <QFile>

#include <optional>

// A launcher that records what it is asked to start instead of starting it.
class RecordingLauncher : public ZEBProcessLauncher
{
public:
    RecordingLauncher() { ZEBProcessLauncher::setShared(this); }
    ~RecordingLauncher() override { ZEBProcessLauncher::setShared(nullptr); }

    bool startDetached(const QStringList &argv, const QString &) override
    {
        started.append(argv);
        return startSucceeds;
    }
    void run(const QStringList &argv, std::function<void(bool)> completion) override
    {
        ran.append(argv);
        completion(runSucceeds);
    }

    QList<QStringList> started;
    QList<QStringList> ran;
    bool startSucceeds = true;
    bool runSucceeds = true;
};

inline void storeRules(ZEBRuleBaseType baseType, const std::vector<ZEBRulePtr> &rules)
{
    std::vector<ZEBCodingPtr> objects(rules.begin(), rules.end());
    ZEBDefaults::standard().setData(ZEBRule::defaultsKeyForBaseType(baseType), ZEBKeyedArchiver::archivedData(objects));
}

inline ZEBRulePtr shortcutRule(const QString &id, ZEBRuleType type, const QString &attribute, bool active = true)
{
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
