/*
 * Checks small helpers for text, numbers, dates, membership and locking, mostly against tables of
 * inputs and expected results. Several results depend on process-wide settings: the layout
 * direction, the default locale and the TZ variable. A test that changes one of them sets it back
 * before it ends, so the order of tests does not matter. The calendar test first compares chosen
 * instants with known answers and then sweeps the days around each clock change for rules that
 * must hold everywhere. The locking test starts threads and joins them before it reads their final
 * result.
 */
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
    // The count limits the characters kept and does not include the ellipsis, so "abcde" cut to 2
    // becomes "ab…". The ellipsis appears only if something was cut off. Two of the three flags
    // are eight code units; counting units instead of characters would cut through a flag.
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

    // In a right-to-left layout the ellipsis moves to the front of the string, while the kept
    // characters are still the first ones. A text that fits is returned unchanged in either
    // direction.
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(String::shortenedString(QStringLiteral("abcde"), 2, true), QString::fromUtf8("…ab"));
    EXPECT_EQ(String::shortenedString(QStringLiteral("abcde"), 5, true), QStringLiteral("abcde"));
    // The direction belongs to the whole application, so later tests would inherit it.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST(TextHelpers, ParsingIsStrict)
{
    // Just the two lower-case words count. Nothing is trimmed and no other spelling is accepted.
    EXPECT_EQ(String::boolValue(QStringLiteral("true")), true);
    EXPECT_EQ(String::boolValue(QStringLiteral("false")), false);
    for (const char *text : {"True", "FALSE", "true ", " false", "1", "yes", ""})
        EXPECT_EQ(String::boolValue(QLatin1String(text)), std::nullopt) << text;

    // The full qint64 range is accepted, and one step beyond either end gives no value instead of
    // a wrapped or clamped one. At most one sign may lead. Leading zeros do not switch to octal:
    // "007" is 7.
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

    // Hexadecimal floats are accepted, so "0x1p4" is 1 times 2 to the 4th, or 16. The digits on
    // one side of the point may be missing. Whitespace at either end or leftover text rejects the
    // whole input, not just the rest.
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
    // NaN is unequal even to itself, so it cannot be checked by comparison as in the table.
    EXPECT_TRUE(std::isnan(*String::doubleValue(QStringLiteral("nan"))));
    // A null character inside the text must not end it. Read as a C string, the first input would
    // pass for "1" and the second would look empty.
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
    // Grouping, decimal mark and currency sign follow the default locale, so it has to be fixed
    // before any text is compared.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    using S = ZEBNumberFormatterStyle;
    EXPECT_EQ(NumberValuesProtocol::localizedString(1234567, S::decimal), QStringLiteral("1,234,567"));
    // The decimal style keeps at most three fraction digits: .5678 is rounded to .568.
    EXPECT_EQ(NumberValuesProtocol::localizedString(1234.5678, S::decimal), QStringLiteral("1,234.568"));
    // The none style drops the grouping as well as the fraction.
    EXPECT_EQ(NumberValuesProtocol::localizedString(1234.5, S::none), QStringLiteral("1234"));
    EXPECT_EQ(NumberValuesProtocol::localizedString(0.25f, S::percent), QStringLiteral("25%"));
    EXPECT_EQ(NumberValuesProtocol::localizedString(1234.5, S::scientific), QStringLiteral("1.2345E3"));
    // uint8_t is a character type in C++, so it could easily be formatted as a letter; it has to
    // come out as the number 200.
    EXPECT_EQ(NumberValuesProtocol::localizedString(uint8_t(200), S::decimal), QStringLiteral("200"));
    // This value is above the qint64 range, and a double cannot hold it exactly, so passing it
    // through either type would change its digits.
    EXPECT_EQ(NumberValuesProtocol::localizedString(std::numeric_limits<quint64>::max(), S::decimal),
              QStringLiteral("18,446,744,073,709,551,615"));
    EXPECT_EQ(NumberValuesProtocol::localizedString(4.99, S::currency), QStringLiteral("$4.99"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(NumberValuesProtocol::localizedString(1234.5, S::decimal), QStringLiteral("1.234,5"));

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    using B = ZEBByteCountFormatter::CountStyle;
    // The file and decimal styles divide by 1000, memory and binary by 1024, so 1048576 is 1024
    // times 1024, or 1 MB. KB is shown without a fraction (1.5 becomes 2), MB here with one digit
    // and GB with two. 999960 bytes are 999.96 KB, which would round to 1000 KB and therefore
    // moves up to 1 MB. Zero has its own wording, and a negative size keeps its sign.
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

    // 3725 seconds are 3600 + 120 + 5. Parts that are zero are left out, so 7200 is just "2h".
    EXPECT_EQ(NumberValuesProtocol::localizedAbbreviatedDurationString(3725), QStringLiteral("1h 2m 5s"));
    EXPECT_EQ(NumberValuesProtocol::localizedAbbreviatedDurationString(7200), QStringLiteral("2h"));
    // Slightly more than a minute is still given in seconds, not as "1m 3s".
    EXPECT_EQ(NumberValuesProtocol::localizedAbbreviatedDurationString(63), QStringLiteral("63s"));
    EXPECT_EQ(NumberValuesProtocol::localizedAbbreviatedDurationString(0), QStringLiteral("0s"));
    // A duration that is not a number gives an empty text.
    EXPECT_EQ(NumberValuesProtocol::localizedAbbreviatedDurationString(NAN), QString());

    // The span runs from the value to `from`.
    EXPECT_EQ(NumberValuesProtocol::localizedTimestampString(0, 3725, false, false), QStringLiteral("1:02:05"));
    // Hours are shown even when they are zero. The last argument replaces the clock form with bare
    // seconds, and the one before it adds the fraction: 65.5 becomes "0:01:05.5".
    EXPECT_EQ(NumberValuesProtocol::localizedTimestampString(0, 65, false, false), QStringLiteral("0:01:05"));
    EXPECT_EQ(NumberValuesProtocol::localizedTimestampString(0, 65, false, true), QStringLiteral("65"));
    EXPECT_EQ(NumberValuesProtocol::localizedTimestampString(0, 65.5, true, false), QStringLiteral("0:01:05.5"));
    // Without a `from` the span ends at zero, so a value of 10 gives 0 - 10, and the minus sign
    // goes in front of the whole time. An infinite value gets the dashes instead.
    EXPECT_EQ(NumberValuesProtocol::localizedTimestampString(10, std::nullopt, false, false), QStringLiteral("-0:00:10"));
    EXPECT_EQ(NumberValuesProtocol::localizedTimestampString(INFINITY, std::nullopt, false, false),
              QStringLiteral("--:--:--"));
    QLocale::setDefault(QLocale::c());

    EXPECT_EQ(NumberValuesProtocol::number(int16_t(-5)).toInt(), -5);
    // The conversion to an integer cuts the fraction off; rounding would give 43.
    EXPECT_EQ(Int::fromNumber(NumberValuesProtocol::number(42.9)), 42);
    // In this style the child process starts the test program afresh instead of carrying on from a
    // fork, which is the more reliable way once other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A value that is no number ends the process, so the call runs in a child whose error output
    // is matched against the message.
    EXPECT_DEATH(NumberValuesProtocol::number(QVariant(QStringLiteral("word"))),
                 "this object word cannot be converted to NSNumber");
}

namespace {
// Runs fn with the process's local time zone set to `zone`.
void withTimeZone(const char *zone, const std::function<void()> &fn)
{
    // A null result means that TZ was unset; it is then removed again and not left as an empty
    // value.
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", zone);
    // Makes the C library read TZ again; otherwise local times could still follow the previous
    // zone. The same step is needed after the restore.
    tzset();
    // A failed ASSERT inside the callback returns only from the callback, so the zone is still
    // restored.
    fn();
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
}
} // namespace

// The 2026 clock changes of zones that change at 02:00 or 03:00 (Berlin, New
// York, Sydney) and of zones whose change skips or repeats the hour around
// midnight (Santiago, Beirut).
TEST(CalendarHelpers, EndOfDayIsTheLastMillisecondOfTheLocalDayAcrossEveryClockChange)
{
    struct Case
    {
        const char *zone;
        const char *instant; // UTC
        const char *end;     // UTC
    };
    // On March 28 at 23:30 UTC it is already 00:30 on March 29 in Berlin. That day starts at UTC+1
    // but ends at UTC+2, so its last millisecond is 21:59:59.999 UTC. Adding 24 hours to local
    // midnight would land one hour too late.
    const Case cases[] = {
        // Ordinary days, the 23-hour day itself and the 25-hour day.
        {"Europe/Berlin", "2026-03-10T00:00:00Z", "2026-03-10T22:59:59.999Z"},
        {"Europe/Berlin", "2026-03-10T22:59:00Z", "2026-03-10T22:59:59.999Z"},
        {"Europe/Berlin", "2026-03-29T10:00:00Z", "2026-03-29T21:59:59.999Z"},
        {"Europe/Berlin", "2026-03-28T23:30:00Z", "2026-03-29T21:59:59.999Z"},
        // Late on the day before the 23-hour day: still that day.
        {"Europe/Berlin", "2026-03-28T22:30:00Z", "2026-03-28T22:59:59.999Z"},
        // Early on the 25-hour day: its end, never the day before.
        {"Europe/Berlin", "2026-10-24T22:30:00Z", "2026-10-25T22:59:59.999Z"},
        {"Europe/Berlin", "2026-10-25T00:30:00Z", "2026-10-25T22:59:59.999Z"},
        {"Europe/Berlin", "2026-10-25T22:30:00Z", "2026-10-25T22:59:59.999Z"},
        {"America/New_York", "2026-03-08T06:30:00Z", "2026-03-09T03:59:59.999Z"},
        {"America/New_York", "2026-03-08T03:30:00Z", "2026-03-08T04:59:59.999Z"},
        {"America/New_York", "2026-11-01T05:30:00Z", "2026-11-02T04:59:59.999Z"}, // 01:30 the first time
        {"America/New_York", "2026-11-01T06:30:00Z", "2026-11-02T04:59:59.999Z"}, // 01:30 again
        {"Australia/Sydney", "2026-04-04T15:30:00Z", "2026-04-05T13:59:59.999Z"},
        {"Australia/Sydney", "2026-04-04T12:30:00Z", "2026-04-04T12:59:59.999Z"},
        {"Australia/Sydney", "2026-10-03T15:30:00Z", "2026-10-04T12:59:59.999Z"},
        // Santiago: 23:00 of April 4 comes twice, and September 6 starts at 01:00.
        {"America/Santiago", "2026-04-05T02:30:00Z", "2026-04-05T03:59:59.999Z"},
        {"America/Santiago", "2026-04-05T03:30:00Z", "2026-04-05T03:59:59.999Z"},
        {"America/Santiago", "2026-09-05T16:00:00Z", "2026-09-06T03:59:59.999Z"},
        {"America/Santiago", "2026-09-06T04:00:00Z", "2026-09-07T02:59:59.999Z"},
        // Beirut: March 29 starts at 01:00, and 23:00 of October 24 comes twice.
        {"Asia/Beirut", "2026-03-28T21:30:00Z", "2026-03-28T21:59:59.999Z"},
        {"Asia/Beirut", "2026-03-28T22:00:00Z", "2026-03-29T20:59:59.999Z"},
        {"Asia/Beirut", "2026-10-24T20:30:00Z", "2026-10-24T21:59:59.999Z"},
        {"Asia/Beirut", "2026-10-24T21:30:00Z", "2026-10-24T21:59:59.999Z"},
    };
    for (const Case &c : cases) {
        // Names the row in the failure messages, since the checks run inside a callback shared by
        // all rows.
        SCOPED_TRACE(std::string(c.zone) + " " + c.instant);
        withTimeZone(c.zone, [&] {
            const QDateTime instant = QDateTime::fromString(QString::fromLatin1(c.instant), Qt::ISODateWithMs);
            ASSERT_TRUE(instant.isValid());
            // Converting to UTC first makes the text comparable, whatever time zone the returned
            // value is expressed in.
            EXPECT_EQ(Calendar::endOfDay(instant).toUTC().toString(Qt::ISODateWithMs), QString::fromLatin1(c.end));
            // The same instant given in local time has the same end.
            EXPECT_EQ(Calendar::endOfDay(instant.toLocalTime()).toUTC().toString(Qt::ISODateWithMs),
                      QString::fromLatin1(c.end));
        });
    }

    // Every quarter hour from two days before to two days after each change:
    // the end lies on the instant's own local day, and one millisecond later
    // the next local day has begun.
    const struct
    {
        const char *zone;
        QList<QDate> changes;
    } zones[] = {
        {"Europe/Berlin", {QDate(2026, 3, 29), QDate(2026, 10, 25)}},
        {"America/New_York", {QDate(2026, 3, 8), QDate(2026, 11, 1)}},
        {"Australia/Sydney", {QDate(2026, 4, 5), QDate(2026, 10, 4)}},
        {"America/Santiago", {QDate(2026, 4, 5), QDate(2026, 9, 6)}},
        {"Asia/Beirut", {QDate(2026, 3, 29), QDate(2026, 10, 25)}},
    };
    for (const auto &z : zones) {
        SCOPED_TRACE(z.zone);
        withTimeZone(z.zone, [&] {
            for (const QDate &change : z.changes) {
                const QDateTime from = change.addDays(-2).startOfDay(Qt::UTC);
                // Both bounds and the steps are in UTC, where no hour is skipped or repeated. Five
                // days of quarter hours make 480 instants for each change.
                for (QDateTime t = from; t < from.addDays(5); t = t.addSecs(15 * 60)) {
                    const QDateTime end = Calendar::endOfDay(t);
                    const QDate day = t.toLocalTime().date();
                    // ASSERT leaves the callback at the first failure, so a broken rule is not
                    // reported hundreds of times. The loop still goes on to the next zone.
                    ASSERT_EQ(end.toLocalTime().date(), day) << t.toString(Qt::ISODate).toStdString();
                    // This rejects the first pass of a repeated hour. In Santiago, 02:59:59.999
                    // UTC on April 5 also reads 23:59:59.999 on April 4, but one millisecond later
                    // the local clock is back at 23:00 of the same day.
                    ASSERT_EQ(end.addMSecs(1).toLocalTime().date(), day.addDays(1)) << t.toString(Qt::ISODate).toStdString();
                    ASSERT_GE(end, t);
                }
            }
        });
    }
}

TEST(Membership, IsOneOf)
{
    EXPECT_TRUE(isOneOf(2, {1, 2, 3}));
    EXPECT_FALSE(isOneOf(4, {1, 2, 3}));
    EXPECT_TRUE(isOneOf(QStringLiteral("b"), {QStringLiteral("a"), QStringLiteral("b")}));
    // The list may mix values with std::nullopt, and a real value does not match an empty entry.
    EXPECT_FALSE(isOneOf(1, {std::nullopt, std::nullopt}));
    EXPECT_TRUE(isOneOf(1, {std::nullopt, 1}));
    // An empty optional is found only if the list itself contains an empty entry.
    EXPECT_TRUE(isOneOf(std::optional<int>(), {std::nullopt, 5}));
    EXPECT_FALSE(isOneOf(std::optional<int>(), {4, 5}));
    EXPECT_TRUE(isOneOf(std::optional<int>(5), {std::nullopt, 5}));
    // A text that merely reads "nil" is a value like any other.
    EXPECT_FALSE(isOneOf(QStringLiteral("nil"), {std::nullopt}));
    EXPECT_FALSE(isOneOf(1.5, {}));
}

TEST(Locking, SynchronizedIsReentrantAndExcludesOtherThreads)
{
    // The address of this variable identifies the lock; its value plays no part.
    int lockObject = 0;
    bool inner = false;
    // The same thread takes the lock twice. With a lock that is not reentrant the inner call would
    // hang instead of failing.
    synchronized(&lockObject, [&] { synchronized(&lockObject, [&] { inner = true; }); });
    EXPECT_TRUE(inner);
    bool ran = false;
    // A null lock object does not stop the block from being run.
    synchronized(nullptr, [&] { ran = true; });
    EXPECT_TRUE(ran);

    // Unlocked increments from several threads would lose updates.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The threads refer to locals of this test, so they must all be joined before it ends.
        // Four threads with 20000 increments each make the 80000 expected below.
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
    // modify passes the stored value by reference, so it can be changed in place without a
    // separate read and write.
    holder.modify([](QString &value) { value += QStringLiteral("!"); });
    EXPECT_EQ(holder.wrappedValue(), QStringLiteral("next!"));

    // Has no default constructor, so the wrapper compiles with it only if it builds its value
    // directly from the one it is given.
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
    // One thread writes while this one keeps reading. The values read are ignored; what matters is
    // that the accesses overlap.
    std::thread writer([&] {
        for (int i = 0; i < 10000; ++i)
            shared.setWrappedValue(i);
        stop = true;
    });
    while (!stop)
        (void)shared.wrappedValue();
    // The flag is set after the last write, so the loop above ends only then. The join is still
    // required, because destroying a joinable std::thread terminates the program.
    writer.join();
    EXPECT_EQ(shared.wrappedValue(), 9999);
}
