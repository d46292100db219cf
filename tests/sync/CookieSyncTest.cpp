// Cookies travel between two machines through Cookie records on the real store.

#include "SyncTestSupport.h"

#include "CorvaneBuildConfig.h"
#include "platform/dates/ZEBReferenceDate.h"

#include <QJsonArray>
#include <QTimeZone>
#include <QJsonDocument>
#include <QJsonObject>

using namespace SyncTest;

namespace {

// Without an expiry date this is a session cookie; tests that need a date or flags set them on the
// returned copy.
QNetworkCookie cookie(const char *name, const char *value, const QString &domain, const QString &path = QStringLiteral("/"))
{
    QNetworkCookie c(name, value);
    c.setDomain(domain);
    c.setPath(path);
    return c;
}

// Looks at the name only and returns the first hit, ignoring domain and path. The pointer leads
// into the list passed in, so that list must outlive it: a temporary list lasts until the end of
// the full expression, and a pointer kept longer needs a named list.
const QNetworkCookie *find(const QList<QNetworkCookie> &cookies, const QByteArray &name)
{
    for (const auto &c : cookies) {
        if (c.name() == name)
            return &c;
    }
    return nullptr;
}

// Wraps the controller's handler-based calls so that tests can use them like blocking ones. Each
// wrapper keeps its result in local variables and waits before returning, because the handler
// writes into them.
class CookieSync : public SyncFixture
{
protected:
    bool upload(Machine &m, const QList<QNetworkCookie> &cookies, ZEBError *error = nullptr)
    {
        Outcome outcome;
        m->addAndUpdateCookies(cookies, outcome.handler());
        const bool done = outcome.wait();
        if (error)
            *error = outcome.error;
        // False covers both a handler that was not called in time and one that reported failure;
        // the optional error argument helps to tell them apart.
        return done && outcome.success;
    }
    bool download(Machine &m)
    {
        Outcome outcome;
        m->syncCookiesDownFromCloudWithCompletionHandler(outcome.handler());
        return outcome.wait() && outcome.success;
    }
    QList<ZEBCloudRecord> cookieRecords(Machine &m)
    {
        std::optional<QList<ZEBCloudRecord>> result;
        // Kept apart from the result because a fetch may call the handler without a list. The wait
        // must end then too, and the caller receives an empty list.
        bool done = false;
        m->fetchAllRecordsOfType(ZEBCloudController::cookieRecordType,
                                 [&](const std::optional<QList<ZEBCloudRecord>> &records, const ZEBError &) {
                                     result = records;
                                     done = true;
                                 });
        EXPECT_TRUE(ZEBTestSupport::waitUntil([&] { return done; }, kWaitMs));
        return result.value_or(QList<ZEBCloudRecord>());
    }
};

} // namespace

// The record name is the cookie's domain without its dots, so ".a.b.c" gives "abc", and a cookie
// without a domain has no name.
TEST(CookieRecords, NamesDatesAndEquality)
{
    EXPECT_EQ(ZEBCloudController::cookieRecordName(cookie("a", "1", QStringLiteral(".a.b.c"))), QStringLiteral("abc"));
    EXPECT_TRUE(ZEBCloudController::cookieRecordName(cookie("a", "1", QString())).isEmpty());
    // The limit applies after the dots are gone: 250 letters plus two dots make 252 characters,
    // but the name is exactly 250 long and is used as it stands. One more letter, 251, switches to
    // the digest.
    const QString exact = QString(250, QLatin1Char('x'));
    EXPECT_EQ(ZEBCloudController::cookieRecordName(cookie("a", "1", exact + QStringLiteral(".."))), exact);
    const QString longer = QStringLiteral("Y") + exact;
    EXPECT_EQ(ZEBCloudController::cookieRecordName(cookie("a", "1", longer)), ZEBCloudController::_md5OfString(longer));
    // This is the well-known MD5 value of lower-case "abc", so the text is lower-cased before
    // hashing and case makes no difference to the digest.
    EXPECT_EQ(ZEBCloudController::_md5OfString(QStringLiteral("ABC")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_TRUE(ZEBCloudController::_md5OfString(QString()).isNull());

    // Expiry written as "zebdate-" reads back to the same instant (microseconds).
    QNetworkCookie dated = cookie("session", "s3cr3t", QStringLiteral(".example.com"), QStringLiteral("/app"));
    // The 123 milliseconds matter: an expiry cut to whole seconds would fail the comparison below.
    // "%f" writes six decimals, which is more than enough to restore them.
    const QDateTime expires = QDateTime::fromMSecsSinceEpoch(1893456000123, Qt::UTC);
    dated.setExpirationDate(expires);
    dated.setSecure(true);
    dated.setHttpOnly(true);
    const QString json = ZEBCloudController::_JSONStringFromCookies({dated});
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).array().at(0).toObject();
    EXPECT_EQ(object.value(QStringLiteral("Expires")).toString(),
              QStringLiteral("zebdate-") + QString::asprintf("%f", ZEBReferenceDate::secondsSinceReferenceDate(expires)));
    const QList<QNetworkCookie> back = ZEBCloudController::cookiesFromJSONString(json);
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back.front().expirationDate().toMSecsSinceEpoch(), expires.toMSecsSinceEpoch());
    EXPECT_TRUE(back.front().isSecure());
    EXPECT_TRUE(back.front().isHttpOnly());
    EXPECT_TRUE(ZEBCloudController::isEqualToCookie(back.front(), dated));
    // Only the name differs here, and that alone makes two cookies unequal.
    EXPECT_FALSE(ZEBCloudController::isEqualToCookie(cookie("a", "1", QStringLiteral("x.com")), cookie("b", "1", QStringLiteral("x.com"))));
    // An empty list gives a null string, not the text "[]".
    EXPECT_TRUE(ZEBCloudController::_JSONStringFromCookies({}).isNull());

    // Garbage, public suffixes and bare top-level domains import nothing; the rest still does.
    EXPECT_TRUE(ZEBCloudController::cookiesFromJSONString(QStringLiteral("{\"a\":1}")).isEmpty());
    EXPECT_TRUE(ZEBCloudController::cookiesFromJSONString(QStringLiteral("not json")).isEmpty());
    // The first three entries are refused in turn for a public suffix, a bare top-level domain and
    // characters that no host name can hold. A cookie set on a suffix such as "co.uk" would
    // otherwise apply to unrelated sites below it.
    const QString mixed = QStringLiteral(
        R"([{"Name":"a","Value":"1","Domain":".co.uk","Path":"/"},{"Name":"b","Value":"2","Domain":"com","Path":"/"},)"
        R"({"Name":"c","Value":"3","Domain":"bad domain/x","Path":"/"},{"Name":"d","Value":"4","Domain":".good.example","Path":"/"}])");
    const QList<QNetworkCookie> accepted = ZEBCloudController::cookiesFromJSONString(mixed);
    ASSERT_EQ(accepted.size(), 1);
    EXPECT_EQ(accepted.front().name(), QByteArray("d"));
}

// One story told in order, where each step relies on the jar and the records left by the one
// before. Machine B remembers the record names it has seen; a download that brings an unseen name
// empties the jar before importing, and one that brings only seen names adds to it.
TEST_P(CookieSync, ACookieSetOnOneMacIsInTheOthersJar)
{
    Machine &a = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'));
    Machine &b = machine(QStringLiteral("beta"), QStringLiteral("SERIAL-B"), address('b'));
    ASSERT_TRUE(a.syncMacs());
    ASSERT_TRUE(b.syncMacs());

    QNetworkCookie login = cookie("login", "token-1", QStringLiteral(".files.example.com"), QStringLiteral("/dl"));
    login.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(30));
    login.setSecure(true);
    login.setHttpOnly(true);
    const QNetworkCookie hostOnly = cookie("pref", "dark", QStringLiteral("www.example.org"));
    // With no domain there is no record name, so this cookie is left out while the upload still
    // succeeds: three cookies in, two records out.
    const QNetworkCookie nowhere = cookie("lost", "x", QString());
    ASSERT_TRUE(upload(a, {login, hostOnly, nowhere}));
    const auto records = cookieRecords(a);
    ASSERT_EQ(records.size(), 2);
    for (const auto &record : records) {
        EXPECT_TRUE(record.recordName() == QStringLiteral("filesexamplecom") || record.recordName() == QStringLiteral("wwwexampleorg"));
        EXPECT_TRUE(record.object(QStringLiteral("aC")).toString().endsWith(QStringLiteral("-2")));
    }
    // Both records come from the same upload and carry the same "aC" value, so it is made once for
    // each upload and not for each record.
    EXPECT_EQ(records.at(0).object(QStringLiteral("aC")), records.at(1).object(QStringLiteral("aC")));

    // B had a cookie of its own: the first download starts from the cloud's jar.
    b.cookies->setCookie(cookie("stale", "old", QStringLiteral(".other.example")));
    ASSERT_TRUE(download(b));
    // The list is held in a variable because the pointers returned by find are used over several
    // lines.
    const auto jar = b.cookies->cookies();
    EXPECT_EQ(find(jar, "stale"), nullptr);
    const QNetworkCookie *got = find(jar, "login");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->value(), QByteArray("token-1"));
    EXPECT_EQ(got->domain(), login.domain());
    EXPECT_EQ(got->path(), login.path());
    // Compared in whole seconds, since the expiry is taken from the running clock.
    EXPECT_EQ(got->expirationDate().toSecsSinceEpoch(), login.expirationDate().toSecsSinceEpoch());
    EXPECT_TRUE(got->isSecure());
    EXPECT_TRUE(got->isHttpOnly());
    const QNetworkCookie *pref = find(jar, "pref");
    ASSERT_NE(pref, nullptr);
    // The domain must come back without a leading dot: Qt lets a cookie with the dot apply to
    // subdomains too, which would widen this one beyond its host.
    EXPECT_EQ(pref->domain(), QStringLiteral("www.example.org"));

    // Only known records: import again without clearing.
    b.cookies->setCookie(cookie("local", "keep", QStringLiteral(".mine.example")));
    ASSERT_TRUE(download(b));
    EXPECT_NE(find(b.cookies->cookies(), "local"), nullptr);

    // A changed cookie on A replaces B's copy; a new record clears B once more.
    QNetworkCookie renewed = login;
    renewed.setValue("token-2");
    // The renewed login goes to the known name "filesexamplecom", while ".second.example" creates
    // the unseen "secondexample". That second one is what makes B empty its jar, so "local", which
    // was never uploaded, disappears.
    ASSERT_TRUE(upload(a, {renewed, cookie("other", "o", QStringLiteral(".second.example"))}));
    ASSERT_TRUE(download(b));
    ASSERT_NE(find(b.cookies->cookies(), "login"), nullptr);
    EXPECT_EQ(find(b.cookies->cookies(), "login")->value(), QByteArray("token-2"));
    EXPECT_EQ(find(b.cookies->cookies(), "local"), nullptr);
    EXPECT_NE(find(b.cookies->cookies(), "pref"), nullptr) << "domains not in an upload stay in the cloud";

    // Deleting all clears the jar, then the cloud.
    Outcome deleted;
    b->deleteAllCookiesWithCompletionHandler(deleted.handler());
    // Checked before waiting on purpose: the jar has to be empty as soon as the call returns, not
    // only once the cloud has answered.
    EXPECT_TRUE(b.cookies->cookies().isEmpty());
    ASSERT_TRUE(deleted.wait());
    EXPECT_TRUE(deleted.success);
    // Read through machine A, so this looks at the shared store and not at something B keeps for
    // itself.
    EXPECT_TRUE(cookieRecords(a).isEmpty());
    // The list of seen names has to go as well; otherwise a record created later under an old name
    // would not count as new.
    EXPECT_TRUE(b.defaults->stringArray(QStringLiteral(CORVANE_IDENTIFIER_PREFIX "-iOS.LastCookieNames")).isEmpty());

    // No records: nothing cleared, an empty seen list.
    a.cookies->setCookie(cookie("kept", "k", QStringLiteral(".kept.example")));
    ASSERT_TRUE(download(a));
    EXPECT_NE(find(a.cookies->cookies(), "kept"), nullptr);
}

// Uses a machine whose store calls can be given prepared errors. The scripts are filled only after
// syncMacs, so that the device sync does not use them up.
TEST_P(CookieSync, FailedStoreCallsReportAndKeepTheJar)
{
    Machine &a = machine(QStringLiteral("alpha"), QStringLiteral("SERIAL-A"), address('a'), true);
    ASSERT_TRUE(a.syncMacs());
    // One entry fails one call. The later upload of "y" succeeds without the script being reset.
    a.scripted->modifyScript = {ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure)};
    ZEBError error;
    EXPECT_FALSE(upload(a, {cookie("x", "1", QStringLiteral(".x.example"))}, &error));
    EXPECT_EQ(error.code(), ZEBCloudErrorNetworkFailure);
    // The error reaches the handler and is also kept on the controller for later callers.
    EXPECT_EQ(a->lastEncounteredError().code(), ZEBCloudErrorNetworkFailure);

    a.cookies->setCookie(cookie("mine", "1", QStringLiteral(".mine.example")));
    a.scripted->queryScript = {ZEBCloudErrors::make(ZEBCloudErrorZoneBusy, QStringLiteral("busy"), 3)};
    EXPECT_FALSE(download(a));
    // The jar may be emptied only after the records have arrived; doing it before the query would
    // lose this cookie here.
    EXPECT_NE(find(a.cookies->cookies(), "mine"), nullptr);

    // Puts one record into the store, so that the failing delete below has something to leave
    // behind.
    ASSERT_TRUE(upload(a, {cookie("y", "2", QStringLiteral(".y.example"))}));
    a.scripted->modifyScript = {ZEBCloudErrors::make(ZEBCloudErrorNetworkFailure)};
    Outcome deleted;
    a->deleteAllCookiesWithCompletionHandler(deleted.handler());
    EXPECT_TRUE(a.cookies->cookies().isEmpty()) << "the jar is cleared even when the cloud part fails";
    ASSERT_TRUE(deleted.wait());
    EXPECT_FALSE(deleted.success);
    // The one record is that of "y": the failed upload of "x" stored nothing, and the failed
    // delete removed nothing.
    EXPECT_EQ(cookieRecords(a).size(), 1);
}

// Runs every CookieSync test once on each of the two backends, so both must show the same
// behaviour.
INSTANTIATE_TEST_SUITE_P(Backends, CookieSync, ::testing::Values(Backend::SQLite, Backend::PostgreSQL), backendName);
