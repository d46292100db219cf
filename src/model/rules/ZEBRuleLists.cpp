/*
 * Edits the two stored rule lists directly in their CBOR form, without turning stored rules into
 * objects. An edit loads the whole archive frame from the defaults, changes the array under its
 * root key and writes the frame back, so the frame's other entries survive. A new or changed rule
 * is first archived alone, and its root element is then put into the list. Each edit is a read
 * followed by a write of the whole list, so two edits of one list must not overlap.
 */
#include "model/rules/ZEBRuleLists.h"

#include "platform/archive/ZEBArchiveFormat.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/cbor/ZEBCheckedCbor.h"
#include "platform/defaults/ZEBDefaults.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRules)

namespace {

const QString kRuleIDKey = QStringLiteral("ruleID");

// The archive frame of a stored list; an empty frame (no rules yet) when
// nothing is stored or the stored data is no list archive at all.
QCborMap storedFrame(ZEBRuleBaseType baseType)
{
    const QByteArray data = ZEBDefaults::standard().data(ZEBRule::defaultsKeyForBaseType(baseType));
    if (!data.isEmpty()) {
        // Data that decodes to a map still has to hold an array under the root key. When it does
        // not, nothing is written here: the old data stays in the store until the next storeFrame
        // replaces it.
        const std::optional<QCborMap> frame = ZEBCheckedCbor::decodeMap(data);
        if (frame && frame->value(ZEBArchiveFormat::RootKey).isArray())
            return *frame;
        qCWarning(lcRules) << "the stored rule list is unreadable and is started afresh";
    }
    // Archiving an empty list, rather than building a map by hand, gives the frame whatever
    // entries the archiver writes beside the root.
    const QByteArray empty = ZEBKeyedArchiver::archivedData(std::vector<ZEBCodingPtr>{});
    return ZEBCheckedCbor::decodeMap(empty).value_or(QCborMap());
}

void storeFrame(ZEBRuleBaseType baseType, QCborMap frame, const QCborArray &rules)
{
    frame.insert(ZEBArchiveFormat::RootKey, rules);
    ZEBDefaults::standard().setData(ZEBRule::defaultsKeyForBaseType(baseType), frame.toCborValue().toCbor());
}

// One rule as its stored archive writes it.
QCborValue encodedRule(const ZEBRule &rule)
{
    const QByteArray single = ZEBKeyedArchiver::archivedData(rule);
    return ZEBCheckedCbor::decodeMap(single).value_or(QCborMap()).value(ZEBArchiveFormat::RootKey);
}

// An element that is no map, or has no textual ID, yields an empty string instead of failing.
QString idOf(const QCborValue &element)
{
    return element.toMap().value(kRuleIDKey).toString();
}

} // namespace

namespace ZEBRuleLists {

ZEBRuleBaseType baseTypeForRuleType(ZEBRuleType type)
{
    // The split lies right after 2: type 1 (URL scheme) goes to the links, type 100 (file from
    // host) to the finished downloads.
    return quint64(type) > 2 ? ZEBRuleBaseTypeFinishedDownloads : ZEBRuleBaseTypeLinks;
}

void appendRules(ZEBRuleBaseType baseType, const std::vector<ZEBRulePtr> &rules)
{
    QCborMap frame = storedFrame(baseType);
    QCborArray list = frame.value(ZEBArchiveFormat::RootKey).toArray();
    for (const ZEBRulePtr &rule : rules) {
        // Null pointers are skipped, and the store is written once after the loop, not once per
        // rule.
        if (rule)
            list.append(encodedRule(*rule));
    }
    storeFrame(baseType, frame, list);
}

bool replaceRule(ZEBRuleBaseType baseType, const ZEBRule &rule)
{
    QCborMap frame = storedFrame(baseType);
    QCborArray list = frame.value(ZEBArchiveFormat::RootKey).toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (idOf(list.at(i)) == rule.ruleID()) {
            list[i] = encodedRule(rule);
            storeFrame(baseType, frame, list);
            return true;
        }
    }
    return false;
}

bool setRuleActive(ZEBRuleBaseType baseType, const QString &ruleID, bool active)
{
    QCborMap frame = storedFrame(baseType);
    QCborArray list = frame.value(ZEBArchiveFormat::RootKey).toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (idOf(list.at(i)) == ruleID) {
            QCborMap element = list.at(i).toMap();
            // The element is a copy, so the changed map has to go back into the list and the list
            // into the frame before anything is stored.
            element.insert(QStringLiteral("active"), active);
            list[i] = element;
            storeFrame(baseType, frame, list);
            return true;
        }
    }
    return false;
}

bool removeRule(ZEBRuleBaseType baseType, int index, const QString &ruleID)
{
    QCborMap frame = storedFrame(baseType);
    QCborArray list = frame.value(ZEBArchiveFormat::RootKey).toArray();
    // The index may come from an older view of the list. If the caller means rule B at index 1 but
    // A has since been removed, index 1 now holds another ID and nothing is deleted. The range
    // test must come first, since it guards the access.
    if (index < 0 || index >= list.size() || idOf(list.at(index)) != ruleID)
        return false;
    list.removeAt(index);
    storeFrame(baseType, frame, list);
    return true;
}

QStringList storedRuleIDs(ZEBRuleBaseType baseType)
{
    QStringList ids;
    const QCborArray list = storedFrame(baseType).value(ZEBArchiveFormat::RootKey).toArray();
    // Each stored element adds one entry, even one without an ID, so a position in the result is
    // also the index removeRule expects.
    for (const QCborValue &element : list)
        ids << idOf(element);
    return ids;
}

} // namespace ZEBRuleLists
