#pragma once

#include <QString>

// Content type names the kit's users put on and read from the clipboard.
namespace NSPasteboardType {
inline const QString generalImageType = QStringLiteral("public.image");
inline const QString generalFolderType = QStringLiteral("public.folder");
inline const QString zeb_heic = QStringLiteral("public.heic");
inline const QString zeb_jpeg = QStringLiteral("public.jpeg");
} // namespace NSPasteboardType
