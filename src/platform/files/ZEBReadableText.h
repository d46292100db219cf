#pragma once

#include <QString>

// The one rule for what a name or text from outside shows and keeps, as the
// Unicode character database (through ICU) describes the characters. Left out
// are the characters that read as nothing or make text read other than it
// is: controls (NUL, carriage return, DEL, C1), format characters,
// bidirectional marks, embeddings, overrides and isolates
// ("invoice\u202Efdp.exe" reads "invoiceexe.pdf"), and every default-ignorable
// character (zero-width space, fillers, tags, variation selectors), so
// "zw\u200Bsp.txt" does not pass for "zwsp.txt". Line and paragraph separators
// read as a space. What a script or an emoji really uses stays: a zero-width
// joiner or non-joiner where the joining rules of the script give it a
// meaning (after a virama, between letters that join) or inside an emoji
// sequence; a variation selector after an emoji or an ideograph; the tags
// that finish an emoji's tag sequence (the flag of England); a format
// character or selector of a script of its own after a letter of that script.
// File names, shown names, stored names and hosts all follow it.
namespace ZEBReadableText {

// Whether the rule may leave the character out (or, for a separator, turn it
// into a space); a joiner or selector counts, whatever its neighbours.
bool isMisleading(char32_t c);

// The text as it reads.
QString readable(const QString &text);

} // namespace ZEBReadableText
