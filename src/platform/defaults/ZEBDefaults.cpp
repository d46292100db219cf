#include "platform/defaults/ZEBDefaults.h"

#include "platform/defaults/ZEBDefaultsUnwritten.h"
#include "platform/defaults/ZEBDefaultsWriteLock.h"
#include "platform/dispatch/ZEBDispatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDefaults, "corvane.defaults")

namespace {

// INI gives back a one-element list as plain text and an empty one as
// nothing at all, so lists are stored inside a map, which QSettings keeps
// with its element types intact.
const QString ListMarker = QStringLiteral("ZEBDefaultsList");

QVariant wrapForFile(const QVariant &value)
{
    const int type = value.metaType().id();
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList)
        return QVariantMap{{ListMarker, value}};
    return value;
}

QVariant unwrapFromFile(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        if (map.size() == 1 && map.contains(ListMarker))
            return map.value(ListMarker);
    }
    return value;
}

bool isNumberType(int type)
{
    switch (type) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// INI hands every scalar back as text; these read it the way the value was
// meant, whichever form it is in.
std::optional<double> numberFrom(const QVariant &value)
{
    const int type = value.metaType().id();
    if (type == QMetaType::Bool)
        return value.toBool() ? 1.0 : 0.0;
    if (isNumberType(type))
        return value.toDouble();
    if (type == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0)
            return 1.0;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0)
            return 0.0;
        bool ok = false;
        const double d = text.toDouble(&ok);
        if (ok)
            return d;
    }
    return std::nullopt;
}

// What the file holds, taken from one open descriptor into a private copy
// that QSettings parses. While a writer holds the lock QSettings must not
// read the file itself (see ZEBDefaultsWriteLock); the copy is one whole
// version of the file, whatever a writer renames over it meanwhile.
std::optional<QVariantMap> readCopy(const QString &path, QString *problem)
{
    QVariantMap values;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return values;
        *problem = QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    QByteArray text;
    struct stat info {};
    bool whole = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    char buffer[65536];
    while (whole) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, n);
        else if (n == 0)
            break;
        else if (errno != EINTR)
            whole = false;
    }
    ::close(fd);
    if (!whole) {
        *problem = QStringLiteral("%1 could not be read").arg(path);
        return std::nullopt;
    }
    const QString name = QStringLiteral("/.%1.read-XXXXXX").arg(QFileInfo(path).fileName());
    for (int place = 0; place < 2; ++place) {
        // Beside the file, private as it is; else in the user's own runtime folder.
        const QString folder = place == 0 ? QFileInfo(path).absolutePath()
                                          : QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (folder.isEmpty())
            continue;
        QTemporaryFile copy(folder + name);
        if (!copy.open() || copy.write(text) != text.size() || !copy.flush())
            continue;
        QSettings settings(copy.fileName(), QSettings::IniFormat);
        const QStringList keys = settings.allKeys();
        for (const QString &key : keys)
            values.insert(key, unwrapFromFile(settings.value(key)));
        return values;
    }
    *problem = QStringLiteral("no place for a copy of %1 to read").arg(path);
    return std::nullopt;
}

// While another process holds the lock, a write is tried again after these
// pauses, each twice the last: soon after a writer of a moment, rarely for
// one that never lets go.
constexpr double kFirstRetrySeconds = 0.05;
constexpr double kLongestRetrySeconds = 2;

// A program's last writes share one budget, however many instances and
// calls there are: the first call starts it.
std::chrono::steady_clock::time_point quitDeadline()
{
    static const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ZEBDefaults::kQuitBudgetMs);
    return deadline;
}

struct Instances {
    QMutex mutex;
    ZEBDefaults *standard = nullptr;
    QHash<QString, ZEBDefaults *> suites;
};

Instances &instances()
{
    static Instances i;
    return i;
}

// The process's instances; with `take`, they are also forgotten.
std::vector<ZEBDefaults *> allInstances(bool take)
{
    Instances &i = instances();
    QMutexLocker lock(&i.mutex);
    std::vector<ZEBDefaults *> all;
    if (i.standard)
        all.push_back(i.standard);
    for (ZEBDefaults *s : std::as_const(i.suites))
        all.push_back(s);
    if (take) {
        i.standard = nullptr;
        i.suites.clear();
    }
    return all;
}

QString configRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

void flushAllInstances();

struct NoticeQueue {
    QMutex mutex;
    std::vector<ZEBDefaults::Notice> list;
    std::function<void()> handler;
};

NoticeQueue &notices()
{
    static NoticeQueue queue;
    return queue;
}

void postNotice(ZEBDefaults::Notice notice)
{
    NoticeQueue &queue = notices();
    std::function<void()> handler;
    {
        QMutexLocker lock(&queue.mutex);
        queue.list.push_back(std::move(notice));
        handler = queue.handler;
    }
    if (handler)
        ZEBDispatch::main(handler);
}

// Own files set aside by this program's writes: the lock in another's
// place, records that could not be read.
void postSetAside(const std::vector<ZEBDefaultsUnwritten::Unreadable> &records)
{
    for (const ZEBDefaultsWriteLock::SetAside &lock : ZEBDefaultsWriteLock::takeSetAside()) {
        qCWarning(lcDefaults).noquote() << lock.reason << "- set aside as" << lock.setAsideAs;
        postNotice({ZEBDefaults::Notice::Kind::SetAside, lock.path, lock.setAsideAs, lock.reason, {}});
    }
    for (const ZEBDefaultsUnwritten::Unreadable &record : records) {
        qCWarning(lcDefaults).noquote() << "unwritten settings not read from" << record.path << ":" << record.reason;
        if (!record.setAsideAs.isEmpty())
            postNotice({ZEBDefaults::Notice::Kind::SetAside, record.path, record.setAsideAs, record.reason, {}});
    }
}

void ensureFlushAtExit()
{
    static const bool added = [] {
        qAddPostRoutine(flushAllInstances);
        return true;
    }();
    Q_UNUSED(added);
}

} // namespace

struct ZEBDefaults::Private {
    QString path;
    mutable QMutex mutex;
    QVariantMap registered;
    QVariantMap file;                 // what the file held at the last synchronize
    QHash<QString, QVariant> pending; // written here, not yet in the file; invalid = removed
    bool clearAll = false;            // every key of the file goes at the next write
    QString record;                   // this program's record of what it could not write
    bool recordCurrent = false;       // the record holds what is pending now
    QString lastNotKept;              // told once until it changes
    bool syncScheduled = false;
    ZEBDispatchToken retry;   // a write tried again while another process holds the lock
    double retryDelay = kFirstRetrySeconds;
    QString lastProblem;   // said once until it changes
    QString lastUnwritten; // the keys a bounded write gave up on, said once
    QFileSystemWatcher *watcher = nullptr;

    QVariant storedLocked(const QString &key) const
    {
        const auto it = pending.constFind(key);
        if (it != pending.constEnd())
            return *it;
        return clearAll ? QVariant() : file.value(key);
    }

    QVariant effectiveLocked(const QString &key) const
    {
        const QVariant stored = storedLocked(key);
        return stored.isValid() ? stored : registered.value(key);
    }
};

ZEBDefaults::ZEBDefaults(const QString &path) : d(std::make_unique<Private>())
{
    d->path = path;
    d->record = ZEBDefaultsUnwritten::recordPathFor(path);
    if (auto *app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
    QString problem;
    if (ZEBDefaultsWriteLock::canReadSettingsFile(path, &problem)) {
        ZEBDefaultsWriteLock readLock(path);
        const ZEBDefaultsWriteLock::Taken taken = readLock.tryAcquire(ZEBDefaultsWriteLock::Mode::Read);
        if (!taken && taken.code() == ZEBDefaultsWriteLock::Refusal::Busy) {
            // The program starts with what the file holds, not when the
            // writer lets go.
            if (std::optional<QVariantMap> copy = readCopy(path, &problem))
                d->file = *copy;
            else
                qCWarning(lcDefaults) << "settings not read:" << problem;
        } else {
            // Without the lock (a FIFO in its place) the file is still read.
            QSettings settings(path, QSettings::IniFormat);
            const QStringList keys = settings.allKeys();
            for (const QString &key : keys)
                d->file.insert(key, unwrapFromFile(settings.value(key)));
        }
    } else {
        qCWarning(lcDefaults) << "settings not read:" << problem;
        d->lastProblem = problem;
    }

    // What programs that ended could not write is read with the file, so
    // nothing reads the settings without it, and written into the file now
    // when the lock is free (else when it is).
    bool recordsFound;
    {
        QMutexLocker lock(&d->mutex);
        foldRecordsLocked();
        recordsFound = ZEBDefaultsUnwritten::exist(path);
    }
    if (recordsFound) {
        QString ignored;
        if (synchronizeOnce(0, &ignored) == Attempt::Busy)
            scheduleRetry();
    }

    // Another process replaces the file by renaming a new one over it, so
    // the folder is watched rather than the file.
    auto startWatching = [this] {
        d->watcher = new QFileSystemWatcher(this);
        d->watcher->addPath(QFileInfo(d->path).absolutePath());
        connect(d->watcher, &QFileSystemWatcher::directoryChanged, this, [this] { scheduleSynchronize(); });
    };
    if (ZEBDispatch::isMainThread())
        startWatching();
    else
        ZEBDispatch::main(this, startWatching);
    ensureFlushAtExit();
}

ZEBDefaults::~ZEBDefaults()
{
    bool hasPending;
    {
        QMutexLocker lock(&d->mutex);
        hasPending = !d->pending.isEmpty() || d->clearAll;
    }
    if (hasPending && !synchronizeWithin(kQuitBudgetMs))
        keepUnwrittenForNextStart();
    d->retry.cancel();
}

void ZEBDefaults::foldRecordsLocked()
{
    std::vector<ZEBDefaultsUnwritten::Unreadable> unreadable;
    const std::vector<ZEBDefaultsUnwritten::Record> records = ZEBDefaultsUnwritten::readAll(d->path, &unreadable);
    for (const ZEBDefaultsUnwritten::Record &record : records)
        ZEBDefaultsUnwritten::fold(d->file, record);
    postSetAside(unreadable);
}

bool ZEBDefaults::keepLocked(QString *problem)
{
    if (d->pending.isEmpty() && !d->clearAll)
        return true;
    if (d->recordCurrent && QFileInfo::exists(d->record))
        return true;
    ZEBDefaultsUnwritten::Record record;
    record.path = d->record;
    record.clearAll = d->clearAll;
    record.changes = d->pending;
    if (!ZEBDefaultsUnwritten::write(record, problem))
        return false;
    d->recordCurrent = true;
    return true;
}

void ZEBDefaults::noteKeepingFailedLocked(const QString &problem)
{
    QStringList keys = d->pending.keys();
    keys.sort();
    if (d->clearAll)
        keys.prepend(QStringLiteral("(every setting, to be removed)"));
    const QString said = problem + keys.join(QLatin1Char(','));
    if (said == d->lastNotKept)
        return;
    d->lastNotKept = said;
    qCWarning(lcDefaults).noquote() << "settings neither written to" << d->path << "nor kept:" << problem << "-"
                                    << keys.join(QStringLiteral(", "));
    postNotice({Notice::Kind::NotKept, d->path, QString(), problem, keys});
}

bool ZEBDefaults::isKept(QString *problem) const
{
    QMutexLocker lock(&d->mutex);
    if (d->pending.isEmpty() && !d->clearAll)
        return true;
    if (d->recordCurrent && QFileInfo::exists(d->record))
        return true;
    if (problem)
        *problem = d->lastProblem.isEmpty() ? QStringLiteral("%1 is not written yet").arg(d->path) : d->lastProblem;
    return false;
}

bool ZEBDefaults::keepUnwrittenForNextStart(QString *problem)
{
    QString why;
    QMutexLocker lock(&d->mutex);
    if (keepLocked(&why)) {
        if (!d->pending.isEmpty() || d->clearAll) {
            QStringList keys = d->pending.keys();
            keys.sort();
            qCInfo(lcDefaults).noquote() << "settings kept for the next start in" << d->record << ":"
                                         << (d->clearAll ? QStringLiteral("(every setting removed) ") : QString())
                                             + keys.join(QStringLiteral(", "));
        }
        return true;
    }
    noteKeepingFailedLocked(why);
    if (problem)
        *problem = why;
    return false;
}

std::vector<ZEBDefaults::Notice> ZEBDefaults::takeNotices()
{
    NoticeQueue &queue = notices();
    QMutexLocker lock(&queue.mutex);
    return std::exchange(queue.list, {});
}

void ZEBDefaults::setNoticeHandler(std::function<void()> handler)
{
    NoticeQueue &queue = notices();
    bool waiting;
    {
        QMutexLocker lock(&queue.mutex);
        queue.handler = handler;
        waiting = !queue.list.empty();
    }
    if (handler && waiting)
        ZEBDispatch::main(handler);
}

ZEBDefaults &ZEBDefaults::standard()
{
    Instances &i = instances();
    QMutexLocker lock(&i.mutex);
    if (!i.standard) {
        const QString folder = configRoot() + QStringLiteral("/Corvane");
        QDir().mkpath(folder);
        i.standard = new ZEBDefaults(folder + QStringLiteral("/Corvane.conf"));
    }
    return *i.standard;
}

ZEBDefaults *ZEBDefaults::suite(const QString &suiteName)
{
    // The name becomes a folder: it must stay one path component.
    if (suiteName.isEmpty() || suiteName == QLatin1String(".") || suiteName == QLatin1String("..")
        || suiteName.contains(QLatin1Char('/')) || suiteName.contains(QChar(0)))
        return nullptr;
    Instances &i = instances();
    QMutexLocker lock(&i.mutex);
    if (ZEBDefaults *existing = i.suites.value(suiteName))
        return existing;
    const QString folder = configRoot() + QLatin1Char('/') + suiteName;
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto *defaults = new ZEBDefaults(folder + QStringLiteral("/Group.conf"));
    i.suites.insert(suiteName, defaults);
    return defaults;
}

void ZEBDefaults::resetForTesting()
{
    for (ZEBDefaults *defaults : allInstances(true))
        delete defaults;
}

namespace {
void flushAllInstances()
{
    ZEBDefaults::synchronizeAllBeforeQuit();
}
} // namespace

QString ZEBDefaults::filePath() const
{
    return d->path;
}

void ZEBDefaults::registerDefaults(const QVariantMap &values)
{
    QStringList changed;
    {
        QMutexLocker lock(&d->mutex);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            const QVariant before = d->effectiveLocked(it.key());
            d->registered.insert(it.key(), it.value());
            if (d->effectiveLocked(it.key()) != before)
                changed.append(it.key());
        }
    }
    announce(changed);
}

QVariantMap ZEBDefaults::registeredDefaults() const
{
    QMutexLocker lock(&d->mutex);
    return d->registered;
}

QVariant ZEBDefaults::object(const QString &key) const
{
    QMutexLocker lock(&d->mutex);
    return d->effectiveLocked(key);
}

bool ZEBDefaults::contains(const QString &key) const
{
    return object(key).isValid();
}

bool ZEBDefaults::isStored(const QString &key) const
{
    QMutexLocker lock(&d->mutex);
    return d->storedLocked(key).isValid();
}

QString ZEBDefaults::string(const QString &key) const
{
    const QVariant value = object(key);
    const int type = value.metaType().id();
    if (type == QMetaType::QString || type == QMetaType::Bool || isNumberType(type))
        return value.toString();
    return QString(QLatin1String(""));
}

bool ZEBDefaults::boolValue(const QString &key) const
{
    return numberFrom(object(key)).value_or(0) != 0;
}

qint64 ZEBDefaults::integer(const QString &key) const
{
    const QVariant value = object(key);
    const int type = value.metaType().id();
    // Large integers would lose digits on the way through a double.
    if (type == QMetaType::LongLong || type == QMetaType::Int || type == QMetaType::UInt)
        return value.toLongLong();
    if (type == QMetaType::QString) {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    const double d = numberFrom(value).value_or(0);
    if (!(d > -9.2e18 && d < 9.2e18))
        return 0;
    return qint64(d);
}

double ZEBDefaults::doubleValue(const QString &key) const
{
    return numberFrom(object(key)).value_or(0);
}

QByteArray ZEBDefaults::data(const QString &key) const
{
    const QVariant value = object(key);
    return value.metaType().id() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

QDateTime ZEBDefaults::date(const QString &key) const
{
    const QVariant value = object(key);
    return value.metaType().id() == QMetaType::QDateTime ? value.toDateTime().toUTC() : QDateTime();
}

QStringList ZEBDefaults::stringArray(const QString &key) const
{
    const QVariant value = object(key);
    if (value.metaType().id() == QMetaType::QStringList)
        return value.toStringList();
    if (value.metaType().id() != QMetaType::QVariantList)
        return {};
    QStringList strings;
    const QVariantList list = value.toList();
    for (const QVariant &element : list) {
        if (element.metaType().id() != QMetaType::QString)
            return {};
        strings.append(element.toString());
    }
    return strings;
}

QVariantList ZEBDefaults::array(const QString &key) const
{
    const QVariant value = object(key);
    const int type = value.metaType().id();
    return type == QMetaType::QVariantList || type == QMetaType::QStringList ? value.toList() : QVariantList();
}

QVariantMap ZEBDefaults::dictionary(const QString &key) const
{
    const QVariant value = object(key);
    const int type = value.metaType().id();
    return type == QMetaType::QVariantMap || type == QMetaType::QVariantHash ? value.toMap() : QVariantMap();
}

void ZEBDefaults::setObject(const QString &key, const QVariant &value)
{
    if (key.isEmpty())
        return;
    bool changed;
    {
        QMutexLocker lock(&d->mutex);
        const QVariant before = d->effectiveLocked(key);
        d->pending.insert(key, value);
        d->recordCurrent = false;
        changed = d->effectiveLocked(key) != before;
    }
    scheduleSynchronize();
    if (changed)
        announce({key});
}

void ZEBDefaults::removeObject(const QString &key)
{
    setObject(key, QVariant());
}

void ZEBDefaults::removeEverything()
{
    QStringList changed;
    {
        QMutexLocker lock(&d->mutex);
        QSet<QString> keys(d->file.keyBegin(), d->file.keyEnd());
        for (auto it = d->pending.constBegin(); it != d->pending.constEnd(); ++it)
            keys.insert(it.key());
        QHash<QString, QVariant> before;
        for (const QString &key : std::as_const(keys))
            before.insert(key, d->effectiveLocked(key));
        d->pending.clear();
        d->clearAll = true;
        d->recordCurrent = false;
        for (const QString &key : std::as_const(keys))
            if (d->effectiveLocked(key) != before.value(key))
                changed.append(key);
    }
    scheduleSynchronize();
    announce(changed);
}

void ZEBDefaults::scheduleSynchronize()
{
    {
        QMutexLocker lock(&d->mutex);
        if (d->syncScheduled)
            return;
        d->syncScheduled = true;
    }
    ZEBDispatch::main(this, [this] { synchronize(); });
}

bool ZEBDefaults::synchronize()
{
    {
        QMutexLocker lock(&d->mutex);
        d->syncScheduled = false;
    }
    QString problem;
    const Attempt attempt = synchronizeOnce(0, &problem);
    if (attempt == Attempt::Busy)
        scheduleRetry();
    if (attempt == Attempt::Failed) {
        // A file that cannot be written now may stay so: what was set here
        // outlives the program in its record, and the user hears only when
        // even that fails.
        QString why;
        QMutexLocker lock(&d->mutex);
        if (!keepLocked(&why))
            noteKeepingFailedLocked(problem + QStringLiteral("; ") + why);
    }
    return attempt == Attempt::Done;
}

bool ZEBDefaults::synchronizeWithin(int timeoutMs)
{
    QString problem;
    const Attempt attempt = synchronizeOnce(std::max(0, timeoutMs), &problem);
    if (attempt == Attempt::Done)
        return true;
    QStringList keys;
    {
        QMutexLocker lock(&d->mutex);
        keys = d->pending.keys();
    }
    if (!keys.isEmpty()) {
        keys.sort();
        const QString unwritten = QStringLiteral("%1 (%2): %3").arg(d->path, problem, keys.join(QStringLiteral(", ")));
        QMutexLocker lock(&d->mutex);
        if (unwritten != d->lastUnwritten)
            qCWarning(lcDefaults).noquote() << "settings not written to" << unwritten;
        d->lastUnwritten = unwritten;
    }
    if (attempt == Attempt::Busy)
        scheduleRetry();
    return false;
}

void ZEBDefaults::synchronizeAllBeforeQuit()
{
    const auto deadline = quitDeadline();
    for (ZEBDefaults *defaults : allInstances(false)) {
        bool hasPending;
        {
            QMutexLocker lock(&defaults->d->mutex);
            hasPending = !defaults->d->pending.isEmpty() || defaults->d->clearAll;
        }
        if (!hasPending)
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!defaults->synchronizeWithin(int(std::max<qint64>(0, left.count()))))
            defaults->keepUnwrittenForNextStart();
    }
}

ZEBDefaults::Attempt ZEBDefaults::synchronizeOnce(int waitMs, QString *problem)
{
    QStringList changed;
    bool ok;
    {
        QMutexLocker lock(&d->mutex);
        // QSettings re-reads the file under its lock file and writes back
        // only the keys set here, so other processes' keys survive. The
        // lock is let go of only after QSettings is done.
        // Records of programs that ended are written into the file by the
        // first program that holds the write lock.
        const bool records = ZEBDefaultsUnwritten::exist(d->path);
        const bool writing = !d->pending.isEmpty() || d->clearAll || records;
        using Lock = ZEBDefaultsWriteLock;
        Lock fileLock(d->path);
        bool busy = false;
        bool held = false;
        if (Lock::canReadSettingsFile(d->path, problem)) {
            const Lock::Mode mode = writing ? Lock::Mode::Write : Lock::Mode::Read;
            const Lock::Taken taken = waitMs > 0 ? fileLock.acquireWithin(waitMs, mode) : fileLock.tryAcquire(mode);
            if (!taken)
                *problem = taken.reason();
            busy = !taken && taken.code() == Lock::Refusal::Busy;
            // Without the lock (a FIFO in its place) the file is still read.
            held = taken || (!writing && !busy);
        }
        postSetAside({});
        if (!held) {
            // Nothing is written; the values stay here for a later call.
            if (*problem != d->lastProblem) {
                if (busy)
                    qCWarning(lcDefaults) << "settings kept to be written later:" << *problem;
                else
                    qCWarning(lcDefaults) << "settings not saved:" << *problem;
            }
            d->lastProblem = *problem;
            return busy ? Attempt::Busy : Attempt::Failed;
        }
        d->lastProblem.clear();
        d->retry.cancel();
        d->retry = ZEBDispatchToken();
        d->retryDelay = kFirstRetrySeconds;
        QSettings settings(d->path, QSettings::IniFormat);
        std::vector<ZEBDefaultsUnwritten::Record> found;
        if (records && held && writing) {
            std::vector<ZEBDefaultsUnwritten::Unreadable> unreadable;
            found = ZEBDefaultsUnwritten::readAll(d->path, &unreadable);
            postSetAside(unreadable);
        }
        auto apply = [&settings](const QHash<QString, QVariant> &changes) {
            for (auto it = changes.constBegin(); it != changes.constEnd(); ++it) {
                if (it->isValid())
                    settings.setValue(it.key(), wrapForFile(*it));
                else
                    settings.remove(it.key());
            }
        };
        for (const ZEBDefaultsUnwritten::Record &record : found) {
            if (record.clearAll)
                settings.clear();
            apply(record.changes);
        }
        if (d->clearAll)
            settings.clear();
        for (auto it = d->pending.constBegin(); it != d->pending.constEnd(); ++it) {
            if (it->isValid())
                settings.setValue(it.key(), wrapForFile(*it));
            else
                settings.remove(it.key());
        }
        settings.sync();
        ok = settings.status() == QSettings::NoError;
        if (!ok)
            *problem = QStringLiteral("%1 could not be written").arg(d->path);
        QVariantMap fresh;
        const QStringList keys = settings.allKeys();
        for (const QString &key : keys)
            fresh.insert(key, unwrapFromFile(settings.value(key)));
        // What this program saw before: the file, unless it removed it all.
        const QVariantMap seen = d->clearAll ? QVariantMap() : d->file;
        QSet<QString> candidates(seen.keyBegin(), seen.keyEnd());
        for (auto it = fresh.constBegin(); it != fresh.constEnd(); ++it)
            candidates.insert(it.key());
        for (const QString &key : std::as_const(candidates)) {
            if (d->pending.contains(key))
                continue; // announced when it was set here
            const QVariant before = seen.value(key);
            const QVariant after = fresh.value(key);
            if (before != after && (before.isValid() ? before : d->registered.value(key))
                                       != (after.isValid() ? after : d->registered.value(key)))
                changed.append(key);
        }
        // A failed write keeps the values here so that a later call retries.
        if (ok) {
            d->pending.clear();
            d->clearAll = false;
            d->recordCurrent = false;
            // In the file now: the records go, this program's own among them.
            for (const ZEBDefaultsUnwritten::Record &record : found)
                QFile::remove(record.path);
            QFile::remove(d->record);
        } else {
            // Until they land, what the records hold stays in what is read.
            for (const ZEBDefaultsUnwritten::Record &record : found)
                ZEBDefaultsUnwritten::fold(fresh, record);
        }
        d->file = fresh;
    }
    announce(changed);
    return ok ? Attempt::Done : Attempt::Failed;
}

void ZEBDefaults::scheduleRetry()
{
    QMutexLocker lock(&d->mutex);
    if (d->retry.isValid())
        return;
    const double delay = d->retryDelay;
    d->retryDelay = std::min(d->retryDelay * 2, kLongestRetrySeconds);
    d->retry = ZEBDispatch::after(delay, this, [this] {
        {
            QMutexLocker lock(&d->mutex);
            d->retry = ZEBDispatchToken();
        }
        synchronize();
    });
}

void ZEBDefaults::announce(const QStringList &keys)
{
    if (keys.isEmpty())
        return;
    if (ZEBDispatch::isMainThread()) {
        for (const QString &key : keys)
            emit valueChanged(key);
    } else {
        ZEBDispatch::main(this, [this, keys] {
            for (const QString &key : keys)
                emit valueChanged(key);
        });
    }
}
