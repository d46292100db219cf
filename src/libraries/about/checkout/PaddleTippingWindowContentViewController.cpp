/*
 * Runs the tip form from choosing a currency to recording a payment. fillForm lists the
 * currencies, currencySelectionChanged fits the amount field to the chosen one, and doSendTip asks
 * the checkout endpoint for a page and a transaction. handleCheckoutReply stores these as one text
 * record and opens the page. recheckTxnForCompletion later asks about that record, either after
 * Done in the web dialog or when the watcher sees the window become active again; a paid answer is
 * merged into the stored total and removes the record.
 */
#include "libraries/about/checkout/PaddleTippingWindowContentViewController.h"

#include "libraries/about/ZEBAboutWorkspace.h"
#include "libraries/about/checkout/PaddleTippingWebViewController.h"
#include "libraries/about/checkout/ZEBTipAmountFormatter.h"
#include "libraries/about/checkout/ZEBTipEndpoints.h"
#include "libraries/about/tipping/ZEBCurrencyLocales.h"
#include "libraries/base/ZEBAppIdentity.h"
#include "libraries/base/ZEBLocalizedString.h"
#include "libraries/base/ZEBResourceBundles.h"
#include "libraries/base/interface/ZEBLayoutConstraint.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/network/ZEBEphemeralRequest.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>

namespace {

// Joins the four parts of the stored record: transaction, time, amount and currency code.
// recheckTxnForCompletion discards a record that does not split into exactly four.
const QString kSeparator = QStringLiteral(",,");

ZEBBundle checkoutBundle()
{
    return NSBundle::module(QStringLiteral("ZEBLibrary_TippingCheckout"));
}

double nowSeconds()
{
    return ZEBReferenceDate::secondsSinceReferenceDate(ZEBDispatch::now());
}

// Every character but ASCII letters, digits and "-._~" escaped, so that no
// value can add or end a query key.
QByteArray queryValue(const QString &value)
{
    return QUrl::toPercentEncoding(value);
}

// The money rules of the currency, taken from the user's locale: its
// separators, grouping when it has a group separator, no symbol in the field.
void configureForCurrency(ZEBTipAmountFormatter &formatter, const PaddlePricing::PaddleCurrencyInfo &currency)
{
    const QLocale user = ZEBTipping::userLocale();
    // Without a locale that uses the currency, the formatter gets an empty currency code.
    const auto found = ZEBTipping::firstLocaleUsingCurrency(currency.code);
    formatter.setLocale(user);
    formatter.setCurrencyCode(found ? found->currencySymbol(QLocale::CurrencyIsoCode) : QString());
    formatter.setUsesGroupingSeparator(!user.groupSeparator().isEmpty());
    formatter.setCurrencySymbol(QString());
    const double minimum = currency.minimumAmount();
    // Both limits scale with the provider's minimum: 0.7 gives a range of about 0.99 to 100.00.
    formatter.setMinimum(minimum * 1.414284);
    formatter.setMaximum(minimum * 142.857145);
    formatter.setFractionDigits(int(currency.decimal_places));
    // A currency without decimal places accepts whole amounts only.
    formatter.setAllowsFloats(currency.decimal_places >= 1);
}

} // namespace

// Creates the two value labels empty; viewDidLoad fills them. As a Qt::Popup it closes when the
// user clicks elsewhere.
PricingPopoverContentViewController::PricingPopoverContentViewController(QWidget *parent)
    : QWidget(parent, Qt::Popup)
{
    const ZEBBundle bundle = checkoutBundle();
    auto *layout = new QFormLayout(this);
    m_minField = new QLabel(this);
    m_minField->setObjectName(QStringLiteral("minField"));
    m_maxField = new QLabel(this);
    m_maxField->setObjectName(QStringLiteral("maxField"));
    layout->addRow(String::localizedString_Module(QStringLiteral("tipping_popover_min"), bundle), m_minField);
    layout->addRow(String::localizedString_Module(QStringLiteral("tipping_popover_max"), bundle), m_maxField);
}

// Copies the strings once, so minStr and maxStr must be set before the call. An unset one leaves
// its label empty.
void PricingPopoverContentViewController::viewDidLoad()
{
    m_minField->setText(minStr.value_or(QString()));
    m_maxField->setText(maxStr.value_or(QString()));
}

PaddleTippingWindowContentViewController::PaddleTippingWindowContentViewController(QWidget *parent)
    : BaseTippingWindowContentViewController(parent)
{
    const ZEBBundle bundle = checkoutBundle();
    auto *row = new QHBoxLayout();
    m_currencyPopup = new QComboBox(tippingContainerView());
    m_currencyPopup->setObjectName(QStringLiteral("currencyPopup"));
    m_tipValueField = new QLineEdit(tippingContainerView());
    m_tipValueField->setObjectName(QStringLiteral("tipValueField"));
    m_tipValueField->setPlaceholderText(String::localizedString_Module(QStringLiteral("tipping_amount_placeholder"), bundle));
    m_tipValueField->setAlignment(Qt::AlignRight);
    row->addStretch();
    row->addWidget(m_currencyPopup);
    row->addWidget(m_tipValueField);
    row->addStretch();
    tippingLayout()->insertLayout(0, row);
    // Starts with a default formatter; currencySelectionChanged gives it the rules of a currency
    // before the form is enabled.
    m_validator = new ZEBTipAmountValidator(ZEBTipAmountFormatter(), this);
    m_tipValueField->setValidator(m_validator);
    // activated fires for a choice by the user and not for setCurrentIndex, which is why fillForm
    // calls currencySelectionChanged itself.
    connect(m_currencyPopup, qOverload<int>(&QComboBox::activated), this,
            [this](int) { currencySelectionChanged(m_currencyPopup); });
    connect(m_tipValueField, &QLineEdit::returnPressed, this, [this] { sendTip(); });
}

PaddleTippingWindowContentViewController *PaddleTippingWindowContentViewController::viewController()
{
    return new PaddleTippingWindowContentViewController();
}

// Gives the validator only while it is attached to the field. Callers need a path for null:
// doSendTip then reads the number by the user's locale, and the popover shows no limits.
ZEBTipAmountValidator *PaddleTippingWindowContentViewController::amountValidator() const
{
    return m_validator && m_tipValueField->validator() == m_validator ? m_validator.data() : nullptr;
}

void PaddleTippingWindowContentViewController::viewDidLoad()
{
    BaseTippingWindowContentViewController::viewDidLoad();
    loadPrices();
    // Starting with true means that a window already active at the first tick does not count as a
    // return to it, so opening the form does not trigger a check by itself.
    scheduleWatcher(true);
}

void PaddleTippingWindowContentViewController::setControlsEnabled(bool enabled)
{
    m_currencyPopup->setEnabled(enabled);
    m_tipValueField->setEnabled(enabled);
    sendTipButton()->setEnabled(enabled);
}

// Puts the form into its waiting state and asks for the list, reusing a stored one. It also runs
// again after showHooray, which is why the thank-you text is hidden here. The completion comes in
// a later turn, when this view may be gone, hence the QPointer.
void PaddleTippingWindowContentViewController::loadPrices()
{
    setControlsEnabled(false);
    tippingContainerView()->hide();
    tipUnavailableField()->hide();
    thankYouField()->hide();
    spinner()->show();
    QPointer<PaddleTippingWindowContentViewController> self(this);
    PaddlePricing::loadPrices(false, [self](const std::optional<PaddlePricing::CurrencyList> &list) {
        if (self)
            self->fillForm(list);
    });
}

void PaddleTippingWindowContentViewController::fillForm(const std::optional<PaddlePricing::CurrencyList> &list)
{
    spinner()->hide();
    // An empty list counts as unavailable, like none; the controls stay disabled and the form
    // hidden.
    if (!list || list->isEmpty()) {
        tipUnavailableField()->show();
        return;
    }
    m_currencyPopup->clear();
    // The order of preference is the stored text, then the currency of the user's locale, then
    // USD.
    QString wanted = ZEBTipping::storedString(ubqt_defaults_lastPaddleCurrencySelection);
    if (wanted.isEmpty())
        wanted = ZEBTipping::currencyCode(ZEBTipping::userLocale());
    if (wanted.isEmpty())
        wanted = QStringLiteral("USD");
    int selected = -1;
    int firstUSD = -1;
    for (int i = 0; i < list->size(); ++i) {
        const auto &entry = list->at(i);
        // The item carries its index in the sorted list, and selectedCurrency uses that index to
        // find the entry again.
        m_currencyPopup->addItem(String::localizedString(entry.code), i);
        // The provider's name is shown as text, never read as markup.
        m_currencyPopup->setItemData(i, QStringLiteral("<span>%1</span>").arg(entry.name.toHtmlEscaped()),
                                     Qt::ToolTipRole);
        // If a code occurs twice, the last match is selected, while the USD fallback keeps the
        // first.
        if (entry.code == wanted)
            selected = i;
        if (firstUSD < 0 && entry.code == QLatin1String("USD"))
            firstUSD = i;
    }
    if (selected < 0)
        selected = firstUSD;
    // Neither the wanted code nor USD: the first entry rather than none.
    if (selected < 0)
        selected = 0;
    m_currencyPopup->setCurrentIndex(m_currencyPopup->findData(selected));
    // Sets up the validator for the preselected currency before the controls are enabled.
    currencySelectionChanged(m_currencyPopup);
    setControlsEnabled(true);
    tippingContainerView()->show();
    // A tip window of its own fits the ready form; a host's window keeps its size.
    if (auto *tipWindow = qobject_cast<BaseTippingWindowController *>(window()))
        tipWindow->adjustSize();
}

// Reads the list afresh and relies on currencyInfo giving the same order as when the popup was
// filled. An empty popup has no valid tag, and that as well as an index out of range gives none.
std::optional<PaddlePricing::PaddleCurrencyInfo> PaddleTippingWindowContentViewController::selectedCurrency() const
{
    const QVariant tag = m_currencyPopup->currentData();
    const auto list = PaddlePricing::currencyInfo();
    bool ok = false;
    const int index = tag.toInt(&ok);
    if (!list || !ok || index < 0 || index >= list->size())
        return std::nullopt;
    return list->at(index);
}

// Takes the focus from whichever widget of the window holds it and gives it to this view, which
// ends editing in the amount field.
void PaddleTippingWindowContentViewController::endEditing()
{
    if (QWidget *focus = window()->focusWidget())
        focus->clearFocus();
    setFocus();
}

void PaddleTippingWindowContentViewController::currencySelectionChanged(QComboBox *popup)
{
    if (!popup)
        return;
    const auto currency = selectedCurrency();
    // A tag outside the list (a list replaced meanwhile) changes nothing.
    if (!currency)
        return;
    ZEBTipAmountValidator *validator = m_validator;
    // The validator is detached while the field is emptied and the rules change, so an amount
    // typed for the old currency is not judged by the new limits. The field does not own the
    // validator, so detaching leaves it alive.
    m_tipValueField->setValidator(nullptr);
    endEditing();
    if (validator) {
        m_tipValueField->clear();
        configureForCurrency(validator->formatter(), *currency);
        m_tipValueField->setValidator(validator);
        m_tipValueField->clear();
        endEditing();
    }
    ZEBTipping::store(ubqt_defaults_lastPaddleCurrencySelection, popup->currentText());
    m_tipValueField->setFocus();
}

// Extends the base menu when this object also implements UIHelper_Tipping.
QMenu *PaddleTippingWindowContentViewController::otherOptionsMenu()
{
    QMenu *menu = BaseTippingWindowContentViewController::otherOptionsMenu();
    if (auto *helper = dynamic_cast<UIHelper_Tipping *>(this)) {
        QAction *first = menu->actions().value(0);
        // Inserting before the same first action keeps the extra items in their own order. If the
        // menu was empty, first is null and the items are appended.
        for (QAction *item : helper->additionalOtherOptionsMenuItems())
            menu->insertAction(first, item);
    }
    return menu;
}

// Shows the allowed range below the amount field. The popover deletes itself when closed, so a
// caller should not hold on to the pointer.
PricingPopoverContentViewController *
PaddleTippingWindowContentViewController::showPricingPopover(const PaddlePricing::PaddleCurrencyInfo &currency)
{
    auto *popover = new PricingPopoverContentViewController(this);
    popover->setObjectName(QStringLiteral("pricingPopover"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    if (ZEBTipAmountValidator *validator = amountValidator()) {
        // A copy with the symbol, so the field itself keeps showing none.
        ZEBTipAmountFormatter formatter = validator->formatter();
        const auto found = ZEBTipping::firstLocaleUsingCurrency(currency.code);
        // Falls back to the code, such as USD, when no locale supplies a symbol.
        formatter.setCurrencySymbol(found ? found->currencySymbol(QLocale::CurrencySymbol) : currency.code);
        formatter.setCurrencyCode(found ? found->currencySymbol(QLocale::CurrencyIsoCode) : QString());
        if (formatter.minimum())
            popover->minStr = formatter.stringFromNumber(*formatter.minimum());
        if (formatter.maximum())
            popover->maxStr = formatter.stringFromNumber(*formatter.maximum());
    }
    // Called by hand once both strings are set, since it copies them into the labels; the size is
    // fitted after that.
    popover->viewDidLoad();
    popover->adjustSize();
    popover->move(m_tipValueField->mapToGlobal(QPoint(0, m_tipValueField->height())));
    popover->show();
    return popover;
}

// Builds the request that creates a checkout; the result is none when there is no page address or
// the finished text is not a valid URL.
std::optional<QUrl> PaddleTippingWindowContentViewController::checkoutRequestURL(
    const PaddlePricing::PaddleCurrencyInfo &currency, double amount) const
{
    const auto page = ZEBTipEndpoints::checkoutPage();
    if (!page)
        return std::nullopt;
    QByteArray text = *page;
    text += "?app=" + queryValue(NSApplication::appNameWithForAppendix());
    text += "&cc=" + queryValue(currency.code);
    // asprintf writes a decimal point whatever the user's locale is, so 5 is sent as 5.00.
    text += "&am=" + queryValue(QString::asprintf("%.2f", amount));
    // If a record is still stored, its transaction is sent along: "abc,,1,,5.00,,USD" adds
    // txn=abc.
    const QString record = ZEBTipping::storedString(ubqt_defaults_paddleTippingLastKnownTxn);
    if (record.contains(kSeparator))
        text += "&txn=" + queryValue(record.section(kSeparator, 0, 0));
    const QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// Reads the amount and requests a checkout; the reply continues in handleCheckoutReply. Amount and
// code are fixed at this point, so the later record describes what was requested even if the form
// changes.
void PaddleTippingWindowContentViewController::doSendTip()
{
    const auto currency = selectedCurrency();
    if (!currency)
        return;
    const QString text = m_tipValueField->text();
    double amount = 0;
    if (ZEBTipAmountValidator *validator = amountValidator())
        amount = validator->formatter().numberFromString(text).value_or(0);
    else
        amount = ZEBTipping::userLocale().toDouble(text);
    // Text that cannot be read counts as 0 and ends here too, with the allowed range shown instead
    // of a request.
    if (text.isEmpty() || amount <= 0.001) {
        showPricingPopover(*currency);
        return;
    }
    const QString amountText = QString::asprintf("%.2f", amount);
    const auto url = checkoutRequestURL(*currency, amount);
    if (!url) {
        // An empty body takes the failure path of the handler, so a missing address gives the same
        // beep and shake as a bad reply.
        handleCheckoutReply({}, amountText, currency->code);
        return;
    }
    setControlsEnabled(false);
    // The title has to be read before it is replaced; it waits in a property of the button until
    // handleCheckoutReply restores it.
    const QString title = sendTipButton()->text();
    sendTipButton()->setText(String::localizedString_Module(QStringLiteral("creatingtip"), checkoutBundle()));
    sendTipButton()->setProperty("zeb_savedTitle", title);
    ZEBEphemeralRequest::Options options;
    options.timeoutSeconds = 60;
    const QString code = currency->code;
    // The lambda holds a plain this, and the request gets this view as its context.
    // recheckTxnForCompletion passes null there and guards itself with a QPointer instead.
    ZEBEphemeralRequest::get(*url, options, this, [this, amountText, code](std::optional<int>, const QByteArray &body) {
        handleCheckoutReply(body, amountText, code);
    });
}

// Enables the form again first, whatever the reply is, and then checks the reply step by step. A
// rejected reply stores nothing and opens no page, so an earlier record stays in place.
void PaddleTippingWindowContentViewController::handleCheckoutReply(const QByteArray &body, const QString &amountText,
                                                                   const QString &code)
{
    setControlsEnabled(true);
    const QVariant saved = sendTipButton()->property("zeb_savedTitle");
    // The property is absent when no request was sent, and the button then keeps its title.
    if (saved.isValid()) {
        sendTipButton()->setText(saved.toString());
        sendTipButton()->setProperty("zeb_savedTitle", QVariant());
    }
    auto fail = [this] {
        ZEBAboutWorkspace::beep();
        if (QWidget *superview = sendTipButton()->parentWidget())
            NSView::animateShake(superview, 0.125, 3);
    };
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (body.isEmpty() || error.error != QJsonParseError::NoError || !document.isObject()) {
        fail();
        return;
    }
    const QJsonObject reply = document.object();
    const QJsonValue link = reply.value(QLatin1String("link"));
    const QJsonValue txn = reply.value(QLatin1String("txn"));
    const QJsonValue errorValue = reply.value(QLatin1String("error"));
    // Present keys of another type reject the reply as a whole.
    for (const QJsonValue &value : {link, txn, errorValue}) {
        if (!value.isUndefined() && !value.isString()) {
            fail();
            return;
        }
    }
    // An error key rejects the reply even if link and txn are present as well.
    if (!errorValue.isUndefined() || !link.isString() || !txn.isString()) {
        fail();
        return;
    }
    const QUrl checkout(link.toString(), QUrl::StrictMode);
    const QString transaction = txn.toString();
    // The link is opened for the user: only a checkout page on https. The
    // identifier becomes the first part of the record, so it cannot hold the
    // record's separator.
    if (!checkout.isValid() || checkout.isRelative() || !ZEBTipEndpoints::isAcceptableScheme(checkout) ||
        transaction.isEmpty() || transaction.contains(kSeparator)) {
        fail();
        return;
    }
    // Gives text such as "abc,,700000000.5,,5.00,,USD". It is stored before the page opens, so the
    // payment can still be found if the dialog is dismissed without Done.
    const QString record = transaction + kSeparator + shortestText(nowSeconds()) + kSeparator + amountText + kSeparator + code;
    ZEBTipping::store(ubqt_defaults_paddleTippingLastKnownTxn, record);
    presentWebView(checkout, transaction);
}

PaddleTippingWebViewController *PaddleTippingWindowContentViewController::presentWebView(const QUrl &link,
                                                                                         const QString &txn)
{
    auto *web = new PaddleTippingWebViewController(window());
    web->setObjectName(QStringLiteral("paddleTippingWebView"));
    web->setAttribute(Qt::WA_DeleteOnClose);
    web->setWindowModality(Qt::WindowModal);
    // All three members must be set before open(), because showing the dialog loads the link at
    // once.
    web->link = link;
    web->txnID = txn;
    QPointer<PaddleTippingWindowContentViewController> self(this);
    // The transaction passed in is not used, since the recheck reads the stored record. It runs
    // half a second after Done, and self is tested again at each stage because the form may close
    // in between.
    web->completionBlock = [self](const QString &) {
        if (!self)
            return;
        ZEBDispatch::after(0.5, self, [self] {
            if (!self)
                return;
            self->recheckTxnForCompletion([self](bool paid) {
                if (paid && self)
                    self->showHooray();
            });
        });
    };
    web->open();
    return web;
}

// Paid means a 2xx status and a JSON object whose status is exactly "completed" or "paid";
// anything else, including a body that is not JSON, counts as unpaid.
bool PaddleTippingWindowContentViewController::isPaidReply(std::optional<int> status, const QByteArray &body)
{
    if (!status || *status < 200 || *status > 299)
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonValue state = document.object().value(QLatin1String("status"));
    return state.isString() && (state.toString() == QLatin1String("completed") || state.toString() == QLatin1String("paid"));
}

// Asks whether the stored transaction has been paid. The completion may not run at all: a
// throttled call, an unusable address, or a reply that is missing, empty or not UTF-8 ends
// silently and keeps the record for a later check. An unpaid answer reports false and keeps the
// record too.
void PaddleTippingWindowContentViewController::recheckTxnForCompletion(std::function<void(bool)> completion)
{
    const double now = nowSeconds();
    // After a check at second 100, a call at 110 is ignored and one at 110.1 goes through. Done
    // and the watcher can both ask at nearly the same time, and this lets one of them pass.
    if (now - m_lastCheck <= 10 || m_isCheckingTXN)
        return;
    const QString record = ZEBTipping::storedString(ubqt_defaults_paddleTippingLastKnownTxn);
    if (record.isEmpty()) {
        if (completion)
            completion(false);
        return;
    }
    const QStringList parts = record.split(kSeparator);
    if (parts.size() != 4) {
        ZEBTipping::removeStored(ubqt_defaults_paddleTippingLastKnownTxn);
        if (completion)
            completion(false);
        return;
    }
    const auto page = ZEBTipEndpoints::checkoutPage();
    const QUrl url = page ? QUrl::fromEncoded(*page + "?txn=" + queryValue(parts.at(0)), QUrl::StrictMode) : QUrl();
    if (!url.isValid())
        return;
    // Set once a request is certain to start, so the early returns above do not use up the ten
    // seconds.
    m_lastCheck = now;
    m_isCheckingTXN = true;
    const QString amount = parts.at(2);
    const QString code = parts.at(3);
    ZEBEphemeralRequest::Options options;
    options.timeoutSeconds = 60;
    QPointer<PaddleTippingWindowContentViewController> self(this);
    ZEBEphemeralRequest::get(url, options, nullptr,
                             [self, amount, code, completion](std::optional<int> status, const QByteArray &body) {
                                 if (!self)
                                     return;
                                 // Cleared ahead of the returns below; otherwise one failed reply
                                 // would block later checks.
                                 self->m_isCheckingTXN = false;
                                 if (!status || body.isEmpty())
                                     return;
                                 QStringDecoder utf8(QStringDecoder::Utf8);
                                 // The conversion to QString performs the decoding, and hasError
                                 // has a meaning only after it.
                                 const QString text = utf8.decode(body);
                                 Q_UNUSED(text)
                                 if (utf8.hasError())
                                     return;
                                 if (!isPaidReply(status, body)) {
                                     if (completion)
                                         completion(false);
                                     return;
                                 }
                                 // Uses the amount and code from the record, not what the form
                                 // shows now, and saves them before the completion shows the
                                 // thanks.
                                 self->recordPayment(amount, code);
                                 if (completion)
                                     completion(true);
                             });
}

// Adds a tip to the stored total. The same currency sums up, so "5.00" and "2.50" give "7.50". A
// different currency, or a total that is already multi-currency, gives a multi-currency value made
// from the new amount and code.
TippingValue PaddleTippingWindowContentViewController::mergedTotal(const TippingValue &current, const QString &amount,
                                                                  const QString &code)
{
    switch (current.kind()) {
    case TippingValue::Kind::noTip:
        return TippingValue::singleCurrency(amount, code);
    case TippingValue::Kind::singleCurrency:
        if (current.currencyCode() == code) {
            bool okSum = false;
            bool okAmount = false;
            const double sum = QLocale::c().toDouble(current.value(), &okSum);
            const double added = QLocale::c().toDouble(amount, &okAmount);
            // A stored total that is not a number cannot be added to; the new tip replaces it.
            if (!okSum || !std::isfinite(sum))
                return TippingValue::singleCurrency(amount, code);
            // With a readable total but an unreadable new amount, the total stays as it was.
            if (!okAmount)
                return current;
            return TippingValue::singleCurrency(QString::asprintf("%.2f", sum + added), code);
        }
        break;
    case TippingValue::Kind::multiCurrency:
        break;
    }
    return TippingValue::multiCurrency(amount, code);
}

// The old total is read before the new one replaces it. Removing the record at the end keeps the
// next check from adding the same payment again.
void PaddleTippingWindowContentViewController::recordPayment(const QString &amount, const QString &code)
{
    const TippingValue total = mergedTotal(TippingValue::valueFromUbqtDefaults(ubqt_defaults_tippedAmount), amount, code);
    ZEBTipping::store(ubqt_defaults_lastTippingTransactionDate, nowSeconds());
    ZEBTipping::store(ubqt_defaults_tippedAmount, total.ubqt_defaultsString());
    notifyAccessoryView(total);
    ZEBTipping::removeStored(ubqt_defaults_paddleTippingLastKnownTxn);
}

// Writes the fewest digits that read back as the same double, without an exponent and independent
// of the locale: 0.1 gives "0.1". A value too long for the buffer, such as 1e300, falls back to 17
// significant digits.
QString PaddleTippingWindowContentViewController::shortestText(double value)
{
    char buffer[128];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc())
        return QString::number(value, 'g', 17);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

// A timer that sets itself again every 1.5 seconds and passes on whether the window was active.
// Going from inactive to active triggers one recheck: false then true asks, true then true does
// not.
void PaddleTippingWindowContentViewController::scheduleWatcher(bool wasKey)
{
    ZEBDispatch::after(1.5, this, [this, wasKey] {
        if (!isVisible()) {
            // While hidden, the last known state is carried along unchanged.
            scheduleWatcher(wasKey);
            return;
        }
        const bool isKey = window()->isActiveWindow();
        if (isKey && !wasKey) {
            QPointer<PaddleTippingWindowContentViewController> self(this);
            recheckTxnForCompletion([self](bool paid) {
                if (paid && self)
                    self->showHooray();
            });
        }
        scheduleWatcher(isKey);
    });
}

// Reports the given total, or the stored one when none is given, to an accessory that implements
// the callback; without such an accessory nothing happens.
void PaddleTippingWindowContentViewController::notifyAccessoryView(const std::optional<TippingValue> &value)
{
    auto *callback = dynamic_cast<Tipping_AccessoryViewCallback *>(accessoryViewController());
    if (!callback)
        return;
    callback->tippingTotalsUpdated(value ? *value : TippingValue::valueFromUbqtDefaults(ubqt_defaults_tippedAmount));
}

// Replaces the form with the thank-you text for five seconds; loadPrices then hides the text and
// fills the form again.
void PaddleTippingWindowContentViewController::showHooray()
{
    BaseTippingWindowContentViewController::showHooray();
    tipUnavailableField()->hide();
    tippingContainerView()->hide();
    thankYouField()->show();
    NSView::animateShake(thankYouField(), 0.25, 3);
    ZEBDispatch::after(5.0, this, [this] { loadPrices(); });
}

// Builds a window with its content view but does not show it.
BaseTippingWindowController *PaddleTippingWindowController::windowController()
{
    auto *controller = new PaddleTippingWindowController();
    controller->setObjectName(QStringLiteral("paddleTipping_WCtr"));
    auto *content = new PaddleTippingWindowContentViewController();
    content->setObjectName(QStringLiteral("paddleTipping_VCtr"));
    controller->setContentViewController(content);
    return controller;
}

BaseTippingWindowController *PaddleTippingWindowController::show(QWidget *parent, QWidget *accessoryViewController)
{
    // Passes the factory function itself, not a finished window.
    return BaseTippingWindowController::show(&PaddleTippingWindowController::windowController, parent,
                                             accessoryViewController);
}
