#include "libraries/base/ZEBCalendar.h"
#include "libraries/base/ZEBIsOneOf.h"
#include "libraries/base/ZEBNumberValues.h"
#include "libraries/base/ZEBStringHelpers.h"
#include "libraries/base/ZEBSynchronized.h"

#include <QGuiApplication>
#include <QLocale>
#include <QTimeZone>

#include "ZEBBaseTestPrinting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <thread>

TEST(TextHelpers, ShortenedStringCountsCharactersAndFollowsTheLayoutDirection)
{
    const QString flag = QString::fromUtf8("🇦🇹");     // one character, four code units
    const QString e = QString::fromUtf8("e\u0301"); // e + combining accent
    const struct
    {
        QString text;
        int count;
        bool ellipsis;
        QString expected;
    } cases[] = {
        {QStringLiteral("abcde"), 5, true, QStringLiteral("abcde")},
        {QStringLiteral("abcde"), 9, true, QStringLiteral("abcde")},
        {QStringLiteral("abcde"), 2, true, QString::fromUtf8("ab…")},
        {QStringLiteral("abcde"), 2, false, QStringLiteral("ab")},
        {QStringLiteral("abcde"), 0, true, QString::fromUtf8("…")},
        {flag + flag + flag, 2, true, flag + flag + QString::fromUtf8("…")},
        {e + e, 2, true, e + e},
        {e + e + e, 1, false, e},
        {QString(), 0, true, QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(String::shortenedString(c.text, c.count, c.ellipsis), c.expected) << qPrintable(c.text);

    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(String::shortenedString(QStringLiteral("abcde"), 2, true), QString::fromUtf8("…ab"));
    EXPECT_EQ(String::shortenedString(QStringLiteral("abcde"), 5, true), QStringLiteral("abcde"));
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST(TextHelpers, ParsingIsStrict)
{
    EXPECT_EQ(String::boolValue(QStringLiteral("true")), true);
    EXPECT_EQ(String::boolValue(QStringLiteral("false")), false);
    for (const char *text : {"True", "FALSE", "true ", " false", "1", "yes", ""})
        EXPECT_EQ(String::boolValue(QLatin1String(text)), std::nullopt) << text;

    const struct
    {
        const char *text;
        std::optional<qint64> value;
    } integers[] = {
        {"12", 12},
        {"+12", 12},
        {"-0", 0},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"12 ", std::nullopt},
        {" 12", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"1.0", std::nullopt},
        {"007", 7},
    };
    for (const auto &c : integers)
        EXPECT_EQ(String::integer(QLatin1String(c.text)), c.value) << c.text;
    EXPECT_EQ(String::integer(QString::fromUtf8("١٢")), std::nullopt); // non-ASCII digits

    const struct
    {
        const char *text;
        std::optional<double> value;
    } doubles[] = {
        {"1.5", 1.5},   {"1e3", 1000},          {"-2.5E-1", -0.25},    {"0x1p4", 16},
        {".5", 0.5},    {"5.", 5},              {"+7", 7},             {" 1.5", std::nullopt},
        {"\t1", std::nullopt},                  {"1.5 ", std::nullopt}, {"1,5", std::nullopt},
        {"", std::nullopt},                     {"abc", std::nullopt},  {"1.5x", std::nullopt},
    };
    for (const auto &c : doubles)
        EXPECT_EQ(String::doubleValue(QLatin1String(c.text)), c.value) << c.text;
    EXPECT_TRUE(std::isinf(*String::doubleValue(QStringLiteral("inf"))));
    EXPECT_TRUE(std::isinf(*String::doubleValue(QStringLiteral("-Infinity"))));
    EXPECT_TRUE(std::isnan(*String::doubleValue(QStringLiteral("nan"))));
    EXPECT_EQ(String::doubleValue(QStringLiteral("1") + QChar(0) + QStringLiteral("2")), std::nullopt);
    EXPECT_EQ(String::doubleValue(QString(QChar(0)) + QStringLiteral("1")), std::nullopt);

    // The POSIX form holds whatever the user's locale says.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(String::doubleValue(QStringLiteral("1.5")), 1.5);
    EXPECT_EQ(String::doubleValue(QStringLiteral("1,5")), std::nullopt);
    QLocale::setDefault(QLocale::c());
}

TEST(NumberValues, NumbersBytesAndDurations)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    using S = ZEBNumberFormatterStyle;
    EXPECT_EQ(NumberValuesProtocol::localizedString(1234567, S::decimal), QStringLiteral("1,234,567"));
    EXPECT_EQ(NumberValuesProtocol::localizedString(1234.5678, S::decimal), QStringLiteral("1,234.568"));
    EXPECT_EQ(NumberValuesProtocol::localizedString(1234.5, S::none), QStringLiteral("1234"));
    EXPECT_EQ(NumberValuesProtocol::localizedString(0.25f, S::percent), QStringLiteral("25%"));
    EXPECT_EQ(NumberValuesProtocol::localizedString(1234.5, S::scientific), QStringLiteral("1.2345E3"));
    EXPECT_EQ(NumberValuesProtocol::localizedString(uint8_t(200), S::decimal), QStringLiteral("200"));
    EXPECT_EQ(NumberValuesProtocol::localizedString(std::numeric_limits<quint64>::max(), S::decimal),
              QStringLiteral("18,446,744,073,709,551,615"));
    EXPECT_EQ(NumberValuesProtocol::localizedString(4.99, S::currency), QStringLiteral("$4.99"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(NumberValuesProtocol::localizedString(1234.5, S::decimal), QStringLiteral("1.234,5"));

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    using B = ZEBByteCountFormatter::CountStyle;
    const struct
    {
        qint64 bytes;
        B style;
        const char *text;
    } sizes[] = {
        {0, B::file, "Zero KB"},          {1, B::file, "1 byte"},          {999, B::file, "999 bytes"},
        {1000, B::file, "1 KB"},          {1500, B::file, "2 KB"},         {1023, B::memory, "1,023 bytes"},
        {1024, B::memory, "1 KB"},        {1500000, B::file, "1.5 MB"},    {1048576, B::binary, "1 MB"},
        {1250000000, B::decimal, "1.25 GB"}, {999960, B::file, "1 MB"},    {-2000, B::file, "-2 KB"},
    };
    for (const auto &c : sizes)
        EXPECT_EQ(NumberValuesProtocol::localizedBytes(c.bytes, c.style), QLatin1String(c.text)) << c.bytes;

    EXPECT_EQ(NumberValuesProtocol::localizedAbbreviatedDurationString(3725), QStringLiteral("1h 2m 5s"));
    EXPECT_EQ(NumberValuesProtocol::localizedAbbreviatedDurationString(7200), QStringLiteral("2h"));
    EXPECT_EQ(NumberValuesProtocol::localizedAbbreviatedDurationString(63), QStringLiteral("63s"));
    EXPECT_EQ(NumberValuesProtocol::localizedAbbreviatedDurationString(0), QStringLiteral("0s"));
    EXPECT_EQ(NumberValuesProtocol::localizedAbbreviatedDurationString(NAN), QString());

    // The span runs from the value to `from`.
    EXPECT_EQ(NumberValuesProtocol::localizedTimestampString(0, 3725, false, false), QStringLiteral("1:02:05"));
    EXPECT_EQ(NumberValuesProtocol::localizedTimestampString(0, 65, false, false), QStringLiteral("0:01:05"));
    EXPECT_EQ(NumberValuesProtocol::localizedTimestampString(0, 65, false, true), QStringLiteral("65"));
    EXPECT_EQ(NumberValuesProtocol::localizedTimestampString(0, 65.5, true, false), QStringLiteral("0:01:05.5"));
    EXPECT_EQ(NumberValuesProtocol::localizedTimestampString(10, std::nullopt, false, false), QStringLiteral("-0:00:10"));
    EXPECT_EQ(NumberValuesProtocol::localizedTimestampString(INFINITY, std::nullopt, false, false),
              QStringLiteral("--:--:--"));
    QLocale::setDefault(QLocale::c());

    EXPECT_EQ(NumberValuesProtocol::number(int16_t(-5)).toInt(), -5);
    EXPECT_EQ(Int::fromNumber(NumberValuesProtocol::number(42.9)), 42);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(NumberValuesProtocol::number(QVariant(QStringLiteral("word"))),
                 "this object word cannot be converted to NSNumber");
}

namespace {
// Runs fn with the process's local time zone set to `zone`.
void withTimeZone(const char *zone, const std::function<void()> &fn)
{
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    fn();
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
}
} // namespace

TEST(CalendarHelpers, EndOfDayAddsADayAndStepsBackFromItsStart)
{
    withTimeZone("Europe/Berlin", [] {
        const auto local = [](int y, int mo, int d, int h, int mi) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
        };
        const auto last = [](int y, int mo, int d) {
            return QDateTime(QDate(y, mo, d), QTime(23, 59, 59, 999), Qt::LocalTime);
        };
        // Ordinary days and the 23-hour day itself end at 23:59:59.999.
        EXPECT_EQ(Calendar::endOfDay(local(2026, 3, 10, 0, 0)), last(2026, 3, 10));
        EXPECT_EQ(Calendar::endOfDay(local(2026, 3, 10, 23, 59)), last(2026, 3, 10));
        EXPECT_EQ(Calendar::endOfDay(local(2026, 3, 29, 12, 0)), last(2026, 3, 29));
        EXPECT_EQ(Calendar::endOfDay(local(2026, 3, 29, 0, 30)), last(2026, 3, 29));
        // Late on the day before the 23-hour day, 86,400 s later is already
        // March 30, so the rule gives the end of March 29.
        EXPECT_EQ(Calendar::endOfDay(local(2026, 3, 28, 23, 30)), last(2026, 3, 29));
        EXPECT_EQ(Calendar::endOfDay(local(2026, 3, 28, 22, 30)), last(2026, 3, 28));
        // The 25-hour day ends normally.
        EXPECT_EQ(Calendar::endOfDay(local(2026, 10, 25, 23, 30)), last(2026, 10, 25));
        // The result is an instant: in UTC it is the same point in time.
        const QDateTime utc = local(2026, 3, 29, 12, 0).toUTC();
        EXPECT_EQ(Calendar::endOfDay(utc), last(2026, 3, 29));
        EXPECT_EQ(last(2026, 3, 29).toUTC().time(), QTime(21, 59, 59, 999));
    });
}

TEST(Membership, IsOneOf)
{
    EXPECT_TRUE(isOneOf(2, {1, 2, 3}));
    EXPECT_FALSE(isOneOf(4, {1, 2, 3}));
    EXPECT_TRUE(isOneOf(QStringLiteral("b"), {QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(isOneOf(1, {std::nullopt, std::nullopt}));
    EXPECT_TRUE(isOneOf(1, {std::nullopt, 1}));
    EXPECT_TRUE(isOneOf(std::optional<int>(), {std::nullopt, 5}));
    EXPECT_FALSE(isOneOf(std::optional<int>(), {4, 5}));
    EXPECT_TRUE(isOneOf(std::optional<int>(5), {std::nullopt, 5}));
    // A text that merely reads "nil" is a value like any other.
    EXPECT_FALSE(isOneOf(QStringLiteral("nil"), {std::nullopt}));
    EXPECT_FALSE(isOneOf(1.5, {}));
}

TEST(Locking, SynchronizedIsReentrantAndExcludesOtherThreads)
{
    int lockObject = 0;
    bool inner = false;
    synchronized(&lockObject, [&] { synchronized(&lockObject, [&] { inner = true; }); });
    EXPECT_TRUE(inner);
    bool ran = false;
    synchronized(nullptr, [&] { ran = true; });
    EXPECT_TRUE(ran);

    // Unlocked increments from several threads would lose updates.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i)
                synchronized(&lockObject, [&] { counter = counter + 1; });
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);

    Synchronized<QString> holder(QStringLiteral("start"));
    EXPECT_EQ(holder.wrappedValue(), QStringLiteral("start"));
    holder.setWrappedValue(QStringLiteral("next"));
    holder.modify([](QString &value) { value += QStringLiteral("!"); });
    EXPECT_EQ(holder.wrappedValue(), QStringLiteral("next!"));

    struct NoDefault
    {
        explicit NoDefault(int v) : value(v) {}
        int value;
    };
    Synchronized<NoDefault> plain(NoDefault(3));
    plain.modify([](NoDefault &v) { v.value *= 2; });
    EXPECT_EQ(plain.wrappedValue().value, 6);

    Synchronized<int> shared(0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 10000; ++i)
            shared.setWrappedValue(i);
        stop = true;
    });
    while (!stop)
        (void)shared.wrappedValue();
    writer.join();
    EXPECT_EQ(shared.wrappedValue(), 9999);
}
