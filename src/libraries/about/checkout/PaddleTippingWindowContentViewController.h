#pragma once

#include "libraries/about/checkout/PaddlePricing.h"
#include "libraries/about/tipping/BaseTippingWindowContentViewController.h"
#include "libraries/about/tipping/BaseTippingWindowController.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>

class PaddleTippingWebViewController;
class ZEBTipAmountValidator;

// The bounds of the chosen currency, with its symbol, over the form.
class PricingPopoverContentViewController : public QWidget
{
    Q_OBJECT
public:
    explicit PricingPopoverContentViewController(QWidget *parent = nullptr);
    std::optional<QString> minStr;
    std::optional<QString> maxStr;
    QLabel *minField() const { return m_minField; }
    QLabel *maxField() const { return m_maxField; }
    void viewDidLoad();

private:
    QPointer<QLabel> m_minField;
    QPointer<QLabel> m_maxField;
};

// The tip jar that pays through the payment provider's web checkout: a
// currency choice, an amount bounded by that currency, and the send button.
// After a checkout it asks the maker's page whether the tip was paid, when the
// user comes back to the form or closes the in-app checkout.
class PaddleTippingWindowContentViewController : public BaseTippingWindowContentViewController
{
    Q_OBJECT
public:
    explicit PaddleTippingWindowContentViewController(QWidget *parent = nullptr);

    // A new form; it loads (and asks for the currency list) when first shown
    // or when loadViewIfNeeded() is called.
    static PaddleTippingWindowContentViewController *viewController();

    QComboBox *currencyPopup() const { return m_currencyPopup; }
    QLineEdit *tipValueField() const { return m_tipValueField; }
    // The amount field's rules; none while the field has none attached.
    ZEBTipAmountValidator *amountValidator() const;

    virtual void loadPrices();
    virtual void currencySelectionChanged(QComboBox *popup);
    virtual void recheckTxnForCompletion(std::function<void(bool)> completion);

    void notifyAccessoryView(const std::optional<TippingValue> &value) override;
    QMenu *otherOptionsMenu() override;
    void doSendTip() override;
    void showHooray() override;

    // The checkout request for the chosen currency and the typed amount; none
    // without a usable checkout address.
    std::optional<QUrl> checkoutRequestURL(const PaddlePricing::PaddleCurrencyInfo &currency, double amount) const;
    // Handles the maker's answer to a checkout request.
    void handleCheckoutReply(const QByteArray &body, const QString &amountText, const QString &code);
    bool isCheckingTXN() const { return m_isCheckingTXN; }
    double lastCheck() const { return m_lastCheck; }

    // The bounds popover and the in-app checkout, as the send step opens them.
    PricingPopoverContentViewController *showPricingPopover(const PaddlePricing::PaddleCurrencyInfo &currency);
    PaddleTippingWebViewController *presentWebView(const QUrl &link, const QString &txn);

    // The record of a payment found paid added to the stored total (merge rules).
    static TippingValue mergedTotal(const TippingValue &current, const QString &amount, const QString &code);
    // The shortest decimal text that reads back as the same double.
    static QString shortestText(double value);
    // Whether a re-check answer says the payment went through.
    static bool isPaidReply(std::optional<int> status, const QByteArray &body);

protected:
    void viewDidLoad() override;

private:
    void fillForm(const std::optional<PaddlePricing::CurrencyList> &list);
    std::optional<PaddlePricing::PaddleCurrencyInfo> selectedCurrency() const;
    void setControlsEnabled(bool enabled);
    void endEditing();
    void recordPayment(const QString &amount, const QString &code);
    void scheduleWatcher(bool wasKey);

    QPointer<QComboBox> m_currencyPopup;
    QPointer<QLineEdit> m_tipValueField;
    QPointer<ZEBTipAmountValidator> m_validator;
    bool m_isCheckingTXN = false;
    double m_lastCheck = 0;
};

// The tip jar in a window of its own.
class PaddleTippingWindowController : public BaseTippingWindowController
{
    Q_OBJECT
public:
    using BaseTippingWindowController::BaseTippingWindowController;
    static BaseTippingWindowController *windowController();
    // As a sheet on `parent`, or on its own without one.
    static BaseTippingWindowController *show(QWidget *parent, QWidget *accessoryViewController);
};
