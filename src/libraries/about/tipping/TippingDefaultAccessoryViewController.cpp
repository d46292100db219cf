/*
 * Shows the tip total as one line of text and folds to zero height when there is none.
 * tippingTotalsUpdated drives it: it removes the label for no tip, and otherwise unfolds, creates
 * the label if needed and fills it with the amount from currencyText. The label therefore comes
 * and goes, and its QPointer tells whether one exists.
 */
#include "libraries/about/tipping/TippingDefaultAccessoryViewController.h"

#include "libraries/about/tipping/ZEBCurrencyLocales.h"
#include "libraries/base/ZEBLocalizedString.h"
#include "libraries/base/ZEBResourceBundles.h"

#include <QFontDatabase>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>

TippingDefaultAccessoryViewController::TippingDefaultAccessoryViewController(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setCollapsed(true);
}

// Creates the label on first use and again after tippingTotalsUpdated has deleted it. It is only
// made a child here; tippingTotalsUpdated puts it into the layout and shows it.
QLabel *TippingDefaultAccessoryViewController::textField()
{
    if (!m_textField) {
        m_textField = new QLabel(this);
        m_textField->setObjectName(QStringLiteral("textField"));
        m_textField->setWordWrap(true);
        m_textField->setAlignment(Qt::AlignCenter);
        m_textField->setTextInteractionFlags(Qt::NoTextInteraction);
        QFont font = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
        font.setBold(true);
        font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
        m_textField->setFont(font);
        m_textField->setForegroundRole(QPalette::PlaceholderText);
        m_textField->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    return m_textField;
}

// setFixedHeight(0) sets both the minimum and the maximum, so unfolding has to reset both;
// QWIDGETSIZE_MAX is Qt's value for no limit.
void TippingDefaultAccessoryViewController::setCollapsed(bool collapsed)
{
    m_collapsed = collapsed;
    if (collapsed)
        setFixedHeight(0);
    else {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

std::optional<QString> TippingDefaultAccessoryViewController::currencyText(const QLocale &locale, const QString &value,
                                                                          const QString &code)
{
    static const QRegularExpression plainDecimal(QRegularExpression::anchoredPattern(QStringLiteral("-?[0-9]+(\\.[0-9]+)?")));
    if (!plainDecimal.match(value).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    // At most two fraction digits, and none that would only be zeros.
    const double rounded = std::round(number * 100) / 100;
    // Counts in hundredths: 12.00 gives 1200 and no digits, 12.50 gives 1250 and one digit
    // ("12.5"), 12.35 gives 1235 and two. The product is rounded again because 12.35 has no exact
    // binary form.
    int digits = 2;
    if (std::fmod(std::round(rounded * 100), 100) == 0)
        digits = 0;
    else if (std::fmod(std::round(rounded * 100), 10) == 0)
        digits = 1;
    const QString symbol = ZEBTipping::currencySymbol(code).value_or(code);
    return locale.toCurrencyString(rounded, symbol, digits);
}

void TippingDefaultAccessoryViewController::tippingTotalsUpdated(const TippingValue &value)
{
    if (value.kind() == TippingValue::Kind::noTip) {
        setCollapsed(true);
        if (m_textField && m_textField->parentWidget()) {
            layout()->removeWidget(m_textField);
            m_textField->setParent(nullptr);
            // Deleting the label clears the QPointer, so textField() makes a new one for the next
            // total.
            delete m_textField;
        }
        return;
    }
    setCollapsed(false);
    QLabel *field = textField();
    // A new label is not in the layout yet; one from an earlier update is, and only gets new text.
    if (layout()->indexOf(field) < 0) {
        field->setParent(this);
        layout()->addWidget(field);
        field->show();
    }
    const auto amount = currencyText(m_locale, value.value(), value.currencyCode());
    // An amount that cannot be read leaves the label's text as it was.
    if (!amount)
        return;
    // noTip has returned above, so the other case is multiCurrency, whose value is just the latest
    // tip and not a sum.
    const QString key = value.kind() == TippingValue::Kind::singleCurrency ? QStringLiteral("tippedsofarstring")
                                                                            : QStringLiteral("tippedrecentlystring");
    field->setText(String::localizedString_ModuleWith(key, NSBundle::module(QStringLiteral("ZEBLibrary_Tipping")),
                                                      {*amount}));
}
