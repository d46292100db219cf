// Cookie sync: the site logins of one Mac travel to the others as one Cookie
// record per cookie domain. Values never reach a log.

#include "sync/ZEBCloudController.h"

#include "CorvaneBuildConfig.h"
#include "libraries/base/ZEBDigests.h"
#include "model/ZEBRegisteredDevice.h"
#include "platform/cloud/ZEBCloudError.h"
#include "platform/cookies/ZEBCookieStorage.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/program/ZEBProgram.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QThread>

namespace {

// Record field holding the JSON array of one domain's cookies.
const QString kCookieProperties = QStringLiteral("cp");
// Record field with a tag that is the same on all records of one upload.
const QString kCookieBatch = QStringLiteral("aC");
// JSON has no date type, so this prefix tells a date from ordinary text. Writing and reading must
// agree on it, and records already in the cloud carry it.
const QString kDateMarker = QStringLiteral("zebdate-");
constexpr qsizetype kLongestPlainRecordName = 250;

// The property keys a cookie is written with; other devices read the same set.
const QString kName = QStringLiteral("Name");
const QString kValue = QStringLiteral("Value");
const QString kDomain = QStringLiteral("Domain");
const QString kPath = QStringLiteral("Path");
const QString kExpires = QStringLiteral("Expires");
const QString kSecure = QStringLiteral("Secure");
const QString kHttpOnly = QStringLiteral("HttpOnly");
const QString kSameSite = QStringLiteral("SameSite");
// Read but not written here: its host stands in when a cookie has no Domain.
const QString kOriginURL = QStringLiteral("OriginURL");

// Defaults key for the entries of the cookie records this Mac last took in or uploaded.
QString seenListKey()
{
    return QStringLiteral(CORVANE_IDENTIFIER_PREFIX "-iOS.LastCookieNames");
}

// Writes six decimals, so 12.5 becomes 12.500000. The seen list compares this text exactly;
// another format would make known records look new and empty the cookie jar.
QString secondsText(const QDateTime &date)
{
    return QString::asprintf("%f", ZEBReferenceDate::secondsSinceReferenceDate(date));
}

// Joins name and creation date, as in examplecom-700000000.250000. A record deleted and created
// again under the same name thus counts as new, while one updated with its creation date unchanged
// does not.
QString seenEntry(const ZEBCloudRecord &record)
{
    return record.recordName() + QLatin1Char('-') + secondsText(record.creationDate());
}

// Accepts a real boolean or the texts true, yes and 1 in any case, with spaces around them
// ignored. A missing property gives empty text and so false.
bool truthy(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("1");
}

// Leaves out what is not set, so an absent key carries meaning on reading: no Secure means not
// secure. A cookie without a name gives an empty map, which the JSON writer skips.
QVariantMap propertiesOf(const QNetworkCookie &cookie)
{
    QVariantMap properties;
    if (cookie.name().isEmpty())
        return properties;
    properties.insert(kName, QString::fromUtf8(cookie.name()));
    properties.insert(kValue, QString::fromUtf8(cookie.value()));
    if (!cookie.domain().isEmpty())
        properties.insert(kDomain, cookie.domain());
    properties.insert(kPath, cookie.path().isEmpty() ? QStringLiteral("/") : cookie.path());
    // A session cookie gets no Expires key, and without that key the reader makes a session cookie
    // again.
    if (!cookie.isSessionCookie())
        properties.insert(kExpires, cookie.expirationDate());
    if (cookie.isSecure())
        properties.insert(kSecure, QStringLiteral("TRUE"));
    if (cookie.isHttpOnly())
        properties.insert(kHttpOnly, QStringLiteral("TRUE"));
    switch (cookie.sameSitePolicy()) {
    case QNetworkCookie::SameSite::Lax: properties.insert(kSameSite, QStringLiteral("lax")); break;
    case QNetworkCookie::SameSite::Strict: properties.insert(kSameSite, QStringLiteral("strict")); break;
    case QNetworkCookie::SameSite::None: properties.insert(kSameSite, QStringLiteral("none")); break;
    // Other policies write no key, which leaves the policy at its default on reading.
    default: break;
    }
    return properties;
}

// The cookie a property dictionary describes, or nullopt when it describes
// none a site could have set.
std::optional<QNetworkCookie> cookieFromProperties(const QVariantMap &properties)
{
    // A cookie without a name is refused, matching the writer, which does not produce one.
    const QString name = properties.value(kName).toString();
    if (name.isEmpty())
        return std::nullopt;
    QString domain = properties.value(kDomain).toString();
    if (domain.isEmpty())
        domain = QUrl(properties.value(kOriginURL).toString()).host();
    // The check covers the domain taken from OriginURL too, and comes before the cookie is built,
    // so a refused domain cannot reach the cookie jar.
    if (!ZEBCookieStorage::acceptsCookieDomain(domain))
        return std::nullopt;
    QNetworkCookie cookie(name.toUtf8(), properties.value(kValue).toString().toUtf8());
    cookie.setDomain(domain);
    const QString path = properties.value(kPath).toString();
    cookie.setPath(path.isEmpty() ? QStringLiteral("/") : path);
    const QVariant expires = properties.value(kExpires);
    // Only a value already turned into a date is used. Plain text, or a marked date that could not
    // be read, leaves a session cookie.
    if (expires.typeId() == QMetaType::QDateTime && expires.toDateTime().isValid())
        cookie.setExpirationDate(expires.toDateTime());
    cookie.setSecure(truthy(properties.value(kSecure)));
    cookie.setHttpOnly(truthy(properties.value(kHttpOnly)));
    // Case does not matter, and an unknown value leaves the policy at its default.
    const QString sameSite = properties.value(kSameSite).toString().toLower();
    if (sameSite == QLatin1String("lax"))
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::Lax);
    else if (sameSite == QLatin1String("strict"))
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::Strict);
    else if (sameSite == QLatin1String("none"))
        cookie.setSameSitePolicy(QNetworkCookie::SameSite::None);
    return cookie;
}

} // namespace

QString ZEBCloudController::cookieSeenListKey()
{
    return seenListKey();
}

QString ZEBCloudController::cookieSeenEntry(const ZEBCloudRecord &record)
{
    return seenEntry(record);
}

ZEBCookieStorage &ZEBCloudController::cookieStorage() const
{
    // A storage set on the controller takes precedence over the shared one.
    return m_cookieStorage ? *m_cookieStorage : ZEBCookieStorage::shared();
}

// Null text stays null, while empty text is hashed like any other. Lower-casing first gives texts
// that differ only in case the same digest.
QString ZEBCloudController::_md5OfString(const QString &text)
{
    if (text.isNull())
        return QString();
    return Data::md5HexFrom(text.toLower().toUtf8());
}

// Drops the dots, so cookies for .example.com and example.com share the record examplecom. An
// empty result means the cookie has no domain to file it under, and callers must skip it.
QString ZEBCloudController::cookieRecordName(const QNetworkCookie &cookie)
{
    QString name = cookie.domain();
    if (name.isEmpty())
        return QString();
    name.remove(QLatin1Char('.'));
    if (name.isEmpty())
        return QString();
    // The length is measured without the dots: 250 characters stay as they are, 251 are replaced
    // by the digest. Changing this rule would detach existing records from their domains.
    return name.size() > kLongestPlainRecordName ? _md5OfString(name) : name;
}

// Groups cookies by record name, so each group becomes one record. Cookies without a usable domain
// are left out, which can leave the map empty.
std::map<QString, QList<QNetworkCookie>> ZEBCloudController::_cookiesByDomain(const QList<QNetworkCookie> &cookies)
{
    std::map<QString, QList<QNetworkCookie>> byName;
    for (const QNetworkCookie &cookie : cookies) {
        const QString name = cookieRecordName(cookie);
        if (!name.isEmpty())
            byName[name].append(cookie);
    }
    return byName;
}

// Turns a group into a compact JSON array with one object per named cookie. No cookies give a null
// string instead of an empty array.
QString ZEBCloudController::_JSONStringFromCookies(const QList<QNetworkCookie> &cookies)
{
    if (cookies.isEmpty())
        return QString();
    QJsonArray array;
    for (const QNetworkCookie &cookie : cookies) {
        const QVariantMap properties = propertiesOf(cookie);
        if (properties.isEmpty())
            continue;
        QJsonObject object;
        for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
            // A date is written as marked text, for example zebdate-700000000.000000; the
            // remaining values go through unchanged.
            if (it.value().typeId() == QMetaType::QDateTime)
                object.insert(it.key(), kDateMarker + secondsText(it.value().toDateTime()));
            else
                object.insert(it.key(), QJsonValue::fromVariant(it.value()));
        }
        array.append(object);
    }
    const QString text = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    return text.isEmpty() ? QString() : text;
}

// The reverse of _JSONStringFromCookies. Empty text, broken JSON or a top level that is no array
// gives an empty list, and an unusable element is skipped without losing the others.
QList<QNetworkCookie> ZEBCloudController::cookiesFromJSONString(const QString &text)
{
    QList<QNetworkCookie> cookies;
    if (text.isEmpty())
        return cookies;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isArray())
        return cookies;
    for (const QJsonValue &element : document.array()) {
        if (!element.isObject())
            continue;
        QVariantMap properties = element.toObject().toVariantMap();
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            if (it.value().typeId() != QMetaType::QString)
                continue;
            const QString value = it.value().toString();
            const qsizetype at = value.indexOf(kDateMarker);
            if (at < 0)
                continue;
            bool ok = false;
            // For zebdate-12.5 the marker takes eight characters, leaving 12.5, which becomes the
            // date 12.5 seconds after the reference date.
            const double seconds = value.mid(at + kDateMarker.size()).toDouble(&ok);
            // A number that cannot be read leaves an invalid value, so the cookie survives but
            // without an expiry date.
            it.value() = ok ? QVariant(ZEBReferenceDate::dateFromReferenceSeconds(seconds)) : QVariant();
        }
        if (const auto cookie = cookieFromProperties(properties))
            cookies.append(*cookie);
        else
            qCDebug(lcTrace) << "skipped a synced cookie that no site could have set";
    }
    return cookies;
}

void ZEBCloudController::_addCookiesFromJSONString(const QString &text)
{
    const QList<QNetworkCookie> cookies = cookiesFromJSONString(text);
    // Text that yields no cookies leaves the jar untouched.
    if (!cookies.isEmpty())
        cookieStorage().setCookies(cookies);
}

// Compares domain, path, value and name, with null and empty text taken as equal. Expiry, flags
// and same-site policy are not compared, so a cookie that differs only in its expiry still counts
// as equal.
bool ZEBCloudController::isEqualToCookie(const QNetworkCookie &a, const QNetworkCookie &b)
{
    const auto same = [](const QString &x, const QString &y) { return (x.isEmpty() && y.isEmpty()) || x == y; };
    return same(a.domain(), b.domain()) && same(a.path(), b.path()) && same(QString::fromUtf8(a.value()), QString::fromUtf8(b.value()))
        && same(QString::fromUtf8(a.name()), QString::fromUtf8(b.name()));
}

void ZEBCloudController::syncCookiesDownFromCloudWithCompletionHandler(CompletionHandler completionHandler)
{
    // Without a local device there is nothing to sync for, which is reported as success. On the
    // controller's own thread the handler goes through finishNow, from another thread through
    // callLater.
    if (!m_book.localDevice()) {
        if (QThread::currentThread() == thread())
            finishNow(completionHandler, true, ZEBError());
        else
            callLater(std::move(completionHandler), true, ZEBError());
        return;
    }
    fetchCookieRecords(std::move(completionHandler), [this](const QList<ZEBCloudRecord> &records,
                                                            const CompletionHandler &completionHandler) {
        const QStringList seen = defs().stringArray(seenListKey());
        const QSet<QString> seenSet(seen.begin(), seen.end());
        // Covers all fetched records, not just new ones, because it replaces the stored list. If a
        // and b were seen and the cloud holds a, b and c, the jar is emptied and filled from all
        // three. If the cloud holds only a, the jar stays, a is set again and b drops off the
        // list.
        QStringList entries;
        for (const ZEBCloudRecord &record : records)
            entries.append(seenEntry(record));
        // A record this Mac has not taken in yet: start from the cloud's jar.
        if (std::any_of(entries.begin(), entries.end(), [&](const QString &entry) { return !seenSet.contains(entry); }))
            cookieStorage().deleteAllCookies();
        // Known records are added too, since the jar may just have been emptied and would
        // otherwise lose their cookies.
        for (const ZEBCloudRecord &record : records)
            _addCookiesFromJSONString(record.object(kCookieProperties).toString());
        // Stored after the cookies are in the jar, so the list does not name records that have not
        // been taken in.
        defs().setObject(seenListKey(), entries);
        defs().synchronize();
        setLastCookieSyncTime(ZEBReferenceDate::secondsSinceReferenceDate(ZEBDispatch::now()));
        finishNow(completionHandler, true, ZEBError());
    });
}

// Common first half of the cookie operations. On failure it calls the completion handler itself
// and drops the continuation; on success the continuation takes over the duty to call it.
void ZEBCloudController::fetchCookieRecords(CompletionHandler completionHandler, CookieRecordsContinuation then)
{
    if (!m_database) {
        setLastEncounteredError(noDatabaseError());
        callLater(std::move(completionHandler), false, noDatabaseError());
        return;
    }
    QPointer<ZEBCloudController> self(this);
    fetchAllRecordsOfType(cookieRecordType, [self, then = std::move(then), completionHandler = std::move(completionHandler)](
                                                const std::optional<QList<ZEBCloudRecord>> &records, const ZEBError &error) {
        // The continuations capture a plain this, so this check has to stand before they are
        // called.
        if (!self)
            return;
        self->setLastEncounteredError(error);
        if (error || !records) {
            finishNow(completionHandler, false, error);
            return;
        }
        then(*records, completionHandler);
    });
}

// Needs m_database to be set; the callers here come through fetchCookieRecords, which tests it.
// The shortfall text becomes the error message when the cloud reports no error but handles fewer
// records than it was given.
void ZEBCloudController::modifyCookieRecords(const QList<ZEBCloudRecord> &toSave, const QStringList &toDelete,
                                             const QString &shortfall, CompletionHandler completionHandler,
                                             std::function<void(const QList<ZEBCloudRecord> &saved)> whenAllDone)
{
    QPointer<ZEBCloudController> self(this);
    const qsizetype savesGiven = toSave.size();
    const qsizetype deletesGiven = toDelete.size();
    m_database->modifyRecordsInSlices(
        toSave, toDelete, nullptr,
        [self, savesGiven, deletesGiven, shortfall, completionHandler = std::move(completionHandler),
         whenAllDone = std::move(whenAllDone)](const QList<ZEBCloudRecord> &saved, const QStringList &deleted, const ZEBError &error) {
            if (!self)
                return;
            // Both counts must match as well. Five records sent and four returned is a failure
            // even without an error.
            if (!error && saved.size() == savesGiven && deleted.size() == deletesGiven) {
                // Runs before the completion handler, so the seen list is already up to date when
                // the caller hears of the success.
                whenAllDone(saved);
                finishNow(completionHandler, true, ZEBError());
                return;
            }
            const ZEBError reported = error ? error : ZEBCloudErrors::make(ZEBCloudErrorInternal, shortfall);
            self->setLastEncounteredError(reported);
            finishNow(completionHandler, false, reported);
        });
}

void ZEBCloudController::addAndUpdateCookies(const QList<QNetworkCookie> &cookies, CompletionHandler completionHandler)
{
    if (cookies.isEmpty()) {
        finishNow(completionHandler, true, ZEBError());
        return;
    }
    fetchCookieRecords(std::move(completionHandler), [this, cookies](const QList<ZEBCloudRecord> &records,
                                                                     const CompletionHandler &completionHandler) {
        setLastCookieSyncTime(ZEBReferenceDate::secondsSinceReferenceDate(ZEBDispatch::now()));
        // Indexed by name so that a domain with a record gets that record updated, and only a
        // domain without one gets a new record.
        QHash<QString, ZEBCloudRecord> existing;
        for (const ZEBCloudRecord &record : records)
            existing.insert(record.recordName(), record);
        const auto byName = _cookiesByDomain(cookies);
        // Upload time and number of domains: three domains at 700000000.5 give 700000000.500000-3.
        const QString batch = QString::asprintf("%f", ZEBReferenceDate::secondsSinceReferenceDate(ZEBDispatch::now()))
                            + QStringLiteral("-%1").arg(qint64(byName.size()));
        QList<ZEBCloudRecord> toSave;
        for (const auto &[name, group] : byName) {
            ZEBCloudRecord record = existing.value(name, ZEBCloudRecord(cookieRecordType, name));
            const QString json = _JSONStringFromCookies(group);
            if (json.isEmpty()) {
                finishNow(completionHandler, false, ZEBError());
                return;
            }
            // Replaces the domain's whole JSON. Cookies of that domain that the caller did not
            // pass are no longer in the record, so callers must pass the full set.
            record.setObject(kCookieProperties, json);
            record.setObject(kCookieBatch, batch);
            toSave.append(record);
        }
        // Happens when no cookie has a usable domain. Nothing needs saving, so it counts as
        // success.
        if (toSave.isEmpty()) {
            finishNow(completionHandler, true, ZEBError());
            return;
        }
        modifyCookieRecords(toSave, {}, QStringLiteral("cookies not all saved"), completionHandler,
                            [this](const QList<ZEBCloudRecord> &saved) {
                                // Enters this Mac's own upload as seen, so that the next sync down
                                // does not take these records for new ones and empty the jar.
                                QStringList entries;
                                for (const ZEBCloudRecord &record : saved)
                                    entries.append(seenEntry(record));
                                defs().setObject(seenListKey(), entries);
                                defs().synchronize();
                            });
    });
}

void ZEBCloudController::deleteAllCookiesWithCompletionHandler(CompletionHandler completionHandler)
{
    // The local jar is emptied before the cloud is asked, so the cookies are gone here even if the
    // fetch or the deletion fails.
    cookieStorage().deleteAllCookies();
    fetchCookieRecords(std::move(completionHandler), [this](const QList<ZEBCloudRecord> &records,
                                                            const CompletionHandler &completionHandler) {
        // With no records in the cloud the work is done, and no delete request is sent.
        if (records.isEmpty()) {
            finishNow(completionHandler, true, ZEBError());
            return;
        }
        QStringList names;
        for (const ZEBCloudRecord &record : records)
            names.append(record.recordName());
        modifyCookieRecords({}, names, QStringLiteral("cookies not all deleted"), completionHandler,
                            [this](const QList<ZEBCloudRecord> &) {
                                // The seen list goes only after the cloud has confirmed all
                                // deletions. With no list, any cookie record that turns up later
                                // counts as new.
                                defs().removeObject(seenListKey());
                                defs().synchronize();
                            });
    });
}
