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

// The rule that keeps a label in its ASCII form; None for a label shown in
// its letters. The rules are tried in this order and the first that holds
// names the label's verdict.
enum class Check {
    None,
    Unreadable,          // too long to judge, refused by IDNA, or no Unicode data to judge by
    NeverShown,          // a character never shown in a host: a hyphen, quote, slash or space look-alike, ĸ, ˬ
    SpoofChecker,        // Unicode's checks: scripts mixed beyond the highly restrictive level,
                         // characters outside identifiers, invisible ones, digits of two systems
    OwnTopLevelOnly,     // þ and ð outside .is and .fo, ə outside .az
    MiddleDot,           // a middle dot anywhere but between two l under .cat
    WholeScript,         // a label wholly in letters of one script that read as Latin, outside that script's domains
    DigitLookalike,      // a label of digits and letters that read as digits
    LatinAccentsMixed,   // Latin beyond ASCII beside another script
    SlashLike,           // a kana or stroke that reads as a slash, beside no Japanese
    IterationMark,       // a katakana iteration mark after no katakana
    KanaTwin,            // へべぺ among katakana, ヘベペ among hiragana
    ProlongedSoundMark,  // ー after no kana
    KatakanaMiddleDot,   // ・ beside a Latin letter
    IdeographLikeLatin,  // a stroke or ideograph that reads as a Latin letter, digit or dash, beside no CJK
    AccentOnOtherScript, // an accent of Latin, Greek and Cyrillic on a letter of another script
    DotlessIAccent,      // a dotless i under an accent: it reads as an accented i
    KanaVoicingMark,     // a combining kana voicing mark beside another script
    DotAboveOnDotted,    // a dot above on i, j or l
    RepeatedMark,        // the same combining mark twice in a row
    MarkOfOtherScript,   // a combining mark that belongs to scripts other than its letter's
};

// The rule that keeps one label (or one part of a user name), in either form,
// in ASCII under the top-level label `topLevel` (in either form; empty when
// there is none).
Check check(const QString &label, const QString &topLevel = {});

// Whether the label could pass for another: any rule above holds.
bool couldPassForAnother(const QString &label, const QString &topLevel = {});

} // namespace ZEBShownHost
