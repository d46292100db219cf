#pragma once

#include <QString>

// Type identifiers ("public.image", "com.adobe.pdf"...) are what rules store;
// files on this system carry MIME types. A small table joins the two, and
// conformance follows the MIME database's inheritance, so a PNG conforms to
// "public.png", "public.image" and "public.data".
namespace ZEBTypeIdentifiers {

// Whether a MIME type (or one of its ancestors or aliases) conforms to the
// identifier. An identifier missing from the table is taken as a MIME type
// when it looks like one; otherwise nothing conforms to it.
bool mimeTypeConformsTo(const QString &mimeType, const QString &typeIdentifier);

// The MIME type of a file, by name and content.
QString mimeTypeOfFile(const QString &path);

// The identifier that names a MIME type best: its own entry, else its media
// family ("public.image" for an unlisted image), else "public.data".
QString identifierForMimeType(const QString &mimeType);
QString typeIdentifierOfFile(const QString &path);
// The first concrete MIME type an identifier stands for; empty for a whole
// family or an unknown identifier.
QString mimeTypeForIdentifier(const QString &typeIdentifier);

} // namespace ZEBTypeIdentifiers
