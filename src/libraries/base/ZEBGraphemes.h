#pragma once

#include <QString>

// Lengths as the user perceives them: grapheme clusters, not code units.
namespace ZEBGraphemes {

qsizetype count(const QString &text);
// The first `n` grapheme clusters of text (all of it when it has fewer).
QString prefix(const QString &text, qsizetype n);

} // namespace ZEBGraphemes
