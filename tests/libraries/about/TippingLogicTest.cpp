/*
 * Checks the tipping logic at two levels. The plain cases feed tables of input straight to the
 * functions that parse, merge, decode, format and judge replies, and need no server. The
 * PaddlePricingLoad cases use the shared fixture, whose local HTTP server answers the currency
 * request, and wait for a callback that arrives through the main queue. Those cases also depend on
 * process-wide state, the stored defaults and the price list in memory, so a base URL or list must
 * be in place before the call that reads it.
 */
#include "ZEBAboutTestFixture.h"

#include "libraries/about/checkout/PaddleTippingWindowContentViewController.h"
#include "libraries/about/checkout/ZEBTipAmountFormatter.h"
#include "libraries/about/tipping/TippingDefaultAccessoryViewController.h"

#include <cmath>
#include <limits>

using Kind = TippingValue::Kind;

// The stored text has three shapes: amount and code, a leading -1 followed by amount and code for
// a total across currencies, and a lone 0 for no tip. Comparing with literal text in both
// directions means that changing the writer and the parser together still fails here, since text
// already stored would no longer be read.
TEST(TippingValue, TextFormsReadBackAsWritten)
{
    struct Case {
        QString text;
        TippingValue value;
    } cases[] = {
        {QStringLiteral("12.50,,USD"), TippingValue::singleCurrency(QStringLiteral("12.50"), QStringLiteral("USD"))},
        {QStringLiteral("-1,,5.00,,EUR"), TippingValue::multiCurrency(QStringLiteral("5.00"), QStringLiteral("EUR"))},
        {QStringLiteral("0"), TippingValue::noTip()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.value.ubqt_defaultsString(), c.text);
        EXPECT_TRUE(TippingValue::fromUbqtDefaultsString(c.text) == c.value) << c.text.toStdString();
    }
}

// The first part decides the kind. A plain 0 means no tip even when an amount and code follow,
// while 0.00 is an ordinary amount and keeps its digits. Too few parts fall back to no tip, and
// surplus parts at the end are ignored.
TEST(TippingValue, ParsingRules)
{
    struct Case {
        const char *text;
        Kind kind;
        const char *value;
        const char *code;
    } cases[] = {
        {"", Kind::noTip, "", ""},
        {"0,,12.00,,USD", Kind::noTip, "", ""},
        {"0.00,,USD", Kind::singleCurrency, "0.00", "USD"},
        {"12", Kind::noTip, "", ""},
        {"-1,,5.00", Kind::noTip, "", ""},
        {"-1,,5.00,,EUR,,extra", Kind::multiCurrency, "5.00", "EUR"},
        {"7.5,,CHF,,extra", Kind::singleCurrency, "7.5", "CHF"},
    };
    for (const Case &c : cases) {
        const TippingValue value = TippingValue::fromUbqtDefaultsString(QString::fromLatin1(c.text));
        EXPECT_EQ(value.kind(), c.kind) << c.text;
        // For no tip, both the value and the code must come back empty, so leftovers such as the
        // 12.00 in the second row may not leak through.
        EXPECT_EQ(value.value(), QString::fromLatin1(c.value)) << c.text;
        EXPECT_EQ(value.currencyCode(), QString::fromLatin1(c.code)) << c.text;
    }
}

// Equal currencies are added and keep two decimals: 10.00 plus 5.00 gives 15.00. A different
// currency cannot be added, so the result turns into the -1 form and holds just the new tip. The
// third row starts in the -1 form and stays in it, with the old 3.00 USD replaced.
TEST(TippingMerge, NewTipChangesTheTotal)
{
    using Form = PaddleTippingWindowContentViewController;
    struct Case {
        const char *stored;
        const char *expected;
    } cases[] = {
        {"10.00,,EUR", "15.00,,EUR"},
        {"10.00,,USD", "-1,,5.00,,EUR"},
        {"-1,,3.00,,USD", "-1,,5.00,,EUR"},
        {"", "5.00,,EUR"},
        // A total that is not a number cannot be added to: the new tip replaces it.
        {"lots,,EUR", "5.00,,EUR"},
    };
    for (const Case &c : cases) {
        const TippingValue merged = Form::mergedTotal(TippingValue::fromUbqtDefaultsString(QString::fromLatin1(c.stored)),
                                                      QStringLiteral("5.00"), QStringLiteral("EUR"));
        EXPECT_EQ(merged.ubqt_defaultsString(), QString::fromLatin1(c.expected)) << c.stored;
    }
}

// One unusable entry makes the whole decode fail instead of giving an empty list. Unknown keys and
// null countries are tolerated, but the number of places must be a whole JSON number within range,
// and the minimum must be JSON text that reads as a number without a leading blank.
TEST(PaddleCurrencies, DecodingIsStrict)
{
    struct Case {
        const char *name;
        QByteArray body;
        bool decodes;
    } cases[] = {
        {"standard", standardCurrencies(), true},
        {"countries null", R"({"data":[{"code":"USD","name":"D","decimal_places":2,"minimum_payment_amount":"70","applicable_countries":null}]})", true},
        {"other keys", R"({"x":1,"data":[{"code":"USD","name":"D","decimal_places":2,"minimum_payment_amount":"70","more":true}]})", true},
        {"places as text", R"({"data":[{"code":"USD","name":"D","decimal_places":"2","minimum_payment_amount":"70"}]})", false},
        {"places fraction", R"({"data":[{"code":"USD","name":"D","decimal_places":2.5,"minimum_payment_amount":"70"}]})", false},
        {"places 19", R"({"data":[{"code":"USD","name":"D","decimal_places":19,"minimum_payment_amount":"70"}]})", false},
        {"places negative", R"({"data":[{"code":"USD","name":"D","decimal_places":-1,"minimum_payment_amount":"70"}]})", false},
        {"minimum unreadable", R"({"data":[{"code":"USD","name":"D","decimal_places":2,"minimum_payment_amount":"seventy"}]})", false},
        {"minimum blank", R"({"data":[{"code":"USD","name":"D","decimal_places":2,"minimum_payment_amount":" 70"}]})", false},
        {"minimum number", R"({"data":[{"code":"USD","name":"D","decimal_places":2,"minimum_payment_amount":70}]})", false},
        {"no code", R"({"data":[{"name":"D","decimal_places":2,"minimum_payment_amount":"70"}]})", false},
        {"countries not text", R"({"data":[{"code":"USD","name":"D","decimal_places":2,"minimum_payment_amount":"70","applicable_countries":[1]}]})", false},
        {"no data", R"({"currencies":[]})", false},
        {"html", "<html><body>Bad gateway</body></html>", false},
        {"array", "[]", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PaddlePricing::decode(c.body).has_value(), c.decodes) << c.name;
    const auto list = PaddlePricing::decode(
        R"({"data":[{"code":"USD","name":"D","decimal_places":2,"minimum_payment_amount":"70"}]})");
    // Stops the test here if decoding failed, because the next line reads through the optional.
    ASSERT_TRUE(list);
    // A missing countries key stays distinguishable from a list that is present but empty.
    EXPECT_FALSE(list->at(0).applicableCountries().has_value());
}

// Minimums are kept in minor units and divided by ten to the number of places: 70 with two places
// is 0.7, while 500 yen with none stays 500. Going the other way, the amount is multiplied and cut
// towards zero, so 1.999 becomes 199.9 and then 199, and -1.999 becomes -199.
TEST(PaddleCurrencies, AmountsFromMinorUnits)
{
    PaddlePricing::PaddleCurrencyInfo yen{QStringLiteral("JPY"), QStringLiteral("Yen"), 0, QStringLiteral("500"), {}};
    EXPECT_EQ(yen.minimumAmount(), 500);
    EXPECT_EQ(yen.normalizedAmount(12.9), 12);
    PaddlePricing::PaddleCurrencyInfo dollar{QStringLiteral("USD"), QStringLiteral("Dollar"), 2, QStringLiteral("70"), {}};
    EXPECT_DOUBLE_EQ(dollar.minimumAmount(), 0.7);
    EXPECT_EQ(dollar.normalizedAmount(1.999), 199);
    EXPECT_EQ(dollar.normalizedAmount(-1.999), -199);
    // With 18 places, 100 would scale to 1e20, while a signed 64-bit integer ends near 9.22e18.
    PaddlePricing::PaddleCurrencyInfo big{QStringLiteral("X"), QStringLiteral("X"), 18, QStringLiteral("1"), {}};
    EXPECT_EQ(big.scaleFactor(), 1e18);
    EXPECT_EQ(big.normalizedAmount(100), 0); // past the 64-bit range
    // Infinity and NaN have no integer value, and converting them directly is undefined in C++, so
    // the result must be a plain 0.
    EXPECT_EQ(dollar.normalizedAmount(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(dollar.normalizedAmount(std::nan("")), 0);
}

TEST(TipAmountFormatter, BoundsAndFractionDigits)
{
    ZEBTipAmountFormatter f;
    f.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // The product is 0.9899988, just below 0.99, which is why 0.99 passes and 0.98 does not.
    f.setMinimum(0.7 * 1.414284);
    // The product is about 100.0000015, so 100.00 passes and 100.01 is already too much.
    f.setMaximum(0.7 * 142.857145);
    f.setFractionDigits(2);
    // 5.555 lies within the bounds and fails for its third fraction digit alone. Empty text gives
    // no number, not zero.
    struct Case {
        const char *text;
        bool accepted;
    } cases[] = {{"0.99", true}, {"100.00", true}, {"0.98", false}, {"100.01", false},
                 {"1,000", false}, {"5.5", true}, {"5.555", false}, {"abc", false}, {"", false}};
    for (const Case &c : cases)
        EXPECT_EQ(f.numberFromString(QString::fromLatin1(c.text)).has_value(), c.accepted) << c.text;

    ZEBTipAmountFormatter whole;
    whole.setLocale(QLocale(QLocale::German, QLocale::Germany));
    whole.setFractionDigits(0);
    whole.setAllowsFloats(false);
    whole.setMinimum(141);
    whole.setMaximum(14285);
    EXPECT_EQ(whole.numberFromString(QStringLiteral("500")), 500);
    // Read as a decimal point, the dot would give 1.5, which is below the minimum of 141.
    EXPECT_EQ(whole.numberFromString(QStringLiteral("1.500")), 1500); // the German group separator
    // The comma is the German decimal sign, so this is a fraction, which the formatter was told to
    // refuse.
    EXPECT_FALSE(whole.numberFromString(QStringLiteral("500,5")));
    EXPECT_EQ(whole.stringFromNumber(500), QStringLiteral("500"));

    // The validator judges unfinished typing, so it needs a middle answer that the formatter
    // lacks. "0." is below the minimum but more digits can still bring it into range. A third
    // fraction digit or a value above the maximum cannot be mended by typing on, so those are
    // invalid at once.
    ZEBTipAmountValidator validator(f, nullptr);
    QString typing = QStringLiteral("0.");
    // validate takes the text and the position by non-const reference, so both have to be named
    // variables.
    int pos = 0;
    EXPECT_EQ(validator.validate(typing, pos), QValidator::Intermediate);
    QString tooLong = QStringLiteral("1.234");
    EXPECT_EQ(validator.validate(tooLong, pos), QValidator::Invalid);
    QString tooMuch = QStringLiteral("1000");
    EXPECT_EQ(validator.validate(tooMuch, pos), QValidator::Invalid);
}

// The currency code picks the symbol and the locale picks the separators. Trailing zeros go, so
// 12.50 shows as 12.5 and 1500.00 as 1,500.
TEST(TippingAccessory, CurrencyTexts)
{
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(TippingDefaultAccessoryViewController::currencyText(us, QStringLiteral("12.50"), QStringLiteral("EUR")),
              QStringLiteral("€12.5"));
    EXPECT_EQ(TippingDefaultAccessoryViewController::currencyText(us, QStringLiteral("1500.00"), QStringLiteral("USD")),
              QStringLiteral("$1,500"));
    // The amount must be plain text with a dot as decimal sign. A comma, a leading blank or a
    // trailing line break gives no text at all.
    EXPECT_FALSE(TippingDefaultAccessoryViewController::currencyText(us, QStringLiteral("12,50"), QStringLiteral("USD")));
    EXPECT_FALSE(TippingDefaultAccessoryViewController::currencyText(us, QStringLiteral(" 12"), QStringLiteral("USD")));
    EXPECT_FALSE(TippingDefaultAccessoryViewController::currencyText(us, QStringLiteral("12\n"), QStringLiteral("USD")));
}

// The text has the fewest digits that still identify the double: 0.1 does not spill into its
// binary tail, and a whole number gets neither a ".0" nor an exponent.
TEST(TippingRecord, ShortestTimeText)
{
    using Form = PaddleTippingWindowContentViewController;
    EXPECT_EQ(Form::shortestText(787654321.0), QStringLiteral("787654321"));
    EXPECT_EQ(Form::shortestText(787654321.25), QStringLiteral("787654321.25"));
    EXPECT_EQ(Form::shortestText(0.1), QStringLiteral("0.1"));
}

// A reply counts when the HTTP status is 200 and the body is JSON whose "status" is "completed" or
// "paid". The false rows contain those words in other places, such as inside "unpaid", under
// another key or in plain text, so a substring search would fail here.
TEST(TippingRecheck, OnlyAnExplicitStatusCountsAsPaid)
{
    using Form = PaddleTippingWindowContentViewController;
    struct Case {
        std::optional<int> status;
        QByteArray body;
        bool paid;
    } cases[] = {
        {200, R"({"status":"completed"})", true},
        {200, R"({"status":"paid"})", true},
        {200, R"({"status":"unpaid"})", false},
        {200, R"({"paid":"status completed"})", false},
        {200, R"({"state":"paid"})", false},
        {500, R"({"status":"paid"})", false},
        {std::nullopt, R"({"status":"paid"})", false},
        {200, "status: paid", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Form::isPaidReply(c.status, c.body), c.paid) << c.body.constData();
}

// Adds nothing to the fixture; TEST_F takes the suite name from the class, so this gives the
// loading tests their own.
class PaddlePricingLoad : public ZEBAboutTest
{
};

TEST_F(PaddlePricingLoad, CompletesLaterAndServesTheCacheWithoutAsking)
{
    setCurrencies(standardCurrencies(), 500); // the status is not examined
    std::optional<PaddlePricing::CurrencyList> got;
    bool called = false;
    PaddlePricing::loadPrices(false, [&](const auto &list) {
        called = true;
        got = list;
    });
    // The callback may not run before loadPrices returns, so a caller can finish its own setup
    // first.
    EXPECT_FALSE(called);
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return called; }));
    ASSERT_TRUE(got);
    QStringList codes;
    for (const auto &c : *got)
        codes << c.code;
    // The reply lists USD, EUR, JPY, GBP; the loaded list is ordered by code.
    EXPECT_EQ(codes, (QStringList{QStringLiteral("EUR"), QStringLiteral("GBP"), QStringLiteral("JPY"), QStringLiteral("USD")}));
    EXPECT_EQ(server.requestCount("/api/currencies"), 1);

    called = false;
    PaddlePricing::loadPrices(false, [&](const auto &list) {
        called = true;
        got = list;
    });
    EXPECT_FALSE(called); // not inside the call, even from memory
    // Draining the main queue is enough here, as the second load needs no network reply; the
    // unchanged request count confirms it.
    ZEBTestSupport::drainMainQueue();
    EXPECT_TRUE(called);
    EXPECT_EQ(server.requestCount("/api/currencies"), 1);

    // A reply that does not decode keeps the earlier list.
    setCurrencies("<html>oops</html>");
    called = false;
    PaddlePricing::loadPrices(true, [&](const auto &list) {
        called = true;
        got = list;
    });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return called; }));
    ASSERT_TRUE(got);
    // The HTML body yields no list of its own, so these four entries must be the ones kept from
    // the first load.
    EXPECT_EQ(got->size(), 4);
}

TEST_F(PaddlePricingLoad, NetworkDownGivesNoneAndEqualKeysKeepTheReplyOrder)
{
    server.stop();
    bool called = false;
    // Starts as a present but empty list, so the later check proves that the callback really
    // assigned "none".
    std::optional<PaddlePricing::CurrencyList> got = PaddlePricing::CurrencyList{};
    PaddlePricing::loadPrices(false, [&](const auto &list) {
        called = true;
        got = list;
    });
    ASSERT_TRUE(ZEBTestSupport::waitUntil([&] { return called; }));
    EXPECT_FALSE(got.has_value());

    ASSERT_TRUE(server.start());
    // The restarted server may listen on another port, so the base URL has to be stored again.
    AppDefaults().setString(ZEBTipEndpoints::defaults_tipProviderBaseURL, server.url(QStringLiteral("/api")).toString());
    // The three USD names arrive as second, first, third. Sorting by name as well, or with an
    // unstable sort, could change that order, while AUD must still move to the front.
    setCurrencies(currenciesBody({currencyEntry(QStringLiteral("USD"), QStringLiteral("second"), 2, QStringLiteral("70")),
                                  currencyEntry(QStringLiteral("AUD"), QStringLiteral("a"), 2, QStringLiteral("70")),
                                  currencyEntry(QStringLiteral("USD"), QStringLiteral("first"), 2, QStringLiteral("70")),
                                  currencyEntry(QStringLiteral("USD"), QStringLiteral("third"), 2, QStringLiteral("70"))}));
    loadCurrencies();
    const auto list = PaddlePricing::currencyInfo();
    // A fatal failure inside loadCurrencies leaves just that helper, so the list is checked again
    // before use.
    ASSERT_TRUE(list);
    QStringList names;
    for (const auto &c : *list)
        names << c.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("a"), QStringLiteral("second"), QStringLiteral("first"), QStringLiteral("third")}));
}

// Plain HTTP to a remote host gives no URL, while HTTPS is accepted and a trailing slash on the
// base does not double up in the result.
TEST_F(PaddlePricingLoad, EndpointsMustBeHttpsOrLoopback)
{
    AppDefaults().setString(ZEBTipEndpoints::defaults_tipProviderBaseURL, QStringLiteral("http://example.org/api"));
    EXPECT_FALSE(ZEBTipEndpoints::currenciesURL());
    AppDefaults().setString(ZEBTipEndpoints::defaults_tipProviderBaseURL, QStringLiteral("https://example.org/api/"));
    EXPECT_EQ(ZEBTipEndpoints::currenciesURL(), QUrl(QStringLiteral("https://example.org/api/currencies")));
    // Without a stored override, the checkout page falls back to the built-in address.
    AppDefaults().removeObject(ZEBTipEndpoints::defaults_tipCheckoutBaseURL);
    EXPECT_EQ(ZEBTipEndpoints::checkoutPage(), QByteArray("https://halvorn.at/store/app/app_tipping.php"));
    EXPECT_FALSE(ZEBTipEndpoints::isAcceptableScheme(QUrl(QStringLiteral("javascript:alert(1)"))));
    EXPECT_FALSE(ZEBTipEndpoints::isAcceptableScheme(QUrl(QStringLiteral("file:///etc/passwd"))));
    // Plain HTTP is accepted for loopback, here in its bracketed IPv6 form; the fixture's local
    // server depends on that exception.
    EXPECT_TRUE(ZEBTipEndpoints::isAcceptableScheme(QUrl(QStringLiteral("http://[::1]:8080/x"))));
}
