#pragma once

#include "platform/error/ZEBError.h"

#include <QString>

// Names and limits shared by the archiver and the unarchiver.
namespace ZEBArchiveFormat {

inline const QString ArchiverKey = QStringLiteral("$archiver");
inline const QString VersionKey = QStringLiteral("$version");
inline const QString RootKey = QStringLiteral("root");
inline const QString ClassKey = QStringLiteral("$class");
inline const QString DictionaryKey = QStringLiteral("NS.dict");
inline const QString ArchiverName = QStringLiteral("ZEBKeyedArchiver");
constexpr int Version = 1;

// Containers (maps and arrays) nested deeper than this are refused on both
// sides. Real archives stay below ten; the limit keeps recursion bounded on
// hostile input.
constexpr int MaxNesting = 64;

inline const QString ErrorDomain = QStringLiteral("ZEBArchiveErrorDomain");
constexpr int DataCorruptedCode = 4864;

inline ZEBError corrupted(const QString &why)
{
    return ZEBError(ErrorDomain, DataCorruptedCode, QStringLiteral("The archive could not be read: %1").arg(why));
}

} // namespace ZEBArchiveFormat
