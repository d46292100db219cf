/*
 * Exercises the tip form from filling its currency list to recording a completed payment, with a
 * local server in place of the provider and a clock the tests move by hand. A form is made with
 * readyForm, a currency is picked with select, and send submits an amount and waits for the reply.
 * The stored settings link the steps: a checkout reply saves a pending record of identifier, time,
 * amount and currency, and a later re-check turns it into a tipped total or leaves it for another
 * try. The remaining tests cover the thank-you sequence, the accessory's totals and embedding the
 * form in another window.
 */
#include "ZEBAboutTestFixture.h"

#include "libraries/about/checkout/PaddleTippingWebViewController.h"
#include "libraries/about/checkout/PaddleTippingWindowContentViewController.h"
#include "libraries/about/checkout/ZEBTipAmountFormatter.h"
#include "libraries/about/tipping/TippingDefaultAccessoryViewController.h"
#include "libraries/base/interface/ZEBConfettiView.h"
#include "platform/dates/ZEBReferenceDate.h"

#include "ZEBAlertDriver.h"

#include <QMessageBox>
#include <QPushButton>

using Form = PaddleTippingWindowContentViewController;

class TipForm : public ZEBAboutTest
{
protected:
    void SetUp() override
    {
        ZEBAboutTest::SetUp();
        // No web view in these tests: a checkout that would open one is recorded.
        answerCheckout([](const ZEBTestHttpRequest &) { return json(R"({"error":"not set"})"); });
    }

    // A form in a window, filled from the provider's list.
    // Hidden, its window watcher never sees the window become key.
    Form *readyForm(bool shown = true)
    {
        // The window is the form's parent and owner, so deleting form->window() also removes the
        // form.
        auto *window = new QWidget();
        auto *form = Form::viewController();
        form->setParent(window);
        form->loadViewIfNeeded();
        window->resize(480, 420);
        form->resize(480, 420);
        if (shown)
            window->show();
        // The container appears once the currency list has been loaded, so a returned form has a
        // filled popup.
        EXPECT_TRUE(ZEBTestSupport::waitUntil([form] { return form->tippingContainerView()->isVisibleTo(form); }));
        return form;
    }

    QStringList popupCodes(Form *form)
    {
        QStringList codes;
        for (int i = 0; i < form->currencyPopup()->count(); ++i)
            codes << form->currencyPopup()->itemText(i);
        return codes;
    }

    void select(Form *form, const QString &code)
    {
        // Changing the index from code doesn't count as a user's choice, so the handler is called
        // by hand afterwards. The code should be one the popup offers, since findText gives -1 for
        // others and that clears the selection.
        form->currencyPopup()->setCurrentIndex(form->currencyPopup()->findText(code));
        form->currencySelectionChanged(form->currencyPopup());
    }

    double now() { return ZEBReferenceDate::secondsSinceReferenceDate(clock.now()); }

    // Sends the typed amount and waits for the reply to be handled.
    void send(Form *form, const QString &amount)
    {
        // Counting first allows several sends in one test. The request alone isn't enough to wait
        // for, as it reaches the server before the form has handled the reply; the button being
        // enabled again marks that point. The amount must lie within the currency's bounds,
        // otherwise no request is made. Calling doSendTip passes by the question about a recent
        // tip.
        const int before = server.requestCount("/store/app/app_tipping.php");
        form->tipValueField()->setText(amount);
        form->doSendTip();
        EXPECT_FALSE(form->sendTipButton()->isEnabled());
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] {
            return server.requestCount("/store/app/app_tipping.php") > before && form->sendTipButton()->isEnabled();
        }));
    }
};

TEST_F(TipForm, FirstFillSelectsTheLocaleCurrencyAndStoresIt)
{
    // The locale must be set before the form fills its popup, because that is when the default
    // currency is chosen.
    ZEBTipping::setUserLocaleForTesting(QLocale(QLocale::German, QLocale::Germany));
    Form *form = readyForm();
    EXPECT_EQ(popupCodes(form), (QStringList{QStringLiteral("EUR"), QStringLiteral("GBP"), QStringLiteral("JPY"), QStringLiteral("USD")}));
    EXPECT_EQ(form->currencyPopup()->currentText(), QStringLiteral("EUR"));
    EXPECT_EQ(form->currencyPopup()->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("<span>Euro</span>"));
    // The default is stored straight away, without the user having touched the popup.
    EXPECT_EQ(store->string(ubqt_defaults_lastPaddleCurrencySelection), QStringLiteral("EUR"));
    EXPECT_TRUE(form->currencyPopup()->isEnabled());
    EXPECT_TRUE(form->sendTipButton()->isEnabled());
    EXPECT_FALSE(form->spinner()->isVisibleTo(form));
}

TEST_F(TipForm, DefaultSelectionRules)
{
    // A stored currency wins if it is on offer, as GBP does over the German locale's euro. One
    // that isn't offered leads to USD and not to the locale: CHF with the German locale still
    // gives USD. With nothing stored, a locale whose currency is missing from the list ends at USD
    // too.
    struct Case {
        const char *stored;
        QLocale locale;
        const char *selected;
    } cases[] = {
        {"GBP", QLocale(QLocale::German, QLocale::Germany), "GBP"},
        {"CHF", QLocale(QLocale::German, QLocale::Germany), "USD"}, // stored but not offered
        {"", QLocale(QLocale::German, QLocale::Switzerland), "USD"}, // locale currency not offered
        {"", QLocale::c(), "USD"},                                   // a locale without a currency
    };
    for (const Case &c : cases) {
        // An empty text in the table stands for no stored setting, so the value from the previous
        // pass has to be removed.
        if (*c.stored)
            store->setObject(ubqt_defaults_lastPaddleCurrencySelection, QString::fromLatin1(c.stored));
        else
            store->removeObject(ubqt_defaults_lastPaddleCurrencySelection);
        ZEBTipping::setUserLocaleForTesting(c.locale);
        Form *form = readyForm();
        EXPECT_EQ(form->currencyPopup()->currentText(), QString::fromLatin1(c.selected)) << c.stored;
        // Removes this pass's window and form before the next one changes the settings.
        delete form->window();
    }
}

TEST_F(TipForm, NoListShowsTheUnavailableNotice)
{
    // Replaces the provider's answer with an empty list before the form asks for it.
    setCurrencies(R"({"data":[]})");
    auto *window = new QWidget();
    Form *form = Form::viewController();
    form->setParent(window);
    window->show(); // showing loads the form
    ASSERT_TRUE(ZEBTestSupport::waitUntil([form] { return form->tipUnavailableField()->isVisibleTo(form); }));
    EXPECT_FALSE(form->tippingContainerView()->isVisibleTo(form));
    EXPECT_FALSE(form->sendTipButton()->isEnabled());
    // A popup tag outside the list does nothing.
    form->currencyPopup()->addItem(QStringLiteral("XXX"), 42);
    form->currencySelectionChanged(form->currencyPopup());
    EXPECT_FALSE(store->object(ubqt_defaults_lastPaddleCurrencySelection).isValid());
}

TEST_F(TipForm, ChoosingACurrencySetsBoundsAndFractionsAndEmptiesTheField)
{
    Form *form = readyForm();
    select(form, QStringLiteral("USD"));
    form->tipValueField()->setText(QStringLiteral("5.00"));
    select(form, QStringLiteral("JPY"));
    // An amount typed for one currency may not be valid in the next: 5.00 has decimals that yen
    // doesn't take, so the field is emptied on a change.
    EXPECT_TRUE(form->tipValueField()->text().isEmpty());
    EXPECT_EQ(store->string(ubqt_defaults_lastPaddleCurrencySelection), QStringLiteral("JPY"));
    ASSERT_TRUE(form->amountValidator());
    const ZEBTipAmountFormatter &yen = form->amountValidator()->formatter();
    EXPECT_EQ(yen.fractionDigits(), 0);
    EXPECT_FALSE(yen.allowsFloats());
    EXPECT_TRUE(yen.numberFromString(QStringLiteral("500")));
    EXPECT_FALSE(yen.numberFromString(QStringLiteral("500.5")));
    EXPECT_EQ(yen.stringFromNumber(500), QStringLiteral("500"));

    select(form, QStringLiteral("USD"));
    // Looked up again after the change of currency instead of relying on the reference taken for
    // yen.
    const ZEBTipAmountFormatter &dollar = form->amountValidator()->formatter();
    // The bounds lie just outside 0.99 and 100, so that those two amounts are still accepted
    // despite rounding in floating point.
    EXPECT_NEAR(*dollar.minimum(), 0.9899988, 1e-9);
    EXPECT_NEAR(*dollar.maximum(), 100.0000015, 1e-9);
    EXPECT_TRUE(dollar.currencySymbol().isEmpty());
}

TEST_F(TipForm, TooSmallAnAmountShowsTheBoundsWithTheSymbol)
{
    Form *form = readyForm();
    select(form, QStringLiteral("EUR"));
    // An empty field is treated like an amount below the minimum: it brings up the bounds and
    // sends nothing.
    form->tipValueField()->setText(QString());
    form->doSendTip();
    auto *popover = form->findChild<PricingPopoverContentViewController *>(QStringLiteral("pricingPopover"));
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->minField()->text().contains(QStringLiteral("€"))) << popover->minField()->text().toStdString();
    EXPECT_TRUE(popover->maxField()->text().contains(QStringLiteral("100"))) << popover->maxField()->text().toStdString();
    EXPECT_EQ(server.requestCount("/store/app/app_tipping.php"), 0);
    // The popover's texts carry the euro sign, but the validator's formatter must stay without
    // one, as it goes on checking plain typed numbers.
    EXPECT_TRUE(form->amountValidator()->formatter().currencySymbol().isEmpty());
}

TEST_F(TipForm, CheckoutRequestCarriesAppCurrencyAmountAndPendingTransaction)
{
    Form *form = readyForm();
    select(form, QStringLiteral("JPY"));
    send(form, QStringLiteral("500"));
    auto request = server.requests("/store/app/app_tipping.php").last();
    // The amount is written with two decimals for yen as well, so 500 becomes 500.00, although the
    // field itself takes no fraction. Spaces in the app name are sent as %20.
    EXPECT_EQ(request.target, QByteArray("/store/app/app_tipping.php?app=Corvane%20for%20Mac&cc=JPY&am=500.00"));

    // A pending record adds its identifier, escaped on its own.
    store->setObject(ubqt_defaults_paddleTippingLastKnownTxn,
                     QStringLiteral("a b&c=é,,787654321,,5.00,,EUR"));
    select(form, QStringLiteral("USD"));
    send(form, QStringLiteral("12.5"));
    request = server.requests("/store/app/app_tipping.php").last();
    // The identifier's own & and = are escaped as %26 and %3D; unescaped, they would end the value
    // early and start another parameter. Decoding below brings back the stored text.
    EXPECT_EQ(request.target, QByteArray("/store/app/app_tipping.php?app=Corvane%20for%20Mac&cc=USD&am=12.50"
                                         "&txn=a%20b%26c%3D%C3%A9"));
    EXPECT_EQ(queryOf(request).queryItemValue(QStringLiteral("txn"), QUrl::FullyDecoded), QStringLiteral("a b&c=é"));

    // Without the double comma no identifier can be taken from the record, so the request goes out
    // without one.
    store->setObject(ubqt_defaults_paddleTippingLastKnownTxn, QStringLiteral("no-separator"));
    send(form, QStringLiteral("12.5"));
    EXPECT_FALSE(server.requests("/store/app/app_tipping.php").last().target.contains("txn"));
}

TEST_F(TipForm, FailedRepliesBeepShakeAndStoreNothing)
{
    Form *form = readyForm();
    select(form, QStringLiteral("USD"));
    // Each reply breaks one condition for opening a checkout. An error outweighs a valid link and
    // identifier; either of these two may be missing; the link has an unsuitable scheme; the
    // identifier is a number; or it contains the double comma that separates the record's fields
    // and would shift them when read back. The last two aren't JSON at all.
    const QByteArray replies[] = {
        R"({"error":"declined","link":"https://pay.example/c/1","txn":"T1"})",
        R"({"txn":"T1"})",
        R"({"link":"https://pay.example/c/1"})",
        R"({"link":"http://pay.example/c/1","txn":"T1"})",
        R"x({"link":"javascript:alert(1)","txn":"T1"})x",
        R"({"link":"https://pay.example/c/1","txn":7})",
        R"({"link":"https://pay.example/c/1","txn":"T1,,x"})",
        "not json",
        "",
    };
    int expectedBeeps = 0;
    for (const QByteArray &reply : replies) {
        // The reply is captured by value, since the handler runs later, when the request comes in.
        answerCheckout([reply](const ZEBTestHttpRequest &) { return json(reply); });
        send(form, QStringLiteral("5"));
        ++expectedBeeps;
        EXPECT_EQ(beeps, expectedBeeps) << reply.constData();
        EXPECT_EQ(form->sendTipButton()->text(), QStringLiteral("Send Tip"));
        // A record stored for a failed checkout would be sent along with the next tip and
        // re-checked for a payment that was never started.
        EXPECT_FALSE(store->object(ubqt_defaults_paddleTippingLastKnownTxn).isValid()) << reply.constData();
        EXPECT_FALSE(form->window()->findChild<PaddleTippingWebViewController *>());
    }
}

TEST_F(TipForm, ReplyStoresTheRecordThenOpensTheCheckout)
{
    Form *form = readyForm();
    select(form, QStringLiteral("EUR"));
    // An older pending record is in place, to show that the new reply replaces it.
    store->setObject(ubqt_defaults_paddleTippingLastKnownTxn, QStringLiteral("OLD,,1,,9.00,,USD"));
    const QUrl checkout = server.url(QStringLiteral("/checkout-page"));
    server.route("/checkout-page", ZEBTestHttpResponse::html("<html><body>Pay</body></html>"));
    answerCheckout([checkout](const ZEBTestHttpRequest &) {
        return json(QJsonDocument(QJsonObject{{QStringLiteral("link"), checkout.toString()},
                                              {QStringLiteral("txn"), QStringLiteral("TX-1")},
                                              {QStringLiteral("extra"), 1}})
                        .toJson());
    });
    send(form, QStringLiteral("12.5"));
    EXPECT_EQ(beeps, 0);
    const QStringList record = store->string(ubqt_defaults_paddleTippingLastKnownTxn).split(QStringLiteral(",,"));
    ASSERT_EQ(record.size(), 4);
    EXPECT_EQ(record.at(0), QStringLiteral("TX-1"));
    // The second field is the time of the reply in seconds since the reference date. The test
    // clock stands still unless moved, so now() gives the same value here.
    EXPECT_EQ(record.at(1), Form::shortestText(now()));
    EXPECT_EQ(record.at(2), QStringLiteral("12.50"));
    EXPECT_EQ(record.at(3), QStringLiteral("EUR"));
    auto *web = form->window()->findChild<PaddleTippingWebViewController *>();
    ASSERT_TRUE(web);
    EXPECT_EQ(web->link, checkout);
    EXPECT_EQ(web->txnID, QStringLiteral("TX-1"));
    // Cleared before closing, so that the end of the checkout page has no completion left to run.
    web->completionBlock = nullptr;
    web->close();
}

TEST_F(TipForm, RecheckSpacingBusyFlagAndMerge)
{
    // The window stays hidden because becoming the key window can start a re-check of its own,
    // which would upset the counts below.
    Form *form = readyForm(false);
    std::atomic<int> rechecks{0};
    QByteArray answer = R"({"status":"completed"})";
    answerCheckout([&](const ZEBTestHttpRequest &request) {
        ++rechecks;
        EXPECT_EQ(request.target, QByteArray("/store/app/app_tipping.php?txn=T%201"));
        return json(answer);
    });
    // An earlier total in the same currency, so that a completed tip has something to be added to.
    store->setObject(ubqt_defaults_tippedAmount, QStringLiteral("10.00,,EUR"));
    store->setObject(ubqt_defaults_paddleTippingLastKnownTxn, QStringLiteral("T 1,,787654321,,5.00,,EUR"));

    std::vector<bool> results;
    auto collect = [&results](bool paid) { results.push_back(paid); };
    // Unpaid: the record stays and the completion says so.
    answer = R"({"status":"unpaid"})";
    // The first call goes out and sets the busy flag, which the second call then runs into. One
    // result and one request must come of the two.
    form->recheckTxnForCompletion(collect);
    EXPECT_TRUE(form->isCheckingTXN());
    form->recheckTxnForCompletion(collect); // busy: skipped, no completion
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<bool>{false});
    EXPECT_EQ(rechecks.load(), 1);
    EXPECT_TRUE(store->object(ubqt_defaults_paddleTippingLastKnownTxn).isValid());

    // 4 s later and exactly 10 s later: too soon, skipped without a completion.
    clock.advance(4);
    form->recheckTxnForCompletion(collect);
    clock.advance(6);
    form->recheckTxnForCompletion(collect);
    ZEBTestSupport::drainMainQueue();
    EXPECT_EQ(rechecks.load(), 1);
    EXPECT_EQ(results.size(), 1u);

    answer = R"({"status":"completed"})";
    // Brings the distance from the first check to 10.5 seconds. The spacing has to be exceeded,
    // not just reached, so this call is the first to get through.
    clock.advance(0.5);
    form->recheckTxnForCompletion(collect);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return results.size() == 2; }));
    EXPECT_TRUE(results.back());
    // The stored 10.00 and the record's 5.00 are added up because both are in EUR. The record is
    // then removed, which keeps the same payment from being counted twice.
    EXPECT_EQ(store->string(ubqt_defaults_tippedAmount), QStringLiteral("15.00,,EUR"));
    EXPECT_FALSE(store->object(ubqt_defaults_paddleTippingLastKnownTxn).isValid());
    EXPECT_DOUBLE_EQ(store->doubleValue(ubqt_defaults_lastTippingTransactionDate), now());
    auto *accessory = form->findChild<TippingDefaultAccessoryViewController *>();
    ASSERT_TRUE(accessory);
    EXPECT_EQ(accessory->textField()->text(), QStringLiteral("You have tipped €15 so far. Thank you!"));

    // Nothing stored: false at once. A malformed record: removed, no request.
    clock.advance(11);
    form->recheckTxnForCompletion(collect);
    EXPECT_EQ(results.size(), 3u);
    EXPECT_FALSE(results.back());
    // Three fields instead of four, the currency being absent. Such a record could not be
    // completed later either, so it is dropped without asking the server. No time passes between
    // the two calls, and this one is still handled.
    store->setObject(ubqt_defaults_paddleTippingLastKnownTxn, QStringLiteral("T,,1,,5.00"));
    form->recheckTxnForCompletion(collect);
    EXPECT_FALSE(results.back());
    EXPECT_FALSE(store->object(ubqt_defaults_paddleTippingLastKnownTxn).isValid());
    EXPECT_EQ(rechecks.load(), 2);
}

TEST_F(TipForm, UnreadableRecheckRepliesCallNothing)
{
    Form *form = readyForm(false);
    // Replies that can't be read say nothing about the payment. The form must neither report an
    // outcome nor give up the record, so that a later check can still settle it. The bytes ff and
    // fe don't occur in valid UTF-8.
    struct Case {
        const char *name;
        ZEBTestHttpResponse response;
    } cases[] = {
        {"bodiless", json("")},
        {"not UTF-8", json("{\"status\":\"paid\xff\xfe\"}")},
    };
    for (const Case &c : cases) {
        store->setObject(ubqt_defaults_paddleTippingLastKnownTxn, QStringLiteral("T,,1,,5.00,,EUR"));
        const int before = server.requestCount("/store/app/app_tipping.php");
        ZEBTestHttpResponse response = c.response;
        answerCheckout([response](const ZEBTestHttpRequest &) { return response; });
        bool called = false;
        // Exceeds the ten-second spacing, so the second row's check isn't skipped because of the
        // first.
        clock.advance(11);
        form->recheckTxnForCompletion([&called](bool) { called = true; });
        // The completion isn't expected to run, so the end of the check is recognised by the
        // request having arrived and the busy flag being clear again. The queue is drained
        // afterwards to let a late call show itself.
        ASSERT_TRUE(ZEBTestSupport::waitUntil([&] {
            return server.requestCount("/store/app/app_tipping.php") > before && !form->isCheckingTXN();
        })) << c.name;
        ZEBTestSupport::drainMainQueue();
        EXPECT_FALSE(called) << c.name;
        EXPECT_TRUE(store->object(ubqt_defaults_paddleTippingLastKnownTxn).isValid()) << c.name;
    }
}

TEST_F(TipForm, RecentTipWarnsUntilADayHasPassed)
{
    Form *form = readyForm();
    select(form, QStringLiteral("USD"));
    form->tipValueField()->setText(QStringLiteral("5"));
    // Exactly one day old, the oldest age that still brings up the question.
    store->setObject(ubqt_defaults_lastTippingTransactionDate, now() - 86400);
    // Every way of turning the question down keeps the money: its Cancel,
    // Escape, and Return. Return and Escape answer Cancel whichever side the
    // desktop puts the buttons on: where the accepting one comes first (no
    // desktop, KDE) it would otherwise take the focus and Return with it.
    for (const ZEBTestSupport::Refusal refusal :
         {ZEBTestSupport::Refusal::CancelButton, ZEBTestSupport::Refusal::Escape, ZEBTestSupport::Refusal::Return}) {
        SCOPED_TRACE(ZEBTestSupport::refusalName(refusal));
        // Goes through sendTip, which asks first, and not doSendTip, which sends at once.
        form->sendTip();
        QMessageBox *alert = ZEBTestSupport::waitForAlert(QStringLiteral("You tipped recently"));
        ASSERT_TRUE(alert);
        QAbstractButton *cancel = ZEBTestSupport::alertButton(alert, QStringLiteral("Cancel"));
        ASSERT_TRUE(cancel);
        EXPECT_EQ(alert->defaultButton(), cancel);
        EXPECT_EQ(alert->escapeButton(), cancel);
        // Each refusal must end without a request or a checkout page, and the amount stays in the
        // field for the next pass.
        ASSERT_TRUE(ZEBTestSupport::refuseAlert(alert, refusal, QStringLiteral("Cancel")));
        ZEBTestSupport::drainMainQueue();
        EXPECT_EQ(server.requestCount("/store/app/app_tipping.php"), 0);
        EXPECT_FALSE(form->window()->findChild<PaddleTippingWebViewController *>());
    }
    // Tip Anyway goes on to send.
    form->sendTip();
    ASSERT_TRUE(ZEBTestSupport::pressAlertButton(ZEBTestSupport::waitForAlert(QStringLiteral("You tipped recently")),
                                                 QStringLiteral("Tip Anyway")));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.requestCount("/store/app/app_tipping.php") == 1; }));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return form->sendTipButton()->isEnabled(); }));

    // The last tip is now 86401 seconds old, one past the limit, so the next sendTip reaches the
    // server without an alert to answer.
    clock.advance(1);
    form->tipValueField()->setText(QStringLiteral("5"));
    form->sendTip();
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return server.requestCount("/store/app/app_tipping.php") == 2; }));
}

TEST_F(TipForm, ThankYouReturnsToTheFormFromMemory)
{
    Form *form = readyForm();
    form->showHooray();
    EXPECT_TRUE(form->thankYouField()->isVisibleTo(form));
    EXPECT_FALSE(form->tippingContainerView()->isVisibleTo(form));
    // The clock is moved through the sequence: confetti after one second, still with the thanks
    // showing, and the way back to the form after five.
    clock.advance(1.0);
    EXPECT_TRUE(form->window()->findChild<ZEBConfettiView *>());
    EXPECT_FALSE(form->tippingContainerView()->isVisibleTo(form));
    clock.advance(4.0);
    // The refill may be under way or already finished at this moment, so either the spinner or the
    // form counts.
    EXPECT_TRUE(form->spinner()->isVisibleTo(form) || form->tippingContainerView()->isVisibleTo(form));
    ASSERT_TRUE(ZEBTestSupport::waitUntil([form] { return form->tippingContainerView()->isVisibleTo(form); }));
    EXPECT_FALSE(form->thankYouField()->isVisibleTo(form));
    // Still the single request from the first fill: the currency list is reused and not fetched
    // again.
    EXPECT_EQ(server.requestCount("/api/currencies"), 1);
}

TEST_F(TipForm, AccessoryShowsTotalsAndCollapses)
{
    TippingDefaultAccessoryViewController accessory;
    // With no totals yet, the accessory is held at no height, so it takes up no room in the form.
    EXPECT_TRUE(accessory.heightConstraintActive());
    accessory.tippingTotalsUpdated(TippingValue::singleCurrency(QStringLiteral("12.50"), QStringLiteral("EUR")));
    EXPECT_FALSE(accessory.heightConstraintActive());
    EXPECT_EQ(accessory.textField()->text(), QStringLiteral("You have tipped €12.5 so far. Thank you!"));
    // An amount that isn't a number is ignored and the earlier text stays, rather than showing a
    // wrong total.
    accessory.tippingTotalsUpdated(TippingValue::singleCurrency(QStringLiteral("much"), QStringLiteral("EUR")));
    EXPECT_EQ(accessory.textField()->text(), QStringLiteral("You have tipped €12.5 so far. Thank you!"));
    // Amounts in different currencies can't be added up, so the text names just the latest tip. As
    // with 12.50 above, trailing zeros are left off: 5.00 reads $5.
    accessory.tippingTotalsUpdated(TippingValue::multiCurrency(QStringLiteral("5.00"), QStringLiteral("USD")));
    EXPECT_EQ(accessory.textField()->text(), QStringLiteral("Your latest tip: $5. Thank you!"));
    accessory.tippingTotalsUpdated(TippingValue::noTip());
    EXPECT_TRUE(accessory.heightConstraintActive());
    EXPECT_EQ(accessory.height(), 0);
}

TEST_F(TipForm, HeaderNamesTheAppAndATipWindowGetsItsTitle)
{
    auto *controller = PaddleTippingWindowController::windowController();
    auto *form = qobject_cast<Form *>(controller->contentViewController());
    ASSERT_TRUE(form);
    // The placeholder appears twice to show that each occurrence in the header is replaced. The
    // footer is given one too and must keep it.
    form->headerField()->setText(QStringLiteral("APPNAME and APPNAME"));
    form->footerField()->setText(QStringLiteral("APPNAME footer"));
    // show takes a factory for the controller; returning the one made above lets the test set the
    // labels before the window appears.
    BaseTippingWindowController::show([controller] { return controller; }, nullptr, nullptr);
    EXPECT_EQ(form->headerField()->text(), QStringLiteral("Corvane and Corvane"));
    EXPECT_TRUE(form->subheaderField()->text().startsWith(QStringLiteral("Corvane is made")));
    EXPECT_EQ(form->footerField()->text(), QStringLiteral("APPNAME footer"));
    EXPECT_EQ(controller->windowTitle(), QStringLiteral("Tip Jar for Corvane"));
    // Embedded elsewhere the host's title stays.
    QWidget host;
    host.setWindowTitle(QStringLiteral("Settings"));
    QWidget accessory;
    Form *embedded = Form::newController<Form>(&accessory);
    embedded->setParent(&host);
    // Showing the host loads the embedded form's view, so its title code has had the chance to run
    // before the title is checked.
    host.show();
    EXPECT_TRUE(embedded->isViewLoaded());
    EXPECT_EQ(host.windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(embedded->accessoryViewController(), &accessory);
    EXPECT_EQ(accessory.parentWidget(), embedded->accVContainerView());
    // The accessory lives on the stack. If it remained a child of the form, it would be deleted
    // here and then destroyed a second time at the end of the test.
    delete embedded;
    EXPECT_EQ(accessory.parentWidget(), nullptr); // the caller's accessory is not deleted with the form
}

TEST_F(TipForm, ComingBackToTheFormRechecksAtMostOncePerTenSeconds)
{
    Form *form = readyForm();
    QWidget *formWindow = form->window();
    QWidget other;
    other.resize(200, 100);
    other.show();
    // A pending payment keeps the record, so each return to the form has a reason to check again.
    answerCheckout([](const ZEBTestHttpRequest &) { return json(R"({"status":"pending"})"); });
    store->setObject(ubqt_defaults_paddleTippingLastKnownTxn, QStringLiteral("T1,,1,,5.00,,EUR"));
    auto activate = [](QWidget *window) {
        window->activateWindow();
        return ZEBTestSupport::waitUntil([window] { return window->isActiveWindow(); });
    };
    // Away and back every second for a while: one re-check per ten seconds at most.
    int switches = 0;
    // The form comes to the front in the odd seconds. A check at second 1 rules out the returns up
    // to second 11, which is exactly ten seconds later and still too soon, so the next one fits at
    // second 13.
    for (int second = 0; second < 24; ++second) {
        ASSERT_TRUE(activate(second % 2 ? formWindow : &other));
        ++switches;
        clock.advance(1.0);
        // Lets a running check finish before the next switch, so that the spacing and not the busy
        // flag is what holds back requests.
        ZEBTestSupport::waitUntil([&] { return !form->isCheckingTXN(); });
    }
    const int requests = server.requestCount("/store/app/app_tipping.php");
    EXPECT_GE(requests, 2);
    EXPECT_LE(requests, 3);
    EXPECT_TRUE(store->object(ubqt_defaults_paddleTippingLastKnownTxn).isValid());
}
