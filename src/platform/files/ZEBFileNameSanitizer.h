#pragma once

#include <QString>

// The one place that turns an outside name (a server's file name, a title, a
// user's text) into a single file-name component. The result never contains
// '/' nor any character ZEBReadableText leaves out (NUL, control,
// bidirectional and invisible characters), never starts with
// a dot (so it is never "." or ".." nor hidden), and fits 255 bytes of
// UTF-8, shortened at a character boundary before the extension so that the
// extension is kept. An empty result means nothing usable was left: the caller
// substitutes its own fallback name.
namespace ZEBFileNameSanitizer {

constexpr int MaxNameBytes = 255;

QString sanitizedFileName(const QString &name);

// Shortens `name` to at most `maxBytes` bytes of UTF-8, cutting the part
// before the extension at a grapheme boundary. When the extension leaves no
// room for even one character before it, the whole name is cut instead (the
// extension is lost). Names that already fit come back unchanged.
QString truncatedKeepingExtension(const QString &name, int maxBytes = MaxNameBytes);

} // namespace ZEBFileNameSanitizer
