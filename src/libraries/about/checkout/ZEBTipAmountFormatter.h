#pragma once

#include <QLocale>
#include <QString>
#include <QValidator>

#include <optional>

// The amount field's number rules: a locale's separators, optional grouping,
// exact fraction digits and bounds. With a currency symbol set it writes
// money texts (the bounds popover); the field itself uses none.
class ZEBTipAmountFormatter
{
public:
    void setLocale(const QLocale &locale) { m_locale = locale; }
    const QLocale &locale() const { return m_locale; }
    void setCurrencyCode(const QString &code) { m_currencyCode = code; }
    const QString &currencyCode() const { return m_currencyCode; }
    void setCurrencySymbol(const QString &symbol) { m_currencySymbol = symbol; }
    const QString &currencySymbol() const { return m_currencySymbol; }
    void setUsesGroupingSeparator(bool uses) { m_usesGrouping = uses; }
    bool usesGroupingSeparator() const { return m_usesGrouping; }

    void setMinimum(std::optional<double> minimum) { m_minimum = minimum; }
    std::optional<double> minimum() const { return m_minimum; }
    void setMaximum(std::optional<double> maximum) { m_maximum = maximum; }
    std::optional<double> maximum() const { return m_maximum; }
    void setFractionDigits(int digits) { m_fractionDigits = digits; }
    int fractionDigits() const { return m_fractionDigits; }
    void setAllowsFloats(bool allows) { m_allowsFloats = allows; }
    bool allowsFloats() const { return m_allowsFloats; }

    // The number a finished entry stands for; none when it is not a number in
    // this form (too many fraction digits, a fraction where none is allowed)
    // or lies outside the bounds.
    std::optional<double> numberFromString(const QString &text) const;
    // Whether `text` can still become an acceptable entry by typing more.
    bool isPossiblePrefix(const QString &text) const;
    QString stringFromNumber(double number) const;

private:
    std::optional<double> parse(const QString &text, bool *complete) const;

    QLocale m_locale;
    QString m_currencyCode;
    QString m_currencySymbol;
    bool m_usesGrouping = true;
    std::optional<double> m_minimum;
    std::optional<double> m_maximum;
    int m_fractionDigits = 2;
    bool m_allowsFloats = true;
};

// Lets the amount field hold only what the formatter could accept.
class ZEBTipAmountValidator : public QValidator
{
public:
    ZEBTipAmountValidator(const ZEBTipAmountFormatter &formatter, QObject *parent)
        : QValidator(parent), m_formatter(formatter)
    {
    }
    ZEBTipAmountFormatter &formatter() { return m_formatter; }
    const ZEBTipAmountFormatter &formatter() const { return m_formatter; }
    State validate(QString &input, int &pos) const override;

private:
    ZEBTipAmountFormatter m_formatter;
};
