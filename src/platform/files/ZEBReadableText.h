#pragma once

#include <QString>

// The one rule for what a name or text from outside shows and keeps: the
// characters that read as nothing or make text read other than it is are
// left out. Those are control characters (NUL, carriage return, DEL, C1),
// bidirectional marks, embeddings, overrides and isolates ("invoice\u202Efdp.exe"
// reads "invoiceexe.pdf"), zero-width and other invisible formatting
// characters ("zw\u200Bsp.txt" reads "zwsp.txt" but is another name), blank
// fillers and halves of characters. Line and paragraph separators read as a
// space. A zero-width joiner or non-joiner stays where it joins two letters
// of a script that uses it (or the parts of an emoji), and variation
// selectors stay with what they vary. File names, shown names, stored names
// and hosts all follow it.
namespace ZEBReadableText {

// Whether the character is one the rule leaves out (or, for a separator,
// turns into a space); a joiner counts, whatever its neighbours.
bool isMisleading(char32_t c);

// The text as it reads.
QString readable(const QString &text);

} // namespace ZEBReadableText
