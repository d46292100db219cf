#pragma once

#include <QtGlobal>

// Which of the two stored rule lists.
enum ZEBRuleBaseType : quint64 {
    ZEBRuleBaseTypeLinks = 0,
    ZEBRuleBaseTypeFinishedDownloads = 1,
};
