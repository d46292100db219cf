#pragma once

#include "model/rules/ZEBRule.h"

#include <vector>

// Writes the two stored rule lists. Every write splices only the rules it
// changes into the stored archive: the other rules keep their stored bytes,
// so what decoding does to them in memory (a rule whose target is missing
// right now sits out, its bookmark dropped) never reaches the store.
namespace ZEBRuleLists {

ZEBRuleBaseType baseTypeForRuleType(ZEBRuleType type);

// Appends the rules at the end of the list, in their order.
void appendRules(ZEBRuleBaseType baseType, const std::vector<ZEBRulePtr> &rules);
// Replaces the first stored rule with the rule's ID, at its place; false
// (nothing written) when the list holds no rule with that ID.
bool replaceRule(ZEBRuleBaseType baseType, const ZEBRule &rule);
// Switches the first stored rule with that ID on or off and changes
// nothing else of it; false when the list holds no rule with that ID.
bool setRuleActive(ZEBRuleBaseType baseType, const QString &ruleID, bool active);
// Removes the rule at the index when it still carries that ID; false otherwise.
bool removeRule(ZEBRuleBaseType baseType, int index, const QString &ruleID);

// The IDs of the stored rules, in order, read without decoding them.
QStringList storedRuleIDs(ZEBRuleBaseType baseType);

} // namespace ZEBRuleLists
