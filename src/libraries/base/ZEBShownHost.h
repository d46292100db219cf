#pragma once

#include <QString>

// Whether a host from outside shows in its letters or in its ASCII form
// ("xn--…"), by the rules browsers publish for their address bars. Each label
// is judged on its own: a label that cannot pass for another shows in its
// letters beside one that shows in ASCII.
namespace ZEBShownHost {

// The host as shown, label by label; a host given in ASCII shows its labels'
// letters where they may be. A text that is no host comes back as it is.
QString shown(const QString &host);

// Whether one label (or one part of a user name), in its Unicode form, could
// pass for another, judged under the top-level label `topLevel` (empty when
// there is none). Such a label is one IDNA refuses (a joiner where the
// script's joining rules give it no meaning among them); one that mixes
// scripts beyond the highly restrictive level of Unicode's security
// mechanisms; one that holds characters never shown (a slash laid over a
// letter, a middle dot between other letters than two l) or a pattern known
// to mislead (a kana that reads as a slash beside Latin, a prolonged sound
// mark after no kana, a dotless i with a dot above); one that reads as a
// number made of other letters; or one written wholly in letters that read
// as Latin ones, unless the top-level label is of its own script (the
// Cyrillic "раy" under ".рф").
bool couldPassForAnother(const QString &label, const QString &topLevel = {});

} // namespace ZEBShownHost
