#pragma once

#include "libraries/about/tipping/TippingProtocols.h"
#include "libraries/about/tipping/ZEBCurrencyLocales.h"

#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QWidget>

// Shows what the user has tipped so far; takes no room until there is a total.
class TippingDefaultAccessoryViewController : public QWidget, public Tipping_AccessoryViewCallback
{
    Q_OBJECT
public:
    explicit TippingDefaultAccessoryViewController(QWidget *parent = nullptr);

    QLabel *textField();
    // Collapsed (height 0) while active.
    bool heightConstraintActive() const { return m_collapsed; }
    void tippingTotalsUpdated(const TippingValue &value) override;

    // The locale whose currency texts are shown (the user's by default; tests).
    void setLocale(const QLocale &locale) { m_locale = locale; }

    // The amount in `code` as this locale writes money: the currency's symbol
    // (of the first locale that uses the code, else the code), grouping, at
    // most two fraction digits. None when `value` is not a plain decimal number.
    static std::optional<QString> currencyText(const QLocale &locale, const QString &value, const QString &code);

private:
    void setCollapsed(bool collapsed);

    QPointer<QLabel> m_textField;
    QLocale m_locale = ZEBTipping::userLocale();
    bool m_collapsed = true;
};
