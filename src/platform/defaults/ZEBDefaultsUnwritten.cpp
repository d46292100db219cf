/*
 * Turns settings changes into a CBOR file beside the settings file, and later finds, checks and
 * applies such files. On the way out, recordPathFor gives the name and write encodes the record
 * and replaces the file whole. On the way in, readAll lists candidates by name, loads each under a
 * size limit, decodes it and returns the good ones by age, ready for fold. Files that fail are
 * renamed by setAside to names the listing no longer matches. The one state kept between calls is
 * the process's name suffix. Nothing here takes a lock or deletes a record after reading it, so
 * callers see to both.
 */
#include "platform/defaults/ZEBDefaultsUnwritten.h"

#include "platform/cbor/ZEBCheckedCbor.h"
#include "platform/dispatch/ZEBDispatch.h"
#include "platform/files/ZEBFileReplacement.h"

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZEBDefaultsUnwritten {

namespace {

// Part of the on-disk name: recordsBeside finds records by this text alone, so changing it leaves
// records already written unfound.
const QString kMarker = QStringLiteral(".unwritten-");
const QString kFormatKey = QStringLiteral("format");
const QString kClearAllKey = QStringLiteral("clearAll");
const QString kSetKey = QStringLiteral("set");
const QString kRemovedKey = QStringLiteral("removed");
// decode refuses every other number, and readAll then sets the file aside, so raising this needs a
// decode that still takes the old number.
constexpr int kFormat = 1;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The stamp of this program's record: its process and when it first
// needed one, so that records sort by age and programs never share a name.
QString ownSuffix()
{
    // Being static, the suffix is computed once; a later write by this process gets the same name
    // and replaces its earlier record instead of adding a second one.
    static const QString suffix = QStringLiteral("%1-%2")
                                      .arg(QCoreApplication::applicationPid())
                                      .arg(ZEBDispatch::now().toMSecsSinceEpoch());
    return suffix;
}

// Loads the file whole or returns nothing with the reason in *why, which must not be null.
std::optional<QByteArray> readRegularFile(const QString &path, QString *why)
{
    // O_NOFOLLOW makes a link at this name fail to open, and O_NONBLOCK keeps the open of a FIFO
    // without a writer from hanging.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = systemError(errno);
        return std::nullopt;
    }
    struct stat info {};
    // The check is made on the open descriptor, so it describes the very file that is read even if
    // the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    if (info.st_size > kLargestRecord) {
        ::close(fd);
        *why = QStringLiteral("larger than %1 bytes").arg(kLargestRecord);
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, n);
            // The size is checked again because the file can grow after fstat; at most one buffer
            // beyond the limit is ever held.
            if (bytes.size() > kLargestRecord) {
                ::close(fd);
                *why = QStringLiteral("larger than %1 bytes").arg(kLargestRecord);
                return std::nullopt;
            }
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            *why = systemError(errno);
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return bytes;
}

struct Named
{
    QString path;
    qint64 stamp = 0;
    qint64 pid = 0;
};

std::vector<Named> recordsBeside(const QString &settingsPath)
{
    const QFileInfo settings(settingsPath);
    // The file name is escaped because its dots would otherwise match any character. For
    // Group.conf, "Group.conf.unwritten-4211-1700000000000" gives pid 4211 and stamp
    // 1700000000000, while the same name with ".set-aside-…" behind it fails at the end anchor. At
    // most 16 digits always fit a qint64.
    const QRegularExpression pattern(QStringLiteral("^%1%2(\\d{1,10})-(\\d{1,16})$")
                                         .arg(QRegularExpression::escape(settings.fileName()),
                                              QRegularExpression::escape(kMarker)));
    std::vector<Named> named;
    // QDir::System brings in FIFOs, sockets and dangling links too, so that readAll can move them
    // away rather than never see them.
    const QStringList entries = QDir(settings.absolutePath())
                                    .entryList({settings.fileName() + kMarker + QLatin1Char('*')},
                                               QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        const QRegularExpressionMatch match = pattern.match(entry);
        if (!match.hasMatch())
            continue;
        named.push_back({settings.absolutePath() + QLatin1Char('/') + entry, match.captured(2).toLongLong(),
                         match.captured(1).toLongLong()});
    }
    // The pid settles equal stamps, so the order does not depend on how the folder is listed.
    std::sort(named.begin(), named.end(), [](const Named &a, const Named &b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.pid < b.pid;
    });
    return named;
}

// The kinds of value the settings hold, however deep in lists and maps:
// anything else a record may carry (simple values, unknown tags) is refused.
bool isSettingsValue(const QVariant &value, int depth = 0)
{
    // The outermost value is depth 0, so values down to depth 32 pass and one at depth 33 is
    // refused, which bounds the recursion on nested input.
    if (depth > 32)
        return false;
    // Plain int is absent because CBOR integers come back from toVariant as 64-bit ones. An
    // undefined CBOR value becomes an invalid QVariant and lands in the default case; let through,
    // it would read as a removal.
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
        return true;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        return std::all_of(list.begin(), list.end(), [depth](const QVariant &v) { return isSettingsValue(v, depth + 1); });
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        return std::all_of(map.begin(), map.end(), [depth](const QVariant &v) { return isSettingsValue(v, depth + 1); });
    }
    default:
        return false;
    }
}

} // namespace

QString recordPathFor(const QString &settingsPath)
{
    return settingsPath + kMarker + ownSuffix();
}

// Splits the changes into a map of set values and a list of removed names, since an invalid
// QVariant marks a removal. Keys are sorted because QHash order varies, so equal records give
// equal bytes. The path is not stored; readAll fills it in.
QByteArray encode(const Record &record)
{
    QCborMap set;
    QCborArray removed;
    QStringList keys = record.changes.keys();
    keys.sort();
    for (const QString &key : std::as_const(keys)) {
        const QVariant value = record.changes.value(key);
        if (value.isValid())
            set.insert(key, QCborValue::fromVariant(value));
        else
            removed.append(key);
    }
    QCborMap map;
    map.insert(kFormatKey, kFormat);
    map.insert(kClearAllKey, record.clearAll);
    map.insert(kSetKey, set);
    map.insert(kRemovedKey, removed);
    return QCborValue(map).toCbor();
}

// All or nothing: one bad key or value refuses the whole record, so no part of it is applied. The
// path of the result stays empty.
std::optional<Record> decode(const QByteArray &bytes, QString *why)
{
    auto refuse = [why](const QString &text) -> std::optional<Record> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    const std::optional<QCborMap> map = ZEBCheckedCbor::decodeMap(bytes, why);
    if (!map)
        return std::nullopt;
    // Only a whole number is read as one: Qt's conversion of a large double is undefined.
    const QCborValue format = map->value(kFormatKey);
    if (!format.isInteger() || format.toInteger() != kFormat)
        return refuse(QStringLiteral("not a record of this version"));
    const QCborValue clearAll = map->value(kClearAllKey);
    const QCborValue set = map->value(kSetKey);
    const QCborValue removed = map->value(kRemovedKey);
    if (!clearAll.isBool() || !set.isMap() || !removed.isArray())
        return refuse(QStringLiteral("not a record of unwritten settings"));
    Record record;
    record.clearAll = clearAll.toBool();
    const QCborMap values = set.toMap();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (!it.key().isString() || it.key().toString().isEmpty())
            return refuse(QStringLiteral("a key that is no name"));
        const QVariant value = it.value().toVariant();
        if (!isSettingsValue(value))
            return refuse(QStringLiteral("a value of no kind the settings hold"));
        record.changes.insert(it.key().toString(), value);
    }
    // Removals are inserted after the set values, so a key named in both ends up removed.
    const QCborArray gone = removed.toArray();
    for (const QCborValue &key : gone) {
        if (!key.isString() || key.toString().isEmpty())
            return refuse(QStringLiteral("a removed key that is no name"));
        record.changes.insert(key.toString(), QVariant());
    }
    return record;
}

// On failure the reason goes to *problem without a null check, so callers must pass a string.
bool write(const Record &record, QString *problem)
{
    QString error;
    if (ZEBFileReplacement::write(record.path, encode(record), &error)) {
        ::chmod(QFile::encodeName(record.path).constData(), 0600);
        return true;
    }
    *problem = QStringLiteral("%1: %2").arg(record.path, error);
    return false;
}

// Goes by names alone: true also for a file that readAll would then find unreadable.
bool exist(const QString &settingsPath)
{
    return !recordsBeside(settingsPath).empty();
}

// Reading has a side effect: files that cannot be read or decoded are renamed. Good records stay
// on disk. Oldest first means that folding them in this order lets the newest change to a key win.
std::vector<Record> readAll(const QString &settingsPath, std::vector<Unreadable> *unreadable)
{
    std::vector<Record> records;
    for (const Named &named : recordsBeside(settingsPath)) {
        QString why;
        std::optional<Record> record;
        if (const std::optional<QByteArray> bytes = readRegularFile(named.path, &why))
            record = decode(*bytes, &why);
        if (record) {
            record->path = named.path;
            records.push_back(std::move(*record));
            continue;
        }
        // Gone meanwhile: another program wrote it into the settings.
        if (!QFileInfo::exists(named.path) && !QFileInfo(named.path).isSymLink())
            continue;
        Unreadable bad{named.path, QString(), why};
        QString problem;
        bad.setAsideAs = setAside(named.path, &problem);
        if (bad.setAsideAs.isEmpty())
            bad.reason += QStringLiteral("; it could not be set aside: ") + problem;
        if (unreadable)
            unreadable->push_back(bad);
    }
    return records;
}

// Clearing must come first, or it would wipe the record's own values. With {a:1, b:2}, clearAll
// and the changes b=3 and c removed, the result is {b:3}. Removing an absent key does nothing.
void fold(QVariantMap &values, const Record &record)
{
    if (record.clearAll)
        values.clear();
    for (auto it = record.changes.constBegin(); it != record.changes.constEnd(); ++it) {
        if (it->isValid())
            values.insert(it.key(), *it);
        else
            values.remove(it.key());
    }
}

QString setAside(const QString &path, QString *problem)
{
    const QString stamp = ZEBDispatch::now().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QByteArray from = QFile::encodeName(path);
    // The stamp has a resolution of one second, so a second clash within it gets "-2", then up to
    // "-99" before giving up.
    for (int n = 1; n < 100; ++n) {
        const QString target = n == 1 ? QStringLiteral("%1.set-aside-%2").arg(path, stamp)
                                      : QStringLiteral("%1.set-aside-%2-%3").arg(path, stamp).arg(n);
        const QByteArray to = QFile::encodeName(target);
        // Never over another file: a link of the target's name stays too.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return target;
        // Only a taken name is worth another number; any other error would meet the next name as
        // well, so it ends the search.
        if (errno != EEXIST) {
            *problem = systemError(errno);
            return QString();
        }
    }
    *problem = QStringLiteral("no free name beside it");
    return QString();
}

} // namespace ZEBDefaultsUnwritten
