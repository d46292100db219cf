#pragma once

#include <QtGlobal>

// The condition of a rule. Values up to 2 are link rules, values from 100 on
// finished-download rules.
enum ZEBRuleType : quint64 {
    ZEBRuleTypeURLHost = 0,
    ZEBRuleTypeURLScheme = 1,
    ZEBRuleTypeFileFromHost = 100,
    ZEBRuleTypeFileUTI = 101,
    ZEBRuleTypeFileExtension = 102,
};
