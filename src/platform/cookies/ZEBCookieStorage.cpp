/*
 * Keeps cookies in an SQLite file that several programs can use at once, and picks out those that
 * belong to a URL. Single cookies, cookies from a site and deletions of one cookie all end in
 * setCookies(), which writes them in one transaction and enforces the size limits; reads go
 * through readAll(). One mutex guards the connection and the last seen data version. Changes are
 * announced only after that mutex is released. Commits by other programs are noticed when
 * checkForExternalChanges() is called.
 */
#include "platform/cookies/ZEBCookieStorage.h"

#include "CorvaneBuildConfig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QNetworkCookieJar>
#include <QSet>
#include <QStandardPaths>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace {

// How long a call waits for another program that holds the file.
constexpr int kBusyWaitMs = 5000;

// Session cookies have no expiry date and so do not expire here. A date equal to now already
// counts as expired.
bool isExpired(const QNetworkCookie &cookie, const QDateTime &now)
{
    return !cookie.isSessionCookie() && cookie.expirationDate() <= now;
}

// A leading dot means the domain and its subdomains: ".example.com" matches "example.com" and
// "a.example.com", but not "badexample.com", because the dot is part of the compared ending.
// Without the dot only the very same host matches.
bool domainMatches(const QString &cookieDomain, const QString &host)
{
    if (cookieDomain.startsWith(QLatin1Char('.'))) {
        const QString bare = cookieDomain.mid(1);
        return host.compare(bare, Qt::CaseInsensitive) == 0
            || host.endsWith(cookieDomain, Qt::CaseInsensitive);
    }
    return host.compare(cookieDomain, Qt::CaseInsensitive) == 0;
}

bool pathMatches(const QString &cookiePath, const QString &requestPath)
{
    const QString path = requestPath.isEmpty() ? QStringLiteral("/") : requestPath;
    if (cookiePath.isEmpty() || cookiePath == path)
        return true;
    if (!path.startsWith(cookiePath))
        return false;
    // The prefix must end at a path boundary: "/docs" covers "/docs/a" but not "/docsearch". at()
    // stays in range because an equal path has returned above, so this path is longer than the
    // cookie's.
    return cookiePath.endsWith(QLatin1Char('/')) || path.at(cookiePath.size()) == QLatin1Char('/');
}

// The folder of the URL's path, without the final slash: "/a/b/c" gives "/a/b", while "/a" and an
// empty path give "/".
QString defaultPath(const QUrl &url)
{
    const QString path = url.path();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

// Lets "example.com" and ".example.com" count towards the same per-domain limit; the eviction
// query trims the stored domain to match.
QByteArray bareDomain(const QByteArray &domain)
{
    return domain.startsWith('.') ? domain.mid(1) : domain;
}

// Goes by form alone: a colon as in IPv6, or a final digit as in IPv4. Nothing is parsed.
bool isIPAddress(const QString &host)
{
    return host.contains(QLatin1Char(':')) || (!host.isEmpty() && host.back().isDigit());
}

// Qt's cookie jar knows the public suffixes ("co.uk", "github.io"), which no
// site may set cookies for; only its check is used, never its storage.
class PublicSuffixCheck : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::validateCookie;
};

} // namespace

struct ZEBCookieStorage::Private {
    QString path;
    mutable std::mutex mutex;
    // Null when the file could not be opened; reads then return nothing and writes do nothing.
    sqlite3 *db = nullptr;
    qint64 lastDataVersion = -1;

    bool exec(const char *sql)
    {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // SQLite changes this number when another connection commits, not for commits on this one,
    // which is what tells foreign changes from our own. Returns -1 when it cannot be read.
    qint64 dataVersion()
    {
        qint64 version = -1;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            version = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return version;
    }
    // A replaced cookie is inserted anew, so the row id orders cookies by
    // when they were last set.
    void evictBeyondLimits(const QSet<QByteArray> &domains)
    {
        // Sorted newest first, the query skips the rows to keep and deletes the rest; LIMIT -1
        // means no limit and is there because SQLite takes OFFSET only after a LIMIT. With a limit
        // of 3 and row ids 1 to 5, rows 5, 4 and 3 stay. Only domains just written to are
        // examined.
        for (const QByteArray &domain : domains) {
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(db, "DELETE FROM cookies WHERE rowid IN (SELECT rowid FROM cookies WHERE "
                                       "ltrim(domain, '.') = ?1 ORDER BY rowid DESC LIMIT -1 OFFSET ?2)",
                                   -1, &st, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(st, 1, domain.constData(), int(domain.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int(st, 2, ZEBCookieStorage::maxCookiesPerDomain);
                sqlite3_step(st);
            }
            sqlite3_finalize(st);
        }
        // The overall limit comes second, so rows already removed for their domain do not push out
        // cookies of other sites.
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "DELETE FROM cookies WHERE rowid IN (SELECT rowid FROM cookies "
                                   "ORDER BY rowid DESC LIMIT -1 OFFSET ?1)",
                               -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(st, 1, ZEBCookieStorage::maxCookies);
            sqlite3_step(st);
        }
        sqlite3_finalize(st);
    }
    // The caller must hold the mutex. Expired cookies are left out of the result, but their rows
    // stay in the table.
    QList<QNetworkCookie> readAll()
    {
        QList<QNetworkCookie> result;
        if (!db)
            return result;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT raw FROM cookies", -1, &st, nullptr) != SQLITE_OK)
            return result;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        while (sqlite3_step(st) == SQLITE_ROW) {
            const QByteArray raw(static_cast<const char *>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
            const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(raw);
            // A row that does not parse to exactly one cookie is passed over, so one bad row does
            // not spoil the whole read.
            if (parsed.size() != 1)
                continue;
            QNetworkCookie cookie = parsed.first();
            if (!isExpired(cookie, now))
                result.append(cookie);
        }
        sqlite3_finalize(st);
        return result;
    }
};

ZEBCookieStorage &ZEBCookieStorage::shared()
{
    // Created on first use and deliberately not deleted, so it remains usable while other static
    // objects are destroyed at exit.
    static ZEBCookieStorage *storage = new ZEBCookieStorage(sharedDatabasePath());
    return *storage;
}

QString ZEBCookieStorage::sharedDatabasePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/") + QStringLiteral(CORVANE_GROUP_ID);
    return folder + QStringLiteral("/Cookies.sqlite");
}

ZEBCookieStorage::ZEBCookieStorage(const QString &databasePath, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->path = databasePath;
    const QString folder = QFileInfo(databasePath).absolutePath();
    // Only a folder created here is narrowed to its owner; the permissions of an existing one are
    // left alone.
    if (!QDir(folder).exists()) {
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    // Create the file 0600 before SQLite sees it, so it is never readable by others.
    const int fd = ::open(QFile::encodeName(databasePath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The mode given to open() applies only to a new file, so fchmod() is what narrows one that
    // already exists.
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    if (sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &d->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        // SQLite can hand out a connection even when opening fails, and it must be closed all the
        // same. The null pointer then marks the storage as not open.
        sqlite3_close(d->db);
        d->db = nullptr;
        return;
    }
    // Set before the first statements so that they too wait for another program instead of failing
    // at once.
    sqlite3_busy_timeout(d->db, kBusyWaitMs);
    d->exec("PRAGMA journal_mode=WAL");
    d->exec("CREATE TABLE IF NOT EXISTS cookies (name BLOB NOT NULL, domain TEXT NOT NULL, path TEXT NOT NULL, "
            "raw BLOB NOT NULL, PRIMARY KEY (name, domain, path))");
    // Has to follow the statements above, because SQLite creates these side files only once the
    // database is used in WAL mode. If one is absent, chmod() merely fails.
    for (const char *suffix : {"-wal", "-shm"})
        ::chmod(QFile::encodeName(databasePath + QLatin1String(suffix)).constData(), 0600);
    // The starting point for checkForExternalChanges(): without it the first check would report a
    // change that never happened.
    d->lastDataVersion = d->dataVersion();
}

ZEBCookieStorage::~ZEBCookieStorage()
{
    if (d->db)
        sqlite3_close(d->db);
}

QString ZEBCookieStorage::databasePath() const
{
    return d->path;
}

bool ZEBCookieStorage::isOpen() const
{
    return d->db != nullptr;
}

QList<QNetworkCookie> ZEBCookieStorage::cookies() const
{
    std::lock_guard lock(d->mutex);
    return d->readAll();
}

QList<QNetworkCookie> ZEBCookieStorage::cookiesForURL(const QUrl &url) const
{
    const QString host = url.host();
    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QList<QNetworkCookie> result;
    // cookies() takes the mutex itself, so it must not be held here; std::mutex cannot be locked
    // twice by one thread.
    for (const QNetworkCookie &cookie : cookies()) {
        if (!domainMatches(cookie.domain(), host) || !pathMatches(cookie.path(), url.path()))
            continue;
        if (cookie.isSecure() && !secure)
            continue;
        result.append(cookie);
    }
    // More specific paths come first: "/a/b" before "/a". The stable sort keeps cookies with paths
    // of equal length in the order they were read.
    std::stable_sort(result.begin(), result.end(), [](const QNetworkCookie &a, const QNetworkCookie &b) {
        return a.path().size() > b.path().size();
    });
    return result;
}

void ZEBCookieStorage::setCookie(const QNetworkCookie &cookie)
{
    setCookies({cookie});
}

void ZEBCookieStorage::setCookies(const QList<QNetworkCookie> &cookies)
{
    bool changed = false;
    {
        std::lock_guard lock(d->mutex);
        if (!d->db)
            return;
        // One time for the whole batch. The two isExpired() tests on a cookie must agree, since
        // only the insert statement has a fourth parameter to bind.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QSet<QByteArray> touchedDomains;
        // IMMEDIATE asks for the write lock at the start, so any waiting for another program
        // happens here and not halfway through the batch.
        d->exec("BEGIN IMMEDIATE");
        for (QNetworkCookie cookie : cookies) {
            if (cookie.domain().isEmpty() || cookie.name().isEmpty())
                continue;
            if (cookie.path().isEmpty())
                cookie.setPath(QStringLiteral("/"));
            // The key holds the domain in lower case, so "Example.com" and "example.com" share a
            // row; the path keeps its case. The raw form keeps the domain as the cookie gave it.
            const QByteArray domain = cookie.domain().toLower().toUtf8();
            const QByteArray path = cookie.path().toUtf8();
            touchedDomains.insert(bareDomain(domain));
            sqlite3_stmt *st = nullptr;
            // An expired cookie removes the stored one with the same name, domain and path.
            // deleteCookie() relies on this.
            if (isExpired(cookie, now)) {
                sqlite3_prepare_v2(d->db, "DELETE FROM cookies WHERE name=?1 AND domain=?2 AND path=?3", -1, &st, nullptr);
            } else {
                sqlite3_prepare_v2(d->db, "INSERT OR REPLACE INTO cookies (name, domain, path, raw) VALUES (?1, ?2, ?3, ?4)",
                                   -1, &st, nullptr);
            }
            sqlite3_bind_blob(st, 1, cookie.name().constData(), int(cookie.name().size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, domain.constData(), int(domain.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, path.constData(), int(path.size()), SQLITE_TRANSIENT);
            if (!isExpired(cookie, now)) {
                const QByteArray raw = cookie.toRawForm(QNetworkCookie::Full);
                sqlite3_bind_blob(st, 4, raw.constData(), int(raw.size()), SQLITE_TRANSIENT);
            }
            // Deleting a cookie that is not stored changes no row and is not announced. Storing an
            // identical cookie again does count as a change, because the row is replaced.
            if (sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(d->db) > 0)
                changed = true;
            sqlite3_finalize(st);
        }
        // Runs before the commit, so other programs do not see the table between the insertions
        // and the trimming.
        if (changed)
            d->evictBeyondLimits(touchedDomains);
        d->exec("COMMIT");
        d->lastDataVersion = d->dataVersion();
    }
    // Outside the locked block because a slot may call cookies(), which would deadlock on the
    // mutex. On the object's own thread the signal is emitted directly, from another thread it is
    // queued.
    if (changed)
        QMetaObject::invokeMethod(this, &ZEBCookieStorage::cookiesChanged, Qt::AutoConnection);
}

bool ZEBCookieStorage::acceptsCookieDomain(const QString &domain)
{
    const QString bare = domain.toLower().startsWith(QLatin1Char('.')) ? domain.toLower().mid(1) : domain.toLower();
    if (bare.isEmpty() || bare.contains(QLatin1Char('/')) || bare.contains(QLatin1Char(' ')))
        return false;
    if (isIPAddress(bare))
        return true;
    const QUrl own(QStringLiteral("https://") + bare + QLatin1Char('/'));
    if (!own.isValid() || own.host() != bare || !bare.contains(QLatin1Char('.')))
        return false;
    // Asked for a host below the domain, as a site there would set it: the
    // check lets a host set a cookie for its own name even when that name is
    // a public suffix.
    QNetworkCookie probe;
    probe.setName("probe");
    probe.setDomain(QLatin1Char('.') + bare);
    // For "co.uk" this asks whether probe.co.uk may set a cookie for ".co.uk", which Qt refuses;
    // for "example.com" the same question is answered with yes.
    return PublicSuffixCheck().validateCookie(probe, QUrl(QStringLiteral("https://probe.") + bare + QLatin1Char('/')));
}

void ZEBCookieStorage::setCookiesFromURL(const QList<QNetworkCookie> &cookies, const QUrl &url)
{
    const QString host = url.host().toLower();
    QList<QNetworkCookie> accepted;
    for (QNetworkCookie cookie : cookies) {
        if (cookie.domain().isEmpty()) {
            // Without a leading dot, the cookie goes back only to this exact host and not to its
            // subdomains.
            cookie.setDomain(host);
        } else {
            QString domain = cookie.domain().toLower();
            if (!domain.startsWith(QLatin1Char('.')))
                domain.prepend(QLatin1Char('.'));
            // A site may set cookies for itself and its parents, never for another
            // site, a bare top-level domain, or (for an address) any other host.
            const QString bare = domain.mid(1);
            // For the host "shop.example.com", both ".example.com" and ".shop.example.com" pass,
            // while ".other.com" does not. Refused cookies are dropped without a report and the
            // rest are still stored.
            const bool ownOrParent = host == bare || host.endsWith(domain);
            if (!ownOrParent || !bare.contains(QLatin1Char('.')) || (isIPAddress(host) && host != bare))
                continue;
            if (!isIPAddress(host)) {
                QNetworkCookie probe = cookie;
                probe.setDomain(domain);
                if (!PublicSuffixCheck().validateCookie(probe, url))
                    continue;
            }
            // An address is stored without the dot, so domainMatches() compares it as a whole.
            cookie.setDomain(isIPAddress(host) ? host : domain);
        }
        // Must be filled in here, where the URL is known; setCookies() would fall back to "/".
        if (cookie.path().isEmpty())
            cookie.setPath(defaultPath(url));
        accepted.append(cookie);
    }
    setCookies(accepted);
}

void ZEBCookieStorage::deleteCookie(const QNetworkCookie &cookie)
{
    QNetworkCookie expired = cookie;
    // A date in 1970 sends the cookie down the deleting branch of setCookies(). Name, domain and
    // path pick the row; the value does not matter.
    expired.setExpirationDate(QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    setCookies({expired});
}

bool ZEBCookieStorage::deleteAllCookies(int busyWaitMs)
{
    bool changed = false;
    bool removed = false;
    {
        std::lock_guard lock(d->mutex);
        if (!d->db)
            return false;
        // A negative value keeps the usual wait, and 0 fails at once when another program holds
        // the lock.
        if (busyWaitMs >= 0)
            sqlite3_busy_timeout(d->db, busyWaitMs);
        removed = d->exec("DELETE FROM cookies");
        changed = removed && sqlite3_changes(d->db) > 0;
        // The timeout belongs to the connection, so it has to be put back or later calls would
        // inherit it.
        if (busyWaitMs >= 0)
            sqlite3_busy_timeout(d->db, kBusyWaitMs);
        d->lastDataVersion = d->dataVersion();
    }
    if (changed)
        QMetaObject::invokeMethod(this, &ZEBCookieStorage::cookiesChanged, Qt::AutoConnection);
    // True also when the table was already empty, in which case nothing is announced; false when
    // the delete failed, for example because the wait ran out.
    return removed;
}

void ZEBCookieStorage::checkForExternalChanges()
{
    bool changed = false;
    {
        std::lock_guard lock(d->mutex);
        if (!d->db)
            return;
        const qint64 version = d->dataVersion();
        // The new version is stored right after the comparison, so the same foreign commit is not
        // reported again by the next check.
        changed = version != d->lastDataVersion;
        d->lastDataVersion = version;
    }
    if (changed)
        emit cookiesChanged();
}
