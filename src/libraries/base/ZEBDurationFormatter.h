#pragma once

#include <QString>

#include <atomic>
#include <optional>

// Formats a span in hours, minutes and seconds.
//  - positional: "1:02:05" (later fields two digits); with pad the hours
//    field is kept when zero ("0:01:05");
//  - abbreviated: "1h 2m 5s"; with dropAll zero units are left out ("0s" for nothing).
// Collapsing folds a largest unit of exactly 1 into the next unit when nothing
// below that next unit would be shown ("1m 3s" → "63s", "1h 5m" → "65m").
// Fractional seconds are shown only when allowed; otherwise seconds are rounded.
class ZEBDurationFormatter
{
public:
    enum class UnitsStyle { positional, abbreviated };
    enum class ZeroFormatting { pad, dropAll };

    ZEBDurationFormatter(UnitsStyle style, ZeroFormatting zeroFormatting, bool collapsesLargestUnit);

    // Settings may change while another thread formats; each call reads them once.
    void setCollapsesLargestUnit(bool collapses) { m_collapses = collapses; }
    void setAllowsFractionalUnits(bool allows) { m_fractions = allows; }

    // None for a span that is not a finite number.
    std::optional<QString> string(double seconds) const;

private:
    UnitsStyle m_style;
    ZeroFormatting m_zeroFormatting;
    std::atomic<bool> m_collapses;
    std::atomic<bool> m_fractions{false};
};
