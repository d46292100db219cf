/*
 * Asks the update endpoint for the version feed and for release notes, and keeps the answers in
 * one process-wide state. A feed check resolves the endpoint, reads the reply as a whole and only
 * then replaces the stored versions. A request for notes is answered from the stored notes when
 * they suffice, else from the server; if that reply holds nothing to show, a feed check and one
 * more request for the newest public version follow. The state has no lock, so calls and callbacks
 * must share one thread. Completions get nullopt on failure, and the reason stays in the last
 * error of the feed or the notes.
 */
#include "libraries/updates/releasenotes/UpdateManager.h"

#include "libraries/base/ZEBAppDefaults.h"
#include "libraries/base/ZEBLibraryAppInfo.h"
#include "platform/dates/ZEBReferenceDate.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/network/ZEBEphemeralRequest.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

const QString UpdateManager::errorDomain = QStringLiteral("UpdateManagerErrorDomain");
const QString UpdateManager::defaults_UpdateFeedBaseURL = QStringLiteral("zeb_updateFeedBaseURL");
const QString UpdateManager::defaultUpdateFeedBaseURL = QStringLiteral("https://updates.halvorn.at/apps");

namespace {

// In seconds, like the other two. An answer exactly this old still counts as fresh.
constexpr double kFeedCacheSeconds = 3600;
constexpr double kRetrySeconds = 1.0;
constexpr double kRequestTimeoutSeconds = 60;

// Lives until the process ends and is shared by the static functions of UpdateManager. A
// default-constructed ZEBError stands for "no error".
struct State {
    std::optional<QString> appID; // read once, at the first request
    QUrl feedURL;
    AvailableVersions feedVersions;
    // No value means that no feed was read yet; an empty list means that one was read and held
    // nothing newer. A later failure leaves the value as it was.
    std::optional<AvailableVersions> lastKnownAvailableUpdates;
    quint64 lastKnownFileSize = 0;
    double lastFeedRequestTime = 0;
    bool isFetchingFeed = false;
    // Keyed by the note's version text. Notes that are not public are stored too and filtered out
    // by versionInfo().
    QMap<QString, UpdateInfo> versionInfo;
    ZEBError lastFeedError;
    ZEBError lastVersionInfoError;
};

State &state()
{
    static State s;
    return s;
}

double now()
{
    return ZEBReferenceDate::secondsSinceReferenceDate(ZEBDispatch::now());
}

ZEBError makeError(UpdateManager::ErrorCode code, const QString &reason)
{
    return ZEBError(UpdateManager::errorDomain, code, reason);
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The endpoint with the application identifier appended; an error when the
// base is unusable or would send the requests in the clear to another machine.
std::optional<QUrl> resolveFeedURL(ZEBError *error)
{
    State &s = state();
    // Kept after the first success, so a later change of the identifier has no effect on requests
    // until the state is reset. A failure is not kept, and the next request tries again.
    if (!s.appID) {
        const auto info = ZEBLibraryAppInfo::shared();
        if (!info || !info->appID() || info->appID()->isEmpty()) {
            *error = makeError(UpdateManager::noApplicationID, QStringLiteral("no application identifier is set up"));
            return std::nullopt;
        }
        s.appID = *info->appID();
    }
    ZEBDefaults &defaults = AppDefaults();
    // The built-in address is registered only when the key has no value, so a configured address
    // wins. It is read anew on each call, and a change applies to the next request.
    if (!defaults.contains(UpdateManager::defaults_UpdateFeedBaseURL))
        defaults.registerDefaults({{UpdateManager::defaults_UpdateFeedBaseURL, UpdateManager::defaultUpdateFeedBaseURL}});
    QString base = defaults.string(UpdateManager::defaults_UpdateFeedBaseURL);
    while (base.endsWith(u'/'))
        base.chop(1);
    const QUrl baseURL(base, QUrl::StrictMode);
    // A query or fragment is refused because path components are appended to this base, here and
    // in loadVersionInfo().
    if (!UpdateManager::isAllowedEndpoint(baseURL) || !baseURL.query().isEmpty() || !baseURL.fragment().isEmpty()) {
        *error = makeError(UpdateManager::endpointRefused,
                           QStringLiteral("the update endpoint must be https, or http to this machine"));
        return std::nullopt;
    }
    QUrl url = baseURL;
    url.setPath(baseURL.path() + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(*s.appID)));
    s.feedURL = url;
    return url;
}

// One path component of a request; "." and ".." would leave the endpoint.
std::optional<QString> pathComponent(const QString &text)
{
    // Percent-encoding leaves dots alone, so these two must be refused by name. A slash is
    // encoded, and "1.0/2" stays a single component, "1.0%2F2".
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

ZEBEphemeralRequest::Options requestOptions()
{
    ZEBEphemeralRequest::Options options;
    // The identifier is filled in by resolveFeedURL(), which must therefore succeed first; before
    // that the header would be empty.
    options.headers.append({QByteArrayLiteral("X-APPREQUEST"), state().appID.value_or(QString()).toUtf8()});
    options.timeoutSeconds = kRequestTimeoutSeconds;
    return options;
}

std::optional<qint64> decimalNumber(const QString &text)
{
    // Eighteen digits stay below the limit of qint64, about 9.2 × 10^18, so the conversion at the
    // end cannot overflow. Leading zeros are allowed: "007" gives 7.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return text.toLongLong();
}

// "latestFS": a whole non-negative number, or a text of an optionally signed
// decimal integer; other texts and types read as 0, a negative value is refused.
bool readFileSize(const QJsonValue &value, quint64 *size, ZEBError *error)
{
    *size = 0;
    if (value.isDouble()) {
        const double d = value.toDouble();
        // This test comes before the one for the sign, so -1.5 reads as 0 while -2 is refused.
        if (std::floor(d) != d || !std::isfinite(d))
            return true;
        if (d < 0) {
            *error = makeError(UpdateManager::badFileSize, QStringLiteral("\"latestFS\" is negative"));
            return false;
        }
        // The bound is 2^64. Converting a double at or above it to quint64 is undefined in C++, so
        // such a size stays 0.
        if (d < 18446744073709551616.0)
            *size = quint64(d);
        return true;
    }
    if (!value.isString() || value.toString().isEmpty())
        return true;
    QString text = value.toString();
    bool negative = false;
    if (text.startsWith(u'+') || text.startsWith(u'-')) {
        // The sign is taken off and remembered, so that the digits can be checked alone. "+12"
        // gives 12, "-12" is refused, "-0" gives 0 and a lone "-" reads as 0.
        negative = text.startsWith(u'-');
        text.remove(0, 1);
    }
    if (text.isEmpty())
        return true;
    // toULongLong() would also accept white space around the number, so the digits are checked
    // first.
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return true;
    }
    bool ok = false;
    const quint64 parsed = text.toULongLong(&ok);
    if (!ok)
        return true; // beyond 64 bits: not a size we can read
    if (negative && parsed != 0) {
        *error = makeError(UpdateManager::badFileSize, QStringLiteral("\"latestFS\" is negative"));
        return false;
    }
    *size = parsed;
    return true;
}

std::optional<double> readReleaseDate(const QString &text)
{
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    bool ok = false;
    // The C locale keeps the decimal point a dot whatever the user's settings are. The finite
    // check below rejects texts such as "inf", which parse as numbers.
    const double value = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<QJsonDocument> parseJSON(const QByteArray &body, ZEBError *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || document.isNull()) {
        *error = makeError(UpdateManager::notJSON,
                           QStringLiteral("the reply is not JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset));
        return std::nullopt;
    }
    return document;
}

// Collects one reply apart from the shared state, so that a feed refused halfway changes nothing
// there. newer holds the public entries of versions above the running one.
struct FeedResult {
    AvailableVersions versions;
    AvailableVersions newer;
    quint64 fileSize = 0;
};

std::optional<FeedResult> readFeed(const QByteArray &body, const QString &currentVersion, ZEBError *error)
{
    const auto document = parseJSON(body, error);
    if (!document)
        return std::nullopt;
    const QJsonValue vers = document->object().value(QLatin1String("vers"));
    // object() on an array document gives an empty object, so vers may be read before this check.
    if (!document->isObject() || !vers.isArray()) {
        *error = makeError(UpdateManager::wrongShape, QStringLiteral("the feed has no \"vers\" array"));
        return std::nullopt;
    }
    FeedResult result;
    for (const QJsonValue &entry : vers.toArray()) {
        if (!entry.isString()) {
            *error = makeError(UpdateManager::wrongShape, QStringLiteral("a \"vers\" entry is not text"));
            return std::nullopt;
        }
        // "2.1.0,,310,,700000000,,1" reads as version 2.1.0, build 310, a date in seconds and
        // public. Further parts are ignored, but fewer than four or an unreadable date refuse the
        // whole feed.
        const QStringList parts = entry.toString().split(QStringLiteral(",,"));
        const auto date = parts.size() >= 4 ? readReleaseDate(parts.at(2)) : std::nullopt;
        if (!date) {
            *error = makeError(UpdateManager::badFeedEntry, QStringLiteral("unreadable feed entry \"%1\"").arg(entry.toString()));
            return std::nullopt;
        }
        result.versions.append({parts.at(0), parts.at(1), *date, parts.at(3) == QLatin1String("1")});
    }
    if (!readFileSize(document->object().value(QLatin1String("latestFS")), &result.fileSize, error))
        return std::nullopt;

    const auto running = UpdateManager::versionTriple(currentVersion);
    if (!running) {
        *error = makeError(UpdateManager::badVersion, QStringLiteral("the running version \"%1\" cannot be compared").arg(currentVersion));
        return std::nullopt;
    }
    for (const AvailableVersion &v : std::as_const(result.versions)) {
        // Entries that are not public are skipped before their version is parsed, so one with an
        // unusual version text does not spoil the feed.
        if (!v.isPublic)
            continue;
        const auto triple = UpdateManager::versionTriple(v.version);
        if (!triple) {
            *error = makeError(UpdateManager::badVersion, QStringLiteral("the feed's version \"%1\" cannot be compared").arg(v.version));
            return std::nullopt;
        }
        // Numbers are compared, not text, so 2.10 is newer than 2.9. A version equal to the
        // running one is not an update.
        if (*triple > *running)
            result.newer.append(v);
    }
    return result;
}

void fallback(const QString &version, UpdateManager::NotesCompletion completion)
{
    // The result of the check is ignored and the stored feed is read instead. An earlier feed can
    // thus still serve when this check fails, and the newest public version counts even if the
    // user already runs it.
    UpdateManager::checkForUpdates(version, [completion](std::optional<AvailableVersions>, std::optional<quint64>) {
        const AvailableVersions available = UpdateManager::availableVersions();
        if (available.isEmpty()) {
            completion(QList<UpdateInfo>());
            return;
        }
        // Passing true marks this as the recall. handleNotesReply() does not call fallback() for a
        // recall, which is what ends the chain after one extra request.
        UpdateManager::loadVersionInfo(available.first().version, std::nullopt, true, completion);
    });
}

void handleNotesReply(const QString &version, bool isInternalRecall, const UpdateManager::NotesCompletion &completion,
                      std::optional<int> status, const QByteArray &body)
{
    State &s = state();
    // Without a status there was no answer, and no fallback is tried. With any status, even an
    // error one, the body alone decides.
    if (!status) {
        s.lastVersionInfoError = makeError(UpdateManager::transportFailure, QStringLiteral("no answer from the release-notes endpoint"));
        completion(std::nullopt);
        return;
    }
    ZEBError error;
    const auto document = parseJSON(body, &error);
    bool arrayOfObjects = document && document->isArray();
    // An empty array passes this test and is handled further down, apart from the malformed
    // replies.
    if (arrayOfObjects) {
        for (const QJsonValue &v : document->array())
            arrayOfObjects = arrayOfObjects && v.isObject();
    } else if (document) {
        error = makeError(UpdateManager::wrongShape, QStringLiteral("the release notes are not an array of objects"));
    }
    if (!arrayOfObjects) {
        // A parse error is kept as reported. Elements that are not objects have set no error so
        // far and get the shape error here.
        if (!document || !error)
            error = error ? error : makeError(UpdateManager::wrongShape, QStringLiteral("the release notes are not an array of objects"));
        s.lastVersionInfoError = error;
        if (isInternalRecall)
            completion(QList<UpdateInfo>());
        else
            fallback(version, completion);
        return;
    }
    const QJsonArray array = document->array();
    // An empty reply is valid, so the error is cleared. In a recall it completes with nullopt,
    // whereas a malformed reply completes a recall with an empty list.
    if (array.isEmpty()) {
        s.lastVersionInfoError = ZEBError();
        if (isInternalRecall)
            completion(std::nullopt);
        else
            fallback(version, completion);
        return;
    }
    QList<UpdateInfo> answer;
    for (const QJsonValue &value : array) {
        UpdateInfo::DecodeErr decodeError = UpdateInfo::DecodeErr::wrongValue;
        auto note = UpdateInfo::fromServerJSON(value.toObject(), &decodeError);
        // One bad note fails the whole request without a fallback, but the notes before it in the
        // array are already stored and stay.
        if (!note) {
            s.lastVersionInfoError = makeError(
                UpdateManager::badNote,
                decodeError == UpdateInfo::DecodeErr::unknownInfoInternalVersion
                    ? QStringLiteral("a release note has an unknown format version")
                    : QStringLiteral("a release note has a missing or mistyped member"));
            s.lastVersionInfoError.setUserInfoValue(QStringLiteral("DecodeErr"), int(decodeError));
            completion(std::nullopt);
            return;
        }
        // Stored whether public or not, replacing an earlier note of the same version. Only the
        // public ones go into the answer.
        s.versionInfo.insert(note->version, *note);
        if (note->isPublic)
            answer.append(*note);
    }
    s.lastVersionInfoError = ZEBError();
    // A reply with only notes that are not public counts as nothing to show and leads to the
    // fallback, unless this already is the recall.
    if (!answer.isEmpty() || isInternalRecall)
        completion(answer);
    else
        fallback(version, completion);
}

} // namespace

std::optional<UpdateManager::VersionTriple> UpdateManager::versionTriple(const QString &version)
{
    const QStringList parts = version.split(u'.');
    // At least major and minor are needed: "2.1" gives 2, 1, 0 and "2.1.3" gives 2, 1, 3, while
    // "2" or "2.1b" cannot be compared. The patch is read only from a text of exactly three parts.
    if (parts.size() < 2)
        return std::nullopt;
    const auto major = decimalNumber(parts.at(0));
    const auto minor = decimalNumber(parts.at(1));
    if (!major || !minor)
        return std::nullopt;
    VersionTriple triple{*major, *minor, 0};
    if (parts.size() == 3) {
        const auto patch = decimalNumber(parts.at(2));
        if (!patch)
            return std::nullopt;
        triple.patch = *patch;
    }
    return triple;
}

void UpdateManager::checkForUpdates(const QString &currentVersion, FeedCompletion completion)
{
    State &s = state();
    // A second check does not start a second request. It tries again each second with the same
    // arguments until the running one has finished, so its completion is delayed but not dropped.
    if (s.isFetchingFeed) {
        ZEBDispatch::after(kRetrySeconds, [currentVersion, completion]() { checkForUpdates(currentVersion, completion); });
        return;
    }
    // Only a non-empty list is served from the store; after a feed without updates each check asks
    // the server again. The completion then runs before this function returns.
    if (now() - s.lastFeedRequestTime <= kFeedCacheSeconds && s.lastKnownAvailableUpdates
        && !s.lastKnownAvailableUpdates->isEmpty()) {
        completion(s.lastKnownAvailableUpdates, s.lastKnownFileSize);
        return;
    }
    s.isFetchingFeed = true;
    // Stamped before the answer arrives, so a failed request moves the time as well.
    s.lastFeedRequestTime = now();

    // Every path ends with the completion and then clears the flag, so a check
    // made inside the completion waits for the next second.
    auto finish = [completion](std::optional<AvailableVersions> newer, std::optional<quint64> size) {
        completion(newer, size);
        state().isFetchingFeed = false;
    };

    ZEBError error;
    const auto url = resolveFeedURL(&error);
    if (!url) {
        s.lastFeedError = error;
        // Answer in a later turn, as a request would.
        ZEBDispatch::main([finish]() { finish(std::nullopt, std::nullopt); });
        return;
    }
    ZEBEphemeralRequest::get(*url, requestOptions(), nullptr,
                             [currentVersion, finish](std::optional<int> status, const QByteArray &body) {
        State &s = state();
        if (!status) {
            s.lastFeedError = makeError(transportFailure, QStringLiteral("no answer from the update feed"));
            finish(std::nullopt, std::nullopt);
            return;
        }
        ZEBError error;
        const auto result = readFeed(body, currentVersion, &error);
        // A refused feed records its error only; the versions, the size and the list of updates
        // from the last good feed remain.
        if (!result) {
            s.lastFeedError = error;
            finish(std::nullopt, std::nullopt);
            return;
        }
        s.lastFeedError = ZEBError();
        // The stored values must be in place before finish() runs, because completions read them:
        // fallback() calls availableVersions() from inside its own.
        s.feedVersions = result->versions;
        s.lastKnownFileSize = result->fileSize;
        s.lastKnownAvailableUpdates = result->newer;
        finish(result->newer, result->fileSize);
    });
}

void UpdateManager::loadVersionInfo(const QString &version, const std::optional<QString> &callingVersion,
                                    bool isInternalRecall, NotesCompletion completion)
{
    State &s = state();
    const bool hasCalling = callingVersion && !callingVersion->isEmpty();
    const QMap<QString, UpdateInfo> cached = versionInfo();
    // cached holds public notes only, so a stored note that is not public leads to a request
    // instead of being shown.
    if (cached.contains(version)) {
        if (!hasCalling) {
            completion(QList<UpdateInfo>{cached.value(version)});
            return;
        }
        QList<UpdateInfo> range;
        bool complete = true;
        // Walks from the newest public version down to the calling one, which is left out. With
        // 3.0, 2.1, 2.0 in the feed and a calling version of 2.0, the answer is the notes of 3.0
        // and 2.1.
        for (const AvailableVersion &v : availableVersions()) {
            if (v.version == *callingVersion)
                break;
            // One missing note is enough to ask the server for the whole range, so a partial range
            // is never given as the answer.
            if (!cached.contains(v.version)) {
                complete = false;
                break;
            }
            range.append(cached.value(v.version));
        }
        if (complete) {
            completion(range);
            return;
        }
    }

    ZEBError error;
    auto url = resolveFeedURL(&error);
    const auto versionPart = pathComponent(version);
    // Without a calling version this holds an empty text rather than nothing, so that an empty
    // optional below means one thing: a component that cannot be used.
    const auto callingPart = hasCalling ? pathComponent(*callingVersion) : std::optional<QString>(QString());
    // Checking url first keeps an endpoint error from being overwritten by the version error.
    if (url && (!versionPart || !callingPart))
        error = makeError(badVersion, QStringLiteral("the version \"%1\" cannot be asked for").arg(version));
    // Past this point the url and both parts are known to be set, which the dereferences below
    // rely on. The failure is reported in a later turn, whereas answers from the store come during
    // the call.
    if (error) {
        s.lastVersionInfoError = error;
        ZEBDispatch::main([completion]() { completion(std::nullopt); });
        return;
    }
    QString path = url->path() + u'/' + *versionPart + u'/';
    if (hasCalling)
        path += *callingPart + u'/';
    // The components are percent-encoded already. The default mode would take their percent signs
    // as plain characters and encode them again, turning %2F into %252F.
    url->setPath(path, QUrl::StrictMode);
    ZEBEphemeralRequest::get(*url, requestOptions(), nullptr,
                             [version, isInternalRecall, completion](std::optional<int> status, const QByteArray &body) {
        handleNotesReply(version, isInternalRecall, completion, status, body);
    });
}

QUrl UpdateManager::feedURL() { return state().feedURL; }

bool UpdateManager::isAllowedEndpoint(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // The host is required in both cases; plain http passes only for the local machine.
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host())));
}
AvailableVersions UpdateManager::feedVersions() { return state().feedVersions; }

// Keeps the feed's order, which fallback() relies on when it takes the first entry as the newest.
AvailableVersions UpdateManager::availableVersions()
{
    AvailableVersions result;
    for (const AvailableVersion &v : std::as_const(state().feedVersions)) {
        if (v.isPublic)
            result.append(v);
    }
    return result;
}

std::optional<AvailableVersions> UpdateManager::lastKnownAvailableUpdates() { return state().lastKnownAvailableUpdates; }
quint64 UpdateManager::lastKnownFileSize() { return state().lastKnownFileSize; }
double UpdateManager::lastFeedRequestTime() { return state().lastFeedRequestTime; }
bool UpdateManager::isFetchingFeed() { return state().isFetchingFeed; }
// Includes the notes that are not public, unlike versionInfo() below. Both return a map by value,
// so changing it does not touch the stored notes.
QMap<QString, UpdateInfo> UpdateManager::_versionInfo() { return state().versionInfo; }

QMap<QString, UpdateInfo> UpdateManager::versionInfo()
{
    QMap<QString, UpdateInfo> result;
    for (auto it = state().versionInfo.constBegin(); it != state().versionInfo.constEnd(); ++it) {
        if (it->isPublic)
            result.insert(it.key(), *it);
    }
    return result;
}

// The completions carry no reason for a failure, so callers look here. An answer served from the
// store leaves the errors as they were.
ZEBError UpdateManager::lastFeedError() { return state().lastFeedError; }
ZEBError UpdateManager::lastVersionInfoError() { return state().lastVersionInfoError; }

void UpdateManager::resetForTesting()
{
    // Assigns into the same object, so references from state() stay valid. A request under way is
    // not cancelled, and its reply will be written into the new state.
    state() = State();
}
