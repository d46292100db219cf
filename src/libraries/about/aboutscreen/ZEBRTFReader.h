#pragma once

#include <QByteArray>

class QTextDocument;

// Reads the part of RTF that acknowledgements use: groups, bold, italic, font
// size, paragraphs and line breaks, hex and Unicode escapes, and HYPERLINK
// fields (as anchors). Font, colour and style tables, pictures and other
// destinations are skipped. Other control words are ignored.
namespace ZEBRTFReader {

// Fills `document` (cleared first) and returns true; false, leaving the
// document untouched, when the bytes are not a well-formed RTF group.
bool read(const QByteArray &rtf, QTextDocument *document);

} // namespace ZEBRTFReader
