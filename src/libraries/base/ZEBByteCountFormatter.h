#pragma once

#include <QString>

// Byte counts the way the rest of the system shows them: "Zero KB", "1 byte",
// "999 bytes", "2 KB", "1.5 MB", "1.25 GB". KB are whole, MB carry one
// fraction digit and larger units two, without trailing zeros.
namespace ZEBByteCountFormatter {

enum class CountStyle {
    file,    // 1000 bytes a KB (what file managers show)
    memory,  // 1024 bytes a KB
    decimal, // 1000
    binary,  // 1024
};

QString string(qint64 byteCount, CountStyle style);

} // namespace ZEBByteCountFormatter
