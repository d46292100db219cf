/*
 * Turns typed amounts into numbers and back under one locale's separators, and grades text as it
 * is typed. Both the finished-entry check and the prefix check go through the same parser, which
 * knows nothing of the bounds. The finished check then applies both bounds, the prefix check the
 * maximum alone, and the validator combines the two into its state.
 */
#include "libraries/about/checkout/ZEBTipAmountFormatter.h"

#include <cmath>

std::optional<double> ZEBTipAmountFormatter::parse(const QString &text, bool *complete) const
{
    *complete = false;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QString decimal = m_locale.decimalPoint();
    const QString group = m_locale.groupSeparator();
    QString digits;
    // Stays -1 until a decimal separator is met, then counts the digits after it; a second
    // separator therefore ends in rejection.
    int fraction = -1;
    for (int i = 0; i < trimmed.size(); ++i) {
        const QChar c = trimmed.at(i);
        if (c.isDigit()) {
            // Digits of other scripts become ASCII, since the C locale does the conversion below.
            digits.append(QChar(u'0' + c.digitValue()));
            if (fraction >= 0)
                ++fraction;
        } else if (!decimal.isEmpty() && trimmed.mid(i, decimal.size()) == decimal && fraction < 0) {
            if (!m_allowsFloats)
                return std::nullopt;
            digits.append(QLatin1Char('.'));
            fraction = 0;
            i += decimal.size() - 1;
        } else if (m_usesGrouping && !group.isEmpty() && trimmed.mid(i, group.size()) == group && fraction < 0) {
            i += group.size() - 1;
        } else if ((c == QChar(0x00A0) || c == QChar(0x202F)) && m_usesGrouping && fraction < 0 &&
                   (group == QStringLiteral(" ") || group.at(0).isSpace())) {
            // Non-breaking spaces stand for a blank group separator and back.
        } else {
            return std::nullopt;
        }
    }
    // With two fraction digits, 1.234 counts three and is refused rather than rounded.
    if (fraction > (m_allowsFloats ? m_fractionDigits : 0))
        return std::nullopt;
    if (digits == QLatin1String(".") || digits.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double value = QLocale::c().toDouble(digits.startsWith(QLatin1Char('.')) ? QLatin1Char('0') + digits : digits, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    *complete = true;
    return value;
}

std::optional<double> ZEBTipAmountFormatter::numberFromString(const QString &text) const
{
    bool complete = false;
    const auto value = parse(text, &complete);
    if (!value)
        return std::nullopt;
    // Both bounds are inclusive.
    if (m_minimum && *value < *m_minimum)
        return std::nullopt;
    if (m_maximum && *value > *m_maximum)
        return std::nullopt;
    return value;
}

bool ZEBTipAmountFormatter::isPossiblePrefix(const QString &text) const
{
    if (text.trimmed().isEmpty())
        return true;
    bool complete = false;
    const QString decimal = m_locale.decimalPoint();
    QString probe = text;
    if (m_allowsFloats && probe.endsWith(decimal))
        probe.chop(decimal.size());
    // The minimum is left out here: with a minimum of 5, a typed 1 may still grow into 10.
    const auto value = parse(probe, &complete);
    if (!value)
        return false;
    // More digits only make a number larger.
    return !m_maximum || *value <= *m_maximum;
}

QString ZEBTipAmountFormatter::stringFromNumber(double number) const
{
    const int digits = m_allowsFloats ? m_fractionDigits : 0;
    // Options are set on a copy, so parsing keeps the locale as configured.
    QLocale locale = m_locale;
    locale.setNumberOptions(m_usesGrouping ? QLocale::DefaultNumberOptions : QLocale::OmitGroupSeparator);
    if (m_currencySymbol.isEmpty())
        return locale.toString(number, 'f', digits);
    return locale.toCurrencyString(number, m_currencySymbol, digits);
}

QValidator::State ZEBTipAmountValidator::validate(QString &input, int &) const
{
    // With bounds 5 to 100, 1 is Intermediate, 10 Acceptable and 101 Invalid.
    if (m_formatter.numberFromString(input))
        return Acceptable;
    return m_formatter.isPossiblePrefix(input) ? Intermediate : Invalid;
}
